#pragma once

#include "MorvanelCore/Catalogue/Receipt.h"
#include "MorvanelCore/Platform/BillOfMaterials.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/ConcurrentMap.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    std::vector<Receipt> receipts_;
    std::unordered_map<std::string, std::vector<int>> owners_;
};

} // namespace morvanel
