/*
 * Checks the search for what AAX plug-ins leave behind: shared components, links and empty
 * folders. The folder tests build a small system root and home below one temporary folder, run the
 * search through a PathContext that points at both, and turn the result into text, so a single
 * string comparison covers order, kind, link target, size and the plug-ins that still need each
 * item. Two further tests need no disk: one matches an item to its users by team or domain, the
 * other compares and hashes the result records.
 */
#include "MorvanelCore/Removal/AAXLeftovers.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::Unprivileged;
using test::writeFile;

// Relative and ending in a slash, so it can be put below either root and have "Plug-Ins/" or
// "Unused Plug-Ins/" appended directly.
const std::string kAvid = "Library/Application Support/Avid/Audio/";

std::string infoPlist(const std::string& bundleID) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           bundleID + "</string></dict></plist>\n";
}

PluginInstance plugin(const std::string& path, std::optional<std::string> team, std::optional<std::string> domain,
                      PluginFormat format = PluginFormat::aax) {
    PluginInstance i;
    i.path = path;
    i.format = format;
    // The stem drops the extension, so Synth.aaxplugin and Synth.vst3 both get the name "Synth"
    // and look alike in the described output.
    i.fileName = fs::path(path).stem().string();
    i.teamID = std::move(team);
    i.vendorEvidence.domain = std::move(domain);
    return i;
}

/// One line per leftover: its path below `base`, its kind, and the file names of the plug-ins that need it.
std::string describe(const std::vector<AAXLeftover>& leftovers, const std::string& base) {
    // Indexed by the numeric value of the kind's case, so the names must stay in the order of that
    // enum.
    static const char* kinds[] = {"component", "link", "emptyFolder"};
    std::string out;
    for (const auto& l : leftovers) {
        // Cutting by length assumes the path starts with `base`; a path shorter than `base` would
        // make substr throw. Link targets are cut the same way.
        out += l.path.substr(base.size()) + " " + kinds[static_cast<int>(l.kind.is)];
        if (l.kind.is == AAXLeftover::Kind::Case::link)
            out += l.kind.target ? " -> " + l.kind.target->substr(base.size()) : " -> none";
        // The size is measured again rather than written into the expected text, because allocated
        // sizes differ between file systems; the text changes only on a mismatch.
        if (l.sizeBytes != FileProbe::allocatedSize(l.path)) out += " (size wrong)";
        out += " [";
        for (const auto& p : l.neededBy) out += p.fileName + ";";
        out += "]\n";
    }
    return out;
}

class AAXFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the home folder is made here. The two plug-in paths are just strings until a test
        // writes below them.
        fs::create_directories(tmp / "home");
        system = (tmp / "root" / kAvid / "Plug-Ins").string();
        user = (tmp / "home" / kAvid / "Plug-Ins").string();
    }

    PathContext context() const { return PathContext((tmp / "root").string(), (tmp / "home").string()); }

    test::TempDir tmp;
    std::string system, user;
};

TEST_F(AAXFolders, FindsComponentsEmptyFoldersAndLinksButNoPluginsInTheOrderShown) {
    const fs::path sys(system), usr(user);
    writeFile(sys / "Synth.aaxplugin/Contents/Info.plist", infoPlist("com.acme.synth.aax"));
    writeFile(sys / "Synth Lib.bundle/Contents/Info.plist", infoPlist("com.acme.synthlib"));
    writeFile(tmp / "elsewhere/Old.aaxplugin/Contents/Info.plist", infoPlist("com.acme.old"));
    // A link that leads to a plug-in counts as a plug-in, so it is missing from the expected list.
    fs::create_directory_symlink(tmp / "elsewhere/Old.aaxplugin", sys / "Old.aaxplugin");
    // Nested folders holding nothing but .DS_Store files and further empty folders count as empty
    // together: "item 10" is reported once, and "inner" and "deeper" get no lines of their own.
    writeFile(sys / "item 10/.DS_Store", "x");
    writeFile(sys / "item 10/inner/.DS_Store", "x");
    fs::create_directories(sys / "item 10/inner/deeper");
    fs::create_symlink(tmp / "gone", sys / "item 9");
    writeFile(sys / "notes.txt", "a plain file is never a leftover");
    fs::create_directories(sys / ".hidden");
    writeFile(sys / "Locked/Hidden.bundle/Contents/Info.plist", infoPlist("com.acme.hidden"));
    // A folder that can't be read must not pass for an empty one: neither "Locked" nor the bundle
    // in it is expected. Root would see through these permissions, which is why the search runs
    // unprivileged.
    fs::permissions(sys / "Locked", fs::perms::none);
    writeFile(usr / "Acme/readme.txt", "the vendor folder is not empty");
    writeFile(usr / "Acme/Synth Lib.bundle/Contents/Resources/data", "no identifier, no signature");
    Unprivileged::openToEveryone(tmp.path());

    // Synth is also installed as a VST3 with the same team and domain, yet the expected text has
    // "Synth;" once per item: only the AAX instance counts as a user.
    const std::vector<PluginProduct> products = {
        {"acme/synth",
         "Synth",
         "Acme",
         {plugin(system + "/Synth.aaxplugin", "T1", "acme"),
          plugin("/Library/Audio/Plug-Ins/VST3/Synth.vst3", "T1", "acme", PluginFormat::vst3)}},
        {"other/verb", "Verb", "Other", {plugin(user + "/Verb.aaxplugin", "T2", "other")}},
    };
    const PathContext ctx = context();
    const std::string base = tmp.path().string();
    const auto result = Unprivileged::run([&] { return describe(AAXLeftovers::find(products, ctx), base); });
    MVNL_SKIP_OR_ASSERT_RAN(result);

    const std::string sysRel = "/root/" + kAvid + "Plug-Ins/";
    const std::string usrRel = "/home/" + kAvid + "Plug-Ins/";
    // Sorted by the item's own name with numbers by value, so 9 precedes 10. Of the two equal
    // names the system one comes first, although "/home" sorts before "/root". The dangling link
    // and the bundle without identifier offer nothing to match, so both plug-ins are listed as
    // needing them.
    EXPECT_EQ(result.output, "" + sysRel + "item 9 link -> none [Synth;Verb;]\n" + //
                                 sysRel + "item 10 emptyFolder []\n" +             //
                                 sysRel + "Synth Lib.bundle component [Synth;]\n" + usrRel +
                                 "Acme/Synth Lib.bundle component [Synth;Verb;]\n");
    fs::permissions(sys / "Locked", fs::perms::owner_all);
}

TEST_F(AAXFolders, EmptinessDecidesBetweenOfferingAFolderAndLookingIntoIt) {
    const fs::path sys(system);
    writeFile(sys / "Misc/readme.txt", "x");
    fs::create_directories(sys / "Misc/Empty");
    // Unlike .DS_Store, a .localized file counts as content even at zero bytes, so "Quiet" is not
    // offered.
    writeFile(sys / "Quiet/.localized", "");
    fs::create_directories(sys / "Odd/.DS_Store/anything"); // a .DS_Store passes whatever it is
    writeFile(sys / "Linked/target", "x");
    fs::create_symlink(sys / "Linked/target", sys / "Linked/link");
    // The folder for unused plug-ins is searched as well. It holds nothing of substance, but as a
    // starting point it is not offered itself, only the "Misc" inside it.
    writeFile(tmp / "home" / kAvid / "Unused Plug-Ins/.DS_Store", "x");
    fs::create_directories(tmp / "home" / kAvid / "Unused Plug-Ins/Misc");

    EXPECT_TRUE(AAXLeftovers::isEmpty((sys / "Odd").string()));
    EXPECT_FALSE(AAXLeftovers::isEmpty((sys / "Quiet").string()));
    EXPECT_FALSE(AAXLeftovers::isEmpty((sys / "Misc").string()));
    EXPECT_TRUE(AAXLeftovers::isEmpty((tmp / "missing").string())); // any failure but a refusal lists nothing

    const std::string base = tmp.path().string();
    const auto found = AAXLeftovers::find({}, context());
    // Going down: the link inside "Linked" (nothing needs it, no plug-ins given) and "Misc/Empty"; sorted by name.
    const std::string sysRel = "/root/" + kAvid + "Plug-Ins/";
    EXPECT_EQ(describe(found, base), sysRel + "Misc/Empty emptyFolder []\n" + //
                                         sysRel + "Linked/link link -> " + sysRel + "Linked/target []\n" + "/home/" +
                                         kAvid + "Unused Plug-Ins/Misc emptyFolder []\n" + //
                                         sysRel + "Odd emptyFolder []\n");
    // Neither plug-in folder exists below these two roots, and that gives an empty result instead
    // of an error.
    EXPECT_TRUE(AAXLeftovers::find({}, PathContext((tmp / "none").string(), base)).empty());
}

TEST(AAXLeftovers, UsersAreTheSameTeamOrDomainOrEveryone) {
    const std::vector<PluginInstance> plugins = {plugin("/a/A", "T1", "acme"), plugin("/a/B", "T2", "acme"),
                                                 plugin("/a/C", "T2", std::nullopt),
                                                 plugin("/a/D", std::nullopt, std::nullopt)};
    // Joins the one-letter file names of the matches, so one string shows both who matched and in
    // what order.
    const auto users = [&](std::optional<std::string> team, std::optional<std::string> domain) {
        std::string out;
        for (const auto& p : AAXLeftovers::users(plugin("/x", team, domain), plugins)) out += p.fileName;
        return out;
    };
    // An item with neither team nor domain could belong to anyone, so each plug-in is kept as a
    // user, even the one without evidence of its own.
    EXPECT_EQ(users(std::nullopt, std::nullopt), "ABCD");
    EXPECT_EQ(users("T1", std::nullopt), "A");
    EXPECT_EQ(users("T2", std::nullopt), "BC");
    EXPECT_EQ(users(std::nullopt, "acme"), "AB");
    // Either match is enough, and a plug-in that matches twice appears once: T1 gives A, acme
    // gives A and B, together "AB".
    EXPECT_EQ(users("T1", "acme"), "AB");
    EXPECT_EQ(users("t1", "Acme"), ""); // compared exactly
}

TEST(AAXLeftovers, LeftoversCompareAndHashOverEveryField) {
    const AAXLeftover link{"/a/Shared", AAXLeftover::Kind::link(std::nullopt), 0, {}};
    AAXLeftover resolved = link;
    resolved.kind = AAXLeftover::Kind::link("/b");
    const AAXLeftover folder{"/a/Shared", AAXLeftover::Kind::emptyFolder(), 0, {}};
    EXPECT_EQ(link.name(), "Shared");
    EXPECT_EQ(link.id(), "/a/Shared");
    // The three records share path, size and users and differ only in kind or link target. Four
    // insertions with `link` given twice must therefore leave three.
    std::unordered_set<AAXLeftover> set{link, resolved, folder, link};
    EXPECT_EQ(set.size(), 3u);
}

} // namespace
} // namespace morvanel
