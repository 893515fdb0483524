/*
 * Turns removal records into JSON and back, and rewrites the whole history file for each change.
 * Decoding is all or nothing: a bad field rejects its item, the item its record and the record the
 * whole text, so a partly readable file counts as damaged instead of losing entries silently.
 * `update` takes the process mutex, then the lock file, reads, changes one record and saves,
 * handing what the read saw on to the save. `upsert` is an `update` that overwrites the record.
 */
#include "MorvanelCore/Removal/HistoryStore.h"

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/JsonWriter.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/StoreFile.h"
#include "MorvanelCore/Support/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace morvanel {
namespace {

using Json = nlohmann::json;

// Stored dates are exactly "YYYY-MM-DDTHH:MM:SSZ"; the years a `Date` can hold whole.
constexpr size_t kDateLength = 20;
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

/// One lock for every history store of this process; the lock file orders this process with others.
std::mutex& historyMutex() {
    // Built on first use, which the language makes safe when several threads arrive at once.
    static std::mutex mutex;
    return mutex;
}

std::optional<Date> decodeDate(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    // The type test above must come first, because `get_ref` throws when the value is no string.
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != kDateLength || text.back() != 'Z') return std::nullopt;
    int year = 0;
    // The length test guarantees these four characters. "2024" builds up as 2, 20, 202, 2024; the
    // year is checked before the full parse, so one outside the range never reaches it.
    for (size_t i = 0; i < 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        year = year * 10 + (text[i] - '0');
    }
    if (year < kFirstYear || year > kLastYear) return std::nullopt;
    return Dates::parseISO8601(text);
}

// The pointer leads into `object` and holds only while that object lives unchanged. An absent key
// gives null, whereas a key with a JSON null gives a pointer to that value.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<int64_t> decodeInt64(const Json* value) {
    if (!value) return std::nullopt;
    // This branch must come first: `is_number_integer` is true for unsigned values as well, and
    // 9223372036854775808 read as signed would turn negative. A floating-point number such as 5.0
    // matches neither branch and is refused.
    if (value->is_number_unsigned()) {
        const auto v = value->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<int64_t>();
    return std::nullopt;
}

std::optional<uint32_t> decodeUInt32(const Json* value) {
    const auto v = decodeInt64(value);
    // Compared in 64 bits before the narrowing cast: 4294967295 passes, while 4294967296 and -1
    // are refused.
    if (!v || *v < 0 || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::optional<std::string> decodeString(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

/// A path of an item: its exact bytes where they are not UTF-8 (under `<key>Bytes`, escaped), else the text.
std::optional<std::string> decodePath(const Json& object, const std::string& key) {
    auto text = decodeString(member(object, key.c_str()));
    if (!text) return std::nullopt;
    // The text is required even when the exact bytes are there. Bytes that are absent, not a
    // string or not unescapable fall back to it.
    if (const auto bytes = decodeString(member(object, (key + "Bytes").c_str())))
        if (auto exact = PathText::unescapedBytes(*bytes)) return exact;
    return text;
}

/// Writes `path` under `key`; a path that is not UTF-8 (a Linux file name can be any bytes) is written repaired,
/// so that every reader decodes the file, and exactly under `<key>Bytes`.
void encodePath(Json& object, const std::string& key, const std::string& path) {
    if (Unicode::isValidUTF8(path)) {
        object[key] = path;
        return;
    }
    object[key] = Unicode::lossyUTF8(path);
    object[key + "Bytes"] = PathText::escapedBytes(path);
}

std::optional<TrashedItem> decodeItem(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto originalPath = decodePath(object, "originalPath");
    const auto trashPath = decodePath(object, "trashPath");
    const auto sizeBytes = decodeInt64(member(object, "sizeBytes"));
    const auto uid = decodeUInt32(member(object, "ownerUID"));
    const auto gid = decodeUInt32(member(object, "ownerGID"));
    const Json* restored = member(object, "restored");
    // All six members are required, and `restored` must be a JSON boolean: 0 or "false" rejects
    // the item.
    if (!originalPath || !trashPath || !sizeBytes || !uid || !gid || !restored || !restored->is_boolean())
        return std::nullopt;
    TrashedItem item{*originalPath, *trashPath, *sizeBytes, *uid, *gid, restored->get<bool>(), std::nullopt};
    // Absent and null both mean that there is no reduced copy; another value must fit a signed
    // 64-bit integer, or the item fails.
    if (const Json* reduced = member(object, "reducedSize"); reduced && !reduced->is_null()) {
        item.reducedSize = decodeInt64(reduced);
        if (!item.reducedSize) return std::nullopt;
    }
    return item;
}

std::optional<HistoryRecord> decodeRecord(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const Json* date = member(object, "date");
    const auto id = decodeString(member(object, "id"));
    const auto title = decodeString(member(object, "title"));
    const Json* items = member(object, "items");
    if (!date || !id || !title || !items || !items->is_array()) return std::nullopt;
    HistoryRecord record;
    const auto parsedDate = decodeDate(*date);
    const auto parsedId = UUID::parse(*id);
    if (!parsedDate || !parsedId) return std::nullopt;
    record.id = *parsedId;
    record.date = *parsedDate;
    record.title = *title;
    for (const auto& value : *items) {
        auto item = decodeItem(value);
        // Skipping the item instead would drop it from the file at the next save.
        if (!item) return std::nullopt;
        record.items.push_back(std::move(*item));
    }
    return record;
}

Json encodeRecord(const HistoryRecord& record) {
    Json items = Json::array();
    for (const auto& item : record.items) {
        Json object = Json::object();
        encodePath(object, "originalPath", item.originalPath);
        encodePath(object, "trashPath", item.trashPath);
        object["sizeBytes"] = item.sizeBytes;
        object["ownerUID"] = item.ownerUID;
        object["ownerGID"] = item.ownerGID;
        object["restored"] = item.restored;
        // Left out when there is no copy, which `decodeItem` reads back as no value.
        if (item.reducedSize) object["reducedSize"] = *item.reducedSize;
        items.push_back(std::move(object));
    }
    Json object = Json::object();
    object["date"] = Dates::iso8601(record.date);
    object["id"] = record.id.text();
    object["items"] = std::move(items);
    // Unlike a path, a title has no second field with its exact bytes, so one that is not UTF-8
    // comes back in its repaired form.
    object["title"] = Unicode::lossyUTF8(record.title);
    return object;
}

} // namespace

HistoryStore::HistoryStore(const PathContext& context) : file(context.appDataDirectory() + "/history.json") {}

std::string HistoryStore::damagedFile() const {
    return StoreFile::damagedCopy(file, 1);
}

std::string HistoryStore::encode(const std::vector<HistoryRecord>& records) {
    Json root = Json::array();
    for (const auto& record : records) root.push_back(encodeRecord(record));
    return JsonWriter::text(root);
}

std::optional<std::vector<HistoryRecord>> HistoryStore::decode(std::string_view text) {
    // Size and nesting are judged on the raw text, before the parser builds anything from it.
    if (text.size() > kMaxFileBytes || !JsonWriter::nestingWithin(text, kMaxNesting)) return std::nullopt;
    const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_array()) return std::nullopt; // also the parser's "discarded" value on a syntax error
    std::vector<HistoryRecord> records;
    for (const auto& value : root) {
        auto record = decodeRecord(value);
        if (!record) return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

std::vector<HistoryRecord> HistoryStore::read(std::optional<StoreFile::Seen>* seen) const {
    const StoreFile::Contents contents = StoreFile::read(file, kMaxFileBytes, seen);
    if (!contents.unreadable.empty()) throw std::runtime_error(contents.unreadable);
    // Missing, or something that is no history (a folder, a dangling link, a file too large): empty, as a damaged
    // file reads.
    if (!contents.text) return {};
    auto records = decode(*contents.text);
    // Passes the verdict on to a later save. Both tests are needed, as the caller may give no
    // `seen` and the optional may hold no value.
    if (seen && *seen) (*seen)->decodes = records.has_value();
    // A damaged text gives the same empty list as a stored `[]`; only `decodes` tells them apart.
    return std::move(records).value_or(std::vector<HistoryRecord>{});
}

std::vector<HistoryRecord> HistoryStore::load() const {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

void HistoryStore::save(const std::vector<HistoryRecord>& records, std::optional<StoreFile::Seen>* seen) const {
    std::string error;
    // The file about to be replaced is judged by the decoder that `read` uses, so both agree on
    // what counts as damaged.
    const auto decodes = [](std::string_view text) { return decode(text).has_value(); };
    if (!StoreFile::replace(file, encode(records), kMaxFileBytes, decodes, &error, seen))
        throw std::runtime_error(error);
}

void HistoryStore::upsert(const HistoryRecord& record) const {
    // For an id not stored yet, `update` has already inserted a copy of `record`, and this
    // assignment changes nothing.
    update(record, [&](HistoryRecord& stored) { stored = record; });
}

void HistoryStore::update(const HistoryRecord& record, const std::function<void(HistoryRecord&)>& change) const {
    // Both locks are held until the function returns, so no other `update` in this process comes
    // between the read and the save. `change` runs under them and must not call `update` or
    // `upsert`, because the mutex is not recursive.
    const std::lock_guard<std::mutex> inProcess(historyMutex());
    std::string error;
    const StoreFile::Lock acrossProcesses(file, &error);
    if (!acrossProcesses.held()) throw std::runtime_error(error);
    // A history that cannot be read now throws here: written without its records, it would lose them all. The save
    // judges the file by this read, under the same lock, and does not read it again.
    std::optional<StoreFile::Seen> seen;
    std::vector<HistoryRecord> records = read(&seen);
    // Only the id decides, and the first match is the one changed.
    auto it = std::find_if(records.begin(), records.end(), [&](const HistoryRecord& r) { return r.id == record.id; });
    // Inserting may move the vector's storage, so `it` takes the returned iterator. Stored records
    // B, A and a new C give C, B, A, which keeps the newest first.
    if (it == records.end()) it = records.insert(records.begin(), record);
    change(*it);
    save(records, &seen);
}

} // namespace morvanel
