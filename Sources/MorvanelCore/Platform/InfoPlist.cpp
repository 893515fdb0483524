#include "MorvanelCore/Platform/InfoPlist.h"

#include "MorvanelCore/Support/ByteReader.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/Unicode.h"

#include <fmt/format.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace morvanel {

const PlistValue* PlistValue::value(std::string_view key) const {
    if (type != Type::dictionary) return nullptr;
    for (const auto& [name, item] : dictionary)
        if (name == key) return &item;
    return nullptr;
}

std::optional<std::string> PlistValue::stringValue(std::string_view key) const {
    const PlistValue* item = value(key);
    if (!item || item->type != Type::string) return std::nullopt;
    return item->string;
}

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

std::string takeString(char* text) {
    if (!text) return {};
    std::string out = Unicode::lossyUTF8(text);
    std::free(text);
    return out;
}

// The caps were checked before parsing, so the recursion is at most `kMaxDepth` deep.
PlistValue convert(plist_t node) {
    PlistValue out;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        out.type = PlistValue::Type::string;
        if (text) out.string = Unicode::lossyUTF8(std::string_view(text, ::strnlen(text, length)));
        break;
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        out.type = PlistValue::Type::integer;
        out.integer = static_cast<int64_t>(number);
        break;
    }
    case PLIST_REAL:
        out.type = PlistValue::Type::real;
        plist_get_real_val(node, &out.real);
        break;
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        out.type = PlistValue::Type::boolean;
        out.integer = flag ? 1 : 0;
        break;
    }
    case PLIST_DATE: {
        // Property-list dates count from 2001-01-01.
        constexpr double kPlistEpoch = 978307200;
        int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        out.type = PlistValue::Type::date;
        out.real = kPlistEpoch + seconds + micros / 1e6;
        break;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        out.type = PlistValue::Type::data;
        if (bytes) out.string.assign(bytes, size_t(length));
        break;
    }
    case PLIST_ARRAY: {
        out.type = PlistValue::Type::array;
        const uint32_t count = plist_array_get_size(node);
        out.array.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            if (plist_t item = plist_array_get_item(node, i)) out.array.push_back(convert(item));
        break;
    }
    case PLIST_DICT: {
        out.type = PlistValue::Type::dictionary;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter) break;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::string name = takeString(key);
            // Repaired keys may collide; the first one stands.
            if (!out.value(name)) out.dictionary.emplace_back(std::move(name), convert(item));
        }
        std::free(iter);
        break;
    }
    default: out.type = PlistValue::Type::other; break;
    }
    return out;
}

// An unsigned number of `width` bytes, big-endian.
std::optional<uint64_t> readSized(const ByteReader& in, size_t offset, size_t width) {
    if (width == 0 || width > 8 || !in.has(offset, width)) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | *in.u8(offset + i);
    return value;
}

bool startsAt(std::string_view text, size_t at, std::string_view word) {
    return text.substr(at, word.size()) == word;
}

bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

// The ">" that ends the opening tag starting at `at`, skipping any inside quoted attribute values (either kind of
// quotation mark); npos when the tag or one of its values never ends.
size_t openingTagEnd(std::string_view text, size_t at) {
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

std::optional<std::string> InfoPlist::binaryLimitsFault(std::string_view bytes) {
    const ByteReader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (bytes.size() < kBinaryMagic.size() + kTrailerSize) return "too short for a binary list";
    const size_t trailer = bytes.size() - kTrailerSize;
    const size_t offsetWidth = *in.u8(trailer + 6);
    const size_t refWidth = *in.u8(trailer + 7);
    const uint64_t objectCount = *in.u64be(trailer + 8);
    const uint64_t top = *in.u64be(trailer + 16);
    const uint64_t tableOffset = *in.u64be(trailer + 24);
    if (offsetWidth == 0 || offsetWidth > 8 || refWidth == 0 || refWidth > 8) return "bad field widths";
    if (objectCount == 0 || objectCount > kMaxValues) return "object count out of range";
    if (top >= objectCount) return "top object out of range";
    if (tableOffset > trailer || objectCount > (trailer - tableOffset) / offsetWidth)
        return "offset table outside the file";

    const auto objectOffset = [&](uint64_t index) {
        return readSized(in, tableOffset + index * offsetWidth, offsetWidth);
    };
    // The references of object `index` when it is a container; an empty list for any other object. A text
    // holding a NUL character makes the object malformed here: libplist cannot hand such a text back.
    const auto references = [&](uint64_t index) -> std::optional<std::vector<uint64_t>> {
        const auto at = objectOffset(index);
        if (!at || *at >= trailer) return std::nullopt;
        const uint8_t marker = *in.u8(*at);
        const uint8_t kind = marker >> 4;
        const bool container = kind == 0xA || kind == 0xC || kind == 0xD;
        const bool text = kind == 0x5 || kind == 0x6 || kind == 0x7;
        if (!container && !text) return std::vector<uint64_t>{};
        uint64_t count = marker & 0x0F;
        size_t start = *at + 1;
        if (count == 0x0F) {
            const auto intMarker = in.u8(start);
            if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0x0F) > 3) return std::nullopt;
            const size_t width = size_t(1) << (*intMarker & 0x0F);
            const auto value = readSized(in, start + 1, width);
            if (!value) return std::nullopt;
            count = *value;
            start += 1 + width;
        }
        if (start > trailer) return std::nullopt;
        if (text) {
            const size_t unit = kind == 0x6 ? 2 : 1;
            if (count > (trailer - start) / unit) return std::nullopt;
            for (size_t i = 0; i < count; ++i) {
                const size_t unitAt = start + i * unit;
                if (*in.u8(unitAt) == 0 && (unit == 1 || *in.u8(unitAt + 1) == 0)) return std::nullopt;
            }
            return std::vector<uint64_t>{};
        }
        if (kind == 0xD) {
            if (count > kMaxValues) return std::nullopt;
            count *= 2;
        }
        if (count > kMaxValues || count > (trailer - start) / refWidth) return std::nullopt;
        std::vector<uint64_t> out(static_cast<size_t>(count));
        for (size_t i = 0; i < out.size(); ++i) {
            const auto ref = readSized(in, start + i * refWidth, refWidth);
            if (!ref || *ref >= objectCount) return std::nullopt;
            out[i] = *ref;
        }
        return out;
    };

    // Depth-first over the graph from the top object, without recursion: each object's depth and the number
    // of values it expands to are computed once; an object met again on the current path is a cycle.
    enum class State : uint8_t { unseen, open, done };
    std::vector<State> state(static_cast<size_t>(objectCount), State::unseen);
    std::vector<uint32_t> depth(static_cast<size_t>(objectCount), 0);
    std::vector<uint64_t> values(static_cast<size_t>(objectCount), 0);
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> children;
        size_t next = 0;
    };
    std::vector<Frame> path;
    const auto enter = [&](uint64_t index) -> std::optional<std::string> {
        auto children = references(index);
        if (!children) return fmt::format("object {} is malformed", index);
        state[index] = State::open;
        path.push_back({index, std::move(*children)});
        if (path.size() > static_cast<size_t>(kMaxDepth)) return "nested too deeply";
        return std::nullopt;
    };
    if (auto fault = enter(top)) return fault;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.children.size()) {
            const uint64_t child = frame.children[frame.next++];
            if (state[child] == State::open) return "a list contains itself";
            if (state[child] == State::unseen)
                if (auto fault = enter(child)) return fault;
            continue;
        }
        uint32_t deepest = 0;
        uint64_t total = 1;
        for (uint64_t child : frame.children) {
            deepest = std::max(deepest, depth[child]);
            total += values[child];
            if (total > kMaxValues) return "expands to too many values";
        }
        depth[frame.index] = deepest + 1;
        values[frame.index] = total;
        state[frame.index] = State::done;
        path.pop_back();
    }
    return std::nullopt;
}

std::optional<std::string> InfoPlist::xmlLimitsFault(std::string_view text) {
    // Conservative on purpose: anything that could hide an opening element from this count, or fake a closing
    // one, is refused. Closing tags inside comments, character data and declarations are not counted.
    // libplist keeps a NUL byte inside a text but cannot hand such a text back; XML allows none anyway.
    if (text.find('\0') != std::string_view::npos) return "a NUL character";
    int depthNow = 0;
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        std::string_view closer;
        if (startsAt(text, at, "<!--"))
            closer = "-->";
        else if (startsAt(text, at, "<![CDATA["))
            closer = "]]>";
        else if (startsAt(text, at, "<?"))
            closer = "?>";
        if (!closer.empty()) {
            const size_t end = text.find(closer, at + 2);
            if (end == std::string_view::npos) return "unterminated comment or declaration";
            // Opening elements inside still count against the depth.
            for (size_t inner = text.find('<', at + 1); inner < end; inner = text.find('<', inner + 1))
                if (inner + 1 < text.size() && isNameStart(text[inner + 1]) && ++depthNow > kMaxDepth)
                    return "nested too deeply";
            at = end + closer.size();
            continue;
        }
        const bool opening = !startsAt(text, at, "<!") && !startsAt(text, at, "</");
        const size_t end = opening ? openingTagEnd(text, at) : text.find('>', at);
        if (end == std::string_view::npos) return "unterminated tag";
        const std::string_view tag = text.substr(at, end - at + 1);
        if (tag.find('<', 1) != std::string_view::npos) return "a tag inside a tag";
        if (startsAt(text, at, "<!")) {
            if (tag.find('[') != std::string_view::npos) return "a document type with declarations";
        } else if (tag.size() > 2 && tag[1] == '/') {
            if (tag.find_first_of("\"'") != std::string_view::npos) return "malformed closing tag";
            --depthNow;
        } else {
            // The tag ends outside quoted values, so no quoted ">" ends it early; a tag with any quoted value
            // counts as opening.
            const bool quoted = tag.find_first_of("\"'") != std::string_view::npos;
            const bool selfClosing = !quoted && tag.size() > 2 && tag[tag.size() - 2] == '/';
            if (!selfClosing && ++depthNow > kMaxDepth) return "nested too deeply";
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<PlistValue> InfoPlist::parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxFileBytes) return std::nullopt;
    const bool binary = startsAt(bytes, 0, kBinaryMagic);
    // A byte order mark before XML is allowed by the platform's reader but not by libplist.
    if (!binary && startsAt(bytes, 0, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (binary ? binaryLimitsFault(bytes).has_value() : xmlLimitsFault(bytes).has_value()) return std::nullopt;
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    else
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    const PlistHandle handle(root);
    if (!root) return std::nullopt;
    return convert(root);
}

std::optional<PlistValue> InfoPlist::readDictionary(const std::string& path) {
    const auto bytes = FileBytes::whole(path, kMaxFileBytes);
    if (!bytes) return std::nullopt;
    auto value = parse(*bytes);
    if (!value || !value->isDictionary()) return std::nullopt;
    return value;
}

} // namespace morvanel
