#pragma once

// Writes bill-of-materials files for fixtures: a "BOMStore" block store with a "Paths" tree, as the package
// installer writes them, so that readers can be tested and measured against files built at run time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace morvanel::test {

/// A written bill of materials with where its parts are, so that tests can damage it on purpose.
struct BomImage {
    std::string bytes;
    std::vector<std::pair<uint32_t, uint32_t>> blocks; ///< (offset, length) by block index; index 0 is null
    uint32_t pathsTree = 0;                            ///< block of the "Paths" tree header
    uint32_t rootPage = 0;                             ///< block of the tree's root page
    std::vector<uint32_t> leafPages;                   ///< blocks of the leaf pages, in chain order
    size_t blockTableOffset = 0;                       ///< where the block table starts in `bytes`
    size_t namedTableOffset = 0;                       ///< where the table of named blocks starts in `bytes`

    /// Overwrites four bytes at `offset` with `value`, big-endian.
    void putU32(size_t offset, uint32_t value);
    /// The file offset of a block's first byte.
    size_t offsetOf(uint32_t block) const { return blocks.at(block).first; }
};

/// How the tree of a written bill of materials is paged.
struct BomWriterOptions {
    uint32_t pageSize = 4096;    ///< bytes of each tree page
    uint32_t entriesPerPage = 0; ///< entries per tree page; 0 for as many as fit a page
};

class BomWriter {
public:
    using Options = BomWriterOptions;

    /// A bill of materials listing ".", then every path with its missing parent folders before it. Paths are
    /// relative to the install base, without "./" ("Library/Audio/Plug-Ins/VST3/Synth.vst3").
    static BomImage build(const std::vector<std::string>& paths, const Options& options = Options{});
    static std::string bytes(const std::vector<std::string>& paths, const Options& options = Options{});
    static void writeFile(const std::filesystem::path& file, const std::vector<std::string>& paths,
                          const Options& options = Options{});

    /// What a lister gives for such a file: ".", then "./<path>" for every entry, in the file's order.
    static std::vector<std::string> expectedLines(const std::vector<std::string>& paths);
};

} // namespace morvanel::test
