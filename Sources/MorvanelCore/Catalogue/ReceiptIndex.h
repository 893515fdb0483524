#pragma once

#include "MorvanelCore/Catalogue/Receipt.h"
#include "MorvanelCore/Platform/BillOfMaterials.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/ConcurrentMap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// The installer receipts of the machine (Apple's own left out) and, for each path they list, which of them list
/// it. Immutable once built: any thread may read it.
class ReceiptIndex {
public:
    /// Larger receipt property lists are not read. Receipts are a few kilobytes; the limit also bounds how deeply
    /// a property list can nest, which the parser walks recursively on the worker's stack.
    static constexpr size_t kMaxPlistBytes = 32u << 10;

    ReceiptIndex() = default;
    /// Indexes every path of every receipt by its path key.
    explicit ReceiptIndex(std::vector<Receipt> receipts);

    /// The index with no receipts, created once and shared.
    static const ReceiptIndex& empty();

    /// Every readable receipt under the context's system root ("<root>/var/db/receipts/*.plist", not those whose
    /// name begins "com.apple."), in order of their file names, read in parallel. Never fails: a missing folder
    /// gives the empty index. Bills of materials are listed through `lister`, on as many threads as
    /// `ConcurrentMap` gives `processors`.
    static ReceiptIndex load(const PathContext& context, const BomLister& lister = BillOfMaterials::inProcessLister(),
                             unsigned processors = ConcurrentMap::activeProcessorCount());

    /// One receipt: the property list `plistName` in `directory`, its paths built under `systemRoot`. Nothing when
    /// the file can't be read, isn't a dictionary or has no string "PackageIdentifier". A bill of materials that
    /// can't be listed gives a receipt without paths.
    static std::optional<Receipt> readReceipt(const std::string& plistName, const std::string& directory,
                                              const std::string& systemRoot, const BomLister& lister);

    const std::vector<Receipt>& receipts() const { return receipts_; }

    /// The receipts listing `path` (compared by path key), in index order, a receipt repeated when it lists the
    /// path more than once. The pointers stay valid as long as this index lives.
    std::vector<const Receipt*> owners(std::string_view path) const;

private:
    /// One listed path: the hash of its path key, and where the path is.
    struct Entry {
        uint64_t hash;
        uint32_t receipt;
        uint32_t path;
    };
    /// A receipt as read, with the key hash of each of its paths (computed on the reading thread).
    struct Read {
        std::optional<Receipt> receipt;
        std::vector<uint64_t> hashes;
    };

    /// `readReceipt`, the files opened relative to `directoryFd` (an open `directory`, or AT_FDCWD).
    static Read readHashed(const std::string& plistName, const std::string& directory, int directoryFd,
                           const std::string& systemRoot, const BomLister& lister);
    /// Fills `entries_` and `buckets_` from the paths' key hashes, `hashes[i]` for `receipts_[i]`.
    void index(const std::vector<std::vector<uint64_t>>& hashes);

    std::vector<Receipt> receipts_;
    /// Every listed path, by bucket (the hash's top `bucketBits_` bits), then by hash, then in index order: the
    /// receipts listing one key follow each other in index order.
    std::vector<Entry> entries_;
    /// The entries of bucket b are entries_[buckets_[b]] up to entries_[buckets_[b + 1]].
    std::vector<uint32_t> buckets_;
    unsigned bucketBits_ = 0;
};

} // namespace morvanel
