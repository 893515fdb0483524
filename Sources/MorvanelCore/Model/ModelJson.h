#pragma once

// JSON forms of the model: a record is an object keyed by its field names, an enumeration is its raw value,
// a list or set is an array, a date is "YYYY-MM-DDTHH:MM:SSZ". An absent optional field is left out when
// writing and may be missing (or null) when reading; every other key is required. Reading throws a
// nlohmann::json::exception on a missing key, a wrong type, an unknown raw value or a malformed date.
// The keys come out sorted (nlohmann's object is an ordered map), not in field order: every file this system
// writes sorts its keys, and readers look keys up by name.

#include "MorvanelCore/Model/PluginInstance.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Model/VendorEvidence.h"

#include <nlohmann/json.hpp>

namespace morvanel {

namespace detail {

template <typename E>
E rawEnumFromJson(const nlohmann::json& j) {
    const auto& text = j.get_ref<const std::string&>();
    if (const auto value = fromRawValue<E>(text)) return *value;
    throw nlohmann::json::type_error::create(302, "unknown raw value \"" + text + "\"", &j);
}

} // namespace detail

// Non-template overloads, so they are chosen over the library's own number form of enumerations.
#define MVNL_RAW_ENUM_JSON(E)                                                                                          \
    inline void to_json(nlohmann::json& j, E value) {                                                                  \
        j = std::string(rawValue(value));                                                                              \
    }                                                                                                                  \
    inline void from_json(const nlohmann::json& j, E& value) {                                                         \
        value = detail::rawEnumFromJson<E>(j);                                                                         \
    }

MVNL_RAW_ENUM_JSON(PluginFormat)
MVNL_RAW_ENUM_JSON(PluginKind)
MVNL_RAW_ENUM_JSON(InstallScope)
MVNL_RAW_ENUM_JSON(ArchClass)
MVNL_RAW_ENUM_JSON(CPUArch)
MVNL_RAW_ENUM_JSON(SignatureKind)
MVNL_RAW_ENUM_JSON(PluginIssue)
MVNL_RAW_ENUM_JSON(VersionSource)

#undef MVNL_RAW_ENUM_JSON

void to_json(nlohmann::json& j, const VendorEvidence& value);
void from_json(const nlohmann::json& j, VendorEvidence& value);
void to_json(nlohmann::json& j, const PluginInstance& value);
void from_json(const nlohmann::json& j, PluginInstance& value);
void to_json(nlohmann::json& j, const PluginProduct& value);
void from_json(const nlohmann::json& j, PluginProduct& value);

} // namespace morvanel
