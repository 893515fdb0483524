// Runs of the test client against small shell scripts that speak the host's line protocol (hanging, flooding,
// crashing or leaving on request), and against the real probebay with the project's test plug-ins.

#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Testing/PluginProbe.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace morvanel {
namespace {

using namespace std::chrono_literals;
using Kind = ProbeEvent::Kind;
using Outcome = ProbeResult::Outcome;
using Sound = ProbeResult::Sound;

/// Every event of a run up to the end of its stream (a run that outlives the guard fails the test).
std::vector<ProbeEvent> allEvents(const ProbeHandle& handle, std::chrono::seconds guard = 30s) {
    std::vector<ProbeEvent> out;
    // The end is fixed once, before the loop, so a stream that keeps delivering events runs into
    // the guard just as a silent one does.
    const auto until = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < until) {
        // An empty answer means either nothing within 100 ms or the end of the stream. The end is
        // asked about only after such an answer, so events still waiting when the host leaves are
        // collected before the function returns.
        if (auto event = handle.events().next(100ms)) {
            out.push_back(std::move(*event));
        } else if (handle.events().ended()) {
            return out;
        }
    }
    // ADD_FAILURE marks the test as failed without leaving the function, which an ASSERT could not
    // do here because a value is returned. The run is then stopped, and the caller still gets the
    // events seen so far.
    ADD_FAILURE() << "the run did not end";
    handle.stop();
    return out;
}

// Comparing the kinds alone checks the number and the order of the events in one step, before a
// test looks into their results.
std::vector<Kind> kindsOf(const std::vector<ProbeEvent>& events) {
    std::vector<Kind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

class PluginProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a host that has gone must not end this program: SIGPIPE stays at its default action here.
        signal(SIGPIPE, SIG_DFL);
        // A Qt program that inherits this environment opens its windows without a display. The
        // last argument overwrites a value set outside.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The details expected below are English sentences that depend on the language, so a test
        // starts from this one whatever an earlier test left set.
        Localization::setLanguage("en");
    }

    /// A fake host: a shell script with `body`, run with the launch's flags.
    ProbeLaunch fakeHost(const std::string& name, const std::string& body, bool checkOnly = false) {
        // The name becomes the file name, so two hosts in one test need different names: a second
        // script under the same name would replace the first, possibly while it runs.
        const auto path = dir_ / name;
        // The first line lets the system start the script like a program, which also needs the
        // execute permission set next. A \\n in a body reaches the shell as \n, and the script's
        // printf turns it into the line feed that ends a protocol line.
        test::writeFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return ProbeLaunch{path.string(), {}, false, checkOnly};
    }

    // As a member of the fixture it is destroyed only after the test body and its local handles
    // are gone, so the scripts' directory outlasts the handles.
    test::TempDir dir_;
};

TEST_F(PluginProbeTest, EveryWayAFakeHostEndsGivesItsVerdict) {
    // An empty detail, sound or kinds is an expectation too: the result must leave that field
    // empty. Sound, for example, is notPlayed only in the rows whose script printed INSTRUMENT,
    // and empty in the others.
    struct Case {
        const char* name;
        std::string body;
        // Decides what the limit means once the editor is open. With a limit of 3, a check that
        // prints EDITOR and hangs fails, while an interactive run that prints EDITOR and sleeps
        // for 4 seconds ends as opened.
        bool checkOnly;
        // In seconds. The rows with 60 must end through their own script: 60 lies above the 30
        // seconds of allEvents, so a run that hangs there trips the guard first. The rows with 1
        // or 3 are the ones that wait for the limit.
        double timeout;
        std::vector<Kind> events;
        Outcome outcome;
        // The ä is written as \303\244 in the script and as \xc3\xa4 in the expected text, the
        // same two UTF-8 bytes. That literal is split after them because a hex escape would
        // otherwise take the following d as one more digit.
        std::optional<std::string> detail;
        std::optional<Sound> sound;
        // Filled from a KIND line. Once that answer is there, a crash no longer spoils it: "KIND
        // effect" followed by SIGSEGV still ends as noEditor with {effect}, though without a
        // settled event.
        std::optional<std::set<PluginKind>> kinds;
    };
    // A run that has reported neither EDITOR nor NOEDITOR never settles, so its verdict comes with
    // the finished event alone.
    const std::vector<Kind> finishedOnly{Kind::finished};
    // The sentence depends on how far the host came, not just on how it died. A crash after
    // INSTRUMENT counts as loading, one after LOADED as opening the window, and after EDITOR even
    // SIGKILL leaves an interactive run as opened.
    const std::vector<Case> cases = {
        {"opened",
         "printf 'INSTRUMENT\\nLOADED Synth\\nEDITOR 10 20\\n'",
         false,
         60,
         {Kind::settled, Kind::finished},
         Outcome::opened,
         std::nullopt,
         Sound::notPlayed,
         std::nullopt},
        {"no editor",
         "printf 'LOADED Fx\\nNOEDITOR\\n'; exit 1",
         false,
         60,
         {Kind::settled, Kind::finished},
         Outcome::noEditor,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"failed", "printf 'LOADED x\\nFAIL Das Modul l\\303\\244dt nicht\\n'; exit 1", false, 60, finishedOnly,
         Outcome::failed,
         "Das Modul l\xc3\xa4"
         "dt nicht",
         std::nullopt, std::nullopt},
        {"crash line", "printf 'INSTRUMENT\\nCRASH 11\\n'; exit 139", false, 60, finishedOnly, Outcome::failed,
         "Crashes while loading (SIGSEGV)", Sound::notPlayed, std::nullopt},
        {"crash signal", "printf 'LOADED x\\n'; kill -BUS $$", false, 60, finishedOnly, Outcome::failed,
         "Crashes while opening its window (SIGBUS)", std::nullopt, std::nullopt},
        {"kinds then crash", "printf 'KIND effect\\n'; kill -SEGV $$", true, 60, finishedOnly, Outcome::noEditor,
         std::nullopt, std::nullopt, std::set{PluginKind::effect}},
        {"no line, code 0", "exit 0", false, 60, finishedOnly, Outcome::failed, "The test closed without a response",
         std::nullopt, std::nullopt},
        {"no line, code 3", "exit 3", false, 60, finishedOnly, Outcome::failed, "The test closed with code 3",
         std::nullopt, std::nullopt},
        {"killed from outside",
         "printf 'EDITOR 1 1\\n'; kill -KILL $$",
         false,
         60,
         {Kind::settled, Kind::finished},
         Outcome::opened,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"hangs before anything", "exec sleep 30", false, 1, finishedOnly, Outcome::failed,
         "No response after 1 seconds", std::nullopt, std::nullopt},
        {"hangs after loading", "printf 'LOADED x\\n'; exec sleep 30", false, 3, finishedOnly, Outcome::failed,
         "Loads, but its window stops responding after 3 seconds", std::nullopt, std::nullopt},
        {"check hangs after opening",
         "printf 'EDITOR 1 1\\n'; exec sleep 30",
         true,
         3,
         {Kind::settled, Kind::finished},
         Outcome::failed,
         "Opens, then stops responding after 3 seconds",
         std::nullopt,
         std::nullopt},
        // An interactive test that has settled has no limit: the user closes the window when done.
        {"open beyond the deadline",
         "printf 'EDITOR 1 1\\n'; sleep 4",
         false,
         3,
         {Kind::settled, Kind::finished},
         Outcome::opened,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        // A line in two writes is read once, whole; a last line without its line feed is not read.
        {"split line",
         "printf 'NOED'; sleep 0.2; printf 'ITOR\\nFAIL cut'",
         false,
         60,
         {Kind::settled, Kind::finished},
         Outcome::noEditor,
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };

    // Far from the date of the scripts, which are written just now, so a result that took its date
    // from the file would not compare equal.
    const Date fileDate = Dates::fromSeconds(1'600'000'000);
    std::vector<ProbeHandle> handles;
    // All hosts are started before the first one is read, so their sleeps and limits pass side by
    // side instead of adding up. Events of the later runs wait in their streams meanwhile.
    for (const Case& c : cases) {
        ProbeLaunch launch = fakeHost(c.name, c.body, c.checkOnly);
        launch.usesRosetta = c.checkOnly; // carried into the results as it is
        handles.push_back(PluginProbe::run(launch, fileDate, c.timeout));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto events = allEvents(handles[i]);
        // This must be an ASSERT: the lines below take the last event and dereference its result,
        // which needs the expected sequence to be there.
        ASSERT_EQ(kindsOf(events), c.events) << c.name;
        const ProbeResult& result = *events.back().result;
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.detail, c.detail) << c.name;
        EXPECT_EQ(result.sound, c.sound) << c.name;
        EXPECT_EQ(result.kinds, c.kinds) << c.name;
        EXPECT_EQ(result.fileDate, fileDate) << c.name;
        EXPECT_EQ(result.usedRosetta, c.checkOnly) << c.name;
        if (events.size() > 1) {
            // Two events mean that the run settled before it finished. A failed verdict can then
            // only come from what happened afterwards, so the settled event still has to say
            // opened: the check that hangs after EDITOR gives opened first and failed last.
            EXPECT_EQ(events.front().result->outcome, c.outcome == Outcome::failed ? Outcome::opened : c.outcome)
                << c.name;
            EXPECT_EQ(events.front().result->detail, std::nullopt) << c.name;
        }
    }
}

// Six settled events are expected: one for EDITOR, three for the notes after it and two for the
// SOUND lines. INSTRUMENT, LOADED and the note before the editor give none of their own. The short
// sleep makes the script write in separate pieces, so lines also arrive across several reads.
TEST_F(PluginProbeTest, SettledEventsFollowEverySoundLineInOrder) {
    // Repeated identical lines each count; nothing is merged or lost between reads.
    const auto events = allEvents(PluginProbe::run(
        fakeHost("notes", "printf 'INSTRUMENT\\nNOTE\\nLOADED Keys\\nEDITOR 1 1\\nNOTE\\n'; sleep 0.1; "
                          "printf 'NOTE\\nNOTE\\n'; printf 'SOUND -20\\nSOUND -20\\n'"),
        std::nullopt, 60));
    std::vector<std::optional<Sound>> sounds;
    // A settled event carries a snapshot of the result at its own line, so the change from silent
    // to heard can be followed from event to event.
    for (const auto& e : events) sounds.push_back(e.result->sound);
    EXPECT_EQ(kindsOf(events), (std::vector<Kind>{Kind::settled, Kind::settled, Kind::settled, Kind::settled,
                                                  Kind::settled, Kind::settled, Kind::finished}));
    // The first NOTE came before the editor: the editor's event already says silent.
    EXPECT_EQ(sounds, (std::vector<std::optional<Sound>>{Sound::silent, Sound::silent, Sound::silent, Sound::silent,
                                                         Sound::heard, Sound::heard, Sound::heard}));
    // Without a file date given to the run, the result has none either.
    EXPECT_EQ(events.back().result->fileDate, std::nullopt);
}

TEST_F(PluginProbeTest, TheDeadlineWaitsForTheAudioSetupAndStartsAgainWithTheAnswer) {
    // The script stores what it read from its input here, which shows the text that resume sends.
    // The shell's read takes the line feed away, so GO is left.
    const auto answerFile = dir_ / "answer";
    const auto handle = PluginProbe::run(
        fakeHost("asks", "printf 'INSTRUMENT\\nNEEDCONFIG\\n'; read answer; printf '%s' \"$answer\" > '" +
                             answerFile.string() + "'; printf 'LOADED x\\n'; exec sleep 30"),
        std::nullopt, 1);
    const auto asked = handle.events().next(10s);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, Kind::needsAudioSetup);
    // Well past the deadline, the host still waits.
    EXPECT_EQ(handle.events().next(2500ms), std::nullopt);
    // An expired wait and an ended stream both give no event. Only this tells them apart and shows
    // that the limit of 1 second did not end the run during the 2.5 seconds of silence.
    EXPECT_FALSE(handle.events().ended());

    // Taken before resume, so the measured span includes the whole new limit and cannot come out
    // too short.
    const auto answered = std::chrono::steady_clock::now();
    handle.resume();
    const auto events = allEvents(handle);
    // The limit counts in full from the answer. If the time before the question were still
    // charged, the end would come in less than a second.
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 1s);
    ASSERT_EQ(kindsOf(events), std::vector<Kind>{Kind::finished});
    // The number is the limit given to the run, not its duration, which is above 3.5 seconds by
    // now. LOADED came after the answer, so the sentence speaks of the window.
    EXPECT_EQ(events[0].result->detail, "Loads, but its window stops responding after 1 seconds");
    EXPECT_EQ(events[0].result->sound, Sound::notPlayed);
    EXPECT_EQ(test::readFile(answerFile), "GO");
}

TEST_F(PluginProbeTest, AnAnswerToAHostThatHasGoneIsIgnored) {
    // The host closes its input before the answer comes, then ends; the application writes to a pipe without a
    // reader both times and carries on.
    const auto handle = PluginProbe::run(
        fakeHost("leaves", "printf 'INSTRUMENT\\nNEEDCONFIG\\n'; exec 0<&-; sleep 0.3; printf 'NOEDITOR\\n'"),
        std::nullopt, 60);
    ASSERT_EQ(handle.events().next(10s)->kind, Kind::needsAudioSetup);
    // SetUp left SIGPIPE at its default action, under which an ordinary write to a pipe without a
    // reader ends the process. Getting past this call is therefore part of the test.
    handle.resume();
    const auto events = allEvents(handle);
    // The undelivered answer does not end the run: NOEDITOR, printed afterwards, is still read and
    // settles it.
    ASSERT_EQ(kindsOf(events), (std::vector<Kind>{Kind::settled, Kind::finished}));
    EXPECT_EQ(events.back().result->outcome, Outcome::noEditor);
    handle.resume();
    handle.stop();
    // Neither late call may add an event to the ended stream, and with a wait of 0 ms the answer
    // has to be there at once.
    EXPECT_EQ(handle.events().next(0ms), std::nullopt);
}

TEST_F(PluginProbeTest, StoppingEndsTheStreamWithoutAFinalEvent) {
    // With exec, sleep takes the place of the shell, so the started process itself is the one that
    // hangs and no child stays behind with the output pipe open.
    const auto handle =
        PluginProbe::run(fakeHost("open", "printf 'LOADED x\\nEDITOR 1 1\\n'; exec sleep 30"), std::nullopt, 60);
    const auto settled = handle.events().next(10s);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->kind, Kind::settled);
    const auto stoppedAt = std::chrono::steady_clock::now();
    handle.stop();
    // A second stop, possibly while the first is still taking effect, must change nothing.
    handle.stop();
    // The caller who stops a run gets no verdict, only the end of the stream.
    EXPECT_TRUE(allEvents(handle).empty());
    // The script would sleep for 30 seconds, so an end within 10 shows that stop brought it about.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 10s);
    handle.stop();
    handle.resume();
}

// The host writes 1048576 letters as one line. Its line feed comes just before LOADED, so the
// reader has to discard the long line up to that point and then start cleanly with the next one.
// Otherwise NOEDITOR would not settle the run.
TEST_F(PluginProbeTest, AFloodWithoutLineFeedsIsDroppedAndTheNextLinesRead) {
    const auto events = allEvents(PluginProbe::run(
        fakeHost("flood", "head -c 1048576 /dev/zero | tr '\\0' A; printf '\\nLOADED x\\nNOEDITOR\\n'"), std::nullopt,
        60));
    ASSERT_EQ(kindsOf(events), (std::vector<Kind>{Kind::settled, Kind::finished}));
    EXPECT_EQ(events.back().result->outcome, Outcome::noEditor);
}

TEST_F(PluginProbeTest, AFloodOfReportsKeepsTheQueueBounded) {
    // Nobody takes the events while the host writes: they wait in the stream until its end.
    const auto eventsAtTheEnd = [](const ProbeHandle& handle) {
        auto ended = std::make_shared<std::promise<void>>();
        // The handler may run more than once after the end, and a promise throws when it is set
        // twice, hence the once_flag. That type can be neither copied nor moved, so the closure
        // holds it through a shared pointer. The handler takes no event, which lets the queue fill
        // up.
        handle.events().onReady([&handle, ended, once = std::make_shared<std::once_flag>()] {
            if (handle.events().ended()) std::call_once(*once, [&] { ended->set_value(); });
        });
        EXPECT_EQ(ended->get_future().wait_for(120s), std::future_status::ready);
        // The handler refers to the caller's handle, so it is removed before that reference goes
        // out of scope.
        handle.events().onReady({});
        return allEvents(handle);
    };
    {
        // Three million notes after the editor opened: the waiting settled events are merged, the test stands.
        const test::ResidentGrowth growth;
        const auto handle = PluginProbe::run(
            fakeHost("notes", "printf 'INSTRUMENT\\nLOADED x\\nEDITOR 1 1\\n'; yes NOTE | head -n 3000000; "
                              "printf 'SOUND -3\\n'"),
            std::nullopt, 60);
        const auto events = eventsAtTheEnd(handle);
        // The bound is 32 MiB, about 11 bytes for each of the three million notes. Keeping an
        // event for every note would not fit into that.
        EXPECT_LT(growth.peakBytes(), 32l << 20);
        // Needed before size() - 2 below, which would wrap around to a huge index with fewer than
        // two events.
        ASSERT_GE(events.size(), 2u);
        // The one extra place is for the finished event, which is added even when the queue is at
        // its bound.
        EXPECT_LE(events.size(), ProbeEventStream::kCoalesceFrom + 1);
        EXPECT_EQ(events.back().kind, Kind::finished);
        EXPECT_EQ(events.back().result->outcome, Outcome::opened);
        EXPECT_EQ(events.back().result->sound, Sound::heard);
        EXPECT_EQ(events[events.size() - 2].kind, Kind::settled);
        EXPECT_EQ(events[events.size() - 2].result->sound, Sound::heard); // the newest state is never dropped
    }
    {
        // Requests for the audio setup between the notes cannot be merged: past the bound the test fails.
        const auto handle = PluginProbe::run(
            fakeHost("asks", "printf 'INSTRUMENT\\nEDITOR 1 1\\n'; exec yes \"$(printf 'NEEDCONFIG\\nNOTE')\""),
            std::nullopt, 60);
        // The script repeats its two lines forever, so this returns only because the client stops
        // the host by itself.
        const auto events = eventsAtTheEnd(handle);
        EXPECT_LE(events.size(), ProbeEventStream::kMaxWaiting + 1);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, Kind::finished);
        // The editor was already open, which protects an interactive run that is killed from
        // outside. A stop by the client for too many reports overrides that and makes it a
        // failure.
        EXPECT_EQ(events.back().result->outcome, Outcome::failed);
        EXPECT_EQ(events.back().result->detail, "The test sent too many reports and was stopped");
    }
}

TEST_F(PluginProbeTest, AHostThatKeepsTheQueueAtItsBoundWhileItIsTakenIsStoppedAsAFlood) {
    // The caller takes every event, a little slower than an endless flood of notes refills the stream: the hard
    // bound never trips, the merging keeps the queue at its bound, and after a while the host is stopped all the
    // same. (Nothing else would end it: once the editor is open, an interactive test has no deadline.)
    const auto started = std::chrono::steady_clock::now();
    const auto handle = PluginProbe::run(
        fakeHost("endless", "printf 'INSTRUMENT\\nLOADED x\\nEDITOR 1 1\\n'; exec yes NOTE"), std::nullopt, 60);
    std::vector<ProbeEvent> events;
    const auto until = started + std::chrono::milliseconds(test::patienceMs);
    // allEvents would take the events as fast as it can. This loop has to be slower than the host,
    // so it brings its own pause and its own time limit.
    while (std::chrono::steady_clock::now() < until) {
        if (auto event = handle.events().next(100ms)) {
            events.push_back(std::move(*event));
            std::this_thread::sleep_for(100us); // the caller's own work on each event
        } else if (handle.events().ended()) {
            break;
        }
    }
    // The loop also leaves when its time is up, and only an ended stream shows that the host was
    // stopped.
    ASSERT_TRUE(handle.events().ended()) << "the flood was never stopped";
    // The clock was started before the host, so a shorter span would mean that the flood was cut
    // off before the queue had been full for the required time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, ProbeEventStream::kFullFor);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, Kind::settled);
    EXPECT_EQ(events.back().kind, Kind::finished);
    EXPECT_EQ(events.back().result->outcome, Outcome::failed);
    EXPECT_EQ(events.back().result->detail, "The test sent too many reports and was stopped");
}

TEST_F(PluginProbeTest, AHostThatDoesNotStartFailsWithTheReason) {
    const Date fileDate = Dates::fromSeconds(1'500'000'000);
    const auto events = allEvents(
        PluginProbe::run(ProbeLaunch{(dir_ / "missing").string(), {"vst3", "/x"}, true, false}, fileDate, 60));
    // A failed start arrives through the stream like any other verdict, so a caller needs no
    // second way to handle it.
    ASSERT_EQ(kindsOf(events), std::vector<Kind>{Kind::finished});
    const ProbeResult& result = *events[0].result;
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_EQ(result.detail, "The test program won't start: No such file or directory");
    // Translation and file date come from the launch and the call, so they are recorded although
    // nothing ran. Sound and kinds need lines from a host and stay empty.
    EXPECT_TRUE(result.usedRosetta);
    EXPECT_EQ(result.fileDate, fileDate);
    EXPECT_EQ(result.sound, std::nullopt);
    EXPECT_EQ(result.kinds, std::nullopt);
}

TEST_F(PluginProbeTest, TheRealHostOnTheProjectsTestPlugins) {
    // Universal code on x86_64 is planned as a direct start, so the rows do not depend on the
    // machine running the test. The plan is dereferenced at once, so a row may only ask for what
    // plan accepts: the VST2 files are therefore used with a kind query alone.
    const auto launch = [](PluginFormat format, const std::string& path, bool check, bool kind) {
        PluginInstance instance;
        instance.path = path;
        instance.format = format;
        instance.archClass = ArchClass::universal;
        return *ProbeLaunch::plan(instance, PROBEBAY_PATH, CPUArch::x86_64, check, kind, false);
    };
    const std::string vst2 = std::string(VST2_PLUGIN_DIR) + "/";
    struct Case {
        const char* name;
        ProbeLaunch launch;
        double timeout;
        std::vector<Kind> events;
        Outcome outcome;
        std::optional<std::string> detail;
        std::optional<Sound> sound;
        std::optional<std::set<PluginKind>> kinds;
    };
    const std::vector<Case> cases = {
        {"instrument check",
         launch(PluginFormat::clap, CLAP_MIDI_SYNTH, true, false),
         60,
         {Kind::settled, Kind::settled, Kind::settled, Kind::finished},
         Outcome::noEditor,
         std::nullopt,
         Sound::heard,
         std::nullopt},
        {"kind query",
         launch(PluginFormat::vst2, vst2 + "vst2-instrument.so", false, true),
         60,
         {Kind::finished},
         Outcome::noEditor,
         std::nullopt,
         std::nullopt,
         std::set{PluginKind::instrument}},
        {"crash",
         launch(PluginFormat::vst2, vst2 + "vst2-signal.so", false, true),
         60,
         {Kind::finished},
         Outcome::failed,
         "Crashes while loading (SIGSEGV)",
         std::nullopt,
         std::nullopt},
        {"exit by itself",
         launch(PluginFormat::vst2, vst2 + "vst2-exit.so", false, true),
         60,
         {Kind::finished},
         Outcome::failed,
         "The test closed with code 3",
         std::nullopt,
         std::nullopt},
        {"hang",
         launch(PluginFormat::vst2, vst2 + "vst2-hang.so", false, true),
         1,
         {Kind::finished},
         Outcome::failed,
         "No response after 1 seconds",
         std::nullopt,
         std::nullopt},
    };
    std::vector<ProbeHandle> handles;
    // Started together like the fake hosts above, so the hanging plug-in uses up its second while
    // the others run.
    for (const Case& c : cases) handles.push_back(PluginProbe::run(c.launch, std::nullopt, c.timeout));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto events = allEvents(handles[i]);
        ASSERT_EQ(kindsOf(events), c.events) << c.name;
        EXPECT_EQ(events.back().result->outcome, c.outcome) << c.name;
        EXPECT_EQ(events.back().result->detail, c.detail) << c.name;
        EXPECT_EQ(events.back().result->sound, c.sound) << c.name;
        EXPECT_EQ(events.back().result->kinds, c.kinds) << c.name;
    }

    // The host speaks the application's language.
    Localization::setLanguage("de");
    // The sentence is in the language set at the time of the run, so German must be active before
    // the launch and stay so until allEvents has seen the end.
    const auto german =
        allEvents(PluginProbe::run(launch(PluginFormat::clap, CLAP_VERSION_ZERO, true, false), std::nullopt, 60));
    Localization::setLanguage("en");
    ASSERT_FALSE(german.empty());
    EXPECT_EQ(german.back().result->detail, "Inkompatible CLAP-Version");
}

} // namespace
} // namespace morvanel
