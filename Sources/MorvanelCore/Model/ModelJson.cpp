#include "MorvanelCore/Model/ModelJson.h"

#include "MorvanelCore/Support/Date.h"

namespace morvanel {
namespace {

using nlohmann::json;

template <typename T>
void putOptional(json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

template <typename T>
void getOptional(const json& j, const char* key, std::optional<T>& value) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        value.reset();
    } else {
        value = it->template get<T>();
    }
}

void requireObject(const json& j) {
    if (!j.is_object())
        throw json::type_error::create(302, "type must be object, but is " + std::string(j.type_name()), &j);
}

} // namespace

void to_json(json& j, const VendorEvidence& value) {
    j = json::object();
    putOptional(j, "declared", value.declared);
    putOptional(j, "folder", value.folder);
    putOptional(j, "certificate", value.certificate);
    putOptional(j, "copyright", value.copyright);
    putOptional(j, "domain", value.domain);
}

void from_json(const json& j, VendorEvidence& value) {
    requireObject(j);
    getOptional(j, "declared", value.declared);
    getOptional(j, "folder", value.folder);
    getOptional(j, "certificate", value.certificate);
    getOptional(j, "copyright", value.copyright);
    getOptional(j, "domain", value.domain);
}

void to_json(json& j, const PluginInstance& value) {
    j = json::object();
    j["path"] = value.path;
    j["format"] = value.format;
    j["scope"] = value.scope;
    j["fileName"] = value.fileName;
    putOptional(j, "declaredName", value.declaredName);
    putOptional(j, "bundleID", value.bundleID);
    putOptional(j, "version", value.version);
    j["versionSource"] = value.versionSource;
    putOptional(j, "buildVersion", value.buildVersion);
    j["architectures"] = value.architectures;
    j["archClass"] = value.archClass;
    j["signature"] = value.signature;
    putOptional(j, "teamID", value.teamID);
    j["vendorEvidence"] = value.vendorEvidence;
    j["sizeBytes"] = value.sizeBytes;
    if (value.modified) j["modified"] = Dates::iso8601(*value.modified);
    putOptional(j, "symlinkTarget", value.symlinkTarget);
    j["issues"] = value.issues;
    j["kinds"] = value.kinds;
}

void from_json(const json& j, PluginInstance& value) {
    requireObject(j);
    j.at("path").get_to(value.path);
    j.at("format").get_to(value.format);
    j.at("scope").get_to(value.scope);
    j.at("fileName").get_to(value.fileName);
    getOptional(j, "declaredName", value.declaredName);
    getOptional(j, "bundleID", value.bundleID);
    getOptional(j, "version", value.version);
    j.at("versionSource").get_to(value.versionSource);
    getOptional(j, "buildVersion", value.buildVersion);
    j.at("architectures").get_to(value.architectures);
    j.at("archClass").get_to(value.archClass);
    j.at("signature").get_to(value.signature);
    getOptional(j, "teamID", value.teamID);
    j.at("vendorEvidence").get_to(value.vendorEvidence);
    const auto& size = j.at("sizeBytes");
    if (!size.is_number_integer()) throw json::type_error::create(302, "sizeBytes must be a whole number", &size);
    size.get_to(value.sizeBytes);
    std::optional<std::string> modified;
    getOptional(j, "modified", modified);
    value.modified.reset();
    if (modified) {
        value.modified = Dates::parseISO8601(*modified);
        if (!value.modified)
            throw json::type_error::create(302, "malformed date \"" + *modified + "\"", &j.at("modified"));
    }
    getOptional(j, "symlinkTarget", value.symlinkTarget);
    j.at("issues").get_to(value.issues);
    j.at("kinds").get_to(value.kinds);
}

void to_json(json& j, const PluginProduct& value) {
    j = json::object();
    j["id"] = value.id;
    j["name"] = value.name;
    j["vendor"] = value.vendor;
    j["instances"] = value.instances;
}

void from_json(const json& j, PluginProduct& value) {
    requireObject(j);
    j.at("id").get_to(value.id);
    j.at("name").get_to(value.name);
    j.at("vendor").get_to(value.vendor);
    j.at("instances").get_to(value.instances);
}

} // namespace morvanel
