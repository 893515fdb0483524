/*
 * Checks what a cleanup session offers, chooses and adds up for its two goals, keeping some
 * formats or removing some, without running a single plug-in test. SetUp() loads a fixed library,
 * and make() builds a session over it with canned answers for leftovers, admin rights and running
 * hosts. The first test stays on the goal step; the others set the formats, call review() and then
 * read the candidates, the choice and the totals that follow from it. The sums can be checked by
 * hand: each library file counts 1000 bytes, the leftovers 300 and 40.
 */
#include "Morvanel/Model/Sessions/CleanupSession.h"

#include "TestSupport/LibraryFixtures.h"

#include <gtest/gtest.h>

#include <utility>

namespace morvanel {
namespace {

using test::file;
using test::product;
using Verdict = CleanupCandidate::Verdict;
using Goal = CleanupSession::Goal;

// Takes the instance by value and hands back the changed copy. Only Beta Delay uses it: its VST3
// is 1.0 and its Audio Unit 2.0, so keeping VST3 would keep the older version.
PluginInstance versioned(PluginInstance instance, const std::string& version) {
    instance.version = version;
    return instance;
}

// Six products from three vendors: two eligible ones of North, an AU+CLAP one and an AAX-only one of South, a
// VST3+AAX one and a VST2-only one of West; two AAX leftovers, one needed by South's AAX plug-in.
class CleanupSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        library.load({
            product("Alpha Synth", "North",
                    {file("/L/VST3/Alpha.vst3"), file("/L/Components/Alpha.component", PluginFormat::audioUnit),
                     file("/L/CLAP/Alpha.clap", PluginFormat::clap)}),
            product("Beta Delay", "North",
                    {versioned(file("/L/VST3/Beta.vst3"), "1.0"),
                     versioned(file("/L/Components/Beta.component", PluginFormat::audioUnit), "2.0")}),
            product("Gamma EQ", "South",
                    {file("/L/Components/Gamma.component", PluginFormat::audioUnit),
                     file("/L/CLAP/Gamma.clap", PluginFormat::clap)}),
            product("Delta Verb", "South", {file("/L/AAX/Delta.aaxplugin", PluginFormat::aax)}),
            product("Foxtrot Gate", "West",
                    {file("/L/VST3/Foxtrot.vst3"), file("/L/AAX/Foxtrot.aaxplugin", PluginFormat::aax)}),
            product("Echo Comp", "West", {file("/L/VST/Echo.vst", PluginFormat::vst2)}),
        });
        AAXLeftover needed;
        needed.path = "/L/AAX/DeltaSupport.bundle";
        needed.sizeBytes = 300;
        // Names the same file as Delta Verb's only instance. The leftover is blocked as long as
        // that file stays and becomes free once Delta Verb is chosen for removal.
        needed.neededBy = {file("/L/AAX/Delta.aaxplugin", PluginFormat::aax)};
        AAXLeftover folder;
        folder.path = "/L/AAX/Empty Vendor";
        folder.kind = AAXLeftover::Kind::emptyFolder();
        folder.sizeBytes = 40;
        // The order matters: a test takes the blocked leftover as leftovers()[0]. The different
        // sizes let a total show which of the two was counted.
        leftovers = {needed, folder};
    }

    CleanupSession make() {
        CleanupDependencies d;
        d.leftovers = [this](const std::vector<PluginProduct>&) { return leftovers; };
        d.needsAdmin = [](const std::string& path) { return path == "/L/AAX/Delta.aaxplugin"; };
        d.runningHosts = [] { return std::vector<std::string>{"Stage One"}; };
        // Returned as a temporary on purpose: a QObject can't be copied or moved, and C++17 builds
        // this one directly in the caller's variable. Putting it in a named local first would not
        // compile.
        return CleanupSession(library.store(), d);
    }

    // Reduces candidates to name and verdict but keeps their order, so the comparisons check the
    // order of the review too.
    static std::vector<std::pair<std::string, Verdict>> verdicts(const std::vector<CleanupCandidate>& list) {
        std::vector<std::pair<std::string, Verdict>> out;
        for (const auto& c : list) out.emplace_back(c.product.name, c.verdict);
        return out;
    }
    static std::vector<std::string> names(const std::vector<CleanupCandidate>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.product.name);
        return out;
    }
    std::string id(const std::string& name) const {
        // The cast is needed because this method is const and store() is called on a non-const
        // library. The object itself isn't const and is only read here.
        for (const auto& p : const_cast<test::TestLibrary&>(library).store().products())
            if (p.name == name) return p.id;
        return {};
    }

    test::TestLibrary library;
    std::vector<AAXLeftover> leftovers;
};

TEST_F(CleanupSessionTest, AvailableFormatsAndCountSentencesPerGoal) {
    auto session = make();
    EXPECT_EQ(session.phase(), CleanupSession::Phase::choosing());
    EXPECT_EQ(session.goal(), Goal::keepFormats);
    EXPECT_FALSE(session.canContinue());
    // For the keep goal a format is offered only if some product has it next to another one. VST2
    // is missing because Echo Comp has nothing else; AAX is there thanks to Foxtrot Gate.
    const std::vector<PluginFormat> shared{PluginFormat::vst3, PluginFormat::audioUnit, PluginFormat::aax,
                                           PluginFormat::clap};
    EXPECT_EQ(session.availableFormats(), shared);
    EXPECT_EQ(session.pluginCount(PluginFormat::vst3), 3);
    EXPECT_EQ(session.countText(PluginFormat::vst3), "In 3 plugins");
    EXPECT_EQ(session.countText(PluginFormat::aax), "In 1 plugin");

    session.setGoal(Goal::removeFormats);
    std::vector<PluginFormat> withStandalone = shared;
    withStandalone.push_back(PluginFormat::vst2);
    EXPECT_EQ(session.availableFormats(), withStandalone);
    const struct {
        PluginFormat format;
        const char* text;
    } cases[] = {
        {PluginFormat::vst3, "In 3 plugins"},
        {PluginFormat::aax, "In 1 plugin, plus 1 plugin with only this format, plus 2 leftovers in the folder"},
        {PluginFormat::vst2, "In 1 plugin with only this format"},
        {PluginFormat::lv2, "In 0 plugins"},
    };
    // The AAX sentence has three parts: Foxtrot Gate has it among others, Delta Verb has only AAX,
    // and the two leftovers lie in its folder. LV2 is in no product and still gets a sentence,
    // with a zero.
    for (const auto& c : cases) EXPECT_EQ(session.countText(c.format), c.text) << label(c.format);

    // CLAP is written first, but the titles say "VST3, CLAP": a set doesn't remember the order of
    // insertion. Each goal has its own set, so the kept formats survive while the goal is to
    // remove.
    session.setKeptFormats({PluginFormat::clap, PluginFormat::vst3});
    session.setRemovedFormats({PluginFormat::aax, PluginFormat::vst2});
    EXPECT_TRUE(session.canContinue());
    EXPECT_EQ(session.reviewTitle(), "Removing AAX, VST2");
    EXPECT_EQ(session.historyTitle(), "Format Cleanup: removed AAX, VST2");
    session.setGoal(Goal::keepFormats);
    EXPECT_EQ(session.reviewTitle(), "Keeping VST3, CLAP");
    EXPECT_EQ(session.historyTitle(), "Format Cleanup: kept VST3, CLAP");
    EXPECT_EQ(session.nothingToRemove(), "No plugin has formats beyond the ones you chose.");
}

TEST_F(CleanupSessionTest, ReviewKeepingVST3ChoosesReadyOnesAndFilterKeepsHiddenChoices) {
    auto session = make();
    session.setKeptFormats({PluginFormat::vst3});
    session.setFilter("old");
    session.review();
    EXPECT_EQ(session.phase(), CleanupSession::Phase::reviewing());
    EXPECT_EQ(session.filter(), "");
    EXPECT_EQ(session.runningHosts(), std::vector<std::string>{"Stage One"});
    // Delta Verb and Echo Comp are absent, as a single format leaves nothing to clean. Gamma EQ
    // has two formats but no VST3, so it is listed as having nothing to keep.
    EXPECT_EQ(verdicts(session.candidates()),
              (std::vector<std::pair<std::string, Verdict>>{{"Alpha Synth", Verdict::ready},
                                                            {"Beta Delay", Verdict::keepsOlderVersion},
                                                            {"Foxtrot Gate", Verdict::ready},
                                                            {"Gamma EQ", Verdict::nothingToKeep}}));
    EXPECT_EQ(session.chosen(), (std::set<std::string>{id("Alpha Synth"), id("Foxtrot Gate")}));
    // Alpha Synth loses its Audio Unit and CLAP, Foxtrot Gate its AAX: three files of 1000 bytes.
    // The untested count of 2 is about products, whose kept VST3 files have no result yet.
    EXPECT_EQ(session.chosenFormatCount(), 3);
    EXPECT_EQ(session.totalSize(), 3000);
    EXPECT_EQ(session.untestedChosenCount(), 2);
    EXPECT_EQ(session.chosenPaths(), (std::vector<std::string>{"/L/Components/Alpha.component", "/L/CLAP/Alpha.clap",
                                                               "/L/AAX/Foxtrot.aaxplugin"}));

    // Spaces, tabs and no-break spaces are trimmed, case is ignored, the vendor counts; a line break is part of
    // the query.
    const struct {
        const char* filter;
        std::vector<std::string> shown;
    } filters[] = {
        {"  \t ", {"Alpha Synth", "Beta Delay", "Foxtrot Gate"}},
        {"\tNORTH ", {"Alpha Synth", "Beta Delay"}},
        {"gate", {"Foxtrot Gate"}},
        {"\u00a0gate\u202f\u00a0", {"Foxtrot Gate"}},
        {"\u3000north\t\u2009", {"Alpha Synth", "Beta Delay"}},
        {"gate\n", {}},
    };
    // The wide and thin spaces are trimmed as well. Gamma EQ never shows up because only
    // selectable verdicts are asked for, and "gate" with its line break matches no name, so that
    // list is empty.
    for (const auto& f : filters) {
        session.setFilter(f.filter);
        EXPECT_EQ(names(session.candidates(CleanupSession::selectable)), f.shown) << f.filter;
    }

    // Bulk selection acts on what the filter shows only; a hidden choice survives.
    session.setFilter("north");
    // Adds to the choice instead of replacing it. Beta Delay joins, and Foxtrot Gate stays chosen
    // although the filter hides it.
    session.select(CleanupSession::toCheck);
    EXPECT_EQ(session.chosen(), (std::set<std::string>{id("Alpha Synth"), id("Beta Delay"), id("Foxtrot Gate")}));
    session.deselectVisible();
    EXPECT_EQ(session.chosen(), std::set<std::string>{id("Foxtrot Gate")});

    // A product that can't be cleaned never counts, even when chosen.
    session.setChosen({id("Gamma EQ")});
    EXPECT_TRUE(session.chosenCandidates().empty());
    EXPECT_EQ(session.totalSize(), 0);
}

TEST_F(CleanupSessionTest, BlockedLeftoverCountsOnceItsUserIsChosen) {
    auto session = make();
    session.setGoal(Goal::removeFormats);
    session.setRemovedFormats({PluginFormat::aax});
    session.review();
    EXPECT_EQ(verdicts(session.candidates()),
              (std::vector<std::pair<std::string, Verdict>>{{"Delta Verb", Verdict::removesLastFormat},
                                                            {"Foxtrot Gate", Verdict::ready}}));
    EXPECT_EQ(session.chosen(), std::set<std::string>{id("Foxtrot Gate")});
    EXPECT_TRUE(session.chosenLeftovers().empty());
    // The admin paths cover all reviewed candidates, chosen or not. A password is needed only when
    // such a file is really to be removed, and Delta Verb isn't chosen yet.
    EXPECT_EQ(session.adminPaths(), std::set<std::string>{"/L/AAX/Delta.aaxplugin"});
    EXPECT_FALSE(session.needsPassword());

    const AAXLeftover& needed = session.leftovers()[0];
    EXPECT_EQ(session.blockers(needed).size(), 1u);
    session.selectLeftovers();
    EXPECT_EQ(session.chosenLeftovers(), std::set<std::string>{"/L/AAX/Empty Vendor"});

    // Chosen by hand while blocked: neither counted nor moved.
    session.setChosenLeftovers({"/L/AAX/DeltaSupport.bundle", "/L/AAX/Empty Vendor"});
    EXPECT_EQ(session.chosenPaths(), (std::vector<std::string>{"/L/AAX/Foxtrot.aaxplugin", "/L/AAX/Empty Vendor"}));
    // Foxtrot's AAX file with 1000 bytes and the empty folder with 40. The blocked bundle's 300
    // are left out although its path is in the chosen set.
    EXPECT_EQ(session.totalSize(), 1040);

    // Choosing its user unblocks it; the product would disappear completely.
    session.select({Verdict::removesLastFormat});
    EXPECT_TRUE(session.blockers(needed).empty());
    EXPECT_EQ(session.vanishingChosenCount(), 1);
    // Delta Verb adds its 1000 bytes and frees the bundle's 300: 1000 + 1000 + 300 + 40 = 2340.
    EXPECT_EQ(session.totalSize(), 2340);
    EXPECT_TRUE(session.needsPassword());
    EXPECT_EQ(session.chosenLeftoverItems().size(), 2u);

    // Leftovers never count once AAX is not among the removed formats.
    session.setRemovedFormats({PluginFormat::vst3});
    EXPECT_TRUE(session.chosenLeftoverItems().empty());
    EXPECT_TRUE(session.visibleLeftovers().empty());
}

TEST_F(CleanupSessionTest, KeepingVST3WithACurrentFailedResult) {
    ProbeResult failed;
    failed.outcome = ProbeResult::Outcome::failed;
    failed.detail = "Crashes while loading (SIGSEGV)";
    // The result is stored before review(), so the verdict takes it into account and Alpha Synth
    // is not chosen at the start.
    library.store().setProbeResults({{"/L/VST3/Alpha.vst3", failed}});
    auto session = make();
    session.setKeptFormats({PluginFormat::vst3});
    session.review();

    // The groups of the review, by verdict, and only the ready product chosen.
    EXPECT_EQ(names(session.candidates({Verdict::keptFailedTest})), std::vector<std::string>{"Alpha Synth"});
    EXPECT_EQ(names(session.candidates({Verdict::ready})), std::vector<std::string>{"Foxtrot Gate"});
    EXPECT_EQ(names(session.candidates(CleanupSession::toCheck)), std::vector<std::string>{"Beta Delay"});
    EXPECT_EQ(names(session.candidates({Verdict::nothingToKeep, Verdict::keptIsBroken})),
              std::vector<std::string>{"Gamma EQ"});
    EXPECT_EQ(session.chosen(), std::set<std::string>{id("Foxtrot Gate")});
    EXPECT_EQ(session.chosenFormatCount(), 1);
    EXPECT_EQ(session.totalSize(), 1000);
    EXPECT_EQ(session.untestedChosenCount(), 1);

    // What the chips show: the failure, an untested file, a format the host cannot load.
    const CleanupCandidate alpha = session.candidates({Verdict::keptFailedTest}).front();
    EXPECT_EQ(session.testState(alpha.kept.front()),
              CleanupSession::TestState::failed("Crashes while loading (SIGSEGV)"));
    const CleanupCandidate foxtrot = session.candidates({Verdict::ready}).front();
    EXPECT_EQ(session.testState(foxtrot.kept.front()), CleanupSession::TestState::untested());
    // An AAX file is refused without ever being tested. Only the kind of state and a non-empty
    // reason are checked, so the wording may change.
    EXPECT_EQ(session.testState(foxtrot.removed.front()).is, CleanupSession::TestState::Case::refused);
    EXPECT_FALSE(session.testState(foxtrot.removed.front()).text.empty());

    // Chosen by hand, the failing product counts, but a batch has nothing left to test in it.
    session.select({Verdict::keptFailedTest});
    EXPECT_EQ(session.chosenFormatCount(), 3);
    // Alpha Synth counts here although its VST3 has a result, since no kept file of it is known to
    // open. The batch still skips it: that VST3 is its only kept file and has already failed.
    EXPECT_EQ(session.untestedChosenCount(), 2);
    EXPECT_EQ(names(session.batchCandidates()), std::vector<std::string>{"Foxtrot Gate"});
    EXPECT_FALSE(session.hasOpenTests());
}

} // namespace
} // namespace morvanel
