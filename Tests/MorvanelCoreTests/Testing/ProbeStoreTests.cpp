#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Testing/ProbeStore.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace morvanel;
using Outcome = ProbeResult::Outcome;
using Sound = ProbeResult::Sound;

namespace {

Date at(const char* text) {
    return *Dates::parseISO8601(text);
}

// One result with every optional field, one with none.
ProbeResult fullResult() {
    ProbeResult r;
    r.outcome = Outcome::failed;
    r.detail = "Could not \"load\" /x";
    r.date = at("2024-03-01T12:34:56.750Z"); // written in whole seconds
    r.usedRosetta = true;
    r.fileDate = at("2024-02-28T08:00:01Z");
    r.sound = Sound::unavailable;
    r.kinds = std::set<PluginKind>{PluginKind::unknown, PluginKind::effect, PluginKind::instrument};
    return r;
}

ProbeResult bareResult() {
    ProbeResult r;
    r.outcome = Outcome::noEditor;
    r.date = at("2024-03-01T12:34:56Z");
    return r;
}

const char* const kFullPath = "/Users/me/Library/Audio/Plug-Ins/VST3/Synth.vst3";
const char* const kBarePath = "/Library/Audio/Plug-Ins/CLAP/Bare.clap";

const std::string kGolden = R"({
  "\/Library\/Audio\/Plug-Ins\/CLAP\/Bare.clap" : {
    "date" : "2024-03-01T12:34:56Z",
    "outcome" : "noEditor",
    "usedRosetta" : false
  },
  "\/Users\/me\/Library\/Audio\/Plug-Ins\/VST3\/Synth.vst3" : {
    "date" : "2024-03-01T12:34:56Z",
    "detail" : "Could not \"load\" \/x",
    "fileDate" : "2024-02-28T08:00:01Z",
    "kinds" : [
      "instrument",
      "effect",
      "unknown"
    ],
    "outcome" : "failed",
    "sound" : "unavailable",
    "usedRosetta" : true
  }
})";

// The results as they read back: dates in whole seconds.
ProbeStore::Results goldenResults() {
    ProbeResult full = fullResult();
    full.date = at("2024-03-01T12:34:56Z");
    return {{kFullPath, full}, {kBarePath, bareResult()}};
}

struct Home {
    test::TempDir dir;
    PathContext context{(dir / "root").string(), (dir / "home").string()};
};

} // namespace

TEST(ProbeStore, FileLivesInTheApplicationFolder) {
    const PathContext context("/r", "/nonexistent-home/me");
    EXPECT_EQ(ProbeStore(context, "probes").file,
              "/nonexistent-home/me/Library/Application Support/Morvanel/probes.json");
    EXPECT_EQ(ProbeStore::kinds(context).file, "/nonexistent-home/me/Library/Application Support/Morvanel/kinds.json");
    EXPECT_EQ(ProbeStore::probes(context), ProbeStore(context, "probes"));
}

TEST(ProbeStore, WritesTheExactFormWithOptionalKeysOnlyWhenPresent) {
    const ProbeStore::Results results{{kFullPath, fullResult()}, {kBarePath, bareResult()}};
    EXPECT_EQ(ProbeStore::encode(results), kGolden);
    EXPECT_EQ(ProbeStore::encode({}), "{}");

    Home home;
    const ProbeStore store(home.context, "probes");
    ASSERT_FALSE(std::filesystem::exists(home.context.appDataDirectory()));
    std::string error;
    ASSERT_TRUE(store.save(results, &error)) << error;
    EXPECT_EQ(test::readFile(store.file), kGolden);
    EXPECT_EQ(store.load(), goldenResults());
    EXPECT_FALSE(std::filesystem::exists(store.damagedFile()));
}

TEST(ProbeStore, ReadsValidFilesAndReadsAnythingDamagedAsEmpty) {
    const std::string bare = R"("date" : "2024-03-01T12:34:56Z", "outcome" : "noEditor", "usedRosetta" : false)";
    auto entry = [](const std::string& body) { return R"({ "\/a\/Ok.vst3" : { )" + body + " } }"; };
    auto withValid = [&](const std::string& body) {
        return R"({ "/b/Good.clap" : { )" + bare + R"( }, "/a/Bad.vst3" : { )" + body + " } }";
    };
    ProbeResult okBare = bareResult();
    const ProbeStore::Results one{{"/a/Ok.vst3", okBare}};
    ProbeResult withDetail = okBare;
    withDetail.detail = "gone";
    ProbeResult withKinds = okBare;
    withKinds.kinds = std::set<PluginKind>{PluginKind::effect};

    struct Case {
        const char* name;
        std::optional<std::string> text; // nullopt: no file at all
        ProbeStore::Results expected;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, {}},
        {"empty object", "{}", {}},
        {"valid entries", kGolden, goldenResults()},
        {"missing optional keys", entry(bare), one},
        {"null optional keys", entry(bare + R"(, "detail" : null, "sound" : null, "kinds" : null)"), one},
        {"detail present", entry(bare + R"(, "detail" : "gone")"), {{"/a/Ok.vst3", withDetail}}},
        {"kinds repeated", entry(bare + R"(, "kinds" : ["effect", "effect"])"), {{"/a/Ok.vst3", withKinds}}},
        {"unknown key ignored", entry(bare + R"(, "future" : 1)"), one},
        {"plain slashes", R"({ "/a/Ok.vst3" : { )" + bare + " } }", one},
        {"escaped slashes", R"({ "\/a\/Ok.vst3" : { )" + bare + " } }", one},
        {"missing outcome", withValid(R"("date" : "2024-03-01T12:34:56Z", "usedRosetta" : false)"), {}},
        {"missing date", withValid(R"("outcome" : "opened", "usedRosetta" : false)"), {}},
        {"missing usedRosetta", withValid(R"("outcome" : "opened", "date" : "2024-03-01T12:34:56Z")"), {}},
        {"unknown outcome word",
         withValid(R"("outcome" : "crashed", "date" : "2024-03-01T12:34:56Z", )"
                   R"("usedRosetta" : false)"),
         {}},
        {"outcome in another case",
         withValid(R"("outcome" : "Opened", "date" : "2024-03-01T12:34:56Z", )"
                   R"("usedRosetta" : false)"),
         {}},
        {"unknown sound word", withValid(bare + R"(, "sound" : "loud")"), {}},
        {"unknown kind word", withValid(bare + R"(, "kinds" : ["instrument", "midi"])"), {}},
        {"kinds not an array", withValid(bare + R"(, "kinds" : "effect")"), {}},
        {"usedRosetta as text",
         withValid(R"("outcome" : "opened", "date" : "2024-03-01T12:34:56Z", )"
                   R"("usedRosetta" : "true")"),
         {}},
        {"detail not text", withValid(bare + R"(, "detail" : 3)"), {}},
        {"date with a space",
         withValid(R"("outcome" : "opened", "date" : "2024-03-01 12:34:56Z", )"
                   R"("usedRosetta" : false)"),
         {}},
        {"date with an offset",
         withValid(R"("outcome" : "opened", "date" : "2024-03-01T12:34:56+01:00", )"
                   R"("usedRosetta" : false)"),
         {}},
        {"date with a fraction",
         withValid(R"("outcome" : "opened", "date" : "2024-03-01T12:34:56.5Z", )"
                   R"("usedRosetta" : false)"),
         {}},
        {"impossible date",
         withValid(R"("outcome" : "opened", "date" : "2023-02-29T12:34:56Z", )"
                   R"("usedRosetta" : false)"),
         {}},
        {"bad file date", withValid(bare + R"(, "fileDate" : "yesterday")"), {}},
        {"date beyond the clock", withValid(bare + R"(, "fileDate" : "4048-03-01T12:34:56Z")"), {}},
        {"value not an object", R"({ "/a/Ok.vst3" : [] })", {}},
        {"root not an object", "[]", {}},
        {"not JSON", "{ \"/a\" : ", {}},
        {"not UTF-8", "{ \"/a\xff\" : { " + bare + " } }", {}},
        {"nested without end", std::string(100000, '['), {}},
    };
    for (const auto& c : cases) {
        Home home;
        const ProbeStore store(home.context, "probes");
        if (c.text) test::writeFile(store.file, *c.text);
        EXPECT_EQ(store.load(), c.expected) << c.name;
    }
}

TEST(ProbeStore, SavingOverADamagedFileKeepsItAside) {
    Home home;
    const ProbeStore store = ProbeStore::kinds(home.context);
    const std::string olderDamage = "older damage";
    const std::string damaged = "{ \"/a/Synth.vst3\" : { \"outcome\" : \"crashedInANewerVersion\", \"date\" : "
                                "\"2024-03-01T12:34:56Z\", \"usedRosetta\" : false } }\n\x01\xff";
    test::writeFile(store.damagedFile(), olderDamage);
    test::writeFile(store.file, damaged);
    ASSERT_TRUE(store.load().empty());

    std::string error;
    ASSERT_TRUE(store.save(goldenResults(), &error)) << error;
    EXPECT_EQ(test::readFile(store.file), kGolden);
    EXPECT_EQ(test::readFile(store.damagedFile()), olderDamage); // never replaced
    const std::string second = store.file + ".damaged-2";
    EXPECT_EQ(test::readFile(second), damaged); // byte for byte, under its own name

    // A file that decodes is simply replaced, and the damaged copies stay as they are.
    ASSERT_TRUE(store.save({}, &error)) << error;
    EXPECT_EQ(test::readFile(store.file), "{}");
    EXPECT_EQ(test::readFile(second), damaged);
}

TEST(ProbeStore, SaveCreatesFoldersAndReportsFailures) {
    test::TempDir dir;
    // A home that does not resolve keeps its trailing slash: two slashes in a row still name the same file.
    const PathContext slashed((dir / "root").string(), (dir / "new-home").string() + "/");
    const ProbeStore store(slashed, "probes");
    EXPECT_NE(store.file.find("new-home//Library"), std::string::npos) << store.file;
    ASSERT_TRUE(store.save(goldenResults()));
    EXPECT_EQ(test::readFile(dir / "new-home/Library/Application Support/Morvanel/probes.json"), kGolden);

    // The application folder cannot be made: a file stands in its way. Nothing is written.
    Home blocked;
    test::writeFile(std::filesystem::path(blocked.context.home) / "Library/Application Support/Morvanel", "x");
    std::string error;
    EXPECT_FALSE(ProbeStore(blocked.context, "probes").save(goldenResults(), &error));
    EXPECT_FALSE(error.empty());
}
