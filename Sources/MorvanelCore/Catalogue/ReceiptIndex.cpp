#include "MorvanelCore/Catalogue/ReceiptIndex.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/ConcurrentMap.h"
#include "MorvanelCore/Support/PathKey.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace {

constexpr std::string_view kPlistExtension = ".plist";
constexpr std::string_view kApplePrefix = "com.apple.";

/// Whether a relative path read from a receipt could leave the folder it is joined to, or break the one-path-per-
/// line form the rest of the system relies on: a ".." component, a NUL or a line break.
bool escapesBase(std::string_view relative) {
    if (relative.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return true;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

/// Whether a relative path read from a bill of materials is kept, in one pass over its bytes: not when it escapes
/// the base (as `escapesBase`), nor when it names the base itself ("", "/", ".", "./."): such a line would make the
/// install base, a shared folder, look like something the package owns.
bool keepsRelative(std::string_view relative) {
    bool namesSomething = false;
    size_t start = 0;
    for (size_t i = 0; i <= relative.size(); ++i) {
        const char c = i < relative.size() ? relative[i] : '/';
        if (c == '\0' || c == '\n' || c == '\r') return false;
        if (c != '/') continue;
        const std::string_view component = relative.substr(start, i - start);
        if (component == "..") return false;
        if (!component.empty() && component != ".") namesSomething = true;
        start = i + 1;
    }
    return namesSomething;
}

/// The whole regular file `name` (relative to the folder `folderFd`, or to the working folder with AT_FDCWD), at
/// most `maxBytes`, read into `buffer`, which keeps its memory from one file to the next: its length, or nothing
/// when the file can't be read. A status taken before the open keeps FIFOs and devices from being opened at all;
/// O_NONBLOCK guards the window in which the name could be replaced by one.
std::optional<size_t> readWhole(int folderFd, const std::string& name, size_t maxBytes, std::string& buffer) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) return std::nullopt;
    const size_t want = static_cast<size_t>(st.st_size);
    // Room for a usual bill of materials at once, so that the buffer does not grow file by file.
    if (buffer.size() < want) buffer.resize(std::max<size_t>(want, 64u << 10));
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buffer.data() + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

/// The receipts folder, open while its receipts are read, so that each file is found without walking the whole
/// path again; the working folder when it can't be opened (then names are given whole).
struct OpenFolder {
    int fd = AT_FDCWD;
    explicit OpenFolder(const std::string& path) {
        const int opened = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened >= 0) fd = opened;
    }
    ~OpenFolder() {
        if (fd != AT_FDCWD) ::close(fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
};

std::string trimSlashes(std::string_view text) {
    const size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

/// The name without its last extension ("a.b.plist" -> "a.b"); a leading dot does not start an extension.
std::string withoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

} // namespace

ReceiptIndex::ReceiptIndex(std::vector<Receipt> receipts) : receipts_(std::move(receipts)) {
    std::vector<std::vector<uint64_t>> hashes(receipts_.size());
    for (size_t i = 0; i < receipts_.size(); ++i) {
        hashes[i].reserve(receipts_[i].paths.size());
        for (const std::string& path : receipts_[i].paths) hashes[i].push_back(PathKey::hash(path));
    }
    index(hashes);
}

void ReceiptIndex::index(const std::vector<std::vector<uint64_t>>& hashes) {
    size_t total = 0;
    for (const auto& list : hashes) total += list.size();
    if (total == 0) return;
    // About one entry per bucket: at least as many buckets as entries.
    bucketBits_ = static_cast<unsigned>(std::bit_width(total));
    const unsigned shift = 64 - bucketBits_;
    const size_t bucketCount = size_t(1) << bucketBits_;

    // A counting sort by bucket, stable, so that each bucket keeps the entries in index order.
    buckets_.assign(bucketCount + 1, 0);
    for (const auto& list : hashes)
        for (uint64_t hash : list) ++buckets_[(hash >> shift) + 1];
    for (size_t b = 1; b <= bucketCount; ++b) buckets_[b] += buckets_[b - 1];
    entries_.resize(total);
    for (size_t r = 0; r < hashes.size(); ++r)
        for (size_t p = 0; p < hashes[r].size(); ++p) {
            const uint64_t hash = hashes[r][p];
            entries_[buckets_[hash >> shift]++] = {hash, static_cast<uint32_t>(r), static_cast<uint32_t>(p)};
        }
    // Each bucket's start moved to its end, which is the next bucket's start.
    for (size_t b = bucketCount; b > 0; --b) buckets_[b] = buckets_[b - 1];
    buckets_[0] = 0;

    // Within a bucket, by hash; stable, so the entries of one key stay in index order.
    const auto byHash = [](const Entry& a, const Entry& b) { return a.hash < b.hash; };
    for (size_t b = 0; b < bucketCount; ++b) {
        const auto first = entries_.begin() + buckets_[b];
        const auto last = entries_.begin() + buckets_[b + 1];
        if (last - first > 1) std::stable_sort(first, last, byHash);
    }
}

const ReceiptIndex& ReceiptIndex::empty() {
    static const ReceiptIndex shared;
    return shared;
}

std::vector<const Receipt*> ReceiptIndex::owners(std::string_view path) const {
    std::vector<const Receipt*> out;
    if (entries_.empty()) return out;
    const uint64_t hash = PathKey::hash(path);
    const size_t bucket = hash >> (64 - bucketBits_);
    const auto last = entries_.begin() + buckets_[bucket + 1];
    auto it = std::lower_bound(entries_.begin() + buckets_[bucket], last, hash,
                               [](const Entry& entry, uint64_t value) { return entry.hash < value; });
    // Equal hashes are nearly always equal keys; the key decides.
    std::optional<std::string> key;
    for (; it != last && it->hash == hash; ++it) {
        if (!key) key = PathKey::make(path);
        const Receipt& receipt = receipts_[it->receipt];
        if (PathKey::matches(*key, receipt.paths[it->path])) out.push_back(&receipt);
    }
    return out;
}

ReceiptIndex ReceiptIndex::load(const PathContext& context, const BomLister& lister, unsigned processors) {
    const std::string directory = context.receiptsDirectory();
    std::vector<std::string> names;
    for (std::string& name : FileProbe::listing(directory)) {
        const std::string_view view = name;
        if (view.size() >= kPlistExtension.size() && view.ends_with(kPlistExtension) && !view.starts_with(kApplePrefix))
            names.push_back(std::move(name));
    }
    // By file name, not in the folder's own order: the first receipt listing a path gives an unversioned plug-in
    // its version, so the index order must not change with the file system or the order of installation.
    std::sort(names.begin(), names.end());
    const OpenFolder folder(directory);
    // The paths' key hashes are computed on the reading threads; only the index's counting sort is left after.
    auto read = ConcurrentMap::run(
        names, nullptr,
        [&](const std::string& name) { return readHashed(name, directory, folder.fd, context.systemRoot, lister); },
        processors);
    ReceiptIndex index;
    std::vector<std::vector<uint64_t>> hashes;
    index.receipts_.reserve(read.size());
    hashes.reserve(read.size());
    for (Read& one : read) {
        if (!one.receipt) continue;
        index.receipts_.push_back(std::move(*one.receipt));
        hashes.push_back(std::move(one.hashes));
    }
    index.index(hashes);
    return index;
}

std::optional<Receipt> ReceiptIndex::readReceipt(const std::string& plistName, const std::string& directory,
                                                 const std::string& systemRoot, const BomLister& lister) {
    return readHashed(plistName, directory, AT_FDCWD, systemRoot, lister).receipt;
}

ReceiptIndex::Read ReceiptIndex::readHashed(const std::string& plistName, const std::string& directory, int directoryFd,
                                            const std::string& systemRoot, const BomLister& lister) {
    // The bytes of each file go to one buffer per thread, kept from receipt to receipt; a large one is let go.
    thread_local std::string buffer;
    struct Trim {
        ~Trim() {
            if (buffer.capacity() > (1u << 20)) buffer = {};
        }
    } trim;
    const auto inFolder = [&](const std::string& name) {
        return directoryFd == AT_FDCWD ? directory + "/" + name : name;
    };

    const auto plistLength = readWhole(directoryFd, inFolder(plistName), kMaxPlistBytes, buffer);
    if (!plistLength || *plistLength == 0) return {};
    const auto root = InfoPlist::parse(std::string_view(buffer.data(), *plistLength));
    if (!root || !root->isDictionary()) return {};

    Read out;
    Receipt& receipt = out.receipt.emplace();
    auto id = root->stringValue("PackageIdentifier");
    if (!id) return {};
    receipt.id = std::move(*id);
    receipt.version = root->stringValue("PackageVersion");
    if (const PlistValue* date = root->value("InstallDate"); date && date->type == PlistValue::Type::date)
        receipt.installDate = Dates::fromSeconds(date->real);

    // A prefix that could lead outside the system root is ignored: the package is taken as installed at the root.
    std::string prefix = trimSlashes(root->stringValue("InstallPrefixPath").value_or(""));
    if (escapesBase(prefix)) prefix.clear();
    std::string base = prefix.empty() ? systemRoot : systemRoot + "/" + prefix;
    base += '/';

    const auto addLine = [&](std::string_view line) {
        if (!line.starts_with("./")) return;
        const std::string_view relative = line.substr(2);
        if (!keepsRelative(relative)) return;
        std::string path;
        path.reserve(base.size() + relative.size());
        path.append(base).append(relative);
        out.hashes.push_back(PathKey::hash(path));
        receipt.paths.push_back(std::move(path));
    };
    const std::string bomName = withoutExtension(plistName) + ".bom";
    if (BillOfMaterials::isInProcess(lister)) {
        // The same lines as the lister gives, taken from the file without a copy of each.
        const auto bomLength = readWhole(directoryFd, inFolder(bomName), BillOfMaterials::kMaxFileBytes, buffer);
        const auto reserve = [&](size_t lines) {
            receipt.paths.reserve(lines);
            out.hashes.reserve(lines);
        };
        if (bomLength &&
            !BillOfMaterials::visit({reinterpret_cast<const uint8_t*>(buffer.data()), *bomLength}, addLine, reserve)
                 .empty()) {
            receipt.paths.clear();
            out.hashes.clear();
        }
    } else if (lister) {
        for (const std::string& line : lister(directory + "/" + bomName)) addLine(line);
    }
    return out;
}

} // namespace morvanel
