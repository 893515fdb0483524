#pragma once

// The bill-of-materials files that the package installer leaves beside each receipt: a block store ("BOMStore")
// whose "Paths" tree names every file and folder a package installed. Read in process, bounded on any input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// Lists a bill of materials: its path lines ("." then "./a", "./a/b", ... in the file's tree order), or no
/// lines when the file can't be read or listed. This is the seam the receipt reader lists through.
using BomLister = std::function<std::vector<std::string>(const std::string& bomPath)>;

struct BillOfMaterials {
    static constexpr size_t kMaxFileBytes = 256u << 20;   ///< larger files are not read
    static constexpr uint32_t kMaxBlocks = 1u << 24;      ///< entries of the block table
    static constexpr uint32_t kMaxNamedBlocks = 256;      ///< entries of the table of named blocks
    static constexpr uint32_t kMaxTreePages = 1u << 20;   ///< tree pages visited while listing
    static constexpr uint32_t kMaxTreeDepth = 64;         ///< branch pages from the root to the first leaf
    static constexpr uint32_t kMaxEntries = 1u << 22;     ///< path records listed
    static constexpr uint32_t kMaxPathDepth = 1024;       ///< components of one path
    static constexpr size_t kMaxNameBytes = 4096;         ///< bytes of one component name
    static constexpr size_t kMaxPathBytes = 16384;        ///< bytes of one rebuilt path
    static constexpr size_t kMaxListingBytes = 64u << 20; ///< bytes of all lines together

    /// The outcome of reading one file: the lines, or an empty list and a note saying where reading stopped.
    struct Listing {
        std::vector<std::string> lines;
        std::string error; ///< empty when the file was read
        bool ok() const { return error.empty(); }
    };

    /// The path lines of a bill of materials held in memory, the same lines `lsbom -s` prints.
    static Listing read(std::span<const uint8_t> bytes);
    /// The same lines handed one by one to `line` (each valid for the call only), without a copy of each, after
    /// `count` (when given) was told how many there will be at most: the empty text when the whole file was listed,
    /// else where reading stopped; then the lines handed over so far are not a listing and must be dropped.
    static std::string visit(std::span<const uint8_t> bytes, const std::function<void(std::string_view)>& line,
                             const std::function<void(size_t)>& count = {});
    /// The path lines of the file at `path` (a regular file of at most kMaxFileBytes), or none.
    static std::vector<std::string> pathLines(const std::string& path);

    /// The in-process lister (the one used on this platform).
    static BomLister inProcessLister();
    /// Whether `lister` is the in-process lister, so that a caller may read the file through `visit` instead.
    static bool isInProcess(const BomLister& lister);
    /// A lister that runs an `lsbom`-compatible tool as `<executable> -s <file>` and returns its lines.
    static BomLister toolLister(std::string executable);
};

} // namespace morvanel
