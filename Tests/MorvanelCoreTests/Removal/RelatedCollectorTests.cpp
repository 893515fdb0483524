/*
 * Checks which files a search for a plug-in's leftovers offers for removal, how sure it is of
 * each, and what it holds back because others use it. A test builds a small file tree with package
 * receipts, wraps it in a PathContext and a ReceiptIndex, and creates a RelatedSearch from the
 * whole library plus the products to remove. Calling a collector then fills `items`, keyed by
 * path, and the counters for kept files. Most tests render those items to text through `lines()`
 * and compare the whole text, so a surplus item fails as surely as a missing one. The last test
 * goes through RelatedFinder instead and shows how the collectors' results are merged.
 */
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/RelatedFinder.h"
#include "MorvanelCore/Removal/RelatedSearch.h"
#include "MorvanelCore/Support/PathKey.h"
#include "RelatedWorld.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::RelatedWorld;
using test::Unprivileged;

// Indexed by the numeric value of an item's confidence, so the order must follow that enum from 0
// to 2. A new level needs an entry here, otherwise the lookups read past the end.
const char* kConfidence[] = {"possible", "likely", "certain"};

/// One line of an item: path (root and home shortened to R and H), kind, confidence, reasons, sharers, flags.
std::string line(const RelatedItem& item, const RelatedWorld& world) {
    std::string path = item.path;
    // Both replacements work on the same string. Once the root has become "R", the text no longer
    // starts with an absolute home path, so at most one of them applies.
    if (path.starts_with(world.R)) path = "R" + path.substr(world.R.size());
    if (path.starts_with(world.H)) path = "H" + path.substr(world.H.size());
    std::string out =
        fmt::format("{} {} {}", path, rawValue(item.kind), kConfidence[static_cast<int>(item.confidence)]);
    // Reasons are printed in stored order and not sorted, so the expected texts also pin the order
    // in which the search lists them.
    for (const auto& r : item.reasons) out += " | " + r;
    if (!item.sharedWith.empty()) out += fmt::format(" | shared {}", fmt::join(item.sharedWith, ","));
    if (item.mayHoldUserData) out += " | user data";
    // In the expected texts, items that are merely "possible", that are shared, or that hold user
    // data lack this flag; the other likely and certain ones carry it.
    if (item.isSelectedByDefault()) out += " | selected";
    return out;
}

/// The items found so far, one line each, in the order of the results (kind, then path).
std::string lines(const RelatedSearch& search, const RelatedWorld& world) {
    // The items are copied out because the container orders them by path key, while the expected
    // texts need them grouped by kind.
    std::vector<RelatedItem> items;
    for (const auto& entry : search.items) items.push_back(entry.second);
    // Kinds compare by their enum value, so reordering that enum reorders the expected texts.
    // Paths compare in full, before they are shortened to R and H.
    std::sort(items.begin(), items.end(), [](const RelatedItem& a, const RelatedItem& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.path < b.path;
    });
    std::string out;
    for (const auto& item : items) out += line(item, world) + "\n";
    return out;
}

// GoogleTest constructs a new fixture for each test, so a test may alter `world` without affecting
// the next one.
class RelatedCollectors : public ::testing::Test {
protected:
    // Nebula is the only product to remove; whatever else `library()` returns counts as staying.
    // The search is built when this is called, so changes to `world` have to be made first.
    RelatedSearch search() { return RelatedSearch(world.context, world.receipts, world.library(), {world.nebula}); }
    RelatedWorld world;
};

TEST_F(RelatedCollectors, InstallerFilesOfferOwnedRootsAndRecordsAndCountWhatOthersShare) {
    auto s = search();
    // With only this collector running, every line below must come from the receipts. The presets
    // folder, for instance, has a single reason here, while the whole search adds a second one for
    // its name.
    s.collectInstallerFiles();
    // The support folder holds a file that Pulsar's package also lists: kept and counted, not offered. The
    // presets package of the same family gives "likely" items; the package that installed the plug-in "certain".
    EXPECT_EQ(lines(s, world),
              "R/Library/Audio/Presets/Acme Audio/Nebula presets likely | Installed by package "
              "com.acmeaudio.nebula.presets | selected\n"
              "R/Library/PrivilegedHelperTools/com.acmeaudio.helper helper certain | Installed by package "
              "com.acmeaudio.nebula.vst3 | selected\n"
              "R/var/db/receipts/com.acmeaudio.nebula.presets.bom receipt likely | Record of package "
              "com.acmeaudio.nebula.presets | selected\n"
              "R/var/db/receipts/com.acmeaudio.nebula.presets.plist receipt likely | Record of package "
              "com.acmeaudio.nebula.presets | selected\n"
              "R/var/db/receipts/com.acmeaudio.nebula.vst3.bom receipt certain | Record of package "
              "com.acmeaudio.nebula.vst3 | selected\n"
              "R/var/db/receipts/com.acmeaudio.nebula.vst3.plist receipt certain | Record of package "
              "com.acmeaudio.nebula.vst3 | selected\n");
    EXPECT_EQ(s.keptSharedFiles, 1);
    // Copied into a vector so that it can be compared with a plain list. The sharer appears as a
    // package identifier here, because it is known through a receipt.
    EXPECT_EQ(std::vector<std::string>(s.keptSharedWith.begin(), s.keptSharedWith.end()),
              std::vector<std::string>{"com.brighttools.pulsar"});
}

// One file inside a product that stays is enough to hold back everything the family installed:
// com.acme.synth.presets never touched Other.vst3, yet its folder is kept as well.
TEST(RelatedInstallerFiles, APackageThatInstalledIntoAnotherProductSharesItsWholeFamily) {
    test::TempDir tmp;
    const std::string R = (tmp / "root").string();
    fs::create_directories(tmp / "home");
    for (const char* p :
         {"Library/Audio/Plug-Ins/VST3/Synth.vst3/x", "Library/Audio/Plug-Ins/VST3/Other.vst3/lib",
          "Library/Application Support/Synth/a", "Library/Application Support/Synth Data/b",
          "Library/Application Support/Synth Presets/c", "Library/Logs/Synth/d", "Library/Application Support/Foo/e"})
        test::touch(tmp / "root" / p);
    // Package a installed the plug-in and a library into Other's bundle; b is of the same family; c is not.
    test::writeReceipt(R, "com.acme.synth.vst3",
                       {"Library/Audio/Plug-Ins/VST3/Synth.vst3/x", "Library/Audio/Plug-Ins/VST3/Other.vst3/lib",
                        "Library/Application Support/Synth/a", "Library/Application Support/Synth Data/b"});
    test::writeReceipt(R, "com.acme.synth.presets", {"Library/Application Support/Synth Presets/c"});
    // Shares only "com.acme" with the plug-in's package, not "com.acme.synth", so it is outside
    // the family. Its Logs/Synth folder is neither offered nor counted, which is why the count
    // below is 3 and not 4.
    test::writeReceipt(R, "com.acme.tools", {"Library/Logs/Synth/d"});
    // A foreign package lists the folder of a root only as a folder, and a file: only the file counts.
    test::writeReceipt(R, "com.foo", {"Library/Application Support/Foo/e"});
    const PathContext context(R, (tmp / "home").string());
    // The index is loaded once and stays constant, so every receipt must be written before this
    // line.
    const ReceiptIndex receipts = ReceiptIndex::load(context);
    PluginInstance synth, other;
    synth.path = R + "/Library/Audio/Plug-Ins/VST3/Synth.vst3";
    synth.fileName = "Synth";
    other.path = R + "/Library/Audio/Plug-Ins/VST3/Other.vst3";
    other.fileName = "Other";
    const PluginProduct target{"acme/synth", "Synth", "Acme", {synth}};
    const PluginProduct kept{"foo/other", "Other", "Foo", {other}};
    // The third argument is the whole library and the fourth the products to remove. `kept`
    // appears only in the third, and that is what makes Other a product that stays.
    RelatedSearch s(context, receipts, {target, kept}, {target});
    s.collectInstallerFiles();
    // Empty also means that the family's own receipt records are not offered, although they are
    // when nothing is shared.
    EXPECT_TRUE(s.items.empty());
    EXPECT_EQ(s.keptSharedFiles, 3); // Synth, Synth Data, Synth Presets: one per root
    // The sharer is given as a product here and not as a package identifier, since the conflict
    // lies in Other's bundle and not in another package's receipt.
    EXPECT_EQ(std::vector<std::string>(s.keptSharedWith.begin(), s.keptSharedWith.end()),
              std::vector<std::string>{"Other"});
}

TEST(RelatedInstallerFiles, GroupsNameTwoPackagesAndEmptyFoldersOfForeignPackagesAreLeftAlone) {
    test::TempDir tmp;
    const std::string R = (tmp / "root").string();
    fs::create_directories(tmp / "home");
    test::touch(tmp / "root/Library/Audio/Plug-Ins/VST3/Synth.vst3/x");
    test::touch(tmp / "root/Library/Application Support/Acme/Synth/a");
    fs::create_directories(tmp / "root/Library/Application Support/Acme/Empty");
    fs::create_directories(tmp / "root/Library/Application Support/Acme/Mine");
    // No receipt lists this file, so the Acme folder as a whole cannot be attributed to the
    // packages. The search has to settle for the single folders below it.
    test::touch(tmp / "root/Library/Application Support/Acme/Other.txt");
    // The identifiers are deliberately written out of alphabetical order. The expected reason
    // names aax and au, the first two when sorted, and leaves out vst3 although that receipt is
    // written first.
    for (const char* id : {"com.acme.synth.vst3", "com.acme.synth.au", "com.acme.synth.aax"})
        test::writeReceipt(R, id,
                           {"Library/Audio/Plug-Ins/VST3/Synth.vst3/x", "Library/Application Support/Acme/Synth/a",
                            "Library/Application Support/Acme/Empty", "Library/Application Support/Acme/Mine"});
    test::writeReceipt(R, "com.other.thing", {"Library/Application Support/Acme/Empty"});
    const PathContext context(R, (tmp / "home").string());
    const ReceiptIndex receipts = ReceiptIndex::load(context);
    PluginInstance synth;
    synth.path = R + "/Library/Audio/Plug-Ins/VST3/Synth.vst3";
    const PluginProduct target{"acme/synth", "Synth", "Acme", {synth}};
    RelatedSearch s(context, receipts, {target}, {target});
    s.collectInstallerFiles();
    // Looks an item up by its path below the root and gives null if it was not offered. The
    // pointer refers into `s.items`, so use it only after the collector has run and while the
    // items stay unchanged.
    const auto item = [&](const std::string& rel) -> const RelatedItem* {
        const auto found = s.items.find(PathKey::make(R + rel));
        return found == s.items.end() ? nullptr : &found->second;
    };
    // An ASSERT and not an EXPECT, because the next statement dereferences the result and must not
    // run on null.
    ASSERT_TRUE(item("/Library/Application Support/Acme/Synth"));
    EXPECT_EQ(item("/Library/Application Support/Acme/Synth")->reasons,
              std::vector<std::string>{"Installed by package com.acme.synth.aax, com.acme.synth.au"});
    EXPECT_FALSE(item("/Library/Application Support/Acme/Empty")); // a foreign package lists it too
    EXPECT_TRUE(item("/Library/Application Support/Acme/Mine"));   // an empty folder only the family lists
    EXPECT_FALSE(item("/Library/Application Support/Acme"));       // holds a file nobody installed
    // The Empty folder is listed by a foreign package but holds no file, so leaving it alone does
    // not raise the count.
    EXPECT_EQ(s.keptSharedFiles, 0);
    // The roots are Synth and Mine. Each package adds a .bom and a .plist record, so three
    // packages give 3 x 2 = 6.
    EXPECT_EQ(s.items.size(), 2u + 6u); // two roots and the records of three packages
}

TEST_F(RelatedCollectors, IdentifierFilesInLookUpOrderAndTheHostileIdentifierGivesNothing) {
    auto s = search();
    // In ByHost an identifier also matches as the start of a longer name: com.acmeaudio.nebula
    // finds the file of com.acmeaudio.nebula.vst3 too, hence its two reasons. The cache folder of
    // the same name has only one, so there the name must match the identifier itself. An
    // identifier that must give nothing is covered by the comparison of the whole text, where any
    // extra item would add a line.
    s.collectBundleIDFiles();
    EXPECT_EQ(lines(s, world),
              "H/Library/Preferences/ByHost/com.acmeaudio.nebula.0123-4567.plist preferences certain | Carries the "
              "plugin's identifier (com.acmeaudio.nebula) | selected\n"
              // Found under two identifiers: the reasons follow the identifiers' order.
              "H/Library/Preferences/ByHost/com.acmeaudio.nebula.vst3.0123-4567.plist preferences certain | "
              "Carries the plugin's identifier (com.acmeaudio.nebula) | Carries the plugin's identifier "
              "(com.acmeaudio.nebula.vst3) | selected\n"
              "H/Library/Preferences/com.acmeaudio.nebula.plist preferences certain | Carries the plugin's "
              "identifier (com.acmeaudio.nebula) | selected\n"
              "H/Library/Caches/com.acmeaudio.nebula.vst3 cache certain | Carries the plugin's identifier "
              "(com.acmeaudio.nebula.vst3) | selected\n");
}

TEST_F(RelatedCollectors, AnIdentifierAnotherProductCarriesIsSharedAndNotSelected) {
    // Must be set before `search()` builds the library. Pulsar's identifier differs from Nebula's
    // only in its last part, so the shared stem com.acmeaudio.nebula now belongs to both products.
    world.pulsar.instances[0].bundleID = "com.acmeaudio.nebula.au"; // same family stem as Nebula's
    auto s = search();
    s.collectBundleIDFiles();
    // `at` throws if the item is missing, which fails the test. The preferences are therefore
    // still offered and only lose their preselection.
    const auto& prefs = s.items.at(PathKey::make(world.H + "/Library/Preferences/com.acmeaudio.nebula.plist"));
    EXPECT_EQ(prefs.sharedWith, std::vector<std::string>{"Pulsar"});
    EXPECT_FALSE(prefs.isSelectedByDefault());
    // The full identifier ending in .vst3 is still Nebula's alone, so sharing the stem does not
    // spread to this folder.
    EXPECT_TRUE(s.items.at(PathKey::make(world.H + "/Library/Caches/com.acmeaudio.nebula.vst3")).sharedWith.empty());
}

TEST_F(RelatedCollectors, NamedFoldersVendorFoldersAndPreferences) {
    auto s = search();
    s.collectNamedFolders();
    EXPECT_EQ(lines(s, world),
              "H/Library/Application Support/Nebula support likely | Has the same name as the plugin | selected\n"
              "R/Library/Application Support/Acme Audio/Nebula support likely | Has the plugin's name in the Acme "
              "Audio folder | selected\n"
              "R/Library/Audio/Presets/Acme Audio/Nebula presets likely | Has the plugin's name in the Acme Audio "
              "folder | selected\n"
              "H/Library/Preferences/com.acmeaudio.nebula.plist preferences likely | Preferences with the plugin's "
              "name and vendor | selected\n"
              "H/Library/Caches/Nebula cache likely | Has the same name as the plugin | selected\n"
              "H/Library/Logs/Nebula.log logs likely | Has the same name as the plugin | selected\n"
              "H/Documents/Nebula userContent likely | Has the same name as the plugin | user data\n"
              "H/Music/Nebula userContent likely | Has the same name as the plugin | user data\n");
    // Music can be read here, so H/Music/Nebula is among the items. The whole search runs after
    // `handOverToCheckUser()` and reports Music as unreadable instead.
    EXPECT_TRUE(s.unreadableLocations.empty());
}

/// A small tree for the name rules: places, a vendor folder with depth, preference names.
TEST(RelatedNames, NameMatchesTheirConfidencesAndTheirLimits) {
    test::TempDir tmp;
    const std::string R = (tmp / "root").string(), H = (tmp / "home").string();
    fs::create_directories(H);
    const fs::path r(R), h(H);
    // The paths probe the limits from both sides. A/B/C/Synthesizer lies behind three folders and
    // is found, while A/B/C/D/Synthesizer lies behind four and is not. Synth.txt counts as the
    // name Synth because the extension is ignored.
    for (const char* p :
         {"Library/Application Support/Synth/a", "Library/Application Support/Synthesizer/a",
          "Library/Application Support/Acmeaudio/Synth/a", "Library/Application Support/Acmeaudio/Synth.txt",
          "Library/Application Support/Acmeaudio/Synthesizer Manual.pdf",
          "Library/Application Support/Acmeaudio/A/B/C/Synthesizer/x",
          "Library/Application Support/Acmeaudio/A/B/C/D/Synthesizer/x",
          "Library/Application Support/Acmeaudio/Presets.bundle/Synthesizer/x",
          "Library/Application Support/Acmeaudio/Drum/x", "Library/Application Support/Acmeaudi/Synthesizer/x",
          "Library/Application Support/Acm/Synthesizer/x"})
        test::touch(r / p);
    // Only the first and the last follow the accepted pattern of a leading part, then vendor, then
    // name. The second lacks the leading part and the third has vendor and name swapped, so
    // neither is found for any target.
    for (const char* p :
         {"Library/Preferences/com.acmeaudio.synthesizer.plist", "Library/Preferences/acmeaudio.synthesizer.plist",
          "Library/Preferences/com.synthesizer.acmeaudio.plist", "Library/Preferences/com.acmeaudio.drum.plist"})
        test::touch(h / p);
    fs::create_directories(r / "Library/Application Support/Elsewhere/Deep");
    // Elsewhere matches neither a vendor nor a plug-in name, so the Synthesizer file inside it can
    // be reached only through this link. That makes its presence in the result proof that links
    // are followed.
    fs::create_directory_symlink(r / "Library/Application Support/Elsewhere",
                                 r / "Library/Application Support/Acmeaudio/Linked");
    test::touch(r / "Library/Application Support/Elsewhere/Deep/Synthesizer");

    PluginInstance synth, synthesizer, drum;
    synth.path = R + "/Library/Audio/Plug-Ins/VST3/Synth.vst3";
    synthesizer.path = R + "/Library/Audio/Plug-Ins/VST3/Synthesizer.vst3";
    drum.path = R + "/Library/Audio/Plug-Ins/VST3/Drum.vst3";
    const PluginProduct a{"acme/synth", "Synth", "Acmeaudio", {synth}};
    const PluginProduct b{"acme/synthesizer", "Synthesizer", "Acmeaudio", {synthesizer}};
    const PluginProduct c{"acme/drum", "Drum", "Acmeaudio", {drum}};
    const PathContext context(R, H);
    // Every call starts a new search over the same library of three, so products not passed as
    // targets are the ones that stay: Drum in the first call, Synth and Synthesizer in the second.
    const auto found = [&](std::vector<PluginProduct> targets) {
        RelatedSearch s(context, ReceiptIndex::empty(), {a, b, c}, targets);
        s.collectNamedFolders();
        std::map<std::string, std::string> out;
        // The key drops the root or home prefix, so equal relative paths under both would
        // overwrite each other. This tree avoids that by keeping support folders in the root and
        // preferences in the home.
        for (const auto& [key, item] : s.items)
            out[item.path.substr(item.path.starts_with(R) ? R.size() : H.size())] =
                kConfidence[static_cast<int>(item.confidence)];
        return out;
    };
    // "synth" has five characters: possible; "synthesizer": likely. Inside the vendor folder everything is likely;
    // a prefix counts only directly inside it; three levels below it are searched, bundles never; a link to a
    // folder inside it is followed (the item is recorded where it really lies); "Acmeaudi" is a vendor folder by
    // prefix, "Acm" is too short.
    EXPECT_EQ(found({a, b}), (std::map<std::string, std::string>{
                                 {"/Library/Application Support/Synth", "possible"},
                                 {"/Library/Application Support/Synthesizer", "likely"},
                                 {"/Library/Application Support/Acmeaudio/Synth", "likely"},
                                 {"/Library/Application Support/Acmeaudio/Synth.txt", "likely"},
                                 {"/Library/Application Support/Acmeaudio/Synthesizer Manual.pdf", "likely"},
                                 {"/Library/Application Support/Acmeaudio/A/B/C/Synthesizer", "likely"},
                                 {"/Library/Application Support/Elsewhere/Deep/Synthesizer", "likely"},
                                 {"/Library/Application Support/Acmeaudi/Synthesizer", "likely"},
                                 {"/Library/Preferences/com.acmeaudio.synthesizer.plist", "likely"},
                             }));
    // Another product's folder is neither offered nor entered; a name that is another product's comes first.
    EXPECT_EQ(found({c}),
              (std::map<std::string, std::string>{{"/Library/Application Support/Acmeaudio/Drum", "likely"},
                                                  {"/Library/Preferences/com.acmeaudio.drum.plist", "likely"}}));
}

TEST_F(RelatedCollectors, ApplicationsVendorLeftoversAndLinks) {
    // The three collectors add to the same search. The helper tool is only "possible" here because
    // the vendor's name is all that links it to Nebula; the receipts make it "certain" elsewhere.
    auto s = search();
    s.collectApplications();
    s.collectVendorLeftovers();
    s.collectSymlinks();
    EXPECT_EQ(lines(s, world),
              "H/Library/Application Support/Nebula/Nebula.clap support certain | Target of the link Nebula | "
              "selected\n"
              "R/Library/Application Support/Acme Audio support possible | Vendor folder: no other plugin of theirs "
              "remains\n"
              "R/Library/Audio/Presets/Acme Audio presets possible | Vendor folder: no other plugin of theirs "
              "remains\n"
              "R/Applications/Acme Audio/Nebula.app application possible | App with the same name as the plugin\n"
              "R/Applications/Nebula.app application possible | App with the same name as the plugin\n"
              "R/Library/LaunchDaemons/com.acmeaudio.licensing.plist service possible | Vendor service: no other "
              "plugin of theirs remains\n"
              "R/Library/PrivilegedHelperTools/com.acmeaudio.helper helper possible | Vendor service: no other "
              "plugin of theirs remains\n"
              "R/Library/Audio/Plug-Ins/VST/Nebula.vst symlink certain | Link to a removed item | selected\n");
}

TEST_F(RelatedCollectors, NoVendorLeftoversWhileAnotherPluginOfTheVendorStays) {
    // Copying Pulsar gives a complete product. The vendor is then changed both on the product and
    // in the instance's evidence, and the path is changed so that Comet does not share Pulsar's
    // bundle.
    PluginProduct comet = world.pulsar;
    comet.id = "acmeaudio/comet";
    comet.name = "Comet";
    comet.vendor = "Acme Audio";
    comet.instances[0].vendorEvidence.declared = "Acme Audio";
    comet.instances[0].path = world.R + "/Library/Audio/Plug-Ins/VST3/Comet.vst3";
    // Built by hand because `search()` would leave Comet out of the library. Comet is not a
    // target, so Acme Audio keeps a plug-in and even the folders and services offered in the
    // previous test must not appear.
    RelatedSearch s(world.context, world.receipts, {world.nebula, world.pulsar, comet}, {world.nebula});
    s.collectVendorLeftovers();
    EXPECT_TRUE(s.items.empty());
}

TEST_F(RelatedCollectors, TheWholeSearchOverTheWorld) {
    world.handOverToCheckUser();
    // `find()` merges what the collectors find for one path: reasons are joined and the highest
    // confidence wins. The preferences file com.acmeaudio.nebula.plist is certain by its
    // identifier and likely by its name, so it ends up certain with both reasons. The support
    // folder in Acme Audio, which the receipts alone hold back, is offered here for its name, but
    // marked as shared and not selected.
    const RelatedFinder finder(world.context, world.receipts, world.library());
    // Runs without privileges because root could read Music whatever its mode, and the unreadable
    // place would go unreported. All results are put into one string, since that is what comes
    // back for comparison.
    const auto result = Unprivileged::run([&] {
        const RelatedResult found = finder.find({world.nebula});
        std::string out;
        for (const auto& item : found.items) {
            out += line(item, world);
            if (item.needsAdmin) out += " | admin";
            // Printed only when the recorded size differs from a fresh measurement. No expected
            // line contains it, so the text comparison checks the size of every item as well.
            if (item.sizeBytes != FileProbe::allocatedSize(item.path)) out += " | size?";
            out += "\n";
        }
        out += fmt::format("kept {} with {}\n", found.keptSharedFiles, fmt::join(found.keptSharedWith, ","));
        // Cuts off the length of the home path without checking the prefix, so this fits only
        // unreadable places inside the home.
        for (const auto& place : found.unreadableLocations) out += "unreadable " + place.substr(world.H.size()) + "\n";
        return out;
    });
    // Comes before the macro below because that one can end the test early; this way Music is
    // accessible again on every way out.
    fs::permissions(fs::path(world.H) / "Music", fs::perms::owner_all);
    MVNL_SKIP_OR_ASSERT_RAN(result);
    // Written from the rules: kinds in their order, then paths (the home sorts before the root here).
    EXPECT_EQ(result.output,
              // The named support folder absorbs the link target inside it and takes over its confidence.
              "H/Library/Application Support/Nebula support certain | Has the same name as the plugin | selected\n"
              // The vendor folder and the named folder inside it would take a file Pulsar's package needs along.
              "R/Library/Application Support/Acme Audio support possible | Vendor folder: no other plugin of "
              "theirs remains | shared com.brighttools.pulsar\n"
              "R/Library/Application Support/Acme Audio/Nebula support likely | Has the plugin's name in the Acme "
              "Audio folder | shared com.brighttools.pulsar\n"
              "R/Library/Audio/Presets/Acme Audio presets possible | Vendor folder: no other plugin of theirs "
              "remains\n"
              "R/Library/Audio/Presets/Acme Audio/Nebula presets likely | Installed by package "
              "com.acmeaudio.nebula.presets | Has the plugin's name in the Acme Audio folder | selected\n"
              "R/Applications/Acme Audio/Nebula.app application possible | App with the same name as the plugin\n"
              "R/Applications/Nebula.app application possible | App with the same name as the plugin\n"
              "H/Library/Preferences/ByHost/com.acmeaudio.nebula.0123-4567.plist preferences certain | Carries the "
              "plugin's identifier (com.acmeaudio.nebula) | selected\n"
              // Found under two identifiers: the reasons follow the identifiers' order.
              "H/Library/Preferences/ByHost/com.acmeaudio.nebula.vst3.0123-4567.plist preferences certain | "
              "Carries the plugin's identifier (com.acmeaudio.nebula) | Carries the plugin's identifier "
              "(com.acmeaudio.nebula.vst3) | selected\n"
              "H/Library/Preferences/com.acmeaudio.nebula.plist preferences certain | Carries the plugin's "
              "identifier (com.acmeaudio.nebula) | Preferences with the plugin's name and vendor | selected\n"
              "H/Library/Caches/Nebula cache likely | Has the same name as the plugin | selected\n"
              "H/Library/Caches/com.acmeaudio.nebula.vst3 cache certain | Carries the plugin's identifier "
              "(com.acmeaudio.nebula.vst3) | selected\n"
              "H/Library/Logs/Nebula.log logs likely | Has the same name as the plugin | selected\n"
              "R/Library/LaunchDaemons/com.acmeaudio.licensing.plist service possible | Vendor service: no other "
              "plugin of theirs remains\n"
              "R/Library/PrivilegedHelperTools/com.acmeaudio.helper helper certain | Installed by package "
              "com.acmeaudio.nebula.vst3 | Vendor service: no other plugin of theirs remains | selected | admin\n"
              "H/Documents/Nebula userContent likely | Has the same name as the plugin | user data\n"
              "H/Library/Audio/Plug-Ins/Components/Old.component symlink certain | Link to a removed item | "
              "selected\n"
              "R/Library/Audio/Plug-Ins/VST/Nebula.vst symlink certain | Link to a removed item | selected\n"
              "R/var/db/receipts/com.acmeaudio.nebula.presets.bom receipt likely | Record of package "
              "com.acmeaudio.nebula.presets | selected\n"
              "R/var/db/receipts/com.acmeaudio.nebula.presets.plist receipt likely | Record of package "
              "com.acmeaudio.nebula.presets | selected\n"
              "R/var/db/receipts/com.acmeaudio.nebula.vst3.bom receipt certain | Record of package "
              "com.acmeaudio.nebula.vst3 | selected\n"
              "R/var/db/receipts/com.acmeaudio.nebula.vst3.plist receipt certain | Record of package "
              "com.acmeaudio.nebula.vst3 | selected\n"
              "kept 1 with com.brighttools.pulsar\n"
              "unreadable /Music\n");
}

} // namespace
} // namespace morvanel
