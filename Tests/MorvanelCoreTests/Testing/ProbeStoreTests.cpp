/*
 * Exercises the storage of probe results as one JSON file per store name: the exact text written,
 * what is accepted when reading, and what happens to files that cannot be read. Text is checked
 * through encode and decode, and on disk through save and load in a temporary home. A file that
 * does not decode loads as empty, and a later save moves its bytes to a free "damaged" name before
 * writing. The last tests cover a write killed midway, cleaned up by the next load, and the Seen
 * record that load and save pass along to describe the file last met.
 */
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/JsonWriter.h"
#include "MorvanelCore/Testing/ProbeStore.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/resource.h>

using namespace morvanel;
using Outcome = ProbeResult::Outcome;
using Sound = ProbeResult::Sound;

namespace {

// The text must parse, because the optional is dereferenced unchecked. Fractions are accepted
// here, although the store refuses them when reading a file.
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
    // A std::set keeps its own order, so the order listed here has no effect on the text, where
    // instrument comes first.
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

// Entries are sorted by path and keys by name, slashes are escaped, and there is no line feed at
// the end. Optional fields that are absent leave out their key instead of writing null. The
// comparison is byte for byte, so a change in spacing fails too.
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
    // The fraction is cut, not rounded: 12:34:56.750 reads back as 12:34:56, where rounding would
    // give 57.
    ProbeResult full = fullResult();
    full.date = at("2024-03-01T12:34:56Z");
    return {{kFullPath, full}, {kBarePath, bareResult()}};
}

// dir has to stay declared before context, since members are initialised in declaration order and
// context is built from dir.
struct Home {
    test::TempDir dir;
    PathContext context{(dir / "root").string(), (dir / "home").string()};
};

} // namespace

TEST(ProbeStore, FileLivesInTheApplicationFolder) {
    // The root does not show up in the expected paths; the location follows from the home alone.
    const PathContext context("/r", "/nonexistent-home/me");
    EXPECT_EQ(ProbeStore(context, "probes").file,
              "/nonexistent-home/me/Library/Application Support/Morvanel/probes.json");
    EXPECT_EQ(ProbeStore::kinds(context).file, "/nonexistent-home/me/Library/Application Support/Morvanel/kinds.json");
    EXPECT_EQ(ProbeStore::probes(context), ProbeStore(context, "probes"));
}

TEST(ProbeStore, WritesTheExactFormWithOptionalKeysOnlyWhenPresent) {
    // The longer path is given first, yet the text starts with the CLAP entry, so the order comes
    // from sorting and not from insertion.
    const ProbeStore::Results results{{kFullPath, fullResult()}, {kBarePath, bareResult()}};
    EXPECT_EQ(ProbeStore::encode(results), kGolden);
    EXPECT_EQ(ProbeStore::encode({}), "{}");

    Home home;
    const ProbeStore store(home.context, "probes");
    // Nothing may exist yet, so that the save below has to create the application folder itself.
    ASSERT_FALSE(std::filesystem::exists(home.context.appDataDirectory()));
    std::string error;
    ASSERT_TRUE(store.save(results, &error)) << error;
    EXPECT_EQ(test::readFile(store.file), kGolden);
    // Compared with goldenResults and not with results, because the fraction of a second is lost
    // on the way to disk.
    EXPECT_EQ(store.load(), goldenResults());
    EXPECT_FALSE(std::filesystem::exists(store.damagedFile()));
}

// The text is written straight from the results, in exactly the form the one JSON writer gives a document: text
// that needs escapes, non-ASCII and broken UTF-8, empty and full kinds, and keys that are not UTF-8 (repaired, and
// merged when they become one).
TEST(ProbeStore, TheTextIsTheJsonWritersFormOfTheResults) {
    ProbeResult odd = fullResult();
    // The space after \xff is needed: a hex escape takes as many hex digits as follow, and the c
    // of "cut" is one.
    odd.detail = std::string("tab\t quote\" back\\ slash/ line\n \x01 \x7f \xc3\xa9 \xff cut");
    ProbeResult noKinds = bareResult();
    noKinds.kinds = std::set<PluginKind>{};
    noKinds.sound = Sound::heard;
    // In the last case both bad keys end in a byte that is invalid in UTF-8. Repair turns them
    // into the same key, so three results become two entries.
    const ProbeStore::Results cases[] = {
        {},
        {{"/\xc3\x9cn\xc3\xafcode/\"q\"\\/x.vst3", odd}, {"/a", noKinds}, {"/b", bareResult()}},
        {{"/bad\xff", bareResult()}, {"/bad\xfe", odd}, {"/good", noKinds}},
    };
    for (const auto& results : cases) {
        const std::string text = ProbeStore::encode(results);
        // Parsing the text and writing it again must give the same bytes, which ties the direct
        // encoder to JsonWriter in order, spacing and escapes.
        EXPECT_EQ(JsonWriter::text(nlohmann::json::parse(text)), text);
        const auto decoded = ProbeStore::decode(text);
        ASSERT_TRUE(decoded);
        // "/good" marks the case with the merging keys: it expects 2, while the other case of
        // three results still expects 3.
        EXPECT_EQ(decoded->size(), results.size() == 3 && results.count("/good") ? 2u : results.size());
    }
}

TEST(ProbeStore, ReadsValidFilesAndReadsAnythingDamagedAsEmpty) {
    // Holds the members without their braces, so that cases can append further keys to a body that
    // is valid by itself.
    const std::string bare = R"("date" : "2024-03-01T12:34:56Z", "outcome" : "noEditor", "usedRosetta" : false)";
    auto entry = [](const std::string& body) { return R"({ "\/a\/Ok.vst3" : { )" + body + " } }"; };
    // Puts a valid entry next to the bad one. Since these cases expect an empty result, one bad
    // entry discards the whole file and not just itself.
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
    // Null counts as absent for optional keys, repeated kinds collapse, and unknown keys are
    // ignored. Everything else is strict: dates need the T, the Z and whole seconds, and must
    // exist, so 2023-02-29 fails because 2023 is no leap year. The run of 100000 open brackets has
    // to end in an empty result as well, not in an exhausted stack.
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
        // A new home for each case keeps one case's file from being read by the next, above all by
        // the one that expects no file.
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
    // An entry whose outcome word is unknown, followed by bytes that are not valid text. Copying
    // it through a JSON parser or a text repair would change it, so the comparison further down
    // shows a raw copy.
    const std::string damaged = "{ \"/a/Synth.vst3\" : { \"outcome\" : \"crashedInANewerVersion\", \"date\" : "
                                "\"2024-03-01T12:34:56Z\", \"usedRosetta\" : false } }\n\x01\xff";
    // Takes the first aside name in advance, which forces the save to move on to the numbered one.
    test::writeFile(store.damagedFile(), olderDamage);
    test::writeFile(store.file, damaged);
    // Reading as empty is what makes the save risky: without the copy set aside, the new results
    // would wipe out content that load never reported.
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
    // The error pointer is optional; this call leaves it out.
    ASSERT_TRUE(store.save(goldenResults()));
    EXPECT_EQ(test::readFile(dir / "new-home/Library/Application Support/Morvanel/probes.json"), kGolden);

    // The application folder cannot be made: a file stands in its way. Nothing is written.
    Home blocked;
    // A regular file sits where the folder belongs, so creating the directory fails and save has
    // to return false with a message.
    test::writeFile(std::filesystem::path(blocked.context.home) / "Library/Application Support/Morvanel", "x");
    std::string error;
    EXPECT_FALSE(ProbeStore(blocked.context, "probes").save(goldenResults(), &error));
    EXPECT_FALSE(error.empty());
}

// A write killed half-way (here by the file-size limit, whose signal ends the process inside `write`) leaves the old
// file whole and its temporary file behind; the next load removes that one, and nothing else of the folder: not
// other stores' temporary files, nor names only like it, nor a folder or a link of its very pattern.
TEST(ProbeStore, TheTemporaryFileOfAKilledWriteGoesAtTheNextLoadAndTheOldFileStays) {
    Home home;
    const ProbeStore store = ProbeStore::probes(home.context);
    ASSERT_TRUE(store.save(goldenResults()));
    const std::filesystem::path folder = home.context.appDataDirectory();
    // The near misses have one character too few or too many after the last dot, a hyphen among
    // them, a missing or doubled leading dot, or a suffix. "Folder" and "Linked" have the right
    // six letters and are spared for their file type alone.
    const std::set<std::string> kept = {
        "probes.json",         ".kinds.json.Ab12Cd", ".probes.json.Ab12C",      ".probes.json.Ab12Cd7",
        ".probes.json.Ab-2Cd", "probes.json.Ab12Cd", ".probes.json.Ab12Cd.bak", "..probes.json.Ab12Cd",
        ".probes.json.Folder", ".probes.json.Linked"};
    for (const std::string& name : kept) {
        // Already written by the save above; overwriting it would destroy the old file whose
        // survival is being tested.
        if (name == "probes.json") continue;
        // The link's relative target is the store's own file, so the cleanup must look at the link
        // itself and not at what it points to.
        if (name == ".probes.json.Folder")
            std::filesystem::create_directory(folder / name);
        else if (name == ".probes.json.Linked")
            std::filesystem::create_symlink("probes.json", folder / name);
        else
            test::writeFile(folder / name, "not ours");
    }

    ProbeStore::Results large;
    // Path and date alone take over 60 bytes per entry, so 2000 entries exceed 120,000 bytes, far
    // past the 16,384 allowed below.
    for (int i = 0; i < 2000; ++i)
        large["/Library/Audio/Plug-Ins/VST3/Plugin " + std::to_string(i) + ".vst3"] = bareResult();
    constexpr rlim_t kLimit = 16 * 1024;
    // The limits and the signal setting apply to a whole process and the signal is meant to kill
    // it, so they are confined to a child.
    const auto killed = test::Unprivileged::runInChild([&] {
        // A core size of zero keeps the killed child from leaving a core file, which could add an
        // unexpected name to the folder.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        // Writing past this size raises SIGXFSZ. Its default action, restored below, ends the
        // process; were the signal ignored, the write would return an error and save could still
        // tidy up.
        const rlimit small{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_DFL);
        // Reached only if the signal did not come; the child then counts as finished and the
        // assertion below stops the test.
        return std::string(store.save(large) ? "saved" : "failed");
    });
    ASSERT_FALSE(killed.finished()) << killed.output;
    EXPECT_NE(killed.detail.find("signal"), std::string::npos) << killed.detail;

    std::set<std::string> names;
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!kept.count(name)) left = name;
        names.insert(name);
    }
    // The ten kept names plus one temporary file. More would mean further leftovers, fewer that a
    // neighbour was touched.
    ASSERT_EQ(names.size(), kept.size() + 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(left.rfind(".probes.json.", 0), 0u) << left;
    EXPECT_EQ(std::filesystem::file_size(folder / left), kLimit); // cut short in its write

    // This load does the cleanup, so the folder must be listed again after it and not before.
    EXPECT_EQ(store.load(), goldenResults());
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, kept);
    EXPECT_EQ(test::readFile(store.file), kGolden);
}

// A save trusts what it last knew of the file only while the same file stands there: one put there since (by
// another instance, by hand) is read, and kept aside when it does not decode.
TEST(ProbeStore, ASaveJudgesAFileChangedSinceItWasSeenByReadingIt) {
    Home home;
    const ProbeStore store = ProbeStore::kinds(home.context);
    const std::string damaged = "{ \"/a\" : ";
    test::writeFile(store.file, damaged);
    std::optional<StoreFile::Seen> seen;
    // Besides returning the results, load records in seen whether the file was there and whether
    // it decoded; the saves below both use and update that record.
    EXPECT_TRUE(store.load(&seen).empty());
    ASSERT_TRUE(seen && seen->present && !seen->decodes);
    ASSERT_TRUE(store.save(goldenResults(), nullptr, &seen));
    EXPECT_EQ(test::readFile(store.damagedFile()), damaged);
    // After the save the record describes the file just written, no longer the damaged one.
    ASSERT_TRUE(seen && seen->present && seen->decodes);

    // Written over in place, and replaced by another file: either way it is not the file seen.
    const std::string second = store.file + ".damaged-2";
    const std::string third = store.file + ".damaged-3";
    // The temporary stream closes at the end of this statement, so the extra byte is on disk
    // before the save. It turns valid JSON into text that does not decode, while seen still says
    // that it does.
    std::ofstream(store.file, std::ios::binary | std::ios::app) << "]";
    ASSERT_TRUE(store.save(goldenResults(), nullptr, &seen));
    EXPECT_EQ(test::readFile(second), kGolden + "]");
    // Written under another name and renamed over the store's file, so a different file now stands
    // at the same path.
    test::writeFile(store.file + ".new", damaged);
    std::filesystem::rename(store.file + ".new", store.file);
    ASSERT_TRUE(store.save({}, nullptr, &seen));
    EXPECT_EQ(test::readFile(third), damaged);
    EXPECT_EQ(test::readFile(store.file), "{}");

    // Gone since it was seen: simply written.
    std::filesystem::remove(store.file);
    // seen still reports a file as present. The save has to cope with its absence and must not
    // create another damaged copy.
    ASSERT_TRUE(store.save(goldenResults(), nullptr, &seen));
    EXPECT_EQ(store.load(), goldenResults());
    EXPECT_FALSE(std::filesystem::exists(store.file + ".damaged-4"));
}
