#include "MorvanelCore/Testing/ProbeStore.h"

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/JsonWriter.h"
#include "MorvanelCore/Support/StoreFile.h"
#include "MorvanelCore/Support/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace morvanel {
namespace {

using Json = nlohmann::json;

// Stored dates are exactly "YYYY-MM-DDTHH:MM:SSZ"; a fraction or an offset is not this file's form.
constexpr size_t kDateLength = 20;
// The years a `Date` (nanoseconds in 64 bits around 1970) can hold whole; any other year is a damaged date.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

std::optional<Date> decodeDate(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != kDateLength) return std::nullopt;
    int year = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        year = year * 10 + (text[i] - '0');
    }
    if (year < kFirstYear || year > kLastYear) return std::nullopt;
    return Dates::parseISO8601(text);
}

template <typename E>
std::optional<E> decodeWord(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return fromRawValue<E>(value.get_ref<const std::string&>());
}

// An optional key: absent or null is "absent"; anything else must decode.
const Json* optionalKey(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<ProbeResult> decodeResult(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto outcome = object.find("outcome");
    const auto date = object.find("date");
    const auto usedRosetta = object.find("usedRosetta");
    if (outcome == object.end() || date == object.end() || usedRosetta == object.end()) return std::nullopt;

    ProbeResult result;
    const auto o = decodeWord<ProbeResult::Outcome>(*outcome);
    const auto d = decodeDate(*date);
    if (!o || !d || !usedRosetta->is_boolean()) return std::nullopt;
    result.outcome = *o;
    result.date = *d;
    result.usedRosetta = usedRosetta->get<bool>();

    if (const Json* v = optionalKey(object, "detail")) {
        if (!v->is_string()) return std::nullopt;
        result.detail = v->get<std::string>();
    }
    if (const Json* v = optionalKey(object, "fileDate")) {
        result.fileDate = decodeDate(*v);
        if (!result.fileDate) return std::nullopt;
    }
    if (const Json* v = optionalKey(object, "sound")) {
        result.sound = decodeWord<ProbeResult::Sound>(*v);
        if (!result.sound) return std::nullopt;
    }
    if (const Json* v = optionalKey(object, "kinds")) {
        if (!v->is_array()) return std::nullopt;
        std::set<PluginKind> kinds;
        for (const auto& word : *v) {
            const auto kind = decodeWord<PluginKind>(word);
            if (!kind) return std::nullopt;
            kinds.insert(*kind);
        }
        result.kinds = std::move(kinds);
    }
    return result;
}

Json encodeResult(const ProbeResult& r) {
    Json object = Json::object();
    object["outcome"] = std::string(rawValue(r.outcome));
    object["date"] = Dates::iso8601(r.date);
    object["usedRosetta"] = r.usedRosetta;
    // Text that is not UTF-8 (a Linux file name can be any bytes) is repaired, so the file always decodes.
    if (r.detail) object["detail"] = Unicode::lossyUTF8(*r.detail);
    if (r.fileDate) object["fileDate"] = Dates::iso8601(*r.fileDate);
    if (r.sound) object["sound"] = std::string(rawValue(*r.sound));
    if (r.kinds) {
        Json kinds = Json::array();
        for (const auto kind : *r.kinds) kinds.push_back(std::string(rawValue(kind))); // declaration order
        object["kinds"] = std::move(kinds);
    }
    return object;
}

} // namespace

ProbeStore::ProbeStore(const PathContext& context, std::string_view name)
    : file(context.appDataDirectory() + "/" + std::string(name) + ".json") {}

std::string ProbeStore::damagedFile() const {
    return StoreFile::damagedCopy(file, 1);
}

ProbeStore ProbeStore::kinds(const PathContext& context) {
    return ProbeStore(context, "kinds");
}

ProbeStore ProbeStore::probes(const PathContext& context) {
    return ProbeStore(context, "probes");
}

std::string ProbeStore::encode(const Results& results) {
    // A key that is not UTF-8 is repaired, which may move it or merge it with another: such a map goes through a
    // document, which sorts and merges the repaired keys.
    if (!std::all_of(results.begin(), results.end(),
                     [](const auto& entry) { return Unicode::isValidUTF8(entry.first); })) {
        Json root = Json::object();
        for (const auto& [path, result] : results) root[Unicode::lossyUTF8(path)] = encodeResult(result);
        return JsonWriter::text(root);
    }
    // Otherwise the text is written straight from the map, whose order is the file's (bytes, which for UTF-8 is
    // the order of code points), in exactly the form the document would give: a store of tens of thousands of
    // results is written several times a second. The keys of a result in their sorted order.
    if (results.empty()) return "{}";
    size_t expected = 0;
    for (const auto& [path, r] : results) expected += path.size() + (r.detail ? r.detail->size() : 0) + 200;
    std::string out;
    out.reserve(expected);
    const auto appendText = [&out](const std::string& text) {
        if (Unicode::isValidUTF8(text))
            JsonWriter::appendString(out, text);
        else
            JsonWriter::appendString(out, Unicode::lossyUTF8(text));
    };
    const auto appendWord = [&out](std::string_view word) {
        out += '"';
        out += word;
        out += '"';
    };
    const auto appendDate = [&out](Date date) {
        out += '"';
        Dates::appendISO8601(out, date);
        out += '"';
    };
    out += "{\n";
    bool first = true;
    for (const auto& [path, r] : results) {
        out += first ? "  " : ",\n  ";
        first = false;
        JsonWriter::appendString(out, path);
        out += " : {\n    \"date\" : ";
        appendDate(r.date);
        if (r.detail) {
            out += ",\n    \"detail\" : ";
            appendText(*r.detail);
        }
        if (r.fileDate) {
            out += ",\n    \"fileDate\" : ";
            appendDate(*r.fileDate);
        }
        if (r.kinds) {
            out += ",\n    \"kinds\" : ";
            if (r.kinds->empty()) {
                out += "[]";
            } else {
                out += '[';
                bool firstKind = true;
                for (const auto kind : *r.kinds) { // declaration order
                    out += firstKind ? "\n      " : ",\n      ";
                    firstKind = false;
                    appendWord(rawValue(kind));
                }
                out += "\n    ]";
            }
        }
        out += ",\n    \"outcome\" : ";
        appendWord(rawValue(r.outcome));
        if (r.sound) {
            out += ",\n    \"sound\" : ";
            appendWord(rawValue(*r.sound));
        }
        out += r.usedRosetta ? ",\n    \"usedRosetta\" : true\n  }" : ",\n    \"usedRosetta\" : false\n  }";
    }
    out += "\n}";
    return out;
}

std::optional<ProbeStore::Results> ProbeStore::decode(std::string_view text) {
    if (text.size() > kMaxFileBytes || !JsonWriter::nestingWithin(text, kMaxNesting)) return std::nullopt;
    const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return std::nullopt; // also the parser's "discarded" value on a syntax error
    Results results;
    for (const auto& [path, value] : root.items()) {
        auto result = decodeResult(value);
        if (!result) return std::nullopt;
        results.emplace(path, std::move(*result));
    }
    return results;
}

ProbeStore::Results ProbeStore::read(std::optional<StoreFile::Seen>* seen) const {
    const StoreFile::Contents contents = StoreFile::read(file, kMaxFileBytes, seen);
    if (!contents.unreadable.empty()) throw std::runtime_error(contents.unreadable);
    if (!contents.text) return {};
    auto results = decode(*contents.text);
    if (seen && *seen) (*seen)->decodes = results.has_value();
    return std::move(results).value_or(Results{});
}

ProbeStore::Results ProbeStore::load(std::optional<StoreFile::Seen>* seen) const {
    try {
        return read(seen);
    } catch (const std::exception&) {
        return {};
    }
}

bool ProbeStore::save(const Results& results, std::string* error, std::optional<StoreFile::Seen>* seen) const {
    const auto decodes = [](std::string_view text) { return decode(text).has_value(); };
    return StoreFile::replace(file, encode(results), kMaxFileBytes, decodes, error, seen);
}

void ProbeStore::Sharing::note(const Results& before, const Results& after) {
    // Both maps in key order, side by side: a path only before was removed, one only after was added.
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            removed.insert(b->first);
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            if (!removed.empty()) removed.erase(a->first);
            ++a;
        } else {
            ++a;
            ++b;
        }
    }
}

bool ProbeStore::save(Results& results, Sharing& sharing, std::string* error,
                      std::optional<StoreFile::Seen>* seen) const {
    const StoreFile::Lock lock(file, error);
    if (!lock.held()) return false;
    // What stands in the file besides `results`: what the last save took, or else all the file holds.
    std::optional<StoreFile::Seen> found;
    if (seen) found = *seen;
    Results others;
    if (found && found->stillAt(file)) {
        others = sharing.taken;
    } else {
        try {
            others = read(&found);
        } catch (const std::exception& unreadable) {
            // Written without what it holds, the file would lose the other copies' results.
            if (error) *error = unreadable.what();
            if (seen) seen->reset();
            return false;
        }
    }

    // The results taken go into `results` for the text, and out again after it.
    Results taken;
    std::vector<std::pair<std::string, std::optional<ProbeResult>>> displaced;
    for (auto& [path, result] : others) {
        const auto mine = results.find(path);
        if (mine == results.end()) {
            if (sharing.removed.count(path)) continue;
            displaced.emplace_back(path, std::nullopt);
            results.emplace(path, result);
        } else if (mine->second.date < result.date) {
            displaced.emplace_back(path, std::move(mine->second));
            mine->second = result;
        } else {
            continue;
        }
        taken.emplace(path, std::move(result));
    }
    const std::string text = encode(results);
    for (auto& [path, before] : displaced) {
        if (before)
            results[path] = std::move(*before);
        else
            results.erase(path);
    }

    const auto decodes = [](std::string_view t) { return decode(t).has_value(); };
    const bool written = StoreFile::replace(file, text, kMaxFileBytes, decodes, error, &found);
    if (written) sharing.taken = std::move(taken);
    if (seen) *seen = written ? found : std::nullopt;
    return written;
}

} // namespace morvanel
