/*
 * Builds plug-in bundles on disk from small property lists and Mach-O fixtures, runs
 * BundleInspector::inspect on them and compares the fields of the PluginInstance it returns. The
 * helpers at the top write the metadata and the bundle tree, and the fixture supplies the format
 * folder that inspect measures a path against. One large table covers variants of a single bundle;
 * separate tests cover links, binary property lists, signatures, dates and use from several
 * threads. The last two tests feed text straight to ModuleInfo, with no files involved.
 */
#include "MorvanelCore/Catalogue/BundleInspector.h"

#include "MorvanelCore/MachO/MachOReader.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::MachOFixtures;
using test::writeFile;

// Nothing is escaped here, so a key or value holding & or < would make the property list
// unparsable.
std::string entry(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}

std::string plistXml(const std::string& dictionaryBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" +
           dictionaryBody + "</dict></plist>\n";
}

// Builds the AudioComponents array that an Audio Unit's name, vendor and kinds are expected from.
// The result is a fragment to be joined with entry() strings and wrapped by plistXml.
std::string components(const std::vector<std::pair<std::string, std::string>>& nameAndType) {
    std::string out = "<key>AudioComponents</key><array>";
    for (const auto& [name, type] : nameAndType)
        out += "<dict>" + entry("name", name) + entry("type", type) + "</dict>";
    return out + "</array>";
}

/// The binary form of an XML property list, written by libplist.
std::string toBinary(const std::string& xml) {
    // Stays null when the XML does not parse, which is how the failure is noticed below.
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (!root) throw std::runtime_error("fixture plist does not parse");
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed because binary property lists contain zero bytes. The copy is made
    // before libplist's buffer is released.
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

void copyFile(const fs::path& from, const fs::path& to) {
    // Parents are created and an existing file is overwritten, so the same helper can fill a new
    // bundle and later replace the executable in one already inspected.
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

/// A bundle with an optional Info.plist and the named files in Contents/MacOS (a Mach-O copy, or text when
/// the source is empty).
fs::path makeBundle(const fs::path& bundle, const std::optional<std::string>& infoPlist,
                    const std::vector<std::pair<std::string, fs::path>>& macOS = {
                        {"Synth", MachOFixtures::thinArm64()}}) {
    // Made even when neither a property list nor files follow. Contents/MacOS, by contrast,
    // appears only with the first file put into it, so an empty list gives a bundle without that
    // folder.
    fs::create_directories(bundle / "Contents");
    // No value leaves the file out altogether, which is a different case from a property list with
    // an empty dictionary: the first is expected to give unreadableMetadata, the second
    // missingVersion.
    if (infoPlist) writeFile(bundle / "Contents/Info.plist", *infoPlist);
    for (const auto& [name, source] : macOS) {
        if (source.empty())
            writeFile(bundle / "Contents/MacOS" / name, "#!/bin/sh\necho not a binary\n");
        else
            copyFile(source, bundle / "Contents/MacOS" / name);
    }
    return bundle;
}

// Names the executable Synth, matching makeBundle's default file, and has only a build version.
// Cases using it therefore expect "1.0.0" both as version and as buildVersion.
const std::string kVersioned = plistXml(entry("CFBundleExecutable", "Synth") + entry("CFBundleVersion", "1.0.0"));

class BundleInspectorTest : public ::testing::Test {
protected:
    test::TempDir temp;
    // Must follow temp, since members are initialised in the order they are declared. The
    // canonical form keeps links in the temporary directory's own path out of the paths built from
    // it.
    fs::path root = fs::canonical(temp.path());

    // Gives the folder for a format below root without creating it. Formats other than Audio Unit
    // and LV2 get the VST3 location, including its format field.
    PathContext::FormatLocation location(PluginFormat format) const {
        switch (format) {
        case PluginFormat::audioUnit:
            return {format, (root / "Library/Audio/Plug-Ins/Components").string(), InstallScope::system, {"component"}};
        case PluginFormat::lv2:
            return {format, (root / "Library/Audio/Plug-Ins/LV2").string(), InstallScope::system, {"lv2"}};
        default:
            return {
                PluginFormat::vst3, (root / "Library/Audio/Plug-Ins/VST3").string(), InstallScope::system, {"vst3"}};
        }
    }
};

// One row of the table. The fields after architectures have defaults, so a row can stop at the
// last one it sets, but the defaults are still compared: a row that leaves out kinds asserts that
// none are found.
struct Case {
    std::string name;
    PluginFormat format;
    /// Builds the plug-in under the format folder and returns its path.
    std::function<fs::path(const fs::path& folder, const fs::path& root)> build;
    // Compared as a vector, so the order of the issues counts as well as which ones there are.
    std::vector<PluginIssue> issues;
    std::vector<CPUArch> architectures;
    std::optional<std::string> version = std::nullopt;
    // Kept apart from version because the two can differ: "3.2.1" style text for one and "3210"
    // for the other.
    std::optional<std::string> buildVersion = std::nullopt;
    std::optional<std::string> declaredName = std::nullopt;
    std::optional<std::string> declaredVendor = std::nullopt;
    // The first folder below the format folder, not the one nearest the plug-in: "Acme
    // Audio/Sub/Synth.vst3" gives "Acme Audio". A plug-in directly in the format folder has none.
    std::optional<std::string> folderVendor = std::nullopt;
    std::set<PluginKind> kinds = {};
};

TEST_F(BundleInspectorTest, VariantsOfBundlesGiveTheirFields) {
    using I = PluginIssue;
    using A = CPUArch;
    using K = PluginKind;
    // The first class lists Instrument and the second Fx, so the kinds are gathered over both. One
    // key has a space before its colon and the other does not, and both must be recognised. The
    // vendor is expected without its legal form: "Acme Audio Ltd" becomes "Acme Audio".
    const std::string moduleInfo = R"({ "Name": "Synth One", "Vendor": "Acme Audio Ltd", "Classes": [
        { "CID": "1", "Sub Categories" : [ "Instrument", "Synth" ] },
        { "CID": "2", "Sub Categories": ["Fx", "Delay"] } ] })";
    std::vector<Case> cases = {
        {"no Info.plist: found by the sorted listing",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // With no property list there is no executable name to follow. In sorted order "a
             // notes.txt" comes first but is text, so "b" is taken and gives x86_64; "c" would
             // have given arm64. The files are written in another order, so creation order does
             // not give the answer away.
             return makeBundle(
                 folder / "Synth.vst3", std::nullopt,
                 {{"b", MachOFixtures::thinX86_64()}, {"a notes.txt", {}}, {"c", MachOFixtures::thinArm64()}});
         },
         {I::unreadableMetadata},
         {A::x86_64}},
        {"an empty Info.plist",
         PluginFormat::vst3,
         [](auto& folder, auto&) { return makeBundle(folder / "Synth.vst3", plistXml("")); },
         {I::missingVersion},
         {A::arm64}},
        {"a placeholder version",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // A build variable that was never filled in is reported as a placeholder and leaves
             // version without a value.
             return makeBundle(folder / "Synth.vst3",
                               plistXml(entry("CFBundleShortVersionString", "$(MARKETING_VERSION)")));
         },
         {I::placeholderVersion},
         {A::arm64}},
        {"only a build version",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // The build version stands in for the absent short version, so both fields hold
             // "2.1.0" and there is no issue.
             return makeBundle(folder / "Synth.vst3", plistXml(entry("CFBundleVersion", "2.1.0")));
         },
         {},
         {A::arm64},
         "2.1.0",
         "2.1.0"},
        {"both versions",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // The short version wins over the build version and is cut after the number: "v3.2.1
             // (beta)" becomes "v3.2.1", with its leading v kept. The build version stays "3210".
             return makeBundle(folder / "Synth.vst3", plistXml(entry("CFBundleShortVersionString", "v3.2.1 (beta)") +
                                                               entry("CFBundleVersion", "3210")));
         },
         {},
         {A::arm64},
         "v3.2.1",
         "3210"},
        {"a universal executable",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // Both slices are reported, arm64 ahead of x86_64.
             return makeBundle(folder / "Synth.vst3", kVersioned, {{"Synth", MachOFixtures::universal()}});
         },
         {},
         {A::arm64, A::x86_64},
         "1.0.0",
         "1.0.0"},
        {"a missing named executable with a Mach-O and text beside it",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // The property list names Synth, which is absent, so the other files are tried. "A
             // Readme.txt" sorts first but is no Mach-O; "Other" is, and its x86_64 is reported
             // with no issue.
             return makeBundle(folder / "Synth.vst3", kVersioned,
                               {{"A Readme.txt", {}}, {"Other", MachOFixtures::thinX86_64()}});
         },
         {},
         {A::x86_64},
         "1.0.0",
         "1.0.0"},
        {"a missing named executable with only text beside it",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // Text cannot stand in for the named executable, so the issue is reported and no
             // architecture is known. The version still comes from the property list.
             return makeBundle(folder / "Synth.vst3", kVersioned, {{"Readme.txt", {}}});
         },
         {I::missingExecutable},
         {},
         "1.0.0",
         "1.0.0"},
        {"a named executable outside Contents/MacOS is not followed",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // Joined to Contents/MacOS, "../Outside" leads to Contents/Outside, where a valid
             // Mach-O is put on purpose. If the name were followed, the case would give arm64
             // instead of missingExecutable.
             const auto bundle =
                 makeBundle(folder / "Synth.vst3",
                            plistXml(entry("CFBundleExecutable", "../Outside") + entry("CFBundleVersion", "1.0.0")),
                            {{"Readme.txt", {}}});
             copyFile(MachOFixtures::thinArm64(), bundle / "Contents/Outside");
             return bundle;
         },
         {I::missingExecutable},
         {},
         "1.0.0",
         "1.0.0"},
        {"an empty executable name names Contents/MacOS itself",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // Joining an empty name to Contents/MacOS gives the folder, which exists but is no
             // executable. The default Synth file is inside it, yet the search among neighbours
             // that serves a missing name is not expected here.
             return makeBundle(folder / "Synth.vst3",
                               plistXml(entry("CFBundleExecutable", "") + entry("CFBundleVersion", "1.0.0")));
         },
         {I::missingExecutable},
         {},
         "1.0.0",
         "1.0.0"},
        {"LV2 without a property list, executable at the root",
         PluginFormat::lv2,
         [](auto& folder, auto&) {
             // An LV2 bundle has no Contents folder, so its executable lies beside manifest.ttl.
             // The absent Info.plist and version are no issues for this format.
             fs::create_directories(folder / "synth.lv2");
             writeFile(folder / "synth.lv2/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n");
             copyFile(MachOFixtures::thinArm64(), folder / "synth.lv2/synth.dylib");
             return folder / "synth.lv2";
         },
         {},
         {A::arm64}},
        {"LV2 plain file that is not Mach-O",
         PluginFormat::lv2,
         [](auto& folder, auto&) {
             // A file where a bundle folder would be is accepted for LV2 without any issue, only
             // with no architecture.
             writeFile(folder / "synth.lv2", "text");
             return folder / "synth.lv2";
         },
         {},
         {}},
        {"one Audio Unit component",
         PluginFormat::audioUnit,
         [](auto& folder, auto&) {
             // The component name is split at the colon: the left part, less "GmbH", becomes the
             // declared vendor "Acme Audio", the right part the declared name "Synth One". The
             // type aumu gives the instrument kind.
             return makeBundle(
                 folder / "Synth.component",
                 plistXml(entry("CFBundleVersion", "1.0.0") + components({{"Acme Audio GmbH: Synth One", "aumu"}})));
         },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0",
         "Synth One",
         "Acme Audio",
         std::nullopt,
         {K::instrument}},
        {"two Audio Unit components",
         PluginFormat::audioUnit,
         [](auto& folder, auto&) {
             // Two components leave no single name for the bundle, so declaredName stays empty.
             // The vendor is taken from the first one, and the kinds of both are joined: aumu
             // gives instrument, aumi effect.
             return makeBundle(folder / "Synth.component",
                               plistXml(entry("CFBundleVersion", "1.0.0") +
                                        components({{"Acme Audio: Synth One", "aumu"}, {"Other: Delay", "aumi"}})));
         },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0",
         std::nullopt,
         "Acme Audio",
         std::nullopt,
         {K::instrument, K::effect}},
        {"a component name without a colon",
         PluginFormat::audioUnit,
         [](auto& folder, auto&) {
             // Without a colon the text is used neither as vendor nor as name. The kind depends
             // only on the type, so aufx still gives effect.
             return makeBundle(folder / "Synth.component",
                               plistXml(entry("CFBundleVersion", "1.0.0") + components({{"Synth One", "aufx"}})));
         },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {K::effect}},
        {"legacy resource types",
         PluginFormat::audioUnit,
         [](auto& folder, auto&) {
             const auto bundle = makeBundle(folder / "Synth.component", kVersioned);
             // The length is given because the text begins with zero bytes, at which a plain
             // literal would end: two zeros, four letters and two more bytes make 8. The type must
             // be found in the middle of binary data.
             writeFile(bundle / "Contents/Resources/Plugin.rsrc", std::string("\0\0aufx\0\x01", 8));
             // The kinds are joined over several resource files: aumu here adds instrument to the
             // effect from aufx above.
             writeFile(bundle / "Contents/Resources/More.rsrc", "..aumu..");
             // The upper-case extension does not match, so this file adds nothing.
             writeFile(bundle / "Contents/Resources/Ignored.RSRC", "augn");
             return bundle;
         },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {K::instrument, K::effect}},
        {"resource types only for Audio Units",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             const auto bundle = makeBundle(folder / "Synth.vst3", kVersioned);
             // The same bytes that mark an Audio Unit as an effect must leave a VST3 bundle
             // without kinds.
             writeFile(bundle / "Contents/Resources/Plugin.rsrc", "aufx");
             return bundle;
         },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0"},
        {"moduleinfo.json in Contents/Resources",
         PluginFormat::vst3,
         [&](auto& folder, auto&) {
             const auto bundle = makeBundle(folder / "Synth.vst3", kVersioned);
             // Both places hold a moduleinfo.json here, and the one in Contents/Resources is
             // expected to win.
             writeFile(bundle / "Contents/Resources/moduleinfo.json", moduleInfo);
             writeFile(bundle / "Contents/moduleinfo.json", R"({"Name": "Not This One"})");
             return bundle;
         },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0",
         "Synth One",
         "Acme Audio",
         std::nullopt,
         {K::instrument, K::effect}},
        {"moduleinfo.json only in Contents, one list of Fx|Delay",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             const auto bundle = makeBundle(folder / "Synth.vst3", kVersioned);
             // The name is read from this place when Contents/Resources has no such file.
             // "Fx|Delay" is a single list item that is not equal to "Fx", so the row expects no
             // kinds.
             writeFile(bundle / "Contents/moduleinfo.json",
                       R"({"Name": "Echo", "Classes": [{"Sub Categories": ["Fx|Delay"]}]})");
             return bundle;
         },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0",
         "Echo"},
        {"moduleinfo.json is read only for VST3",
         PluginFormat::audioUnit,
         [&](auto& folder, auto&) {
             const auto bundle = makeBundle(folder / "Synth.component", kVersioned);
             // For an Audio Unit the name, vendor and kinds in this file must all stay unused.
             writeFile(bundle / "Contents/Resources/moduleinfo.json", moduleInfo);
             return bundle;
         },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0"},
        {"folder vendor one level down",
         PluginFormat::vst3,
         [](auto& folder, auto&) { return makeBundle(folder / "Acme" / "Synth.vst3", kVersioned); },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         "Acme"},
        {"folder vendor two levels down",
         PluginFormat::vst3,
         [](auto& folder, auto&) { return makeBundle(folder / "Acme Audio" / "Sub" / "Synth.vst3", kVersioned); },
         {},
         {A::arm64},
         "1.0.0",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         "Acme Audio"},
        {"a dangling link",
         PluginFormat::vst3,
         [](auto& folder, auto& root) {
             fs::create_directories(folder);
             // The target is never created. A broken link is expected as the only issue, with no
             // second complaint about metadata or an executable that could not be reached through
             // it.
             fs::create_directory_symlink(root / "gone/Synth.vst3", folder / "Synth.vst3");
             return folder / "Synth.vst3";
         },
         {I::brokenSymlink},
         {}},
        {"a FIFO named like a plug-in",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             fs::create_directories(folder);
             // Opening a FIFO for reading normally blocks until a writer appears, and none does
             // here. An inspector that opened it that way would hang the test instead of failing
             // it.
             if (::mkfifo((folder / "Synth.vst3").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
             return folder / "Synth.vst3";
         },
         {I::missingExecutable},
         {}},
        {"a bundle whose executable is a FIFO",
         PluginFormat::vst3,
         [](auto& folder, auto&) {
             // The empty list keeps makeBundle from writing its default Synth file, whose name the
             // FIFO below needs.
             const auto bundle = makeBundle(folder / "Synth.vst3", kVersioned, {});
             fs::create_directories(bundle / "Contents/MacOS");
             if (::mkfifo((bundle / "Contents/MacOS/Synth").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
             // A second FIFO covers the search among neighbours: once the named executable is
             // refused, that search must not block on this one or accept it.
             if (::mkfifo((bundle / "Contents/MacOS/Another").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
             return bundle;
         },
         {I::missingExecutable},
         {},
         "1.0.0",
         "1.0.0"},
    };
    // Names with one composed form, or both not UTF-8, are taken by their bytes whatever order the folder
    // lists them in: the first holds x86_64, the second arm64. Several pairs, so that a listing order that
    // happens to agree once cannot hide a fault.
    const std::vector<std::pair<std::string, std::string>> equalInPlainOrder = {
        {"Synth e\xCC\x81", "Synth \xC3\xA9"}, {"Synth \xF8", "Synth \xF9"}, {"Synth \xFA", "Synth \xFB"},
        {"Synth \xFC", "Synth \xFD"},          {"Synth \xFE", "Synth \xFF"},
    };
    // In the first pair, plain e with a combining accent starts with byte 0x65 where the composed
    // letter starts with 0xC3, so the decomposed name comes first. The other pairs differ in one
    // byte that is not valid UTF-8.
    for (const auto& [first, second] : equalInPlainOrder)
        cases.push_back({"names equal in plain order: " + first,
                         PluginFormat::vst3,
                         [first, second](auto& folder, auto&) {
                             return makeBundle(
                                 folder / "Synth.vst3", std::nullopt,
                                 {{first, MachOFixtures::thinX86_64()}, {second, MachOFixtures::thinArm64()}});
                         },
                         {I::unreadableMetadata},
                         {A::x86_64}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case, since most of them use the same bundle name and would
        // otherwise find each other's files.
        test::TempDir caseRoot;
        const auto where = location(c.format);
        // Moves the format folder from the fixture's root to the case's own, keeping the part
        // below it, such as Library/Audio/Plug-Ins/VST3.
        const fs::path folder = caseRoot.path() / fs::relative(where.path, root);
        auto caseLocation = where;
        // The location has to name the moved folder too, because the folder vendor is taken from
        // the path between it and the plug-in.
        caseLocation.path = folder.string();
        const fs::path path = c.build(folder, caseRoot.path());

        const PluginInstance instance = BundleInspector::inspect(path.string(), caseLocation);
        EXPECT_EQ(instance.path, path.string());
        EXPECT_EQ(instance.format, c.format);
        EXPECT_EQ(instance.fileName, path.stem().string());
        EXPECT_EQ(instance.issues, c.issues);
        EXPECT_EQ(instance.architectures, c.architectures);
        // Derived from the row's expected architectures, so a row need not state the class. The
        // classification itself is therefore not tested here, only that inspect agrees with it.
        EXPECT_EQ(instance.archClass, MachOReader::classify({c.architectures.begin(), c.architectures.end()}));
        EXPECT_EQ(instance.version, c.version);
        EXPECT_EQ(instance.buildVersion, c.buildVersion);
        // Expected in every row, including those that find no version.
        EXPECT_EQ(instance.versionSource, VersionSource::bundle);
        EXPECT_EQ(instance.declaredName, c.declaredName);
        EXPECT_EQ(instance.vendorEvidence.declared, c.declaredVendor);
        EXPECT_EQ(instance.vendorEvidence.folder, c.folderVendor);
        EXPECT_EQ(instance.kinds, c.kinds);
        // Holds for the dangling link as well: a target that cannot be reached is not reported.
        EXPECT_FALSE(instance.symlinkTarget.has_value());
    }
}

TEST_F(BundleInspectorTest, LinkIsReadThroughItsTargetButKeepsItsOwnNameAndFolder) {
    const auto where = location(PluginFormat::vst3);
    // The target lies outside the format folder and has another file name, so a value taken from
    // the wrong side of the link shows up in the checks below.
    const fs::path target = makeBundle(
        root / "Elsewhere/Real Name.vst3",
        plistXml(entry("CFBundleIdentifier", "com.acme.synth") + entry("CFBundleShortVersionString", "1.4.0")),
        {{"Synth", MachOFixtures::universal()}});
    // The extra Acme folder is above the link only, which makes the folder vendor a sign that the
    // link's own path was used.
    const fs::path link = fs::path(where.path) / "Acme/Synth.vst3";
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);

    const PluginInstance instance = BundleInspector::inspect(link.string(), where);
    EXPECT_EQ(instance.path, link.string());
    EXPECT_EQ(instance.fileName, "Synth");
    EXPECT_EQ(instance.symlinkTarget, fs::canonical(target).string());
    EXPECT_EQ(instance.issues, std::vector<PluginIssue>{});
    EXPECT_EQ(instance.version, "1.4.0");
    EXPECT_EQ(instance.bundleID, "com.acme.synth");
    // The middle part of "com.acme.synth", the identifier in the target's property list.
    EXPECT_EQ(instance.vendorEvidence.domain, "acme");
    EXPECT_EQ(instance.vendorEvidence.folder, "Acme");
    EXPECT_EQ(instance.architectures, (std::vector<CPUArch>{CPUArch::arm64, CPUArch::x86_64}));
    EXPECT_EQ(instance.archClass, ArchClass::universal);
    // The size is that of the bundle behind the link. The next check makes sure this differs from
    // the link's own size, so the two cannot be confused.
    EXPECT_EQ(instance.sizeBytes, FileProbe::allocatedSize(target.string()));
    EXPECT_GT(instance.sizeBytes, FileProbe::allocatedSize(link.string()));
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    ASSERT_TRUE(instance.modified.has_value());
    // At least, not equal: files inside the bundle can be newer than its folder, and the newer
    // date counts.
    EXPECT_GE(*instance.modified, Dates::modified(st));

    // The same link dangling: only the link's own attributes are left.
    fs::remove_all(target);
    const PluginInstance dangling = BundleInspector::inspect(link.string(), where);
    EXPECT_EQ(dangling.issues, std::vector<PluginIssue>{PluginIssue::brokenSymlink});
    EXPECT_FALSE(dangling.symlinkTarget.has_value());
    EXPECT_EQ(dangling.archClass, ArchClass::unknown);
    EXPECT_EQ(dangling.signature, SignatureKind::unknown);
    // A date is still there because the link itself can be read without following it.
    EXPECT_TRUE(dangling.modified.has_value());
}

TEST_F(BundleInspectorTest, BinaryPropertyListGivesTheSameInstanceAsItsXMLTwin) {
    const auto where = location(PluginFormat::audioUnit);
    const std::string xml =
        plistXml(entry("CFBundleIdentifier", "com.acme.synth") + entry("CFBundleShortVersionString", "2.0.1") +
                 entry("CFBundleVersion", "2001") +
                 entry("NSHumanReadableCopyright", "\u00A9 2024 Acme Audio GmbH. All rights reserved.") +
                 "<key>LSMinimumSystemVersion</key><real>10.13</real><key>Flag</key><true/>" +
                 components({{"Acme Audio GmbH: Synth \u00C9", "aumu"}}));
    const fs::path folder(where.path);
    makeBundle(folder / "Twin.component", xml);
    // The other extension gives a second path in the same folder while the stem stays Twin, so
    // fileName is equal in both instances.
    makeBundle(folder / "Twin.copy", toBinary(xml));
    // The twin's executable carries the same date, so the instances can be compared whole.
    fs::last_write_time(folder / "Twin.copy/Contents/MacOS/Synth",
                        fs::last_write_time(folder / "Twin.component/Contents/MacOS/Synth"));

    const PluginInstance fromXML = BundleInspector::inspect((folder / "Twin.component").string(), where);
    PluginInstance fromBinary = BundleInspector::inspect((folder / "Twin.copy").string(), where);
    EXPECT_EQ(fromXML.version, "2.0.1");
    EXPECT_EQ(fromXML.declaredName, "Synth \u00C9");
    EXPECT_EQ(fromXML.vendorEvidence.copyright, "Acme Audio");
    EXPECT_EQ(fromXML.vendorEvidence.declared, "Acme Audio");
    // Path and date differ between the two copies for reasons unrelated to the format of the list.
    // Levelling them lets one comparison cover the remaining fields, including any that are not
    // checked by name above.
    fromBinary.path = fromXML.path;
    fromBinary.modified = fromXML.modified;
    EXPECT_EQ(fromBinary, fromXML);
}

TEST_F(BundleInspectorTest, SignatureKindTeamAndCertificateVendor) {
    struct SignatureCase {
        fs::path executable;
        SignatureKind kind;
        std::optional<std::string> teamID;
        std::optional<std::string> vendor;
    };
    const std::vector<SignatureCase> cases = {
        {MachOFixtures::thinArm64(), SignatureKind::adHoc, std::nullopt, std::nullopt},
        {MachOFixtures::thinX86_64(), SignatureKind::unsigned_, std::nullopt, std::nullopt},
        {MachOFixtures::developerSignedArm64(), SignatureKind::developerID, "ABCDE12345", "Foo Bar"},
    };
    const auto where = location(PluginFormat::vst3);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].executable.string());
        // The index gives each signature case its own bundle in the shared folder.
        const fs::path bundle = makeBundle(fs::path(where.path) / ("Signed" + std::to_string(i) + ".vst3"), kVersioned,
                                           {{"Synth", cases[i].executable}});
        // Each executable is inspected twice, through its bundle and as a plain file, and both
        // must give the same signature, team and certificate vendor.
        for (const fs::path& path : {bundle, bundle / "Contents/MacOS/Synth"}) {
            const PluginInstance instance = BundleInspector::inspect(path.string(), where);
            EXPECT_EQ(instance.signature, cases[i].kind);
            EXPECT_EQ(instance.teamID, cases[i].teamID);
            EXPECT_EQ(instance.vendorEvidence.certificate, cases[i].vendor);
        }
    }
    // No executable: nothing to read a signature from.
    const fs::path empty = makeBundle(fs::path(where.path) / "Empty.vst3", kVersioned, {});
    // Unknown is kept apart from unsigned_, which is for an executable that was read and carries
    // no signature.
    EXPECT_EQ(BundleInspector::inspect(empty.string(), where).signature, SignatureKind::unknown);
}

TEST_F(BundleInspectorTest, RewritingTheExecutableInsideABundleChangesTheDate) {
    const auto where = location(PluginFormat::vst3);
    const fs::path bundle = makeBundle(fs::path(where.path) / "Synth.vst3", kVersioned);
    const fs::path executable = bundle / "Contents/MacOS/Synth";
    // About 400 days back, far enough that a file written during the test cannot be mistaken for
    // an old one.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    // Every folder and file of the bundle is set back, since a single one left at today's date
    // could hide whether the rewritten file was noticed.
    const auto setAllOld = [&] {
        for (const fs::path& p :
             {bundle, bundle / "Contents", bundle / "Contents/MacOS", bundle / "Contents/Info.plist", executable})
            fs::last_write_time(p, old);
    };
    setAllOld();
    const auto before = BundleInspector::inspect(bundle.string(), where).modified;
    ASSERT_TRUE(before.has_value());

    // An installer rewrites the executable in place; the bundle folder keeps its date.
    copyFile(MachOFixtures::thinX86_64(), executable);
    // Setting the bundle folder's date again leaves the executable as the source of the newer
    // date, so an inspector that looked only at the folder would fail.
    fs::last_write_time(bundle, old);
    const auto after = BundleInspector::inspect(bundle.string(), where).modified;
    ASSERT_TRUE(after.has_value());
    // The new date is roughly 400 days later than the old one, so a margin of one day is passed
    // easily and does not depend on clock precision.
    EXPECT_GT(*after, *before + std::chrono::hours(24));

    // The same for the property list.
    setAllOld();
    // The reset just above also returned the executable to the old date; otherwise its earlier
    // rewrite would satisfy this check by itself.
    writeFile(bundle / "Contents/Info.plist", plistXml(entry("CFBundleVersion", "1.0.1")));
    fs::last_write_time(bundle, old);
    EXPECT_GT(*BundleInspector::inspect(bundle.string(), where).modified, *before + std::chrono::hours(24));

    // A plain file has its own date.
    const fs::path plain = fs::path(where.path) / "Plain.vst3";
    copyFile(MachOFixtures::thinArm64(), plain);
    fs::last_write_time(plain, old);
    struct stat st {};
    ASSERT_EQ(::lstat(plain.c_str(), &st), 0);
    // Equal, not merely later: a plain file has nothing inside it that could supply a newer date.
    EXPECT_EQ(BundleInspector::inspect(plain.string(), where).modified, Dates::modified(st));
}

TEST_F(BundleInspectorTest, ManyThreadsGetTheSameInstances) {
    const auto where = location(PluginFormat::vst3);
    const fs::path folder(where.path);
    // Two unlike bundles, one signed and one with a placeholder version inside a vendor folder, so
    // results mixed up between threads would differ from what is expected.
    std::vector<std::string> paths = {
        makeBundle(folder / "A.vst3", kVersioned, {{"Synth", MachOFixtures::developerSignedArm64()}}).string(),
        makeBundle(folder / "Acme/B.vst3", plistXml(entry("CFBundleShortVersionString", "$(V)"))).string(),
    };
    writeFile(folder / "A.vst3/Contents/Resources/moduleinfo.json", R"({"Name": "A", "Sub Categories": ["Fx"]})");
    std::vector<PluginInstance> expected;
    // Worked out on one thread before the others start; from then on the paths and expected
    // instances are only read, so they need no lock.
    for (const auto& path : paths) expected.push_back(BundleInspector::inspect(path, where));

    // The threads only count differences, and the assertion is made once on the main thread. Eight
    // threads with ten rounds over two paths make 160 inspections.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 10; ++round)
                for (size_t i = 0; i < paths.size(); ++i)
                    if (BundleInspector::inspect(paths[i], where) != expected[i]) ++mismatches;
        });
    // All threads must end before the counter is read, and before the locals they refer to go out
    // of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Equal results could also be equally empty, so these two checks confirm that the signature
    // and moduleinfo.json were really read.
    EXPECT_EQ(expected[0].signature, SignatureKind::developerID);
    EXPECT_EQ(expected[0].kinds, std::set<PluginKind>{PluginKind::effect});
}

TEST(ModuleInfoTest, NameVendorAndKindsFromText) {
    // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD. The empty Vendor is passed over
    // in favour of the next one, and a line break after a colon is allowed. Fx and Instrument in
    // one list give only instrument, unlike the same two in separate lists.
    const ModuleInfo info =
        ModuleInfo::fromText("{\"Name\" :\n \"Synth \xFF One\", \"Vendor\":\"\", \"Vendor\": \"Acme\", "
                             "\"Sub Categories\": [\"Fx\", \"Instrument\"]}");
    EXPECT_EQ(info.name, "Synth \uFFFD One");
    EXPECT_EQ(info.vendor, "Acme");
    EXPECT_EQ(info.kinds, std::set<PluginKind>{PluginKind::instrument});

    // Items must match exactly: "fx" and "Instrument|Synth" give nothing, nor does a string in
    // place of a list or a list that is never closed. The row with two lists has no comma between
    // them, so the text is searched for lists without having to be valid JSON.
    const std::vector<std::pair<std::string, std::set<PluginKind>>> kinds = {
        {R"("Sub Categories": ["Fx", "Delay"])", {PluginKind::effect}},
        {R"("Sub Categories": ["fx", "Instrument|Synth"])", {}},
        {R"("Sub Categories": [])", {}},
        {R"("Sub Categories": "Fx")", {}},
        {R"("Sub Categories": ["Fx"] "Sub Categories":["Instrument"])", {PluginKind::instrument, PluginKind::effect}},
        {R"("Sub Categories": ["Fx")", {}},
    };
    for (const auto& [text, expected] : kinds) EXPECT_EQ(ModuleInfo::kindsIn(text), expected) << text;
}

TEST(ModuleInfoTest, EveryClassOfALargeShellCounts) {
    // A shell of many effects whose one instrument is listed last, as a real moduleinfo.json lays them out.
    std::string text = R"({"Name": "Shell", "Classes": [)";
    // Each entry is 51 bytes, so the instrument comes after about 30,600 bytes of effects. A
    // search that stopped early, or after the first list, would report effect alone.
    for (int i = 0; i < 600; ++i) text += R"({"Name": "Effect", "Sub Categories": ["Fx", "EQ"]},)";
    text += R"({"Name": "Keys", "Sub Categories": ["Instrument", "Piano"]}]})";
    // Keeps the text below the size limit for the file, so the case stays one that could also
    // occur when reading from disk.
    ASSERT_LT(text.size(), ModuleInfo::kMaxFileBytes);
    EXPECT_EQ(ModuleInfo::kindsIn(text), (std::set<PluginKind>{PluginKind::instrument, PluginKind::effect}));
}

} // namespace
} // namespace morvanel
