#include "MorvanelCore/Platform/BillOfMaterials.h"

#include "MorvanelCore/Platform/Subprocess.h"
#include "MorvanelCore/Support/ByteReader.h"
#include "MorvanelCore/Support/FileBytes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvanel {
namespace {

// Layout (all integers big-endian):
//   header:      "BOMStore", version u32, block count u32, block table (offset u32, length u32),
//                named blocks (offset u32, length u32)
//   block table: count u32, then count x (offset u32, length u32); block 0 is the null block
//   named table: count u32, then count x (block u32, name length u8, name bytes)
//   tree:        "tree", version u32, root page u32, page size u32, entry count u32, u8
//   tree page:   leaf flag u16 (1 leaf, 0 branch), entry count u16, next page u32, previous page u32,
//                then count x (first u32, second u32). In a branch page the first names a child page; in a leaf
//                page of "Paths" the first names the path record (id u32, metadata block u32) and the second
//                its name record (parent id u32, name NUL-terminated).
constexpr size_t kHeaderBytes = 32;
constexpr size_t kPageHeaderBytes = 12;
constexpr size_t kPageEntryBytes = 8;

struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename T>
T need(std::optional<T> value, const char* what) {
    if (!value) throw Malformed(what);
    return *value;
}

class Store {
public:
    explicit Store(ByteReader file) : file_(file) {
        const auto magic = need(file_.bytes(0, 8), "file too short for a header");
        if (std::memcmp(magic.data(), "BOMStore", 8) != 0) throw Malformed("not a BOMStore file");
        if (!file_.has(0, kHeaderBytes)) throw Malformed("file too short for a header");
        const uint32_t tableOffset = need(file_.u32be(16), "header");
        const uint32_t tableLength = need(file_.u32be(20), "header");
        const uint32_t namedOffset = need(file_.u32be(24), "header");
        const uint32_t namedLength = need(file_.u32be(28), "header");
        table_ = need(file_.sub(tableOffset, tableLength), "block table lies outside the file");
        named_ = need(file_.sub(namedOffset, namedLength), "named block table lies outside the file");
        count_ = need(table_.u32be(0), "block table too short for its count");
        if (count_ > BillOfMaterials::kMaxBlocks)
            throw Malformed(fmt::format("block count {} is above the limit", count_));
        if (!table_.has(4, size_t(count_) * 8))
            throw Malformed(fmt::format("block table too short for {} blocks", count_));
    }

    ByteReader block(uint32_t index) const {
        if (index == 0 || index >= count_) throw Malformed(fmt::format("block index {} out of range", index));
        const uint32_t offset = *table_.u32be(4 + size_t(index) * 8);
        const uint32_t length = *table_.u32be(8 + size_t(index) * 8);
        auto sub = file_.sub(offset, length);
        if (!sub) throw Malformed(fmt::format("block {} lies outside the file", index));
        return *sub;
    }

    uint32_t namedBlock(std::string_view name) const {
        const uint32_t count = need(named_.u32be(0), "named block table too short");
        if (count > BillOfMaterials::kMaxNamedBlocks) throw Malformed("too many named blocks");
        size_t at = 4;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t index = need(named_.u32be(at), "named block table truncated");
            const uint8_t length = need(named_.u8(at + 4), "named block table truncated");
            const auto text = need(named_.bytes(at + 5, length), "named block table truncated");
            if (std::string_view(reinterpret_cast<const char*>(text.data()), text.size()) == name) return index;
            at += 5 + size_t(length);
        }
        throw Malformed(fmt::format("no block named \"{}\"", name));
    }

private:
    ByteReader file_;
    ByteReader table_;
    ByteReader named_;
    uint32_t count_ = 0;
};

struct Page {
    ByteReader bytes;
    bool leaf = false;
    uint16_t count = 0;
    uint32_t next = 0;

    uint32_t first(uint16_t i) const { return *bytes.u32be(kPageHeaderBytes + size_t(i) * kPageEntryBytes); }
    uint32_t second(uint16_t i) const { return *bytes.u32be(kPageHeaderBytes + size_t(i) * kPageEntryBytes + 4); }
};

/// Pages of one tree, each visited at most once and at most kMaxTreePages in all.
class PageWalker {
public:
    explicit PageWalker(const Store& store) : store_(store) {}

    Page open(uint32_t index) {
        if (!visited_.insert(index).second) throw Malformed(fmt::format("tree page {} is reached twice", index));
        if (visited_.size() > BillOfMaterials::kMaxTreePages) throw Malformed("too many tree pages");
        Page page;
        page.bytes = store_.block(index);
        const uint16_t flag = need(page.bytes.u16be(0), "tree page too short");
        if (flag > 1) throw Malformed(fmt::format("tree page {} has an unknown kind {}", index, flag));
        page.leaf = flag == 1;
        page.count = need(page.bytes.u16be(2), "tree page too short");
        page.next = need(page.bytes.u32be(4), "tree page too short");
        if (!page.bytes.has(kPageHeaderBytes, size_t(page.count) * kPageEntryBytes))
            throw Malformed(fmt::format("tree page {} is too short for {} entries", index, page.count));
        return page;
    }

private:
    const Store& store_;
    std::unordered_set<uint32_t> visited_;
};

/// Record numbers by id: an open-addressing table, grown as it fills (ids are any 32-bit numbers).
class IdTable {
public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    uint32_t find(uint32_t id) const {
        if (slots_.empty()) return kAbsent;
        for (size_t at = slotOf(id);; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.value == kAbsent) return kAbsent;
            if (slot.id == id) return slot.value;
        }
    }

    /// Empties the table; a large one gives its memory back.
    void clear() {
        if (slots_.size() > kKeptSlots) {
            slots_ = {};
            mask_ = 0;
        } else {
            std::fill(slots_.begin(), slots_.end(), Slot{});
        }
        count_ = 0;
    }

    /// Adds `id` with `value` unless it is there already; whether it was added.
    bool insert(uint32_t id, uint32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        for (size_t at = slotOf(id);; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.value == kAbsent) {
                slot = {id, value};
                ++count_;
                return true;
            }
            if (slot.id == id) return false;
        }
    }

private:
    static constexpr size_t kKeptSlots = 1u << 12;

    struct Slot {
        uint32_t id = 0;
        uint32_t value = kAbsent;
    };

    size_t slotOf(uint32_t id) const { return (uint64_t(id) * 0x9E3779B97F4A7C15ULL >> 32) & mask_; }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
        mask_ = slots_.size() - 1;
        count_ = 0;
        for (const Slot& slot : old)
            if (slot.value != kAbsent) insert(slot.id, slot.value);
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

/// A path record: its id, its parent's id (0 at the top) and its name, which points into the file.
struct Record {
    uint32_t id = 0;
    uint32_t parent = 0;
    std::string_view name;
};

/// The path records of a tree, each id once (the first record read for it stands).
struct Records {
    std::vector<Record> list;
    IdTable byId;
};

/// A path built from its parent's: where it lies in the buffer of built paths, and its depth.
struct Built {
    size_t offset = 0;
    size_t length = 0;
    uint32_t depth = 0; ///< components, the top one included; 0 while not built
};

/// The working memory of one listing. Each thread keeps one from file to file (a scan reads thousands of small
/// bills of materials one after another on each worker), and lets the large buffers go after a large file.
struct Scratch {
    static constexpr size_t kKeptBytes = 256u << 10;

    Records records;
    std::vector<uint32_t> entries; ///< record ids in tree order
    std::vector<Built> built;      ///< by record number
    std::vector<uint32_t> chain;
    std::string text;  ///< the built paths, one after another
    bool busy = false; ///< in use by a listing on this thread

    void clear() {
        records.list.clear();
        records.byId.clear();
        entries.clear();
        built.clear();
        chain.clear();
        text.clear();
    }

    /// Gives back what a large file made grow.
    void trim() {
        if (records.list.capacity() * sizeof(Record) > kKeptBytes) records.list = {};
        if (entries.capacity() * sizeof(uint32_t) > kKeptBytes) entries = {};
        if (built.capacity() * sizeof(Built) > kKeptBytes) built = {};
        if (chain.capacity() * sizeof(uint32_t) > kKeptBytes) chain = {};
        if (text.capacity() > kKeptBytes) text = {};
    }
};

/// The ids of the "Paths" tree's entries in tree order into `entries`: the leftmost leaf, then the chain of next
/// leaves.
void treeEntries(const Store& store, Records& records, std::vector<uint32_t>& entries) {
    const ByteReader tree = store.block(store.namedBlock("Paths"));
    const auto magic = need(tree.bytes(0, 4), "tree header too short");
    if (std::memcmp(magic.data(), "tree", 4) != 0) throw Malformed("the Paths block is not a tree");
    const uint32_t root = need(tree.u32be(8), "tree header too short");

    PageWalker walker(store);
    Page page = walker.open(root);
    for (uint32_t depth = 0; !page.leaf; ++depth) {
        if (depth >= BillOfMaterials::kMaxTreeDepth) throw Malformed("tree too deep");
        if (page.count == 0) throw Malformed("empty branch page");
        page = walker.open(page.first(0));
    }

    // Many entries may name one long name record: the names kept are counted against the listing's limit as
    // they are read, so a small file cannot make the records far larger than the lines they could give.
    size_t nameBytes = 0;
    for (;;) {
        for (uint16_t i = 0; i < page.count; ++i) {
            if (entries.size() >= BillOfMaterials::kMaxEntries) throw Malformed("too many paths");
            const ByteReader value = store.block(page.first(i));
            const ByteReader key = store.block(page.second(i));
            const uint32_t id = need(value.u32be(0), "path record too short");
            Record record;
            record.id = id;
            record.parent = need(key.u32be(0), "name record too short");
            if (key.size() > 4) {
                // Up to the first NUL, or to the end of the block; one byte past the longest name is enough to
                // tell a name that is too long.
                const auto* start = key.data() + 4;
                const size_t limit = std::min(BillOfMaterials::kMaxNameBytes + 1, key.size() - 4);
                const void* nul = std::memchr(start, 0, limit);
                const size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - start) : limit;
                record.name = std::string_view(reinterpret_cast<const char*>(start), length);
            }
            if (record.name.size() > BillOfMaterials::kMaxNameBytes) throw Malformed("name too long");
            if (id == 0) throw Malformed("path record with id 0");
            if (records.byId.insert(id, static_cast<uint32_t>(records.list.size()))) {
                records.list.push_back(record);
                nameBytes += record.name.size();
                if (nameBytes > BillOfMaterials::kMaxListingBytes) throw Malformed("listing too large");
            }
            entries.push_back(id);
        }
        if (page.next == 0) break;
        page = walker.open(page.next);
        if (!page.leaf) throw Malformed("leaf chain reaches a branch page");
    }
}

/// Full paths by record, each built once from its parent's, all kept in one buffer.
class PathBuilder {
public:
    explicit PathBuilder(Scratch& scratch)
        : records_(scratch.records), built_(scratch.built), chain_(scratch.chain), text_(scratch.text) {
        built_.assign(records_.list.size(), Built{});
    }

    /// The path of record `id`; valid until the next call.
    std::string_view path(uint32_t id) {
        chain_.clear();
        uint32_t current = id;
        for (;;) {
            if (current == 0) break;
            const uint32_t at = records_.byId.find(current);
            if (at != IdTable::kAbsent && built_[at].depth != 0) break;
            if (chain_.size() >= BillOfMaterials::kMaxPathDepth)
                throw Malformed(fmt::format("path of record {} is too deep or loops", id));
            if (at == IdTable::kAbsent) throw Malformed(fmt::format("parent record {} is missing", current));
            chain_.push_back(at);
            current = records_.list[at].parent;
        }
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            const Record& record = records_.list[*it];
            Built full;
            if (record.parent == 0) {
                full = {text_.size(), record.name.size(), 1};
                if (full.depth > BillOfMaterials::kMaxPathDepth)
                    throw Malformed(fmt::format("path of record {} is too deep", record.id));
                if (full.length > BillOfMaterials::kMaxPathBytes) throw Malformed("path too long");
                spend(full.length);
                text_.append(record.name);
            } else {
                const Built parent = built_[records_.byId.find(record.parent)];
                full = {text_.size(), parent.length + 1 + record.name.size(), parent.depth + 1};
                if (full.depth > BillOfMaterials::kMaxPathDepth)
                    throw Malformed(fmt::format("path of record {} is too deep", record.id));
                if (full.length > BillOfMaterials::kMaxPathBytes) throw Malformed("path too long");
                spend(full.length);
                // Room first: the parent's path is copied from the same buffer.
                text_.reserve(text_.size() + full.length);
                text_.append(text_.data() + parent.offset, parent.length);
                text_ += '/';
                text_.append(record.name);
            }
            built_[*it] = full;
        }
        const Built& built = built_[records_.byId.find(id)];
        return std::string_view(text_).substr(built.offset, built.length);
    }

    void spend(size_t bytes) {
        bytes_ += bytes;
        if (bytes_ > BillOfMaterials::kMaxListingBytes) throw Malformed("listing too large");
    }

private:
    const Records& records_;
    std::vector<Built>& built_;
    std::vector<uint32_t>& chain_;
    std::string& text_;
    size_t bytes_ = 0;
};

} // namespace

std::string BillOfMaterials::visit(std::span<const uint8_t> bytes, const std::function<void(std::string_view)>& line,
                                   const std::function<void(size_t)>& count) {
    thread_local Scratch kept;
    // A listing started from inside `line` gets memory of its own.
    std::optional<Scratch> own;
    Scratch& scratch = kept.busy ? own.emplace() : kept;
    scratch.busy = true;
    scratch.clear();
    std::string error;
    try {
        const Store store{ByteReader(bytes)};
        treeEntries(store, scratch.records, scratch.entries);
        PathBuilder builder(scratch);
        if (count) count(scratch.entries.size());
        for (const uint32_t id : scratch.entries) {
            const std::string_view path = builder.path(id);
            builder.spend(path.size());
            line(path);
        }
    } catch (const Malformed& malformed) {
        error = malformed.what();
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (...) {
        scratch.busy = false;
        throw;
    }
    scratch.trim();
    scratch.busy = false;
    return error;
}

BillOfMaterials::Listing BillOfMaterials::read(std::span<const uint8_t> bytes) {
    Listing listing;
    try {
        listing.error = visit(
            bytes, [&](std::string_view line) { listing.lines.emplace_back(line); },
            [&](size_t lines) { listing.lines.reserve(lines); });
    } catch (const std::bad_alloc&) {
        listing.error = "out of memory";
    }
    if (!listing.ok()) listing.lines.clear();
    return listing;
}

std::vector<std::string> BillOfMaterials::pathLines(const std::string& path) {
    const auto bytes = FileBytes::whole(path, kMaxFileBytes);
    if (!bytes) return {};
    return read({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}).lines;
}

namespace {
using PathLines = std::vector<std::string> (*)(const std::string&);
}

BomLister BillOfMaterials::inProcessLister() {
    return BomLister(PathLines(&pathLines));
}

bool BillOfMaterials::isInProcess(const BomLister& lister) {
    const PathLines* target = lister.target<PathLines>();
    return target && *target == &pathLines;
}

BomLister BillOfMaterials::toolLister(std::string executable) {
    return [executable = std::move(executable)](const std::string& bomPath) {
        return Subprocess::lines(executable, {"-s", bomPath});
    };
}

} // namespace morvanel
