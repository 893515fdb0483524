#pragma once

#include "MorvanelCore/Model/PluginKind.h"
#include "MorvanelCore/Testing/ProbeResult.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace morvanel {

/// How the test host ended.
struct ProbeExit {
    enum class Kind { code, signal, timedOut };
    Kind kind = Kind::code;
    int32_t value = 0; ///< the exit status, or the signal number

    static ProbeExit code(int32_t status) { return {Kind::code, status}; }
    static ProbeExit signal(int32_t number) { return {Kind::signal, number}; }
    static ProbeExit timedOut() { return {Kind::timedOut, 0}; }
    bool operator==(const ProbeExit&) const = default;
};

/// What the host's report lines said so far. Lines may come in any order; each is taken as it comes.
struct ProbeTranscript {
    /// What one line changed.
    enum class Change { none, settled, updated, needsAudioSetup };

    bool loaded = false;                        ///< "LOADED"
    std::optional<ProbeResult::Outcome> opened; ///< `opened` after "EDITOR", `noEditor` after "NOEDITOR"
    std::optional<std::string> failure;         ///< "FAIL"; a later one replaces an earlier one
    std::optional<int32_t> crash;               ///< "CRASH"
    bool isInstrument = false;                  ///< "INSTRUMENT"
    bool notePlayed = false;                    ///< "NOTE"
    bool soundHeard = false;                    ///< "SOUND"
    bool audioUnavailable = false;              ///< "NOAUDIO"
    std::set<PluginKind> kinds;                 ///< "KIND"

    /// Takes one line (without its line feed, already valid UTF-8) and says what it changed. Unknown keywords,
    /// empty lines and malformed arguments change nothing.
    Change read(std::string_view line);

    /// The sound verdict: none for a plug-in that never said it is an instrument.
    std::optional<ProbeResult::Sound> sound() const;
    std::optional<ProbeResult::Outcome> currentOutcome() const { return opened; }

    /// The outcome and the sentence of the final result, from the lines and how the host ended; `timeout` is the
    /// deadline in seconds (its whole part is shown).
    std::pair<ProbeResult::Outcome, std::optional<std::string>> verdict(ProbeExit exit, double timeout) const;

    /// The name of a signal for the crash sentences: "SIGSEGV" and the other crash signals by name, any other
    /// number as the localised "signal <n>".
    static std::string signalName(int32_t number);
    /// Whether an uncaught `number` is a crash (SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE, SIGTRAP).
    static bool isCrashSignal(int32_t number);
};

} // namespace morvanel
