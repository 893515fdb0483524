/*
 * Drives the store's tests and checks of single plug-in files with fake runs in place of host
 * processes, so that the test decides which event arrives and when. A test calls probe or check,
 * sends events or a final result through the recorded run, waits until the store has taken them
 * in, and compares the live results, the active paths and the results file. Events reach the store
 * through its event queue, which is why a wait stands between a send and what it changes. Runs are
 * recorded in launch order, probes and checks together, so an index depends on everything launched
 * before it.
 */
#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include "MorvanelCore/Testing/ProbeStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace morvanel {
namespace {

using test::FakeProbes;
using test::file;
using test::product;
using test::result;
using test::settle;
using Outcome = ProbeResult::Outcome;
using Sound = ProbeResult::Sound;

// Reads the file byte for byte, so that any rewrite with other content shows. A file that can't be
// opened gives an empty string, and two such readings would compare equal: the caller first
// asserts that it has read something.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LibraryStoreProbeTest : public testing::Test {
protected:
    LibraryStoreProbeTest()
        : library_({}, [this](LibraryDependencies& d) {
              // Each launch the store makes is recorded in fakes_.runs, so the size of that list
              // tells whether a call started a host.
              d.probeRunner = fakes_.runner();
              // Fixed, so that which files are refused doesn't depend on the machine that runs the
              // tests.
              d.machine = [] { return CPUArch::x86_64; };
              d.hostPath = [] { return std::string("/Apps/Morvanel.app/Contents/Helpers/host"); };
              d.activate = [this] { ++activations_; };
          }) {}

    LibraryStore& store() { return library_.store(); }
    // A path that isn't active gives nullopt, whether its test ended, was stopped or never
    // started. Any phase at all counts as true in a condition, so !phase(path) means idle.
    std::optional<ProbePhase> phase(const std::string& path) {
        const auto found = store().activeProbes().find(path);
        if (found == store().activeProbes().end()) return std::nullopt;
        return found->second;
    }
    // Loads the file again at each call: this is what has reached the disk, which may lag behind
    // or differ from probeResults().
    ProbeStore::Results saved() { return store().probeStore().load(); }
    /// Waits until probes.json holds a result for `path` that passes `check`: the file is written off the main
    /// thread, a fraction of a second after a change at most.
    bool savedAs(const std::string& path, const std::function<bool(const ProbeResult&)>& check) {
        // A file that isn't there yet, or lacks the path, fails one attempt only; the next attempt
        // loads it again.
        return test::waitFor([&] {
            const ProbeStore::Results file = saved();
            const auto found = file.find(path);
            return found != file.end() && check(found->second);
        });
    }

    FakeProbes fakes_;
    int activations_ = 0;
    // Declared last: the callbacks given to it use fakes_ and activations_, which must exist
    // before it is built and outlive the store.
    test::TestLibrary library_;
};

TEST_F(LibraryStoreProbeTest, AnInteractiveTestOpensWaitsForTheAudioSetupAndEnds) {
    const PluginInstance synth = file("/L/Synth.clap", PluginFormat::clap);
    store().probe(synth);
    ASSERT_EQ(fakes_.runs.size(), 1u);
    EXPECT_EQ(phase(synth.path), ProbePhase::opening);
    // An interactive plan for the host of the bundle, the file's date handed over.
    EXPECT_EQ(fakes_.runs[0]->launch.arguments, (std::vector<std::string>{"clap", "/L/Synth.clap"}));
    EXPECT_EQ(fakes_.runs[0]->launch.executable, "/Apps/Morvanel.app/Contents/Helpers/host");
    EXPECT_FALSE(fakes_.runs[0]->launch.checkOnly);

    store().probe(synth); // a second test of the same file starts nothing
    EXPECT_EQ(fakes_.runs.size(), 1u);

    // The run stops here until the audio setup is finished. The store lists it as waiting, asks
    // for the setup sheet and activates the application.
    fakes_.runs[0]->send(ProbeEvent::needsAudioSetup());
    ASSERT_TRUE(test::waitFor([&] { return store().waitingForAudio().size() == 1; }));
    EXPECT_TRUE(store().showAudioSetup());
    EXPECT_EQ(activations_, 1);
    EXPECT_EQ(phase(synth.path), ProbePhase::opening); // waiting still reads as opening

    // Resuming happens within this call, so the checks below need no wait.
    store().finishAudioSetup();
    EXPECT_EQ(fakes_.runs[0]->resumes, 1);
    EXPECT_TRUE(store().waitingForAudio().empty());
    EXPECT_TRUE(store().showAudioSetup()); // the sheet's closing sets it back

    // A settled result comes while the editor stays open: it is shown at once, and the path stays
    // active until the run finishes.
    fakes_.runs[0]->send(ProbeEvent::settled(result(Outcome::opened, Sound::notPlayed)));
    ASSERT_TRUE(test::waitFor([&] { return phase(synth.path) == ProbePhase::open; }));
    EXPECT_EQ(store().probeResults().at(synth.path).sound, Sound::notPlayed);
    fakes_.runs[0]->finish(result(Outcome::opened, Sound::heard));
    ASSERT_TRUE(test::waitFor([&] { return !phase(synth.path); }));
    EXPECT_TRUE(savedAs(synth.path, [](const ProbeResult& r) { return r.sound == Sound::heard; }));
    // Still the one activation from the audio request: neither settling nor finishing brings the
    // application forward.
    EXPECT_EQ(activations_, 1);
}

// A is launched first but asks second, so the expected order B, A can't come from the order of
// launches or of paths. The wait after each send fixes the order in which the requests arrive.
TEST_F(LibraryStoreProbeTest, TestsWaitingForTheAudioSetupResumeInTheOrderTheyAsked) {
    const PluginInstance a = file("/L/A.clap", PluginFormat::clap), b = file("/L/B.vst3");
    store().probe(a);
    store().probe(b);
    ASSERT_EQ(fakes_.runs.size(), 2u);
    fakes_.runs[1]->send(ProbeEvent::needsAudioSetup());
    ASSERT_TRUE(test::waitFor([&] { return store().waitingForAudio().size() == 1; }));
    fakes_.runs[0]->send(ProbeEvent::needsAudioSetup());
    ASSERT_TRUE(test::waitFor([&] { return store().waitingForAudio().size() == 2; }));
    // Each request activates the application, also when another test already waits for the same
    // setup.
    EXPECT_EQ(activations_, 2);
    store().finishAudioSetup();
    EXPECT_EQ(fakes_.resumed, (std::vector<std::string>{b.path, a.path}));
    store().finishAudioSetup(); // nobody waits: nothing
    EXPECT_EQ(fakes_.resumed.size(), 2u);
}

TEST_F(LibraryStoreProbeTest, AFinishedTestKeepsTheEarlierSoundUnlessItFailed) {
    // The file and its results carry the same date, because an earlier sound is kept only while
    // its result still fits the file.
    const Date modified = Dates::fromSeconds(1'600'000'000);
    PluginInstance synth = file("/L/Synth.vst3");
    synth.modified = modified;
    struct Case {
        const char* name;
        ProbeResult finished;
        Outcome outcome;
        std::optional<Sound> sound;
    };
    // Each case starts from a stored "heard". Opening without a note says nothing new about the
    // sound, so heard stays; a failure replaces it with notPlayed; silent is a verdict of its own
    // and replaces it too.
    const std::vector<Case> cases = {
        {"opened, no note", result(Outcome::opened, Sound::notPlayed, modified), Outcome::opened, Sound::heard},
        {"failed", result(Outcome::failed, Sound::notPlayed, modified), Outcome::failed, Sound::notPlayed},
        {"new verdict", result(Outcome::opened, Sound::silent, modified), Outcome::opened, Sound::silent},
    };
    for (const Case& c : cases) {
        // Set again for each case, otherwise the second would start from what the first one left.
        store().setProbeResults({{synth.path, result(Outcome::opened, Sound::heard, modified)}});
        store().probe(synth);
        // This puts notPlayed over heard in the live results before the run ends. The final merge
        // must still find heard, so the live entry can't be its source for the earlier sound.
        fakes_.runs.back()->send(ProbeEvent::settled(result(Outcome::opened, Sound::notPlayed, modified)));
        fakes_.runs.back()->finish(c.finished);
        ASSERT_TRUE(test::waitFor([&] { return !phase(synth.path); })) << c.name;
        EXPECT_EQ(store().probeResults().at(synth.path).outcome, c.outcome) << c.name;
        EXPECT_EQ(store().probeResults().at(synth.path).sound, c.sound) << c.name;
        const ProbeResult stored = store().probeResults().at(synth.path);
        // Once a test has finished, the saved form and the live one are the same again, in every
        // field that the comparison covers.
        EXPECT_TRUE(savedAs(synth.path, [&](const ProbeResult& r) { return r == stored; })) << c.name;
    }
}

TEST_F(LibraryStoreProbeTest, AnOpenTestIsSavedWithTheEarlierSoundAndShownLive) {
    // The application may quit while the editor is open: no final result then comes to merge the sound.
    const PluginInstance synth = file("/L/Synth.vst3");
    const PluginInstance other = file("/L/Other.vst3");
    // Silent is the earlier verdict here. The live result and the saved one part over it as soon
    // as the editor opens without a note.
    store().setProbeResults({{synth.path, result(Outcome::opened, Sound::silent)}});
    store().probe(synth);
    fakes_.runs[0]->send(ProbeEvent::settled(result(Outcome::opened, Sound::notPlayed)));
    ASSERT_TRUE(test::waitFor([&] { return phase(synth.path) == ProbePhase::open; }));
    EXPECT_EQ(store().probeResults().at(synth.path).sound, Sound::notPlayed);                        // live
    EXPECT_TRUE(savedAs(synth.path, [](const ProbeResult& r) { return r.sound == Sound::silent; })); // kept

    // Another result saved meanwhile keeps the open test's saved form too.
    store().check(other);
    // Run 0 is the editor that is still open, run 1 the check of the other file.
    fakes_.runs[1]->finish(result(Outcome::noEditor));
    ASSERT_TRUE(test::waitFor([&] { return !phase(other.path); }));
    EXPECT_TRUE(savedAs(other.path, [](const ProbeResult& r) { return r.outcome == Outcome::noEditor; }));
    // One reading is enough: the file that holds the other result was written with this entry in
    // it.
    EXPECT_EQ(saved().at(synth.path).sound, Sound::silent);

    // A later note in the open editor is saved as it is.
    fakes_.runs[0]->send(ProbeEvent::settled(result(Outcome::opened, Sound::heard)));
    // Heard is a verdict, unlike notPlayed, so it replaces the saved silent without waiting for
    // the test to end.
    ASSERT_TRUE(savedAs(synth.path, [](const ProbeResult& r) { return r.sound == Sound::heard; }));
}

TEST_F(LibraryStoreProbeTest, StoppedChecksLeaveTheResultsFileAsItWasAndTheirPathsIdle) {
    const PluginInstance a = file("/L/A.vst3"), b = file("/L/B.clap", PluginFormat::clap);
    store().setProbeResults({{a.path, result(Outcome::opened)}});
    store().check(b);
    fakes_.runs[0]->finish(result(Outcome::noEditor)); // one result, so that the file exists
    ASSERT_TRUE(test::waitFor([&] { return !phase(b.path); }));
    ASSERT_TRUE(savedAs(b.path, [](const ProbeResult&) { return true; }));
    const std::string before = contents(store().probeStore().file);
    ASSERT_FALSE(before.empty());

    int done = 0;
    // Run 0 was the check that created the file, so these two are runs 1 and 2.
    store().check(a, [&] { ++done; });
    store().check(b, [&] { ++done; });
    ASSERT_EQ(fakes_.runs.size(), 3u);
    EXPECT_TRUE(fakes_.runs[1]->launch.checkOnly);
    EXPECT_EQ(fakes_.runs[1]->launch.arguments.front(), "--check");
    EXPECT_EQ(store().runningChecks().size(), 2u);
    EXPECT_EQ(phase(a.path), ProbePhase::opening);

    // Stops both running checks. Their completions are still called, so a caller that counts them
    // reaches its total after a stop as well.
    store().stopCheck();
    ASSERT_TRUE(test::waitFor([&] { return done == 2; }));
    EXPECT_EQ(fakes_.runs[1]->stops, 1);
    EXPECT_EQ(fakes_.runs[2]->stops, 1);
    EXPECT_TRUE(store().runningChecks().empty());
    EXPECT_TRUE(store().activeProbes().empty());
    EXPECT_EQ(contents(store().probeStore().file), before);
    // The stopped check brought no result, so the one from before it stays.
    EXPECT_EQ(store().probeResults().at(a.path).outcome, Outcome::opened);
}

TEST_F(LibraryStoreProbeTest, ACheckOfAFileUnderTestOrRefusedStartsNoHost) {
    const PluginInstance synth = file("/L/Synth.vst3");
    PluginInstance vst2 = file("/L/Old.vst", PluginFormat::vst2);
    store().probe(synth);
    fakes_.runs[0]->send(ProbeEvent::settled(result(Outcome::opened)));
    ASSERT_TRUE(test::waitFor([&] { return phase(synth.path) == ProbePhase::open; }));

    // Both completions run before check returns, although no host starts: one file is already
    // under test, the other is refused.
    int done = 0;
    store().check(synth, [&] { ++done; });
    store().check(vst2, [&] { ++done; }); // the client refuses it
    store().probe(vst2);
    EXPECT_EQ(done, 2); // at once
    EXPECT_EQ(fakes_.runs.size(), 1u);
    EXPECT_FALSE(phase(vst2.path));
    EXPECT_EQ(phase(synth.path), ProbePhase::open);
}

TEST_F(LibraryStoreProbeTest, AStoredResultCountsOnlyWhileTheFileIsUnchanged) {
    PluginInstance synth = file("/L/Synth.vst3");
    // Half a second later than the stored date still counts as the same file; the full second set
    // further down doesn't.
    synth.modified = Dates::fromSeconds(1'600'000'000.5);
    store().setProbeResults({{synth.path, result(Outcome::opened, Sound::heard, Dates::fromSeconds(1'600'000'000))}});
    EXPECT_TRUE(store().probeResult(synth));
    synth.modified = Dates::fromSeconds(1'600'000'001);
    EXPECT_FALSE(store().probeResult(synth));
    // The outdated result is only passed over by probeResult(); its entry stays in the map.
    EXPECT_EQ(store().probeResults().size(), 1u);

    // The next test of the changed file has no earlier sound to keep.
    store().probe(synth);
    // The stored heard belongs to the file's earlier date, so it isn't merged and notPlayed
    // stands.
    fakes_.runs[0]->finish(result(Outcome::opened, Sound::notPlayed, synth.modified));
    ASSERT_TRUE(test::waitFor([&] { return store().activeProbes().empty(); }));
    EXPECT_EQ(store().probeResults().at(synth.path).sound, Sound::notPlayed);
}

TEST_F(LibraryStoreProbeTest, EventsAfterTheStoreHasGoneAreDropped) {
    auto dependencies = store().dependencies();
    // A second store on the same dependencies can be destroyed in mid-test while the fixture keeps
    // its own.
    auto gone = std::make_unique<LibraryStore>(dependencies);
    gone->probe(file("/L/Synth.vst3"));
    ASSERT_EQ(fakes_.runs.size(), 1u);
    const auto run = fakes_.runs[0];
    run->send(ProbeEvent::settled(result(Outcome::opened)));
    gone.reset(); // with an event still queued for it
    run->send(ProbeEvent::needsAudioSetup());
    run->finish(result(Outcome::opened));
    // Gives the queued events their chance to arrive. Had the audio request reached a store,
    // activations_ would be 1.
    settle();
    EXPECT_EQ(activations_, 0);
}

} // namespace
} // namespace morvanel
