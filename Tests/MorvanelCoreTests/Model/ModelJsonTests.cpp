/*
 * Checks the JSON form of the plugin model by converting values to JSON and back, directly and
 * through text. One instance with its optional fields set and one with bare defaults serve as the
 * shared samples: they fix the key names, the raw enumeration values and which keys may be absent.
 * The last test breaks a good object one key at a time to show what reading refuses.
 */
#include "MorvanelCore/Model/ModelJson.h"

#include <gtest/gtest.h>

using namespace morvanel;
using nlohmann::json;

namespace {

// The values need not agree with each other, such as a .vst3 path with the audioUnit format. The
// third field of the vendor evidence stays empty so that leaving out a nested optional is covered
// too.
PluginInstance fullInstance() {
    PluginInstance i;
    i.path = "/Library/Audio/Plug-Ins/VST3/Synth.vst3";
    i.format = PluginFormat::audioUnit;
    i.scope = InstallScope::user;
    i.fileName = "Synth";
    i.declaredName = "Synth";
    i.bundleID = "com.acme.synth";
    i.version = "1.2.3";
    i.versionSource = VersionSource::receipt;
    i.buildVersion = "45";
    i.architectures = {CPUArch::x86_64, CPUArch::arm64};
    i.archClass = ArchClass::universal;
    i.signature = SignatureKind::unsigned_;
    i.teamID = "AB12CD34EF";
    i.vendorEvidence = VendorEvidence{"Acme", "Acme", std::nullopt, "Acme Audio", "acme"};
    i.sizeBytes = 1234567;
    i.modified = Dates::parseISO8601("2024-02-29T23:59:58Z");
    i.symlinkTarget = "/opt/Synth.vst3";
    i.issues = {PluginIssue::placeholderVersion, PluginIssue::brokenSymlink};
    i.kinds = {PluginKind::instrument, PluginKind::effect};
    return i;
}

PluginInstance minimalInstance() {
    PluginInstance i;
    i.path = "/x.clap";
    i.format = PluginFormat::clap;
    i.fileName = "x";
    return i;
}

} // namespace

TEST(ModelJson, InstancesAndProductsRoundTrip) {
    const PluginProduct p{"acme/synth//x", "Synth", "Acme", {fullInstance(), minimalInstance()}};
    const json j = p;
    EXPECT_EQ(j.get<PluginProduct>(), p);
    // Through text as well.
    EXPECT_EQ(json::parse(j.dump()).get<PluginProduct>(), p);
}

TEST(ModelJson, KeysAreFieldNamesAndEnumerationsRawValues) {
    const json j = fullInstance();
    // One key per field set in fullInstance, so a new field in the JSON form changes this count.
    EXPECT_EQ(j.size(), 19u);
    EXPECT_EQ(j.at("format"), "audioUnit");
    EXPECT_EQ(j.at("signature"), "unsigned");
    EXPECT_EQ(j.at("architectures"), json::array({"x86_64", "arm64"}));
    EXPECT_EQ(j.at("kinds"), json::array({"instrument", "effect"}));
    EXPECT_EQ(j.at("modified"), "2024-02-29T23:59:58Z");
    EXPECT_EQ(j.at("vendorEvidence"),
              (json{{"declared", "Acme"}, {"folder", "Acme"}, {"copyright", "Acme Audio"}, {"domain", "acme"}}));

    // Absent optionals are left out.
    const json m = minimalInstance();
    for (const char* key :
         {"declaredName", "bundleID", "version", "buildVersion", "teamID", "modified", "symlinkTarget"})
        EXPECT_FALSE(m.contains(key)) << key;
    // The 19 keys of the full instance less the seven optionals above. The vendor evidence is not
    // among those left out: it stays as an empty object.
    EXPECT_EQ(m.size(), 12u);
    EXPECT_EQ(m.at("vendorEvidence"), json::object());
}

TEST(ModelJson, RejectsMissingKeysWrongTypesAndUnknownValues) {
    const json good = minimalInstance();
    // Proves the unbroken object reads, so a throw below comes from the breakage alone.
    ASSERT_NO_THROW(good.get<PluginInstance>());
    // A null value here is a marker to remove the key, not a value to store. The 1.5 case matters
    // because the JSON library's plain number conversion would cut it to 1 without an error.
    const std::vector<std::pair<const char*, json>> breakages{
        {"kinds", nullptr},      // a required key removed
        {"format", "AudioUnit"}, // raw values are case-sensitive
        {"format", 2},           // not the number form
        {"sizeBytes", "12"},
        {"sizeBytes", 1.5},
        {"modified", "yesterday"},
        {"architectures", "arm64"},
        {"vendorEvidence", json::array()},
        {"declaredName", 3},
    };
    for (const auto& [key, value] : breakages) {
        SCOPED_TRACE(key);
        json bad = good;
        if (value.is_null())
            bad.erase(key);
        else
            bad[key] = value;
        EXPECT_THROW(bad.get<PluginInstance>(), json::exception);
    }
    // Optional keys may be missing or null.
    json withNull = good;
    withNull["version"] = nullptr;
    EXPECT_EQ(withNull.get<PluginInstance>(), minimalInstance());
    EXPECT_THROW(json::array().get<PluginProduct>(), json::exception);
}
