/*
 * Reads an update manifest from JSON text and writes it back. `decode` pulls the fields out one
 * after another through `text` and `integer`, which both look keys up with `member`, and stops at
 * the first that fails, leaving its reason for the caller. Only types and the integer range are
 * checked; the version, hash and signature pass through as plain text. `encode` writes the same
 * keys in a fixed order.
 */
#include "MorvanelCore/Update/UpdateManifest.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

namespace morvanel {
namespace {

using Json = nlohmann::json;

// The returned pointer refers into `object` and is valid only as long as that lives. A key holding
// null is found here and then fails the caller's type check.
const Json* member(const Json& object, const char* key, std::string& error) {
    const auto it = object.find(key);
    if (it == object.end()) {
        error = std::string("missing key \"") + key + "\"";
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> text(const Json& object, const char* key, std::string& error) {
    const Json* value = member(object, key, error);
    if (!value) return std::nullopt;
    if (!value->is_string()) {
        error = std::string("\"") + key + "\" is not a string";
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<int64_t> integer(const Json& object, const char* key, std::string& error) {
    const Json* value = member(object, key, error);
    if (!value) return std::nullopt;
    // The library's integer test is also true for unsigned values, and its parser stores
    // non-negative numbers as unsigned. So -5 is taken here and 42 by the next test, which refuses
    // 9223372036854775808 as one too large. A number written as 1.0 is a float and fails both.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned() && value->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(value->get<uint64_t>());
    error = std::string("\"") + key + "\" is not a 64-bit integer";
    return std::nullopt;
}

} // namespace

UpdateManifest::UpdateManifest(std::string version, int64_t build, int64_t size, std::string sha256,
                               std::string minimumSystem, std::optional<std::string> notes, std::string signature)
    : version(std::move(version)), build(build), size(size), sha256(std::move(sha256)),
      minimumSystem(std::move(minimumSystem)), notes(std::move(notes)), signature(std::move(signature)) {}

std::optional<UpdateManifest> UpdateManifest::decode(std::string_view json, std::string* error) {
    std::string reason;
    // The last argument turns parse exceptions off; malformed text comes back as a discarded value
    // instead.
    const Json document = Json::parse(json.begin(), json.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        if (error) *error = "not a JSON object";
        return std::nullopt;
    }
    UpdateManifest m;
    auto version = text(document, "version", reason);
    // Each step runs only if the one before succeeded, so `reason` keeps the first failure: with
    // "build" and "size" both missing, "build" is reported.
    auto build = version ? integer(document, "build", reason) : std::nullopt;
    auto size = build ? integer(document, "size", reason) : std::nullopt;
    auto sha256 = size ? text(document, "sha256", reason) : std::nullopt;
    auto minimumSystem = sha256 ? text(document, "minimumSystem", reason) : std::nullopt;
    std::optional<std::string> notes;
    // Kept apart from `notes`, since empty notes are valid: an absent key and a null both leave
    // them unset, and only another type fails.
    bool notesOK = true;
    if (minimumSystem) {
        if (const auto it = document.find("notes"); it != document.end() && !it->is_null()) {
            if (it->is_string()) {
                notes = it->get<std::string>();
            } else {
                reason = "\"notes\" is not a string";
                notesOK = false;
            }
        }
    }
    // Closes the chain: `signature` is set only if every earlier field was accepted, so the single
    // test below makes all the dereferences in the return valid.
    auto signature = minimumSystem && notesOK ? text(document, "signature", reason) : std::nullopt;
    if (!signature) {
        if (error) *error = reason;
        return std::nullopt;
    }
    return UpdateManifest(std::move(*version), *build, *size, std::move(*sha256), std::move(*minimumSystem),
                          std::move(notes), std::move(*signature));
}

std::string UpdateManifest::encode() const {
    // The ordered type keeps keys as inserted, where `Json` would sort them; moving an assignment
    // changes the text produced.
    nlohmann::ordered_json out;
    out["version"] = version;
    out["build"] = build;
    out["size"] = size;
    out["sha256"] = sha256;
    out["minimumSystem"] = minimumSystem;
    // Unset notes leave the key out, which `decode` reads back as unset.
    if (notes) out["notes"] = *notes;
    out["signature"] = signature;
    // The slash is written as "\/", as the stores write it; "/" only ever stands inside strings here.
    const std::string compact = out.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(compact.size() + 8);
    for (char c : compact) {
        // The added backslash does not change the value: "a/b" becomes "a\/b", which a JSON parser
        // reads as "a/b" again.
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace morvanel
