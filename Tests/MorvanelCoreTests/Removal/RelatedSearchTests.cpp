/*
 * Checks how the leftovers of a plug-in are found, filtered and grouped before removal. The first
 * tests cover plain rules on strings and values: family stems of package identifiers, enum
 * conversions, default selection and name keys. The fixture tests then build a root and a home
 * inside a temporary folder and run a search with one target and one product that stays.
 * Candidates enter through add, wait in a map under their path key, and leave through results,
 * which folds items into enclosing ones. Several tests write to the search's maps directly to set
 * up a state.
 */
#include "MorvanelCore/Removal/PackageFamily.h"
#include "MorvanelCore/Removal/RelatedSearch.h"
#include "MorvanelCore/Support/PathKey.h"
#include "RelatedWorld.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::touch;
using test::Unprivileged;

TEST(PackageFamily, Stems) {
    // A known suffix is cut after a dot or a hyphen, but not after an underscore. What remains
    // needs a third component that is not generic: "com.acme.pkg" shrinks to "com.acme" and
    // "com.acme.audio.vst3" to "com.acme.audio", so neither has a stem. Empty components vanish,
    // and the case of the rest is kept.
    const std::vector<std::pair<const char*, std::optional<std::string>>> rows = {
        {"com.acme.synth.vst3", "com.acme.synth"},
        {"com.acme.synth-AAX", "com.acme.synth"},
        {"com.acme.synth_installer", "com.acme.synth_installer"},
        {"com.acme.Synth.Presets", "com.acme.Synth"},
        {"com.acme.synth.pkg", "com.acme.synth"},
        {"com.acme.pkg", std::nullopt},
        {"com.acme.audio", std::nullopt},
        {"com.acme.audio.vst3", std::nullopt},
        {"com.acme", std::nullopt},
        {"com..acme.synth", "com.acme.synth"},
        {"", std::nullopt},
    };
    for (const auto& [id, stem] : rows) EXPECT_EQ(PackageFamily::stem(id), stem) << id;
    // The sizes are pinned, so a change to either list fails here until the number is updated on
    // purpose.
    EXPECT_EQ(PackageFamily::suffixes().size(), 30u);
    EXPECT_EQ(PackageFamily::genericStems().size(), 7u);
}

TEST(RelatedModel, KindsAndConfidences) {
    EXPECT_EQ(allCases<RelatedKind>().front(), RelatedKind::installed);
    EXPECT_EQ(allCases<RelatedKind>().back(), RelatedKind::receipt);
    EXPECT_EQ(fromRawValue<RelatedKind>("userContent"), RelatedKind::userContent);
    // Raw values must match exactly; the trailing space is enough to get no kind.
    EXPECT_EQ(fromRawValue<RelatedKind>("cache "), std::nullopt);
    EXPECT_EQ(label(RelatedKind::support), "Application Support");
    EXPECT_EQ(label(RelatedKind::receipt), "Installer record");
    EXPECT_EQ(confidenceFromRawValue(2), Confidence::certain);
    EXPECT_EQ(confidenceFromRawValue(3), std::nullopt);
    EXPECT_EQ(label(Confidence::likely), "Likely");
    EXPECT_LT(Confidence::possible, Confidence::likely);
    RelatedItem item{"/a", RelatedKind::support, Confidence::likely, {"r"}, {}, false, 0, false};
    EXPECT_TRUE(item.isSelectedByDefault());
    // Each change alone must clear the default selection. The unary plus turns the lambdas into
    // plain function pointers, since a braced list needs one common type.
    for (auto change :
         {+[](RelatedItem& i) { i.confidence = Confidence::possible; },
          +[](RelatedItem& i) { i.sharedWith = {"Other"}; }, +[](RelatedItem& i) { i.mayHoldUserData = true; }}) {
        RelatedItem changed = item;
        change(changed);
        EXPECT_FALSE(changed.isSelectedByDefault());
        // Two entries in the set mean that equality takes the changed field into account;
        // otherwise the second item would be dropped as a duplicate.
        EXPECT_EQ((std::unordered_set<RelatedItem>{item, changed}).size(), 2u);
    }
}

TEST(RelatedSearchRules, SafeIdentifiersAndEntryKeys) {
    // Dots are fine inside a longer name. Just the empty string, a bare "." or "..", a slash and a
    // NUL character are turned down below.
    for (const char* id : {"com.acme.synth", "synth", "..x", "a..b"}) EXPECT_TRUE(RelatedSearch::isSafeIdentifier(id));
    // These are std::string because of the last one: its length of 10 is given explicitly, as a C
    // string would end at the NUL and read as the valid "com.acme".
    for (std::string id :
         {std::string(""), std::string("."), std::string(".."), std::string("../Application Support/V"),
          std::string("com/acme"), std::string("com.acme\0x", 10)})
        EXPECT_FALSE(RelatedSearch::isSafeIdentifier(id)) << id;
    EXPECT_EQ(RelatedSearch::entryKey("Nebula.app"), "nebula");
    // The extension goes first, then the rest is lowercased and stripped of spaces and dots, so
    // "2.0" becomes "20". In ".hidden" the leading dot does not start an extension.
    EXPECT_EQ(RelatedSearch::entryKey("Nebula 2.0 Manual.pdf"), "nebula20manual");
    EXPECT_EQ(RelatedSearch::entryKey(".hidden"), "hidden");
}

/// A search over a small library: the target Synth in the user's VST3 folder, another product's bundle in the
/// system's support folder.
class SearchFrame : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "home");
        // R takes the place of the file system root and H that of the user's home, so the tests
        // never touch the real library folders.
        R = (tmp / "root").string();
        H = (tmp / "home").string();
        touch(tmp / "home/Library/Audio/Plug-Ins/VST3/Synth.vst3/Contents/Info.plist");
        touch(tmp / "root/Library/Application Support/Acme/Other.component/Contents/Info.plist");
        synth.path = H + "/Library/Audio/Plug-Ins/VST3/Synth.vst3";
        synth.fileName = "Synth";
        synth.vendorEvidence.declared = "Acme Audio";
        other.path = R + "/Library/Application Support/Acme/Other.component";
        other.fileName = "Other";
    }
    // Gives a fresh search with no items and no receipts. The first list holds both products, the
    // second just the target, which makes Other a product whose files must stay.
    RelatedSearch search() {
        const PluginProduct target{"acme/synth", "Synth", "Acme Audio", {synth}};
        const PluginProduct kept{"x/other", "Other", "Somebody", {other}};
        return RelatedSearch(PathContext(R, H), ReceiptIndex::empty(), {target, kept}, {target});
    }
    // Looks up by key, not by the path as written, because the map is keyed that way.
    bool has(const RelatedSearch& s, const std::string& path) { return s.items.count(PathKey::make(path)) > 0; }

    test::TempDir tmp;
    std::string R, H;
    PluginInstance synth, other;
};

TEST_F(SearchFrame, AddDropsGuardedTargetAndOtherProductsPathsAndMerges) {
    auto s = search();
    // Six paths are offered and one survives. The size check below proves the five refusals, so a
    // new offer that is accepted must also change that count.
    const auto offer = [&](const std::string& path) { s.add(path, Confidence::likely, "r"); };
    offer(synth.path + "/Contents/Info.plist");               // inside a target
    offer(H + "/Library/Audio/Plug-Ins/VST3");                // the guard refuses it
    offer(R + "/Library/Application Support/Acme");           // holds another product's plug-in
    offer(other.path + "/Contents");                          // inside another product's plug-in
    offer(R + "/Library/Application Support/Acme/../Acme/x"); // ".." in the path as given
    // Nothing creates this file, so add accepts a path that does not exist on disk.
    offer(R + "/Library/Application Support/Acme/Readme.txt");
    EXPECT_EQ(s.items.size(), 1u);
    EXPECT_TRUE(has(s, R + "/Library/Application Support/Acme/Readme.txt"));

    const std::string f = R + "/Library/Application Support/Acme/Readme.txt";
    s.items.clear();
    // Three adds for one key merge into one item. The first path and kind stay, the highest
    // confidence wins, and the repeated reason "A" is kept once. Sharers are merged without
    // duplicates and sorted, so "Alpha" comes before the earlier "Zed". The user-data flag stays
    // set once any add sets it.
    s.add(f, Confidence::likely, "A", RelatedKind::support);
    s.add(f, Confidence::certain, "B", RelatedKind::cache, {"Zed"});
    s.add(PathKey::make(f), Confidence::possible, "A", std::nullopt, {"Alpha", "Zed"}, true); // same key
    ASSERT_EQ(s.items.size(), 1u);
    const RelatedItem& item = s.items.begin()->second;
    EXPECT_EQ(item.path, f);
    EXPECT_EQ(item.kind, RelatedKind::support);
    EXPECT_EQ(item.confidence, Confidence::certain);
    EXPECT_EQ(item.reasons, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(item.sharedWith, (std::vector<std::string>{"Alpha", "Zed"}));
    EXPECT_TRUE(item.mayHoldUserData);

    // A receipt keeps the path as proposed; anything else is stored in its physical form.
    fs::create_directories(tmp / "root/private/var/db/receipts");
    touch(tmp / "root/private/var/db/receipts/com.acme.plist");
    // With this link the same file can be reached as /var/... and /private/var/..., which lets the
    // two adds below end up under different keys.
    fs::create_directory_symlink(tmp / "root/private/var", tmp / "root/var");
    s.items.clear();
    s.add(R + "/var/db/receipts/com.acme.plist", Confidence::certain, "r", RelatedKind::receipt);
    // Without a given kind the path is resolved first and classified afterwards. The resolved path
    // no longer lies under /var/db/receipts, hence installed and not receipt in the expected list.
    s.add(R + "/var/db/receipts/com.acme.plist", Confidence::certain, "r");
    std::vector<std::pair<std::string, RelatedKind>> stored;
    // The items are copied out and sorted so that the check does not depend on the map's order.
    for (const auto& [key, i] : s.items) stored.emplace_back(i.path, i.kind);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::pair<std::string, RelatedKind>>{
                          {R + "/private/var/db/receipts/com.acme.plist", RelatedKind::installed},
                          {R + "/var/db/receipts/com.acme.plist", RelatedKind::receipt}}));
    // A new user-content item may hold the user's work.
    s.add(H + "/Documents/Synth", Confidence::likely, "r");
    EXPECT_TRUE(s.items.at(PathKey::make(H + "/Documents/Synth")).mayHoldUserData);
}

TEST_F(SearchFrame, Classify) {
    const auto s = search();
    // A bundle ending in .app wins over the folder it sits in, so Tool.app is no support item. A
    // folder such as Documents does not count as its own content, and matching is case-sensitive:
    // "library/logs" falls through to installed.
    const std::vector<std::pair<std::string, RelatedKind>> rows = {
        {R + "/var/db/receipts/x.bom", RelatedKind::receipt},
        {R + "/Library/Application Support/Acme/Tool.app", RelatedKind::application},
        {H + "/Applications/Acme/readme", RelatedKind::application},
        {H + "/Library/Application Support/Acme/Presets/x", RelatedKind::support},
        {R + "/Library/Audio/Presets/Acme/x", RelatedKind::presets},
        {H + "/Library/Preferences/com.acme.synth.plist", RelatedKind::preferences},
        {H + "/Library/HTTPStorages/com.acme", RelatedKind::cache},
        {H + "/Library/Saved Application State/com.acme.savedState", RelatedKind::cache},
        {R + "/Library/Logs/Acme", RelatedKind::logs},
        {R + "/Library/LaunchAgents/com.acme.plist", RelatedKind::service},
        {R + "/Library/PrivilegedHelperTools/com.acme.helper", RelatedKind::helper},
        {H + "/Documents/Acme", RelatedKind::userContent},
        {H + "/Music/Acme", RelatedKind::userContent},
        {H + "/Documents", RelatedKind::installed},
        {H + "/library/logs/x", RelatedKind::installed},
        {R + "/usr/local/lib/acme.dylib", RelatedKind::installed},
    };
    for (const auto& [path, kind] : rows) EXPECT_EQ(s.classify(path), kind) << path;
}

TEST_F(SearchFrame, VendorFolders) {
    const auto s = search(); // the target's vendor key is "acmeaudio"
    // A folder key matches if it begins with the vendor key or is a long enough beginning of it.
    // Of the nine characters in "acmeaudio", seven are enough but the four of "acme" are not. The
    // empty key is refused, and "acmeaudi0" fails because neither is a prefix of the other.
    for (const char* key : {"acmeaudio", "acmeaudiolabs", "acmeaud"}) EXPECT_TRUE(s.isVendorFolder(key)) << key;
    for (const char* key : {"acme", "audio", "acmeaudi0", ""}) EXPECT_FALSE(s.isVendorFolder(key)) << key;
}

TEST_F(SearchFrame, CollapseTakesFullyOwnedFoldersAndBundlesWhole) {
    const fs::path support = tmp / "root/Library/Application Support";
    // Compare this with the owned list below: "Whole/.DS_Store", "Broken/foreign" and
    // "Lib.bundle/x" are on disk but not owned. The first does not stop its folder from being
    // taken whole, the second does, and the third goes with its bundle.
    for (const char* p : {"Whole/a", "Whole/Sub/b", "Whole/.DS_Store", "Broken/a", "Broken/foreign", "Lib.bundle/x",
                          "Locked/a", "Locked/Inner/b"})
        touch(support / p);
    fs::create_directory_symlink(synth.path, support / "Whole/Synth.vst3"); // a target inside does not count
    std::unordered_map<std::string, std::string> owned;
    const auto own = [&](const std::string& rel) {
        const std::string path = (support / rel).string();
        owned[PathKey::make(path)] = path;
    };
    for (const char* p : {"Whole", "Whole/a", "Whole/Sub", "Whole/Sub/b", "Broken", "Broken/a", "Lib.bundle", "Locked",
                          "Locked/a", "Locked/Inner", "Locked/Inner/b"})
        own(p);
    own(""); // Application Support itself: the guard refuses it
    // Others may pass through this folder by name but cannot list it. The owner still can, so
    // collapse has to run as a different user for this to have an effect.
    fs::permissions(support / "Locked", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    Unprivileged::openToEveryone(tmp.path());

    auto s = search();
    // The search knows its target by the path in the home folder. The link's own path is added
    // here so that it counts as a target too.
    s.targetKeys.insert(PathKey::make((support / "Whole/Synth.vst3").string()));
    const std::string base = support.string();
    const auto result = Unprivileged::run([&] {
        std::vector<std::string> roots;
        // Cuts the key of the support folder off the front, leaving short forms such as "/whole".
        // Keys are lowercase, which is why the expected text is as well.
        for (const auto& key : s.collapse(owned)) roots.push_back(key.substr(PathKey::make(base).size()));
        std::sort(roots.begin(), roots.end());
        std::string out;
        for (const auto& r : roots) out += r + "\n";
        return out;
    });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    // "Locked" may be searched but not listed: it is no root, and what it owns is decided one by one.
    EXPECT_EQ(result.output, "/broken/a\n/lib.bundle\n/locked/a\n/locked/inner\n/whole\n");
}

// One case with a folder F and a file F/x inside it, both added to the search, and the lines that
// results should then give.
struct AbsorptionRow {
    const char* what;
    Confidence folder;
    std::vector<std::string> folderShared;
    Confidence file;
    std::vector<std::string> fileShared;
    bool fileUserData;
    std::vector<std::string> expected; ///< "F certain shared:... user" lines
};

TEST_F(SearchFrame, AbsorptionIntoEnclosingItems) {
    // A file disappears into its folder if the folder is still selected by default, or is at least
    // as certain as the file. In the last row the folder inherits the sharer and loses its
    // selection, so the certain file stays listed and the folder remains likely.
    const std::vector<AbsorptionRow> rows = {
        {"a selected folder takes the file and its confidence",
         Confidence::likely,
         {},
         Confidence::certain,
         {},
         false,
         {"F certain"}},
        {"a possible folder keeps a likely file apart",
         Confidence::possible,
         {},
         Confidence::likely,
         {},
         false,
         {"F possible", "F/x likely"}},
        {"a certain shared folder takes a likely file",
         Confidence::certain,
         {"Other"},
         Confidence::likely,
         {},
         false,
         {"F certain shared:Other"}},
        // What a folder holds goes with it: it takes over the file's sharers and user-data flag.
        {"a shared file makes its folder shared",
         Confidence::likely,
         {},
         Confidence::possible,
         {"Other"},
         false,
         {"F likely shared:Other"}},
        {"a file with user data makes its folder hold user data",
         Confidence::likely,
         {},
         Confidence::likely,
         {},
         true,
         {"F likely user"}},
        {"a shared certain file stays beside its no longer selected folder",
         Confidence::likely,
         {},
         Confidence::certain,
         {"Other"},
         false,
         {"F likely shared:Other", "F/x certain shared:Other"}},
    };
    const std::string F = R + "/Library/Application Support/Acme/F";
    touch(F + "/x");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto s = search();
        s.add(F, row.folder, "folder", std::nullopt, row.folderShared);
        s.add(F + "/x", row.file, "file", std::nullopt, row.fileShared, row.fileUserData);
        std::vector<std::string> got;
        for (const auto& item : s.results().items) {
            std::string line =
                (item.path == F ? "F " : "F/x ") + std::string(label(item.confidence) == "Certain"     ? "certain"
                                                               : item.confidence == Confidence::likely ? "likely"
                                                                                                       : "possible");
            // Prints the first sharer alone, so a row with several sharers would need a longer
            // line here.
            if (!item.sharedWith.empty()) line += " shared:" + item.sharedWith.front();
            if (item.mayHoldUserData) line += " user";
            got.push_back(line);
        }
        // Order counts as well: the folder comes before the file it contains.
        EXPECT_EQ(got, row.expected);
    }

    // Installer files kept because another product needs them go with any item that encloses them.
    auto s = search();
    s.add(F, Confidence::likely, "folder");
    // No item is added for F/x this time. The package identifier still becomes a sharer of F,
    // which is enough to deselect it.
    s.keptSharedRoots[PathKey::make(F + "/x")] = {"com.other.pkg"};
    const auto items = s.results().items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].sharedWith, std::vector<std::string>{"com.other.pkg"});
    EXPECT_FALSE(items[0].isSelectedByDefault());
    // No size was passed to add; results supplies it from disk, which needs the F/x created above.
    EXPECT_GT(items[0].sizeBytes, 0);
}

} // namespace
} // namespace morvanel
