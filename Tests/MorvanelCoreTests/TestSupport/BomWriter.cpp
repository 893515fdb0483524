/*
 * Turns a list of paths into the bytes of a bill of materials, entirely in memory. The paths first
 * become a flat list of entries with parent ids; these are stored as numbered blocks, and tree
 * pages are built over them from the leaves up. Blocks refer to one another by index, so a block
 * is added before whatever points to it. File offsets are settled only when the blocks are laid
 * out, which is why the header is filled in last. The image also records where its parts landed.
 */
#include "TestSupport/BomWriter.h"

#include "TestSupport/TestSupport.h"

#include <map>
#include <set>
#include <stdexcept>

namespace morvanel::test {
namespace {

void appendU8(std::string& out, uint8_t v) {
    out.push_back(static_cast<char>(v));
}
// High byte first: the numbers in the file are big-endian, and the 32-bit form below builds on
// this one.
void appendU16(std::string& out, uint16_t v) {
    appendU8(out, uint8_t(v >> 8));
    appendU8(out, uint8_t(v));
}
void appendU32(std::string& out, uint32_t v) {
    appendU16(out, uint16_t(v >> 16));
    appendU16(out, uint16_t(v));
}

/// One entry of the listing: its name, the id of its parent entry (0 for the top) and whether it is a folder.
struct Node {
    std::string relative; ///< "" for the top entry "."
    std::string name;
    uint32_t parent = 0;
    bool folder = false;
};

// Ids are positions in the list plus one, so the top entry is 1 and 0 is left to mean no parent.
// "A/B" and "A/C" give "." (1), "A" (2, parent 1), "A/B" (3, parent 2) and "A/C" (4, parent 2).
std::vector<Node> nodesFor(const std::vector<std::string>& paths) {
    std::vector<Node> nodes{{"", ".", 0, true}};
    std::map<std::string, uint32_t> ids{{"", 1}};
    for (const std::string& path : paths) {
        std::string sofar;
        uint32_t parent = 1;
        size_t start = 0;
        while (start < path.size()) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos) slash = path.size();
            const std::string component = path.substr(start, slash - start);
            sofar = sofar.empty() ? component : sofar + "/" + component;
            // A prefix seen before keeps its id, so shared folders and repeated paths are listed
            // once.
            auto [it, added] = ids.emplace(sofar, uint32_t(nodes.size() + 1));
            if (added) nodes.push_back({sofar, component, parent, false});
            // A slash after the component makes it a folder. This also runs for known entries, so
            // one first listed as a file turns into a folder when a later path goes through it; a
            // trailing slash marks an empty folder.
            if (slash < path.size()) nodes[it->second - 1].folder = true;
            parent = it->second;
            start = slash + 1;
        }
    }
    return nodes;
}

/// Blocks as the store holds them: index 0 is the null block.
struct BlockList {
    std::vector<std::string> data{std::string()};
    // Never returns 0, since that place is taken from the start; links can therefore use 0 for
    // "none".
    uint32_t add(std::string bytes) {
        data.push_back(std::move(bytes));
        return uint32_t(data.size() - 1);
    }
};

// A page is a 12-byte head (kind, entry count, next, previous) and 8 bytes per entry. In a leaf an
// entry pairs an id record with a name record; in a branch, a child page with the name record of
// that child's last entry.
std::string page(bool leaf, const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t next, uint32_t previous,
                 uint32_t size) {
    std::string out;
    appendU16(out, leaf ? 1 : 0);
    appendU16(out, uint16_t(entries.size()));
    appendU32(out, next);
    appendU32(out, previous);
    for (const auto& [first, second] : entries) {
        appendU32(out, first);
        appendU32(out, second);
    }
    // Pads short pages with zeros; a page whose entries need more than the size is left longer,
    // not cut.
    if (out.size() < size) out.resize(size, '\0');
    return out;
}

} // namespace

void BomImage::putU32(size_t offset, uint32_t value) {
    // Checked before anything is written, so a bad offset leaves the image unchanged and never
    // makes it grow.
    if (offset + 4 > bytes.size()) throw std::out_of_range("putU32 past the end");
    for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = static_cast<char>(value >> (24 - 8 * i));
}

BomImage BomWriter::build(const std::vector<std::string>& paths, const Options& options) {
    const std::vector<Node> nodes = nodesFor(paths);
    // With 4096-byte pages, (4096 - 12) / 8 gives 510 entries, and the last 4 bytes are padding.
    const uint32_t perPage = options.entriesPerPage ? options.entriesPerPage : (options.pageSize - 12) / 8;
    BlockList blocks;
    BomImage image;

    // For each entry: its metadata (path-only form: kind, 1, flags 0), its (id, metadata) record and its
    // (parent, name) record. The tree's entries pair the first record with the second.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // Each entry takes three blocks in a row, so with n entries these fill blocks 1 to 3n and the
    // first leaf page is block 3n + 1.
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::string metadata;
        appendU8(metadata, nodes[i].folder ? 2 : 1);
        appendU8(metadata, 1);
        appendU16(metadata, 0);
        const uint32_t metadataBlock = blocks.add(metadata);
        std::string record;
        // Must match the ids given by nodesFor, as the name records name their parents by them.
        appendU32(record, uint32_t(i + 1));
        appendU32(record, metadataBlock);
        const uint32_t recordBlock = blocks.add(record);
        std::string name;
        appendU32(name, nodes[i].parent);
        name += nodes[i].name;
        name.push_back('\0');
        const uint32_t nameBlock = blocks.add(name);
        entries.emplace_back(recordBlock, nameBlock);
    }

    // Leaf pages, then branch levels above them until one page remains. Pages of one level are chained.
    struct Level {
        std::vector<uint32_t> pages;
        std::vector<uint32_t> lastKeys; ///< name record of each page's last entry
    };
    auto buildLevel = [&](bool leaf, const std::vector<std::pair<uint32_t, uint32_t>>& items) {
        Level level;
        // Rounds up: 5 items at 2 per page need 3 pages. The minimum of one gives even an empty
        // list a page.
        const size_t count = std::max<size_t>(1, (items.size() + perPage - 1) / perPage);
        // Pages of a level get consecutive indexes because nothing else is added during the loop,
        // so a page can name its successor before that one exists.
        const uint32_t first = uint32_t(blocks.data.size());
        for (size_t p = 0; p < count; ++p) {
            const size_t from = p * perPage;
            const size_t to = std::min(items.size(), from + perPage);
            std::vector<std::pair<uint32_t, uint32_t>> slice(items.begin() + long(from), items.begin() + long(to));
            const uint32_t self = first + uint32_t(p);
            const uint32_t next = p + 1 < count ? self + 1 : 0;
            const uint32_t previous = p > 0 ? self - 1 : 0;
            blocks.add(page(leaf, slice, next, previous, options.pageSize));
            level.pages.push_back(self);
            level.lastKeys.push_back(slice.empty() ? 0 : slice.back().second);
        }
        return level;
    };
    Level level = buildLevel(true, entries);
    // Kept now, because the loop below replaces the level with the branches above it.
    image.leafPages = level.pages;
    // Five entries at 2 per page give 3 leaves, then 2 branches, then 1 root. If all entries fit
    // one leaf, the loop is skipped and that leaf is the root.
    while (level.pages.size() > 1) {
        std::vector<std::pair<uint32_t, uint32_t>> children;
        for (size_t i = 0; i < level.pages.size(); ++i) children.emplace_back(level.pages[i], level.lastKeys[i]);
        level = buildLevel(false, children);
    }
    image.rootPage = level.pages.front();

    std::string tree = "tree";
    appendU32(tree, 1);
    appendU32(tree, image.rootPage);
    appendU32(tree, options.pageSize);
    appendU32(tree, uint32_t(nodes.size()));
    appendU8(tree, 0);
    image.pathsTree = blocks.add(tree);

    std::string info;
    appendU32(info, 1);
    appendU32(info, uint32_t(nodes.size()));
    appendU32(info, 0);
    const uint32_t infoBlock = blocks.add(info);

    // File: 512-byte header, the blocks' contents, the block table, the table of named blocks.
    std::string& out = image.bytes;
    // Reserves the header's room first, so that the offsets recorded from here on are already
    // final.
    out.assign(512, '\0');
    image.blocks.emplace_back(0, 0);
    for (size_t i = 1; i < blocks.data.size(); ++i) {
        // The offset is the file's length before the block is appended: block 1 lies at 512 with 4
        // bytes, block 2 at 516 with 8.
        image.blocks.emplace_back(uint32_t(out.size()), uint32_t(blocks.data[i].size()));
        out += blocks.data[i];
    }
    image.blockTableOffset = out.size();
    appendU32(out, uint32_t(image.blocks.size()));
    for (const auto& [offset, length] : image.blocks) {
        appendU32(out, offset);
        appendU32(out, length);
    }
    appendU32(out, 0); // no free blocks
    // Covers the count, the (offset, length) pairs and the closing free-block count.
    const size_t tableLength = out.size() - image.blockTableOffset;

    image.namedTableOffset = out.size();
    const std::vector<std::pair<std::string, uint32_t>> named{{"BomInfo", infoBlock}, {"Paths", image.pathsTree}};
    appendU32(out, uint32_t(named.size()));
    for (const auto& [name, block] : named) {
        appendU32(out, block);
        // Names carry a one-byte length and no closing zero, unlike the names in the entry
        // records.
        appendU8(out, uint8_t(name.size()));
        out += name;
    }
    const size_t namedLength = out.size() - image.namedTableOffset;

    std::string header = "BOMStore";
    appendU32(header, 1);
    // Leaves out the null block, which the count at the head of the block table includes.
    appendU32(header, uint32_t(image.blocks.size() - 1));
    appendU32(header, uint32_t(image.blockTableOffset));
    appendU32(header, uint32_t(tableLength));
    appendU32(header, uint32_t(image.namedTableOffset));
    appendU32(header, uint32_t(namedLength));
    // Replaces as many bytes as the header has (32), so nothing after it moves; the rest of the
    // 512 stays zero.
    out.replace(0, header.size(), header);
    return image;
}

std::string BomWriter::bytes(const std::vector<std::string>& paths, const Options& options) {
    return build(paths, options).bytes;
}

void BomWriter::writeFile(const std::filesystem::path& file, const std::vector<std::string>& paths,
                          const Options& options) {
    test::writeFile(file, bytes(paths, options));
}

// Uses the same listing as build, so added parents and order agree with the file: "A/B" alone
// gives ".", "./A" and "./A/B".
std::vector<std::string> BomWriter::expectedLines(const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (const Node& node : nodesFor(paths)) lines.push_back(node.relative.empty() ? "." : "./" + node.relative);
    return lines;
}

} // namespace morvanel::test
