#include "MorvanelCore/Support/PropertyList.h"

#include "MorvanelCore/Support/ByteReader.h"
#include "MorvanelCore/Support/FileBytes.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace morvanel {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

bool fail(std::string* failure, std::string why) {
    if (failure) *failure = std::move(why);
    return false;
}

/// Deepest nesting of <array> and <dict> elements in XML text (self-closing ones do not nest).
int xmlDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        const std::string_view rest = text.substr(i + 1);
        const bool closing = !rest.empty() && rest[0] == '/';
        const std::string_view name = closing ? rest.substr(1) : rest;
        size_t nameLength = 0;
        if (name.starts_with("array")) nameLength = 5;
        else if (name.starts_with("dict")) nameLength = 4;
        if (nameLength == 0 || name.size() <= nameLength) continue;
        const char after = name[nameLength];
        if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') continue;
        if (closing) {
            --depth;
            continue;
        }
        const size_t end = name.find('>');
        if (end != std::string_view::npos && end > 0 && name[end - 1] == '/') continue; // <array/>
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

/// Walks the object graph of a binary property list and checks depth, cycles and expanded size.
class BinaryGuard {
public:
    explicit BinaryGuard(ByteReader data) : data_(data) {}

    bool check(std::string* failure) {
        const size_t n = data_.size();
        if (n < kBinaryMagic.size() + kTrailerSize) return fail(failure, "binary list shorter than its trailer");
        const size_t t = n - kTrailerSize;
        offsetSize_ = *data_.u8(t + 6);
        refSize_ = *data_.u8(t + 7);
        const uint64_t objects = *data_.u64be(t + 8);
        const uint64_t top = *data_.u64be(t + 16);
        tableOffset_ = *data_.u64be(t + 24);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return fail(failure, "binary list with a bad integer size in its trailer");
        if (objects == 0 || objects > n || top >= objects) return fail(failure, "binary list with a bad object count");
        if (tableOffset_ >= n || objects > (n - tableOffset_) / offsetSize_)
            return fail(failure, "binary list offset table past the end");
        count_ = static_cast<size_t>(objects);
        expanded_.assign(count_, 0);
        state_.assign(count_, 0);
        const uint64_t total = visit(static_cast<size_t>(top), 0);
        if (!error_.empty()) return fail(failure, error_);
        if (total > PropertyList::kMaxNodes) return fail(failure, "binary list expands past the value limit");
        return true;
    }

private:
    std::optional<uint64_t> uint(size_t at, size_t size) const {
        uint64_t v = 0;
        for (size_t i = 0; i < size; ++i) {
            const auto b = data_.u8(at + i);
            if (!b) return std::nullopt;
            v = (v << 8) | *b;
        }
        return v;
    }

    /// Child object references of object `index` (arrays, sets, dictionaries); empty for scalars.
    bool children(size_t index, std::vector<size_t>& out) {
        const auto offset = uint(static_cast<size_t>(tableOffset_) + index * offsetSize_, offsetSize_);
        if (!offset || *offset >= tableOffset_) return setError(fmt::format("object {} offset out of range", index));
        const size_t at = static_cast<size_t>(*offset);
        const uint8_t marker = *data_.u8(at);
        const uint8_t type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return true;
        uint64_t count = marker & 0x0F;
        size_t refs = at + 1;
        if (count == 0x0F) {
            const auto intMarker = data_.u8(at + 1);
            if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0x0F) > 3)
                return setError(fmt::format("object {} has a malformed count", index));
            const size_t size = size_t{1} << (*intMarker & 0x0F);
            const auto c = uint(at + 2, size);
            if (!c) return setError(fmt::format("object {} count past the end", index));
            count = *c;
            refs = at + 2 + size;
        }
        if (type == 0xD) {
            if (count > data_.size()) return setError(fmt::format("object {} count too large", index));
            count *= 2;
        }
        if (count > data_.size() / refSize_ || !data_.has(refs, static_cast<size_t>(count) * refSize_))
            return setError(fmt::format("object {} references past the end", index));
        out.clear();
        out.reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t ref = *uint(refs + static_cast<size_t>(i) * refSize_, refSize_);
            if (ref >= count_) return setError(fmt::format("object {} references a missing object", index));
            out.push_back(static_cast<size_t>(ref));
        }
        return true;
    }

    uint64_t visit(size_t index, int depth) {
        if (!error_.empty()) return 0;
        if (depth > PropertyList::kMaxDepth) return setError("binary list nested too deeply"), 0;
        if (state_[index] == 2) return expanded_[index];
        if (state_[index] == 1) return setError("binary list refers to itself"), 0;
        state_[index] = 1;
        std::vector<size_t> kids;
        if (!children(index, kids)) return 0;
        uint64_t total = 1;
        for (size_t child : kids) {
            total += visit(child, depth + 1);
            if (!error_.empty()) return 0;
            if (total > PropertyList::kMaxNodes) return setError("binary list expands past the value limit"), 0;
        }
        state_[index] = 2;
        expanded_[index] = total;
        return total;
    }

    bool setError(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

    ByteReader data_;
    size_t offsetSize_ = 0, refSize_ = 0, count_ = 0;
    uint64_t tableOffset_ = 0;
    std::vector<uint64_t> expanded_;
    std::vector<uint8_t> state_; // 0 unseen, 1 on the current path, 2 done
    std::string error_;
};

} // namespace

PlistPtr PropertyList::parse(std::span<const uint8_t> bytes, std::string* failure) {
    if (bytes.size() > kMaxBytes) return fail(failure, "property list too large"), nullptr;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(kBinaryMagic)) {
        if (!BinaryGuard(ByteReader(bytes)).check(failure)) return nullptr;
    } else if (xmlDepth(text) > kMaxDepth) {
        return fail(failure, "property list nested too deeply"), nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) fail(failure, "not a property list");
    return PlistPtr(root);
}

PlistPtr PropertyList::read(const std::string& path, std::string* failure) {
    const auto bytes = FileBytes::whole(path, kMaxBytes);
    if (!bytes) return fail(failure, "not a readable regular file of acceptable size"), nullptr;
    return parse(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), failure);
}

std::optional<std::string> PropertyList::string(plist_t dict, const char* key) {
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return std::nullopt;
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text) return std::nullopt;
    return std::string(text, length);
}

} // namespace morvanel
