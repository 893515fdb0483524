/*
 * Checks how plug-in files are proposed for removal: which products become candidates, what
 * verdict each one gets, and which files are kept or removed. Small helpers turn short File
 * descriptions into PluginProduct values with fixed dates and sizes. Probe results are joined to
 * those files by path, and count only when their file date equals the file's modified date. A
 * table drives candidates and foreignCandidates row by row and compares files by path. Separate
 * tests cover eligibility, version comparison, name order, the choice of the next file to test,
 * and equality with hashing.
 */
#include "MorvanelCore/Removal/FormatCleanup.h"

#include "MorvanelCore/Platform/MachineTranslation.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace morvanel {
namespace {

using Verdict = CleanupCandidate::Verdict;
using FormatCleanup::Keeping;
using FormatCleanup::Removing;

constexpr auto vst3 = PluginFormat::vst3;
constexpr auto vst2 = PluginFormat::vst2;
constexpr auto au = PluginFormat::audioUnit;
constexpr auto clap = PluginFormat::clap;
constexpr auto aax = PluginFormat::aax;

// Shared by the built files and, by default, their probe results, so a result is current unless a
// test passes another file date.
const Date kModified = Dates::fromSeconds(1'700'000'000);

/// One file of the product "Synth"; named by its format and architecture so rows read plainly.
struct File {
    // Rows fill these members by position, so their order matters: {vst3, ArchClass::arm, "2.5",
    // {}, "A"} sets version 2.5, no issues and tag A. The universal default makes {vst3} native on
    // both arm64 and x86_64.
    PluginFormat format = vst3;
    ArchClass arch = ArchClass::universal;
    std::optional<std::string> version;
    std::vector<PluginIssue> issues;
    std::string tag; ///< tells two files of one format apart
};

// The path is made of format, tag and architecture, and it is the key under which probe results
// are stored. Two files of one product that share all three would share a path and so a test
// result; a tag such as "U" or "A" prevents that.
PluginInstance instance(const File& f) {
    PluginInstance i;
    i.format = f.format;
    i.path = "/Library/Audio/Plug-Ins/" + std::string(rawValue(f.format)) + "/Synth" + f.tag + "." +
             std::string(rawValue(f.arch));
    i.fileName = "Synth";
    i.archClass = f.arch;
    i.version = f.version;
    i.issues = f.issues;
    i.modified = kModified;
    // A fixed size lets the expected removedSize be worked out as 1000 times the number of removed
    // files.
    i.sizeBytes = 1000;
    return i;
}

// Instances keep the order of the given files, so an index into a row's files also addresses
// p.instances.
PluginProduct product(const std::string& name, const std::vector<File>& files) {
    PluginProduct p{"acme/" + name, name, "Acme", {}};
    for (const auto& f : files) p.instances.push_back(instance(f));
    return p;
}

// Only fileDate decides here whether a result is current. Passing another date leaves the other
// date in the result at kModified, so a stale result differs from a current one in that single
// field.
ProbeResult result(ProbeResult::Outcome outcome, Date fileDate = kModified) {
    return ProbeResult{outcome, std::nullopt, kModified, false, fileDate, std::nullopt, std::nullopt};
}

// Keeps the order of the list, so comparing two results checks the order of files as well as their
// presence.
std::vector<std::string> paths(const std::vector<PluginInstance>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.path);
    return out;
}

std::vector<std::string> names(const std::vector<CleanupCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.product.name);
    return out;
}

std::vector<std::string> names(const std::vector<PluginProduct>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
}

const File kVst3{vst3};
const File kAU{au};

/// How one row of the table builds its candidates.
enum class Goal { keepVST3, keepCLAP, removeVST3, removeAU, foreignOnArm, foreignOnIntel };

// Trailing members may be left out of a row and are then empty. A row without a verdict needs no
// kept or removed indexes, because the loop moves on before reading them.
struct VerdictRow {
    const char* what;
    std::vector<File> files;
    Goal goal;
    std::vector<int> failedFiles;          ///< indexes of files with a current failed test
    std::vector<int> staleFailedFiles;     ///< indexes of files whose failed test was made for another date
    std::optional<Verdict> verdict;        ///< none: no candidate at all
    // The order of indexes counts, since the paths are compared as whole lists.
    std::vector<int> kept, removed;        ///< indexes into `files`
    // Empty means that the loop skips the comparison, not that no format is expected to be lost.
    std::vector<PluginFormat> lostFormats; ///< when the row cares
};

// Rows that meet two conditions also fix which verdict wins. With the Intel-only VST3 foreign on
// arm64 and the AU failed, the verdict is keptFailedTest although VST3 would be gone as well. When
// AU is removed, a failed VST3 beside a broken CLAP also gives keptFailedTest, and the broken CLAP
// is still listed among the kept files.
TEST(FormatCleanup, VerdictTable) {
    // Foreign on arm64 but native on x86_64, so the same pair of files yields a candidate for one
    // machine and none for the other.
    const File intelVst3{vst3, ArchClass::intel};
    // Version parts compare as numbers: 1.2 is older than 1.10 because 2 is less than 10. Failed
    // files matter on the removed side too: keeping an Intel-only VST3 over a universal AU gives
    // keepsIntelOnly, but if that AU failed its current test, the verdict is ready, since no
    // working universal file is given up. For foreign files, a candidate needs a native file that
    // is not broken; a file of unknown architecture is neither removed nor enough to justify
    // removing others.
    const std::vector<VerdictRow> rows = {
        {"kept usable and not older", {kVst3, kAU}, Goal::keepVST3, {}, {}, Verdict::ready, {0}, {1}, {au}},
        {"1.2 is older than 1.10",
         {{vst3, ArchClass::universal, "1.2"}, {au, ArchClass::universal, "1.10"}},
         Goal::keepVST3,
         {},
         {},
         Verdict::keepsOlderVersion,
         {0},
         {1}},
        {"2.0 equals 2",
         {{vst3, ArchClass::universal, "2.0"}, {au, ArchClass::universal, "2"}},
         Goal::keepVST3,
         {},
         {},
         Verdict::ready,
         {0},
         {1}},
        {"kept files without a version",
         {kVst3, {au, ArchClass::universal, "9.0"}},
         Goal::keepVST3,
         {},
         {},
         Verdict::ready,
         {0},
         {1}},
        {"kept file failed its current test",
         {kVst3, kAU},
         Goal::keepVST3,
         {0},
         {},
         Verdict::keptFailedTest,
         {0},
         {1},
         {au}},
        {"a failed test of another file date does not count",
         {kVst3, kAU},
         Goal::keepVST3,
         {},
         {0},
         Verdict::ready,
         {0},
         {1}},
        {"keeping a format the product lacks",
         {kVst3, kAU},
         Goal::keepCLAP,
         {},
         {},
         Verdict::nothingToKeep,
         {},
         {0, 1}},
        {"every kept file has a blocking issue",
         {{vst3, ArchClass::universal, {}, {PluginIssue::placeholderVersion, PluginIssue::missingExecutable}}, kAU},
         Goal::keepVST3,
         {},
         {},
         Verdict::keptIsBroken,
         {0},
         {1},
         {au}},
        {"a non-blocking issue keeps a file usable",
         {{vst3, ArchClass::universal, {}, {PluginIssue::missingVersion}}, kAU},
         Goal::keepVST3,
         {},
         {},
         Verdict::ready,
         {0},
         {1}},
        {"Intel-only kept, universal removed",
         {intelVst3, kAU},
         Goal::keepVST3,
         {},
         {},
         Verdict::keepsIntelOnly,
         {0},
         {1}},
        {"Intel-only kept, Intel-only removed",
         {intelVst3, {au, ArchClass::intel}},
         Goal::keepVST3,
         {},
         {},
         Verdict::ready,
         {0},
         {1}},
        {"Intel-only kept, universal removed but failed",
         {intelVst3, kAU},
         Goal::keepVST3,
         {1},
         {},
         Verdict::ready,
         {0},
         {1}},
        {"single format, keeping: not eligible", {kVst3}, Goal::keepVST3, {}, {}, std::nullopt},
        {"single format, removing it", {kVst3}, Goal::removeVST3, {}, {}, Verdict::removesLastFormat, {}, {0}},
        {"removing a format the product lacks", {kVst3}, Goal::removeAU, {}, {}, std::nullopt},
        {"removing AU keeps VST3", {kVst3, kAU, {clap}}, Goal::removeAU, {}, {}, Verdict::ready, {0, 2}, {1}},
        {"removing AU while VST3 failed and CLAP is broken",
         {kVst3, kAU, {clap, ArchClass::universal, {}, {PluginIssue::brokenSymlink}}},
         Goal::removeAU,
         {0},
         {},
         Verdict::keptFailedTest,
         {0, 2},
         {1},
         {au}},
        // Other architecture, on Apple silicon.
        {"Intel-only VST3 and universal AU: VST3 would be gone",
         {intelVst3, kAU},
         Goal::foreignOnArm,
         {},
         {},
         Verdict::losesFormat,
         {1},
         {0},
         {vst3}},
        {"a universal VST3 stays beside the Intel-only one",
         {intelVst3, kAU, {vst3, ArchClass::universal, {}, {}, "U"}},
         Goal::foreignOnArm,
         {},
         {},
         Verdict::ready,
         {1, 2},
         {0}},
        {"the only native file has an unknown architecture",
         {intelVst3, {au, ArchClass::unknown}},
         Goal::foreignOnArm,
         {},
         {},
         std::nullopt},
        {"the only native file is broken",
         {intelVst3, {au, ArchClass::universal, {}, {PluginIssue::unreadableMetadata}}},
         Goal::foreignOnArm,
         {},
         {},
         std::nullopt},
        {"native VST3 failed while a native AU works",
         {intelVst3, {vst3, ArchClass::arm, {}, {}, "A"}, kAU},
         Goal::foreignOnArm,
         {1},
         {},
         Verdict::keptFailedTest,
         {1, 2},
         {0}},
        {"every runnable native file failed",
         {intelVst3, kAU},
         Goal::foreignOnArm,
         {1},
         {},
         Verdict::keptFailedTest,
         {1},
         {0}},
        {"native newest older than the foreign one",
         {{vst3, ArchClass::intel, "3.0"}, {vst3, ArchClass::arm, "2.5", {}, "A"}},
         Goal::foreignOnArm,
         {},
         {},
         Verdict::keepsOlderVersion,
         {1},
         {0}},
        {"PowerPC files are foreign too, unknown ones stay",
         {{vst3, ArchClass::legacy}, {vst3, ArchClass::universal, {}, {}, "U"}, {au, ArchClass::unknown}},
         Goal::foreignOnArm,
         {},
         {},
         Verdict::ready,
         {1, 2},
         {0}},
        {"no foreign file", {kVst3, kAU}, Goal::foreignOnArm, {}, {}, std::nullopt},
        // The same files on an Intel Mac: the ARM-only file is the foreign one.
        {"Intel Mac: Intel-only VST3 and universal AU", {intelVst3, kAU}, Goal::foreignOnIntel, {}, {}, std::nullopt},
        {"Intel Mac: ARM-only VST3 and universal AU",
         {{vst3, ArchClass::arm}, kAU},
         Goal::foreignOnIntel,
         {},
         {},
         Verdict::losesFormat,
         {1},
         {0},
         {vst3}},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const PluginProduct p = product("Synth", row.files);
        ProbeStore::Results tests;
        for (int i : row.failedFiles) tests[p.instances[i].path] = result(ProbeResult::Outcome::failed);
        // The result's file date is five seconds later than the file's modified date, so it
        // describes another state of the file and must not lead to keptFailedTest.
        for (int i : row.staleFailedFiles)
            tests[p.instances[i].path] = result(ProbeResult::Outcome::failed, kModified + std::chrono::seconds(5));

        std::vector<CleanupCandidate> found;
        // One product goes in, so one candidate at most is expected back. Keeping names the
        // formats that stay and Removing those that go; with VST3, AU and CLAP present,
        // Removing{au} keeps files 0 and 2. The foreign goals name no format and split the files
        // by the machine's architecture instead.
        switch (row.goal) {
        case Goal::keepVST3: found = FormatCleanup::candidates({p}, Keeping{{vst3}}, tests); break;
        case Goal::keepCLAP: found = FormatCleanup::candidates({p}, Keeping{{clap}}, tests); break;
        case Goal::removeVST3: found = FormatCleanup::candidates({p}, Removing{{vst3}}, tests); break;
        case Goal::removeAU: found = FormatCleanup::candidates({p}, Removing{{au}}, tests); break;
        case Goal::foreignOnArm: found = FormatCleanup::foreignCandidates({p}, CPUArch::arm64, tests); break;
        case Goal::foreignOnIntel: found = FormatCleanup::foreignCandidates({p}, CPUArch::x86_64, tests); break;
        }
        // Must come before the size check and found[0], because these rows expect an empty list.
        if (!row.verdict) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        // A fatal assertion, since found[0] would be out of range on an empty list. It ends the
        // whole test, so later rows do not run after it fails.
        ASSERT_EQ(found.size(), 1u);
        const CleanupCandidate& c = found[0];
        EXPECT_EQ(c.verdict, *row.verdict);
        EXPECT_EQ(c.id(), p.id);
        std::vector<std::string> kept, removed, failed;
        for (int i : row.kept) kept.push_back(p.instances[i].path);
        for (int i : row.removed) removed.push_back(p.instances[i].path);
        // A failed file is expected in failedKept only if it is also kept. In the row where the
        // universal AU failed and is removed, index 1 is not in kept, so the expected list is
        // empty.
        for (int i : row.failedFiles)
            if (std::count(row.kept.begin(), row.kept.end(), i)) failed.push_back(p.instances[i].path);
        EXPECT_EQ(paths(c.kept), kept);
        EXPECT_EQ(paths(c.removed), removed);
        EXPECT_EQ(paths(c.failedKept), failed);
        if (!row.lostFormats.empty()) {
            EXPECT_EQ(c.lostFormats(), row.lostFormats);
        }
        // Verdicts that carry a warning, such as keepsOlderVersion, leave the candidate unselected
        // until someone chooses it.
        EXPECT_EQ(c.isSelectedByDefault(), c.verdict == Verdict::ready);
        // Having no kept file does not by itself block selection: removesLastFormat keeps nothing
        // yet stays selectable, while nothingToKeep does not.
        EXPECT_EQ(c.isSelectable(), c.verdict != Verdict::nothingToKeep && c.verdict != Verdict::keptIsBroken);
        EXPECT_EQ(c.removedSize(), 1000 * static_cast<int64_t>(removed.size()));
    }
}

TEST(FormatCleanup, EligibleAndStandaloneProducts) {
    const auto synth = product("Synth", {kVst3, kAU});
    const auto solo = product("Solo", {kVst3, {vst3, ArchClass::intel, {}, {}, "2"}}); // two files, one format
    const auto driver = product("Driver", {{PluginFormat::hal}});                      // not interchangeable
    // The wpapi file does not count as a second format to fall back on, so this product is not
    // eligible and is listed as standalone for aax.
    const auto withDriver = product("Verb", {{aax}, {PluginFormat::wpapi}});
    const std::vector<PluginProduct> all = {synth, solo, driver, withDriver};

    EXPECT_EQ(names(FormatCleanup::eligible(all)), std::vector<std::string>{"Synth"});
    // Synth also has VST3 but is absent, because its AU is an alternative.
    EXPECT_EQ(names(FormatCleanup::standalone(all, vst3)), std::vector<std::string>{"Solo"});
    EXPECT_EQ(names(FormatCleanup::standalone(all, aax)), std::vector<std::string>{"Verb"});
    // Driver does have this format, yet it is not reported, even when asked for by its own format.
    EXPECT_TRUE(FormatCleanup::standalone(all, PluginFormat::hal).empty());
    // Solo contains VST3 too, but its two files share one format, so keeping VST3 offers no choice
    // there and Synth is the sole candidate.
    EXPECT_TRUE(FormatCleanup::candidates(all, Keeping{{vst3}}, {}).size() == 1);
    // Removing takes every product, eligible or not; products without the format are left out.
    EXPECT_EQ(names(FormatCleanup::candidates(all, Removing{{vst3}}, {})), (std::vector<std::string>{"Solo", "Synth"}));
    // The argument is the machine and the label names the files foreign to it, hence the opposite
    // architecture.
    EXPECT_EQ(FormatCleanup::foreignLabel(CPUArch::arm64), "Intel");
    EXPECT_EQ(FormatCleanup::foreignLabel(CPUArch::x86_64), "ARM");
}

TEST(FormatCleanup, NewestVersionKeepsTheEarlierOfEqualsAndIgnoresTextVersions) {
    // The files differ only in version and share one path, which does no harm here because no
    // probe results are looked up.
    const auto files = [](std::vector<std::optional<std::string>> versions) {
        std::vector<PluginInstance> out;
        for (auto& v : versions) out.push_back(instance({vst3, ArchClass::universal, v}));
        return out;
    };
    // The file without a version is skipped, 1.10 beats 1.2, and 1.10.0 equals 1.10, so the text
    // met first is returned as written.
    EXPECT_EQ(FormatCleanup::newestVersion(files({"1.2", std::nullopt, "1.10", "1.10.0"})), "1.10");
    EXPECT_EQ(FormatCleanup::newestVersion(files({"2", "2.0"})), "2");
    // Text without numbers cannot be ranked against 3.0, so the earlier entry stands. The same
    // rule makes wouldBeOlder answer false for this pair below.
    EXPECT_EQ(FormatCleanup::newestVersion(files({"beta", "3.0"})), "beta");
    EXPECT_EQ(FormatCleanup::newestVersion(files({std::nullopt})), std::nullopt);
    EXPECT_FALSE(FormatCleanup::wouldBeOlder(files({"beta"}), files({"3.0"})));
    // With no kept version to compare, nothing counts as older, so missing data does not raise the
    // older-version verdict.
    EXPECT_FALSE(FormatCleanup::wouldBeOlder(files({}), files({"3.0"})));
    // The first differing part decides: 2 is below 3, however many parts follow.
    EXPECT_TRUE(FormatCleanup::wouldBeOlder(files({"2.9.9"}), files({"3.0"})));
}

TEST(FormatCleanup, CandidatesSortByNameAsShownToTheUserAndStably) {
    auto a = product("Synth 10", {kVst3, kAU});
    auto b = product("Synth 9", {kVst3, kAU});
    auto c = product("Beta", {kVst3, kAU});
    auto d = product("alpha", {kVst3, kAU});
    auto first = product("echo", {kVst3, kAU});
    // The names echo and Echo tie when case is ignored, so distinct ids are needed to see which
    // product came first.
    first.id = "first";
    auto second = product("Echo", {kVst3, kAU});
    second.id = "second";
    const std::vector<PluginProduct> all = {a, b, c, first, d, second};
    // Plain byte order would put Beta before alpha and Synth 10 before Synth 9; here case is
    // ignored and digits compare by value, 9 before 10.
    const auto expected = std::vector<std::string>{"alpha", "Beta", "echo", "Echo", "Synth 9", "Synth 10"};
    const auto keeping = FormatCleanup::candidates(all, Keeping{{vst3}}, {});
    EXPECT_EQ(names(keeping), expected);
    // Stability: first precedes second in the input, with alpha between them, and must still
    // precede it after sorting.
    EXPECT_EQ(keeping[2].id(), "first");
    EXPECT_EQ(names(FormatCleanup::candidates(all, Removing{{au}}, {})), expected);

    std::vector<PluginProduct> intelToo = all;
    // Index 1 is the AU. Making it Intel-only leaves the universal VST3 as the native file, so
    // each product yields a foreign candidate on arm64 and the full order can be compared.
    for (auto& p : intelToo) p.instances[1].archClass = ArchClass::intel;
    EXPECT_EQ(names(FormatCleanup::foreignCandidates(intelToo, CPUArch::arm64, {})), expected);
}

TEST(FormatCleanup, NextTestPicksAnUntestedKeptFileOnlyWhileNoneIsKnownToWork) {
    // Kept as a named local so that it lives until the end of the test; a temporary would be gone
    // before the first nextTest call.
    const MachineTranslation::Simulated mac; // an arm64 machine runs Intel-only files translated
    using Outcome = ProbeResult::Outcome;
    // Fills only kept, which is enough to tell the files apart; the product, verdict and removed
    // files stay at their defaults.
    const auto candidate = [](std::vector<File> kept) {
        CleanupCandidate c;
        for (const auto& f : kept) c.kept.push_back(instance(f));
        return c;
    };
    // Turns an absent choice into the text "none", which cannot be mistaken for a path because the
    // built paths start with a slash.
    const auto next = [](const CleanupCandidate& c, const ProbeStore::Results& results, CPUArch machine) {
        const auto found = c.nextTest(results, machine);
        return found ? found->path : std::string("none");
    };

    const auto opened = candidate({kVst3});
    EXPECT_EQ(next(opened, {{opened.kept[0].path, result(Outcome::opened)}}, CPUArch::arm64), "none");
    // A file that loads without an editor counts as working, just like an opened one, so no
    // further test is needed.
    EXPECT_EQ(next(opened, {{opened.kept[0].path, result(Outcome::noEditor)}}, CPUArch::arm64), "none");
    // A result made for another file date is no result: the file is tested again.
    EXPECT_EQ(next(opened, {{opened.kept[0].path, result(Outcome::opened, kModified + std::chrono::hours(1))}},
                   CPUArch::arm64),
              opened.kept[0].path);

    const auto two = candidate({kVst3, {clap, ArchClass::universal}});
    // A failure does not settle the matter, so the search moves on to the next untested file. Once
    // both have failed there is nothing left to pick, and a failed file is not offered again while
    // its result is current.
    EXPECT_EQ(next(two, {{two.kept[0].path, result(Outcome::failed)}}, CPUArch::arm64), two.kept[1].path);
    EXPECT_EQ(next(two, {{two.kept[0].path, result(Outcome::failed)}, {two.kept[1].path, result(Outcome::failed)}},
                   CPUArch::arm64),
              "none");

    // Refused formats are never picked; a native file comes before an earlier one that needs translation.
    EXPECT_EQ(next(candidate({{vst2}, {aax}}), {}, CPUArch::arm64), "none");
    // On arm64 the VST2 file is refused and the Intel-only VST3 would need translation, so the
    // ARM-only CLAP at index 2 wins despite coming last.
    const auto mixed = candidate({{vst2}, {vst3, ArchClass::intel}, {clap, ArchClass::arm}});
    EXPECT_EQ(next(mixed, {}, CPUArch::arm64), mixed.kept[2].path);
    // On an Intel machine the ARM-only file is refused and the Intel-only one runs natively.
    EXPECT_EQ(next(mixed, {}, CPUArch::x86_64), mixed.kept[1].path);
    // With no file known to be native, the one that runs translated is picked; the AU of unknown
    // architecture does not displace it.
    const auto translated = candidate({{vst3, ArchClass::intel}, {au, ArchClass::unknown}});
    EXPECT_EQ(next(translated, {}, CPUArch::arm64), translated.kept[0].path);
}

TEST(FormatCleanup, CandidatesCompareAndHashOverEveryField) {
    // Indexing a temporary list is fine here because auto copies the element before the list is
    // destroyed.
    const auto c = FormatCleanup::candidates({product("Synth", {kVst3, kAU})}, Keeping{{vst3}}, {})[0];
    CleanupCandidate other = c;
    other.verdict = Verdict::keepsOlderVersion;
    // The second c is dropped as a duplicate, while other differs in its verdict alone and stays,
    // which leaves two entries.
    std::unordered_set<CleanupCandidate> set{c, c, other};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(c, other);
}

} // namespace
} // namespace morvanel
