/*
 * Feeds the line protocol of a probe run to its reader and checks what is made of it.
 * ProbeLineBuffer turns pieces of output into whole lines, ProbeTranscript::read takes one line at
 * a time and reports what changed, and verdict and sound then judge the collected lines, verdict
 * together with how the process ended. The transcript carries state between lines, so the order in
 * which they arrive matters. Recorded runs are cut at each possible piece size to show that the
 * cuts do not affect the result.
 */
#include "MorvanelCore/Testing/ProbeLineBuffer.h"
#include "MorvanelCore/Testing/ProbeTranscript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace morvanel {
namespace {

using Change = ProbeTranscript::Change;
using Outcome = ProbeResult::Outcome;
using Sound = ProbeResult::Sound;

// Drops the Change of each read, so it suits tests that look at the collected state.
ProbeTranscript transcriptOf(const std::vector<std::string>& lines) {
    ProbeTranscript t;
    for (const auto& line : lines) t.read(line);
    return t;
}

TEST(ProbeTranscript, ReadsEachLineOnce) {
    struct Case {
        std::vector<std::string> before; // lines read first
        std::string line;
        Change change;
    };
    // The result of a line depends on those before it: NOTE alone changes nothing to report, but
    // after EDITOR it is an update. Keywords are case-sensitive and must match whole, which is why
    // "EDITOR\r" is not EDITOR.
    const Case cases[] = {
        {{}, "INSTRUMENT", Change::none},
        {{}, "NEEDCONFIG", Change::needsAudioSetup},
        {{}, "LOADED Synth One", Change::none},
        {{}, "EDITOR 640 400", Change::settled},
        {{}, "NOEDITOR", Change::settled},
        {{}, "NOTE", Change::none}, // before the editor: nothing to update yet
        {{"EDITOR 1 1"}, "NOTE", Change::updated},
        {{"NOEDITOR"}, "SOUND -12", Change::updated},
        {{"EDITOR 1 1"}, "NOAUDIO", Change::updated},
        {{}, "  EDITOR 1 1", Change::settled}, // leading spaces are skipped
        {{}, "EDITOR\r", Change::none},        // a carriage return belongs to the keyword
        {{}, "editor 1 1", Change::none},
        {{}, "", Change::none},
        {{}, "    ", Change::none},
        {{}, "WHATEVER x", Change::none},
    };
    for (const Case& c : cases) {
        ProbeTranscript t = transcriptOf(c.before);
        EXPECT_EQ(t.read(c.line), c.change) << c.line;
    }

    // Kinds: exact words after exactly one space.
    EXPECT_EQ(transcriptOf({"KIND effect", "KIND instrument", "KIND effect"}).kinds,
              (std::set{PluginKind::instrument, PluginKind::effect}));
    EXPECT_EQ(transcriptOf({"KIND unknown"}).kinds, std::set{PluginKind::unknown});
    // A second space, a capital, a missing word and a trailing space each make the line count for
    // nothing.
    EXPECT_TRUE(transcriptOf({"KIND  effect", "KIND Effect", "KIND", "KIND effect "}).kinds.empty());

    // FAIL keeps its text as it is (leading spaces included); a bare FAIL has a reason of its own; the last wins.
    EXPECT_EQ(transcriptOf({"FAIL"}).failure, "Unknown reason");
    EXPECT_EQ(transcriptOf({"FAIL "}).failure, "Unknown reason");
    // One space separates the keyword from the text, so of the three spaces before "two" two
    // remain. The later FAIL replaces the earlier one.
    EXPECT_EQ(transcriptOf({"FAIL one", "FAIL   two  "}).failure, "  two  ");

    // A number that is malformed or does not fit 32 bits reads as 0, and the line still counts as
    // a crash. 2147483648 is one too many, while -2147483648 just fits; it is written as a
    // subtraction because its digits alone exceed a 32-bit int.
    const struct {
        const char* line;
        int32_t crash;
    } crashes[] = {{"CRASH 11", 11},        {"CRASH +7", 7},
                   {"CRASH -3", -3},        {"CRASH", 0},
                   {"CRASH  11", 0},        {"CRASH 11x", 0},
                   {"CRASH +", 0},          {"CRASH 2147483647", 2147483647},
                   {"CRASH 2147483648", 0}, {"CRASH -2147483648", -2147483647 - 1},
                   {"CRASH 99999999999", 0}};
    for (const auto& c : crashes) EXPECT_EQ(transcriptOf({c.line}).crash, c.crash) << c.line;
}

TEST(ProbeTranscript, SoundOnlyForInstruments) {
    // Without an INSTRUMENT line there is no sound verdict, even though a level was reported.
    EXPECT_EQ(transcriptOf({"LOADED x", "EDITOR 1 1", "NOTE", "SOUND -3"}).sound(), std::nullopt);
    EXPECT_EQ(transcriptOf({"INSTRUMENT"}).sound(), Sound::notPlayed);
    EXPECT_EQ(transcriptOf({"INSTRUMENT", "NOTE"}).sound(), Sound::silent);
    EXPECT_EQ(transcriptOf({"INSTRUMENT", "NOTE", "NOAUDIO"}).sound(), Sound::unavailable);
    // A reported level outranks an earlier NOAUDIO, while in the line above NOAUDIO outranks a
    // bare NOTE.
    EXPECT_EQ(transcriptOf({"INSTRUMENT", "NOAUDIO", "NOTE", "SOUND -1"}).sound(), Sound::heard);
}

TEST(ProbeTranscript, VerdictForEveryWayARunEnds) {
    struct Case {
        std::vector<std::string> lines;
        ProbeExit exit;
        Outcome outcome;
        std::optional<std::string> detail;
    };
    // Short names for the functions that build an exit; inside this test, signal therefore means
    // the exit kind and not the C library function.
    const auto code = ProbeExit::code;
    const auto signal = ProbeExit::signal;
    // FAIL wins over a reached editor, even with exit code 0. Without a failure or crash, a
    // reached editor outweighs a nonzero code: NOEDITOR with code 1 is still noEditor. Codes such
    // as 139 follow the shell's habit of 128 plus the signal number, here 11.
    const Case cases[] = {
        // Kinds win over everything, a crash included.
        {{"KIND effect", "CRASH 11"}, signal(SIGSEGV), Outcome::noEditor, std::nullopt},
        {{"LOADED x", "EDITOR 1 1", "FAIL broke"}, code(1), Outcome::failed, "broke"},
        {{"NOEDITOR", "FAIL late"}, code(0), Outcome::failed, "late"},
        // Crash lines, by what was reached; Linux numbers: 7 is SIGBUS.
        {{"CRASH 11"}, code(139), Outcome::failed, "Crashes while loading (SIGSEGV)"},
        {{"CRASH"}, code(128), Outcome::failed, "Crashes while loading (signal 0)"},
        {{"LOADED x", "CRASH 11"}, code(139), Outcome::failed, "Crashes while opening its window (SIGSEGV)"},
        {{"EDITOR 1 1", "CRASH 7"}, code(135), Outcome::failed, "Opens, then crashes (SIGBUS)"},
        {{"EDITOR 1 1", "CRASH 10"}, code(138), Outcome::failed, "Opens, then crashes (signal 10)"},
        // The deadline, by what was reached.
        {{"EDITOR 1 1"}, ProbeExit::timedOut(), Outcome::failed, "Opens, then stops responding after 60 seconds"},
        {{"LOADED x"},
         ProbeExit::timedOut(),
         Outcome::failed,
         "Loads, but its window stops responding after 60 seconds"},
        {{}, ProbeExit::timedOut(), Outcome::failed, "No response after 60 seconds"},
        // Uncaught signals: crash signals fail, any other is an ordinary end.
        {{}, signal(SIGILL), Outcome::failed, "Crashes while loading (SIGILL)"},
        {{"LOADED x"}, signal(SIGABRT), Outcome::failed, "Crashes while opening its window (SIGABRT)"},
        {{"NOEDITOR"}, signal(SIGFPE), Outcome::failed, "Opens, then crashes (SIGFPE)"},
        {{"EDITOR 1 1"}, signal(SIGTRAP), Outcome::failed, "Opens, then crashes (SIGTRAP)"},
        {{"EDITOR 1 1"}, signal(SIGBUS), Outcome::failed, "Opens, then crashes (SIGBUS)"},
        {{"EDITOR 1 1"}, signal(SIGKILL), Outcome::opened, std::nullopt},
        {{"LOADED x"}, signal(SIGTERM), Outcome::failed, "The test closed without a response"},
        {{"NOEDITOR"}, signal(SIGUSR1), Outcome::noEditor, std::nullopt},
        // Exit codes.
        {{"NOEDITOR"}, code(1), Outcome::noEditor, std::nullopt},
        {{}, code(2), Outcome::failed, "The test closed with code 2"},
        {{"LOADED x"}, code(-1), Outcome::failed, "The test closed with code -1"},
        {{"INSTRUMENT", "LOADED x", "EDITOR 1 1"}, code(0), Outcome::opened, std::nullopt},
        {{}, code(0), Outcome::failed, "The test closed without a response"},
    };
    for (const Case& c : cases) {
        const auto [outcome, detail] = transcriptOf(c.lines).verdict(c.exit, 60);
        EXPECT_EQ(outcome, c.outcome) << ::testing::PrintToString(c.lines);
        EXPECT_EQ(detail, c.detail) << ::testing::PrintToString(c.lines);
    }
    // The whole part of the deadline is shown.
    EXPECT_EQ(transcriptOf({}).verdict(ProbeExit::timedOut(), 2.9).second, "No response after 2 seconds");
    // The fraction is cut, so a deadline below one second shows as 0.
    EXPECT_EQ(transcriptOf({}).verdict(ProbeExit::timedOut(), 0.25).second, "No response after 0 seconds");
}

// Output of the real host with the project's test plug-ins (report channel only), recorded with how it ended,
// and what the client makes of it; the last one is damaged on purpose.
struct Recorded {
    // settledEvents counts the reads that returned settled or updated; reads that returned none or
    // needsAudioSetup are left out.
    const char* name;
    std::string bytes;
    ProbeExit exit;
    Outcome outcome;
    std::optional<std::string> detail;
    std::optional<Sound> sound;
    size_t settledEvents;
};

// In the first run NOEDITOR settles and NOTE and SOUND each update, which makes 3. In the last run
// the FAIL line has no line feed, so it never reaches the transcript and the verdict stays opened.
const Recorded kRecorded[] = {
    {"check of the CLAP MIDI synth", "INSTRUMENT\nLOADED Test Synth\nNOEDITOR\nNOTE\nSOUND -6\n", ProbeExit::code(0),
     Outcome::noEditor, std::nullopt, Sound::heard, 3},
    {"check of a CLAP without audio ports", "INSTRUMENT\nLOADED Test Synth\nNOEDITOR\nNOAUDIO\n", ProbeExit::code(0),
     Outcome::noEditor, std::nullopt, Sound::unavailable, 2},
    {"check of a CLAP synth whose editor does not attach",
     "INSTRUMENT\nLOADED Test Synth\nFAIL The interface doesn't attach to the window\n", ProbeExit::code(1),
     Outcome::failed, "The interface doesn't attach to the window", Sound::notPlayed, 0},
    {"check of a VST3 effect without editor", "LOADED Probe Effect\nNOEDITOR\n", ProbeExit::code(0), Outcome::noEditor,
     std::nullopt, std::nullopt, 1},
    {"kind query of a CLAP with three classes", "KIND instrument\nKIND effect\nKIND effect\n", ProbeExit::code(0),
     Outcome::noEditor, std::nullopt, std::nullopt, 0},
    {"kind query of a VST2 that crashes", "CRASH 11\n", ProbeExit::code(139), Outcome::failed,
     "Crashes while loading (SIGSEGV)", std::nullopt, 0},
    {"kind query of a VST2 that exits by itself", "", ProbeExit::code(3), Outcome::failed,
     "The test closed with code 3", std::nullopt, 0},
    {"check in German", "FAIL Inkompatible CLAP-Version\n", ProbeExit::code(1), Outcome::failed,
     "Inkompatible CLAP-Version", std::nullopt, 0},
    {"invalid UTF-8 in a name, last line cut", "LOADED \xff\xfe\nEDITOR 1 1\nFAIL never fini", ProbeExit::code(0),
     Outcome::opened, std::nullopt, std::nullopt, 1},
};

TEST(ProbeTranscript, RecordedRunsReadTheSameInPiecesOfEverySize) {
    for (const Recorded& r : kRecorded) {
        // The lower bound of 1 lets the empty recording run once too; its verdict then rests on
        // the exit code alone.
        for (size_t piece = 1; piece <= std::max<size_t>(r.bytes.size(), 1); ++piece) {
            // Both objects keep state between calls, so each piece size needs new ones.
            ProbeLineBuffer buffer;
            ProbeTranscript t;
            size_t settled = 0;
            for (size_t at = 0; at < r.bytes.size(); at += piece) {
                // substr shortens the last piece when fewer bytes are left.
                buffer.append(std::string_view(r.bytes).substr(at, piece), [&](std::string_view line) {
                    const Change change = t.read(line);
                    if (change == Change::settled || change == Change::updated) ++settled;
                });
            }
            const auto [outcome, detail] = t.verdict(r.exit, 60);
            EXPECT_EQ(outcome, r.outcome) << r.name << ", pieces of " << piece;
            EXPECT_EQ(detail, r.detail) << r.name << ", pieces of " << piece;
            EXPECT_EQ(t.sound(), r.sound) << r.name << ", pieces of " << piece;
            EXPECT_EQ(settled, r.settledEvents) << r.name << ", pieces of " << piece;
        }
    }
}

TEST(ProbeLineBuffer, RepairsUTF8AndDropsOverlongRunsWhole) {
    std::vector<std::string> lines;
    // Copies the line, since a string_view does not own its bytes and the buffer goes on changing.
    const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    ProbeLineBuffer buffer;
    // Ends in the middle of a two-byte character. The halves must be joined before any repair, or
    // the é would become replacement characters; the lone \xc3 at the end of a later line does
    // become one.
    buffer.append("LOADED a\xc3", collect);
    buffer.append("\xa9\r\nNOTE\n\nLOADED \xc3\n", collect);
    EXPECT_EQ(lines, (std::vector<std::string>{"LOADED a\xc3\xa9\r", "NOTE", "", "LOADED \xef\xbf\xbd"}));

    // A megabyte without a line feed is dropped up to its line feed; the buffer never holds more than its bound,
    // and the next line is read whole.
    lines.clear();
    // One byte short of 64 KiB. Sixteen of these after "EDITOR" make 1,048,566 bytes in a single
    // unfinished line.
    const std::string flood(64 * 1024 - 1, 'A');
    // Starts the flood with a real keyword, so a run that was cut instead of dropped would show up
    // as a line beginning with EDITOR.
    buffer.append("EDITOR", collect);
    for (int i = 0; i < 16; ++i) {
        buffer.append(flood, collect);
        EXPECT_LE(buffer.pending().size(), ProbeLineBuffer::maxLineBytes);
    }
    // "tail" still belongs to the dropped run; reading starts again after its line feed.
    buffer.append("tail\nNOEDITOR\n", collect);
    EXPECT_EQ(lines, std::vector<std::string>{"NOEDITOR"});
    // A line of exactly the bound is still a line.
    lines.clear();
    // The bound is inclusive and does not count the line feed.
    buffer.append(std::string(ProbeLineBuffer::maxLineBytes, 'B') + "\n", collect);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), ProbeLineBuffer::maxLineBytes);
}

} // namespace
} // namespace morvanel
