// Batch tests of the cleanup session against a stand-in test client whose runs the test ends by hand: the
// progress, the labels of the files under test, the closing sentences and the verdicts that follow.

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

namespace morvanel {
namespace {

using test::FakeProbes;
using test::file;
using test::product;
using Outcome = ProbeResult::Outcome;
using Verdict = CleanupCandidate::Verdict;
using Batch = CleanupSession::Batch;
using TestState = CleanupSession::TestState;

/// A product with a VST3 and an Audio Unit, and a CLAP when asked.
PluginProduct twoFormats(const std::string& name, const std::string& vendor, bool clap = false) {
    // The VST3 comes first in the list because the tests reach it as instances[0], for example
    // when they ask for its test state or store a result under its path. The Audio Unit is in no
    // test's kept set, so it is the file a cleanup would remove and a batch leaves alone.
    std::vector<PluginInstance> files{
        file("/" + vendor + "/VST3/" + name + ".vst3"),
        file("/" + vendor + "/Components/" + name + ".component", PluginFormat::audioUnit)};
    if (clap) files.push_back(file("/" + vendor + "/CLAP/" + name + ".clap", PluginFormat::clap));
    return product(name, vendor, std::move(files));
}

class CleanupBatchTest : public ::testing::Test {
protected:
    // The setup callback captures this and touches fakes, activities and activitiesEnded. That
    // works because library is declared last, so those members exist before it is built and
    // outlive it on destruction.
    CleanupBatchTest()
        : library({}, [this](LibraryDependencies& d) {
              d.probeRunner = fakes.runner();
              d.machine = [] { return CPUArch::x86_64; };
              d.hostPath = [] { return std::string("/Apps/Morvanel.app/Contents/Helpers/host"); };
              d.activity = [this](const std::string& reason) {
                  activities.push_back(reason);
                  // The token stands for a running activity. Its deleter runs when the last copy
                  // is dropped, so activitiesEnded rises once per activity, however many copies
                  // were held.
                  return std::shared_ptr<void>(new int(0), [this](int* p) {
                      ++activitiesEnded;
                      delete p;
                  });
              };
          }) {}

    // Loads the library first, then sets the formats before review(), which works out verdicts and
    // the first choice from them. The session lives on the heap because a QObject can't be moved
    // out of a local variable. It works on the fixture's store, so it must not outlive the test.
    std::unique_ptr<CleanupSession> review(std::vector<PluginProduct> products, std::set<PluginFormat> kept) {
        library.load(std::move(products));
        auto session = std::make_unique<CleanupSession>(library.store(), CleanupDependencies{});
        session->setKeptFormats(std::move(kept));
        session->review();
        return session;
    }

    /// Ends every run not ended yet with the outcome given for its path (opens when not given).
    void answer(const std::map<std::string, Outcome>& outcomes = {}) {
        // The cursor is kept between calls, so no run is ended twice. The size is read again on
        // each pass, so a run added while another finishes is answered in the same call.
        for (; answered < fakes.runs.size(); ++answered) {
            const auto found = outcomes.find(fakes.runs[answered]->path());
            fakes.runs[answered]->finish(test::result(found == outcomes.end() ? Outcome::noEditor : found->second));
        }
    }
    /// Answers runs as they come until the batch has ended.
    bool answerUntilEnd(CleanupSession& session, const std::map<std::string, Outcome>& outcomes = {}) {
        // The condition does work as well as checking: each poll first ends the runs that have
        // appeared since the last one, then looks whether the batch is gone. Without that, a
        // lane's next file would wait forever for its answer.
        return test::waitFor([&] {
            answer(outcomes);
            return !session.batch();
        });
    }
    // Gives the first product of that name. An unknown name yields an empty string instead of a
    // failure, so a misspelt one shows up only in the comparison that uses it.
    std::string id(const std::string& name) {
        for (const auto& p : library.store().products())
            if (p.name == name) return p.id;
        return {};
    }

    FakeProbes fakes;
    // Index of the first run that answer() has still to end. A test that finishes runs by hand
    // must move it past them before it calls answer() or answerUntilEnd().
    std::size_t answered = 0;
    std::vector<std::string> activities;
    int activitiesEnded = 0;
    test::TestLibrary library;
};

TEST_F(CleanupBatchTest, ProgressFollowsTheLanesAndTheFilesUnderTest) {
    // Alpha and Beta share a vendor and so share a lane, while Gamma has its own. Three products
    // therefore give two runs at the start, and Beta has to wait for Alpha.
    auto session = review({twoFormats("Alpha", "North"), twoFormats("Beta", "North"), twoFormats("Gamma", "South")},
                          {PluginFormat::vst3});
    session->setNotice("old");
    ASSERT_EQ(session->batchCandidates().size(), 3u);
    std::vector<Batch> seen;
    // The batch is copied at each signal, since the session's own value moves on. The check is
    // needed because batch() is empty once the batch has ended.
    QObject::connect(session.get(), &CleanupSession::batchChanged, [&] {
        if (session->batch()) seen.push_back(*session->batch());
    });

    session->runBatch();
    EXPECT_EQ(session->notice(), std::nullopt);
    EXPECT_TRUE(session->hasOpenTests());
    EXPECT_EQ(activities, std::vector<std::string>{"Testing plugins in batch"});
    // North's lane and South's lane side by side; only the kept VST3 is checked.
    ASSERT_EQ(fakes.runs.size(), 2u);
    EXPECT_EQ(fakes.runs[0]->path(), "/North/VST3/Alpha.vst3");
    EXPECT_EQ(fakes.runs[1]->path(), "/South/VST3/Gamma.vst3");
    EXPECT_EQ(session->batch(), (Batch{3, 0, "Alpha · VST3, Gamma · VST3"}));
    EXPECT_EQ(session->testState(library.store().products()[0].instances[0]), TestState::testing());

    // A second press while it runs does nothing.
    session->runBatch();
    EXPECT_EQ(fakes.runs.size(), 2u);

    fakes.runs[1]->finish(test::result(Outcome::noEditor));
    // Both runs that exist so far are ended by hand, run 1 above and run 0 below, so
    // answerUntilEnd() has to begin with the third one, Beta's.
    answered = 2;
    ASSERT_TRUE(test::waitFor([&] { return session->batch()->done == 1; }));
    EXPECT_EQ(session->batch(), (Batch{3, 1, "Alpha · VST3"}));
    fakes.runs[0]->finish(test::result(Outcome::noEditor));
    ASSERT_TRUE(test::waitFor([&] { return fakes.runs.size() == 3; }));
    EXPECT_EQ(session->batch(), (Batch{3, 2, "Beta · VST3"})); // North's second product after its first
    ASSERT_TRUE(answerUntilEnd(*session));

    EXPECT_EQ(session->notice(), "Test finished: all 3 plugins open.");
    EXPECT_TRUE(session->testing().empty());
    EXPECT_FALSE(session->hasOpenTests());
    EXPECT_EQ(activitiesEnded, 1);
    // The first state announced has the full total but no label yet: the batch is published before
    // any file is under test.
    EXPECT_EQ(seen.front(), (Batch{3, 0, ""}));
    EXPECT_EQ(session->testState(library.store().products()[0].instances[0]), TestState::opens());
    // Every product is known to open now: nothing is left to test.
    EXPECT_TRUE(session->batchCandidates().empty());
    // With no candidates the call returns without starting a batch and leaves the last closing
    // sentence in place, whereas the first press cleared "old".
    session->runBatch();
    EXPECT_FALSE(session->batch());
    EXPECT_EQ(session->notice(), "Test finished: all 3 plugins open.");
}

TEST_F(CleanupBatchTest, ClosingSentences) {
    const struct {
        std::vector<PluginProduct> products;
        std::map<std::string, Outcome> outcomes;
        const char* notice;
    } cases[] = {
        {{twoFormats("Alpha", "North")}, {}, "Test finished: the plugin opens."},
        {{twoFormats("Alpha", "North"), twoFormats("Beta", "South"), twoFormats("Gamma", "West")},
         {{"/South/VST3/Beta.vst3", Outcome::failed}},
         "Test finished on 3 plugins: 1 doesn't open, you'll find it at the top."},
        {{twoFormats("Alpha", "North"), twoFormats("Beta", "South"), twoFormats("Gamma", "West")},
         {{"/South/VST3/Beta.vst3", Outcome::failed}, {"/North/VST3/Alpha.vst3", Outcome::failed}},
         "Test finished on 3 plugins: 2 don't open, you'll find them at the top."},
    };
    // The cases share one fixture, so each has to start clean. With answered left at 1 after the
    // first case, the next case's first run would be skipped and its batch would never end. Old
    // probe results would also take Alpha, which is in every case, out of the next batch.
    for (const auto& c : cases) {
        fakes.runs.clear();
        answered = 0;
        library.store().setProbeResults({});
        auto session = review(c.products, {PluginFormat::vst3});
        session->runBatch();
        ASSERT_TRUE(answerUntilEnd(*session, c.outcomes)) << c.notice;
        EXPECT_EQ(session->notice(), c.notice);
    }
}

TEST_F(CleanupBatchTest, AFailingKeptFormatMovesOnToTheNextAndAllFailingLeavesTheChoice) {
    // Alpha keeps VST3 and CLAP: its VST3 fails and its CLAP opens. Beta keeps only its VST3, which fails.
    auto session = review({twoFormats("Alpha", "North", true), twoFormats("Beta", "South", true)},
                          {PluginFormat::vst3, PluginFormat::clap});
    session->setChosen({id("Alpha"), id("Beta")});
    ASSERT_EQ(session->batchCandidates().size(), 2u);
    session->runBatch();
    // Both of Beta's kept files fail, while Alpha's CLAP is not listed and so opens. That makes
    // four runs: a VST3 and a CLAP for each product. Only their number is compared, as two lanes
    // run side by side.
    ASSERT_TRUE(answerUntilEnd(*session, {{"/North/VST3/Alpha.vst3", Outcome::failed},
                                          {"/South/VST3/Beta.vst3", Outcome::failed},
                                          {"/South/CLAP/Beta.clap", Outcome::failed}}));
    std::vector<std::string> checked;
    for (const auto& run : fakes.runs) checked.push_back(run->path());
    EXPECT_EQ(checked.size(), 4u);
    EXPECT_EQ(session->notice(), "Test finished on 2 plugins: 1 doesn't open, you'll find it at the top.");
    // One kept file that opens is enough: Alpha stays chosen despite its failed VST3. Beta has
    // none, so it gets the failed verdict and drops out of the choice.
    const auto failing = session->candidates({Verdict::keptFailedTest});
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_EQ(failing[0].product.name, "Beta");
    EXPECT_EQ(session->chosen(), std::set<std::string>{id("Alpha")});
    const PluginInstance& betaVST3 = library.store().products()[1].instances[0];
    EXPECT_EQ(session->testState(betaVST3), TestState::failed("Crashes while loading (SIGSEGV)"));
}

TEST_F(CleanupBatchTest, TwoFilesWithOneLabelLeaveTheProgressOneByOne) {
    auto session = review({twoFormats("Same", "North"), twoFormats("Same", "South")}, {PluginFormat::vst3});
    session->runBatch();
    ASSERT_EQ(fakes.runs.size(), 2u);
    // The labels are a list with repeats, not a set. Ending one run must take out a single entry,
    // or the file still under test would vanish from the progress.
    EXPECT_EQ(session->testing(), (std::vector<std::string>{"Same · VST3", "Same · VST3"}));
    fakes.runs[0]->finish(test::result(Outcome::noEditor));
    ASSERT_TRUE(test::waitFor([&] { return session->testing().size() == 1; }));
    EXPECT_EQ(session->batch(), (Batch{2, 1, "Same · VST3"}));
    answered = 1;
    ASSERT_TRUE(answerUntilEnd(*session));
    EXPECT_TRUE(session->testing().empty());
}

TEST_F(CleanupBatchTest, RefreshKeepsTheUsersChoiceUnlessTheVerdictMoved) {
    auto session = review({twoFormats("Alpha", "North"), twoFormats("Beta", "South"), twoFormats("Gamma", "West")},
                          {PluginFormat::vst3});
    ASSERT_EQ(session->chosen().size(), 3u);
    session->setChosen({id("Alpha"), id("Gamma")}); // the user drops Beta
    const auto& products = library.store().products();
    // The spy starts after setChosen(), so it counts only what the refresh emits.
    QSignalSpy chosenSpy(session.get(), &CleanupSession::chosenChanged);
    library.store().setProbeResults({{products[0].instances[0].path, test::result(Outcome::noEditor)},
                                     {products[2].instances[0].path, test::result(Outcome::failed)}});
    session->refreshVerdicts();
    // Alpha stays ready and chosen, Beta stays ready and not chosen, Gamma's kept file failed.
    EXPECT_EQ(session->chosen(), std::set<std::string>{id("Alpha")});
    EXPECT_EQ(chosenSpy.count(), 1);

    // Gamma's file opens after all: ready again, and chosen again.
    library.store().setProbeResults({{products[2].instances[0].path, test::result(Outcome::noEditor)}});
    session->refreshVerdicts();
    EXPECT_EQ(session->chosen(), (std::set<std::string>{id("Alpha"), id("Gamma")}));

    // On the goal step a refresh changes nothing.
    session->back();
    EXPECT_EQ(session->phase(), CleanupSession::Phase::choosing());
    // This result would move Alpha to the failed group if the verdicts were worked out again, so
    // the unchanged choice and the empty group below show that the refresh was ignored.
    library.store().setProbeResults({{products[0].instances[0].path, test::result(Outcome::failed)}});
    session->refreshVerdicts();
    EXPECT_EQ(session->chosen(), (std::set<std::string>{id("Alpha"), id("Gamma")}));
    EXPECT_EQ(session->candidates({Verdict::keptFailedTest}).size(), 0u);
}

} // namespace
} // namespace morvanel
