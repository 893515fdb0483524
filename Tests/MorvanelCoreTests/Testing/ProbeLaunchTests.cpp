/*
 * Checks the decisions made before a plug-in file is opened in the host, without starting any
 * process: the command line, the sentence for a refusal, whether a translated retry makes sense,
 * and which copy of a product to ask for its kind. The tests build plug-in instances in memory and
 * pass the machine as an argument, so both kinds of processor are covered on one computer. Whether
 * Intel code can be translated is shared state outside those arguments: the first three tests
 * simulate a Mac for as long as they run, and the last one goes without.
 */
#include "MorvanelCore/Platform/MachineTranslation.h"
#include "MorvanelCore/Testing/ProbeLaunch.h"
#include "MorvanelCore/Testing/Testability.h"

#include <gtest/gtest.h>

namespace morvanel {
namespace {

using Args = std::vector<std::string>;
// The path has spaces in two places, and the plans below carry it as a single argument without
// quotes.
const std::string kHelper = "/Applications/Morvanel.app/Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay";

// Sets just the path, format, architecture and issues. The other fields keep their defaults, with
// which an instance counts as loadable and its kind as not yet known; tests that need something
// else change the copy they get.
PluginInstance file(PluginFormat format, ArchClass arch, std::string path = "/Library/Plug-Ins/X",
                    std::vector<PluginIssue> issues = {}) {
    PluginInstance instance;
    instance.path = std::move(path);
    instance.format = format;
    instance.archClass = arch;
    instance.issues = std::move(issues);
    return instance;
}

// The rules of a Mac, where an arm64 machine translates Intel code.
TEST(ProbeLaunch, PlansOnBothKindsOfMachine) {
    // Nothing reads this object again; what matters is that it lives until the end of the test.
    // Without it, Intel code on arm64 is refused, as the last test shows.
    const MachineTranslation::Simulated mac;
    // The space and the letter outside ASCII must reach the arguments unchanged.
    const std::string p = "/Library/Audio/Plug-Ins/Components/Synth ü.component";
    struct Case {
        const char* name;
        PluginInstance instance;
        CPUArch machine;
        bool checkOnly, kindOnly, forcesRosetta;
        // Empty where no launch may be planned.
        std::optional<ProbeLaunch> plan;
    };
    // The check flag of a plan is also true for a kind query, even when the case has checkOnly
    // false: neither of them waits for a user to close a window.
    const auto direct = [](Args a, bool check) { return ProbeLaunch{kHelper, std::move(a), false, check}; };
    // The system's arch tool becomes the program, and the helper moves into its arguments.
    // {"clap", p} turns into {"-x86_64", kHelper, "clap", p}, so the helper's own arguments stay
    // last and in their order.
    const auto rosetta = [](Args a, bool check) {
        a.insert(a.begin(), {"-x86_64", kHelper});
        return ProbeLaunch{"/usr/bin/arch", std::move(a), true, check};
    };
    // When a case asks for both kind and check, the plan holds --kind alone. The format follows as
    // a short word, with "au" for an audio unit, and the path comes last.
    const Case cases[] = {
        // Intel machine: everything runs directly, forcesRosetta has no effect, ARM-only is refused.
        {"intel universal vst3", file(PluginFormat::vst3, ArchClass::universal, p), CPUArch::x86_64, false, false,
         false, direct({"vst3", p}, false)},
        {"intel intel clap forced", file(PluginFormat::clap, ArchClass::intel, p), CPUArch::x86_64, false, true, true,
         direct({"--kind", "clap", p}, true)},
        {"intel arm vst3", file(PluginFormat::vst3, ArchClass::arm, p), CPUArch::x86_64, false, false, false,
         std::nullopt},
        {"other machine counts as intel", file(PluginFormat::clap, ArchClass::arm, p), CPUArch::other, false, false,
         false, std::nullopt},
        // Apple silicon: Intel-only files and forced runs go translated.
        {"arm intel clap", file(PluginFormat::clap, ArchClass::intel, p), CPUArch::arm64, false, false, false,
         rosetta({"clap", p}, false)},
        {"arm universal au check forced", file(PluginFormat::audioUnit, ArchClass::universal, p), CPUArch::arm64, true,
         false, true, rosetta({"--check", "au", p}, true)},
        {"arm arm vst3 check", file(PluginFormat::vst3, ArchClass::arm, p), CPUArch::arm64, true, false, false,
         direct({"--check", "vst3", p}, true)},
        {"arm universal kind and check", file(PluginFormat::vst3, ArchClass::universal, p), CPUArch::arm64, true, true,
         false, direct({"--kind", "vst3", p}, true)},
        // VST2: only a kind query, which needs only a runnable file.
        {"vst2 interactive", file(PluginFormat::vst2, ArchClass::universal, p), CPUArch::arm64, false, false, false,
         std::nullopt},
        {"vst2 check", file(PluginFormat::vst2, ArchClass::universal, p), CPUArch::x86_64, true, false, false,
         std::nullopt},
        {"vst2 kind", file(PluginFormat::vst2, ArchClass::intel, p), CPUArch::arm64, false, true, false,
         rosetta({"--kind", "vst2", p}, true)},
        {"vst2 kind broken link", file(PluginFormat::vst2, ArchClass::intel, p, {PluginIssue::brokenSymlink}),
         CPUArch::x86_64, false, true, false, std::nullopt},
        {"vst2 kind arm on intel", file(PluginFormat::vst2, ArchClass::arm, p), CPUArch::x86_64, false, true, false,
         std::nullopt},
        // Formats the host cannot load, even for a kind query.
        {"aax kind", file(PluginFormat::aax, ArchClass::universal, p), CPUArch::arm64, false, true, false,
         std::nullopt},
        {"lv2", file(PluginFormat::lv2, ArchClass::universal, p), CPUArch::x86_64, false, false, false, std::nullopt},
        {"unknown architecture", file(PluginFormat::clap, ArchClass::unknown, p), CPUArch::arm64, false, false, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        // The three flags have the same type, so a swapped pair would still compile: they stand in
        // the order check, kind, forced translation. The comparison covers the whole plan,
        // including the order of its arguments.
        EXPECT_EQ(ProbeLaunch::plan(c.instance, kHelper, c.machine, c.checkOnly, c.kindOnly, c.forcesRosetta), c.plan)
            << c.name;
    }
    EXPECT_EQ(ProbeLaunch::helperPath("/Applications/Morvanel.app"), kHelper);
    // A slash at the end of the bundle path must not be doubled in the result.
    EXPECT_EQ(ProbeLaunch::helperPath("/Applications/Morvanel.app/"), kHelper);
}

TEST(ProbeLaunch, RefusalsNameTheFirstReason) {
    const MachineTranslation::Simulated mac;
    using I = PluginIssue;
    struct Case {
        PluginInstance instance;
        CPUArch machine;
        // Two different questions: probe is about opening the file in a test, run about whether
        // its code can run at all. A universal VST2 file is refused for the first and accepted for
        // the second.
        std::optional<std::string> probe, run;
    };
    // The rows fix the order of the reasons: format first, for probe only, then blocking issues,
    // then architecture. A CLAP file with unknown architecture and a broken link is refused for
    // the link, and an ARM-only RTAS file on Intel for its format in probe but for its
    // architecture in run.
    const Case cases[] = {
        {file(PluginFormat::vst3, ArchClass::universal), CPUArch::arm64, std::nullopt, std::nullopt},
        {file(PluginFormat::vst3, ArchClass::intel), CPUArch::arm64, std::nullopt, std::nullopt},
        {file(PluginFormat::vst2, ArchClass::universal), CPUArch::arm64, "VST2 testing isn't available yet",
         std::nullopt},
        // The format's rule comes before the issues.
        {file(PluginFormat::aax, ArchClass::universal, "/a", {I::brokenSymlink}), CPUArch::arm64,
         "AAX plugins only open in Pro Tools", label(I::brokenSymlink)},
        {file(PluginFormat::lv2, ArchClass::universal), CPUArch::x86_64, "This format can't be tested", std::nullopt},
        {file(PluginFormat::rtas, ArchClass::arm), CPUArch::x86_64, "This format can't be tested",
         "This plugin doesn't run on an Intel Mac"},
        {file(PluginFormat::hal, ArchClass::universal), CPUArch::x86_64, "This format can't be tested", std::nullopt},
        // Non-blocking issues are passed over; the first blocking one is named.
        {file(PluginFormat::clap, ArchClass::unknown, "/a", {I::placeholderVersion, I::brokenSymlink}), CPUArch::arm64,
         label(I::brokenSymlink), label(I::brokenSymlink)},
        {file(PluginFormat::vst3, ArchClass::universal, "/a",
              {I::missingVersion, I::missingExecutable, I::unreadableMetadata}),
         CPUArch::x86_64, label(I::missingExecutable), label(I::missingExecutable)},
        {file(PluginFormat::audioUnit, ArchClass::universal, "/a", {I::missingVersion}), CPUArch::x86_64, std::nullopt,
         std::nullopt},
        {file(PluginFormat::vst3, ArchClass::unknown), CPUArch::x86_64, "This architecture can't run",
         "This architecture can't run"},
        {file(PluginFormat::vst3, ArchClass::legacy), CPUArch::arm64, "This architecture can't run",
         "This architecture can't run"},
        {file(PluginFormat::clap, ArchClass::arm), CPUArch::x86_64, "This plugin doesn't run on an Intel Mac",
         "This plugin doesn't run on an Intel Mac"},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the path and the number of the format identify a failing one.
        EXPECT_EQ(probeRefusal(c.instance, c.machine), c.probe) << c.instance.path << " " << int(c.instance.format);
        EXPECT_EQ(runRefusal(c.instance, c.machine), c.run) << c.instance.path << " " << int(c.instance.format);
    }

    for (const ArchClass arch : {ArchClass::universal, ArchClass::arm, ArchClass::intel, ArchClass::unknown}) {
        EXPECT_FALSE(canRetryWithRosetta(file(PluginFormat::vst3, arch), CPUArch::x86_64));
        // Only a universal file has a second way to run. An Intel-only one is translated from the
        // start, and an ARM-only one holds no Intel code to translate.
        EXPECT_EQ(canRetryWithRosetta(file(PluginFormat::vst3, arch), CPUArch::arm64), arch == ArchClass::universal);
    }
}

TEST(ProbeLaunch, CopyToRecognizePrefersAFileThatRunsNatively) {
    const MachineTranslation::Simulated mac;
    // Files and answers share this date, because an answer counts only for the file date it was
    // given for.
    const Date modified = Dates::fromSeconds(1'700'000'000);
    const auto withDate = [&](PluginInstance i) {
        i.modified = modified;
        return i;
    };
    PluginProduct product;
    // The audio unit comes first and runs natively on both machines, yet no call below chooses it,
    // not even when the other two have been answered.
    product.instances = {withDate(file(PluginFormat::audioUnit, ArchClass::universal, "/au")),
                         withDate(file(PluginFormat::vst3, ArchClass::intel, "/vst3")),
                         withDate(file(PluginFormat::clap, ArchClass::universal, "/clap"))};
    // Empty kinds stand for a test that ended without telling what the plug-in is.
    const auto answer = [&](bool rosetta, std::optional<std::set<PluginKind>> kinds, Date fileDate) {
        ProbeResult r;
        r.outcome = ProbeResult::Outcome::noEditor;
        r.usedRosetta = rosetta;
        r.fileDate = fileDate;
        r.kinds = std::move(kinds);
        return r;
    };
    // Turns a missing choice into "none", so that a path and no choice at all can be compared in
    // the same way.
    const auto chosen = [&](const ProbeStore::Results& tried, CPUArch machine) {
        const auto copy = copyToRecognize(product, tried, machine);
        return copy ? copy->path : std::string("none");
    };

    // The VST3 copy comes earlier in the list but holds Intel code only and would need translation
    // here, so the universal CLAP file goes first.
    EXPECT_EQ(chosen({}, CPUArch::arm64), "/clap");
    // A kindless native answer of the universal file leaves it to be asked again translated.
    EXPECT_EQ(chosen({{"/clap", answer(false, std::nullopt, modified)}}, CPUArch::arm64), "/clap");
    // The universal file has now been asked translated as well and has no further way to run, so
    // the Intel-only copy gets its turn.
    EXPECT_EQ(chosen({{"/clap", answer(true, std::nullopt, modified)}}, CPUArch::arm64), "/vst3");
    // On an Intel machine the same answer cannot be repeated; the Intel file is native there.
    EXPECT_EQ(chosen({}, CPUArch::x86_64), "/vst3");
    // Without translation there is no second way to ask the VST3 file, so one answer without kinds
    // is enough to move on.
    EXPECT_EQ(chosen({{"/vst3", answer(false, std::nullopt, modified)}}, CPUArch::x86_64), "/clap");
    // An answer for another file date does not count.
    const ProbeStore::Results stale = {
        {"/clap", answer(true, std::set{PluginKind::effect}, modified + std::chrono::seconds(5))},
        {"/vst3", answer(false, std::set{PluginKind::effect}, modified)}};
    // The date of the CLAP answer is 5 seconds off, so that file counts as not asked although the
    // answer names a kind.
    EXPECT_EQ(chosen(stale, CPUArch::arm64), "/clap");
    const ProbeStore::Results both = {{"/clap", answer(true, std::nullopt, modified)},
                                      {"/vst3", answer(true, std::set{PluginKind::effect}, modified)}};
    // Both candidates have an answer for their current date, so nothing is left to ask.
    EXPECT_EQ(chosen(both, CPUArch::arm64), "none");

    // Only products whose kinds are exactly {unknown} are asked at all.
    product.instances[0].kinds = {PluginKind::effect};
    // A kind known for one copy settles the whole product, even though it stands on the audio
    // unit, which is never asked itself.
    EXPECT_EQ(chosen({}, CPUArch::arm64), "none");
    product.instances = {file(PluginFormat::hal, ArchClass::universal, "/hal")};
    EXPECT_EQ(chosen({}, CPUArch::arm64), "none");
    // A file that cannot run is no candidate.
    product.instances = {file(PluginFormat::vst2, ArchClass::arm, "/arm"),
                         file(PluginFormat::vst3, ArchClass::legacy, "/legacy")};
    EXPECT_EQ(chosen({}, CPUArch::x86_64), "none");
    // The ARM-only VST2 file is a candidate on its own kind of machine, since recognition is a
    // kind query and that is open to VST2. The legacy file runs on neither machine.
    EXPECT_EQ(chosen({}, CPUArch::arm64), "/arm");
}

// This system translates nothing, and the host loads only code built for it: an Intel-only file does not run on an
// arm64 machine, nothing is repeated translated, and a file without loadable code is refused whatever its format
// and architecture, before any other rule of its architecture lets it through.
TEST(ProbeLaunch, WithoutTranslationOrLoadableCodeNothingRuns) {
    const std::string p = "/Library/Audio/Plug-Ins/VST3/Synth.vst3";
    const std::string cantRun = "This architecture can't run";
    // Builds a file whose architecture would fit but whose code cannot be loaded on this system,
    // which keeps the two reasons for a refusal apart.
    const auto macOnly = [&](PluginFormat format, ArchClass arch) {
        PluginInstance i = file(format, arch, p);
        i.loadableHere = false;
        return i;
    };
    struct Case {
        const char* name;
        PluginInstance instance;
        CPUArch machine;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"intel on arm64", file(PluginFormat::clap, ArchClass::intel, p), CPUArch::arm64, cantRun},
        {"universal on arm64", file(PluginFormat::vst3, ArchClass::universal, p), CPUArch::arm64, std::nullopt},
        {"intel on x86_64", file(PluginFormat::vst3, ArchClass::intel, p), CPUArch::x86_64, std::nullopt},
        {"mac only universal", macOnly(PluginFormat::vst3, ArchClass::universal), CPUArch::x86_64, cantRun},
        {"mac only vst2", macOnly(PluginFormat::vst2, ArchClass::intel), CPUArch::x86_64, cantRun},
        {"mac only arm keeps its own sentence", macOnly(PluginFormat::clap, ArchClass::arm), CPUArch::x86_64,
         "This plugin doesn't run on an Intel Mac"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runRefusal(c.instance, c.machine), c.refusal) << c.name;
        // Both ways of asking are tried because a kind query skips some rules, such as the one for
        // VST2, but must not skip these refusals.
        for (const bool kindOnly : {false, true}) {
            const auto plan = ProbeLaunch::plan(c.instance, kHelper, c.machine, false, kindOnly, true);
            // A refusal from runRefusal has to mean that there is no plan either, so the two
            // functions cannot disagree. A VST2 file without a kind query is left out of the other
            // branch, since plan gives nothing for that format.
            if (c.refusal) {
                EXPECT_EQ(plan, std::nullopt) << c.name;
            } else if (c.instance.format != PluginFormat::vst2 || kindOnly) {
                // A forced translation has no effect: the host starts directly.
                ASSERT_TRUE(plan) << c.name;
                EXPECT_EQ(plan->executable, kHelper) << c.name;
                EXPECT_FALSE(plan->usesRosetta) << c.name;
            }
        }
    }
    // The format's sentence still comes first here, although the file has no loadable code either.
    EXPECT_EQ(probeRefusal(macOnly(PluginFormat::vst2, ArchClass::universal), CPUArch::x86_64),
              "VST2 testing isn't available yet");
    // The same question is answered with yes on a simulated Mac; here no translation exists that
    // could make a retry differ.
    EXPECT_FALSE(canRetryWithRosetta(file(PluginFormat::vst3, ArchClass::universal), CPUArch::arm64));

    // Recognition asks the universal file once and never again; an Intel-only one is no candidate on arm64.
    PluginProduct product;
    // The Intel-only copy stands first, so choosing the second one shows that it was passed over
    // and not merely listed later.
    product.instances = {file(PluginFormat::vst3, ArchClass::intel, "/vst3"),
                         file(PluginFormat::clap, ArchClass::universal, "/clap")};
    EXPECT_EQ(copyToRecognize(product, {}, CPUArch::arm64)->path, "/clap");
    // Neither this result nor the file is given a date, and the answer still counts as one for
    // that file. A failed test without kinds is final here, because there is no translated run
    // left to try.
    ProbeResult kindless;
    kindless.outcome = ProbeResult::Outcome::failed;
    EXPECT_EQ(copyToRecognize(product, {{"/clap", kindless}}, CPUArch::arm64), std::nullopt);
}

} // namespace
} // namespace morvanel
