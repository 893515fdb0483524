/*
 * Checks which plug-in instances are offered for removal of their Intel part, in what order, and
 * with what verdict from earlier load tests. One table of products and one of probe results, keyed
 * by instance path, go through a single call, and the list is reduced to pairs of id and verdict
 * for comparison. The same input is then tried for an Intel Mac, where nothing may be offered.
 */
#include "MorvanelCore/Removal/ArmReduction.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace morvanel;
using namespace std::chrono_literals;
using Verdict = ArmReduction::Verdict;

namespace {

const Date kModified = Dates::fromSeconds(1'700'000'000);

PluginInstance instance(std::string path, PluginFormat format, ArchClass arch = ArchClass::universal) {
    PluginInstance i;
    i.path = std::move(path);
    i.format = format;
    i.archClass = arch;
    i.modified = kModified;
    return i;
}

PluginProduct product(std::string name, std::vector<PluginInstance> instances) {
    PluginProduct p;
    // The id is copied before the name is moved from; the other way round it would come out empty.
    p.id = name;
    p.name = std::move(name);
    p.instances = std::move(instances);
    return p;
}

ProbeResult result(ProbeResult::Outcome outcome, bool rosetta = false, Date fileDate = kModified) {
    ProbeResult r;
    r.outcome = outcome;
    r.usedRosetta = rosetta;
    r.fileDate = fileDate;
    // The test is dated an hour after the file's modification in each result, so the "Changed"
    // case can only be told apart by `fileDate`, which is 2 seconds off.
    r.date = kModified + 1h;
    return r;
}

std::vector<std::pair<std::string, Verdict>> summary(const std::vector<ArmReduction>& list) {
    std::vector<std::pair<std::string, Verdict>> out;
    for (const auto& r : list) out.emplace_back(r.id(), r.verdict);
    return out;
}

} // namespace

TEST(ArmReductions, CandidatesExclusionsVerdictsAndOrder) {
    auto linked = instance("/V/Linked.vst3", PluginFormat::vst3);
    linked.symlinkTarget = "/elsewhere/Linked.vst3";
    auto broken = instance("/AU/Broken.component", PluginFormat::audioUnit);
    broken.issues = {PluginIssue::missingExecutable};
    auto placeholder = instance("/AU/Old.component", PluginFormat::audioUnit);
    placeholder.issues = {PluginIssue::placeholderVersion}; // not blocking

    // Products are given out of order on purpose, while instances within one keep their given
    // order: Changed, Rosetta, NoEditor is not alphabetical. In "alpha" the link, the broken
    // bundle, the arm-only file and the AAX and VST2 formats all drop out, leaving the
    // placeholder.
    const std::vector<PluginProduct> products{
        product("Synth 10",
                {instance("/V/Synth10.vst3", PluginFormat::vst3), instance("/C/Synth10.clap", PluginFormat::clap)}),
        product("Synth 9", {instance("/V/Synth9.vst3", PluginFormat::vst3)}),
        product("alpha", {linked, broken, placeholder, instance("/C/ArmOnly.clap", PluginFormat::clap, ArchClass::arm),
                          instance("/AAX/A.aaxplugin", PluginFormat::aax), instance("/VST/A.vst", PluginFormat::vst2)}),
        product("Beta",
                {instance("/V/Changed.vst3", PluginFormat::vst3), instance("/V/Rosetta.vst3", PluginFormat::vst3),
                 instance("/V/NoEditor.vst3", PluginFormat::vst3)}),
    };
    const std::map<std::string, ProbeResult> tests{
        {"/V/Synth10.vst3", result(ProbeResult::Outcome::opened)},
        {"/C/Synth10.clap", result(ProbeResult::Outcome::failed)},
        {"/V/Changed.vst3", result(ProbeResult::Outcome::opened, false, kModified + 2s)},
        {"/V/Rosetta.vst3", result(ProbeResult::Outcome::opened, true)},
        {"/V/NoEditor.vst3", result(ProbeResult::Outcome::noEditor)},
        {"/AU/Old.component", result(ProbeResult::Outcome::failed, true)},
    };

    const std::vector<std::pair<std::string, Verdict>> expected{
        {"/AU/Old.component", Verdict::untested}, // "alpha": case-insensitive order puts it first
        {"/V/Changed.vst3", Verdict::untested},   // file changed since the test
        {"/V/Rosetta.vst3", Verdict::untested},   // tested under Rosetta only
        {"/V/NoEditor.vst3", Verdict::ready},
        {"/V/Synth9.vst3", Verdict::untested}, // numbers compare by value: 9 before 10
        {"/V/Synth10.vst3", Verdict::ready},
        {"/C/Synth10.clap", Verdict::armFailed},
    };
    const auto candidates = ArmReductions::candidates(products, tests, CPUArch::arm64);
    EXPECT_EQ(summary(candidates), expected);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front().product.name, "alpha");
    EXPECT_EQ(candidates.front().instance, placeholder);

    EXPECT_TRUE(ArmReductions::candidates(products, tests, CPUArch::x86_64).empty());
}
