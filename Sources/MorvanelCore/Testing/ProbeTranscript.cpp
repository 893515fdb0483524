/*
 * Turns the test host's report lines into flags and, once the host has ended, into one outcome
 * with its sentence. `read` splits each line and stores it in the struct's fields; its return
 * value tells the caller whether that line is worth reacting to at once. `sound` and `verdict`
 * only read those fields, so both can be asked at any point. `verdict` also takes how the host
 * ended, and gives what the lines reported precedence over the exit status.
 */
#include "MorvanelCore/Testing/ProbeTranscript.h"

#include "MorvanelCore/Model/RawEnum.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/ProbeLines.h"

#include <csignal>
#include <limits>

namespace morvanel {
namespace {

/// A decimal 32-bit signed number with an optional leading sign, the whole text; 0 for anything else.
int32_t crashNumber(std::optional<std::string_view> text) {
    if (!text || text->empty()) return 0;
    std::string_view digits = *text;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return 0;
    int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        // Checked per digit, so `value` stays far from overflowing 64 bits however long the text
        // is. The bound is one above the 32-bit maximum because the sign is applied later:
        // "-2147483648" must get through, while the same digits without the minus are turned into
        // 0 after the loop.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(value);
}

// Drops the fraction, so 12.9 gives 12. Converting a double that does not fit is undefined, hence
// the cap just below 2^63 (about 9.22e18).
long long wholeSeconds(double timeout) {
    if (!(timeout > 0)) return 0; // also NaN
    if (timeout >= 9.2e18) return std::numeric_limits<long long>::max();
    return static_cast<long long>(timeout);
}

} // namespace

ProbeTranscript::Change ProbeTranscript::read(std::string_view text) {
    using L = ProbeLines;
    const auto line = L::split(text);
    if (!line) return Change::none;
    const std::string_view keyword = line->keyword;
    // Audio lines are stored whenever they come, but count as an update only once an editor line
    // has set `opened`. A "NOTE" before "EDITOR" therefore returns `none`, and the caller finds it
    // through `sound` after the `settled` change.
    const auto afterEditor = [this] { return opened ? Change::updated : Change::none; };

    if (keyword == L::kKind) {
        if (line->argument) {
            // Any kind stored here makes `verdict` answer `noEditor` ahead of every other rule.
            if (const auto kind = fromRawValue<PluginKind>(*line->argument)) kinds.insert(*kind);
        }
        return Change::none;
    }
    if (keyword == L::kInstrument) {
        isInstrument = true;
        return Change::none;
    }
    if (keyword == L::kNeedConfig) return Change::needsAudioSetup;
    if (keyword == L::kLoaded) {
        loaded = true;
        return Change::none;
    }
    if (keyword == L::kEditor) {
        opened = ProbeResult::Outcome::opened;
        return Change::settled;
    }
    if (keyword == L::kNoEditor) {
        opened = ProbeResult::Outcome::noEditor;
        return Change::settled;
    }
    if (keyword == L::kNoAudio) {
        audioUnavailable = true;
        return afterEditor();
    }
    if (keyword == L::kNote) {
        notePlayed = true;
        return afterEditor();
    }
    if (keyword == L::kSound) {
        soundHeard = true;
        return afterEditor();
    }
    if (keyword == L::kFail) {
        // The fallback text matters: `verdict` tests only whether `failure` is set, so a line
        // without a reason must still store something.
        failure = line->argument ? std::string(*line->argument) : tr("Unknown reason");
        return Change::none;
    }
    if (keyword == L::kCrash) {
        crash = crashNumber(line->argument);
        return Change::none;
    }
    return Change::none;
}

// The strongest evidence comes first. "NOTE" and "NOAUDIO" together give `unavailable`, and adding
// "SOUND" gives `heard`; a note counts as silent only when neither of the other two was seen.
std::optional<ProbeResult::Sound> ProbeTranscript::sound() const {
    if (!isInstrument) return std::nullopt;
    if (soundHeard) return ProbeResult::Sound::heard;
    if (audioUnavailable) return ProbeResult::Sound::unavailable;
    if (notePlayed) return ProbeResult::Sound::silent;
    return ProbeResult::Sound::notPlayed;
}

bool ProbeTranscript::isCrashSignal(int32_t number) {
    return number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGABRT || number == SIGFPE ||
           number == SIGTRAP;
}

std::string ProbeTranscript::signalName(int32_t number) {
    switch (number) {
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    default: return tr("signal %lld", static_cast<long long>(number));
    }
}

std::pair<ProbeResult::Outcome, std::optional<std::string>> ProbeTranscript::verdict(ProbeExit exit,
                                                                                     double timeout) const {
    using Outcome = ProbeResult::Outcome;
    // Words the crash by the furthest stage reached, so `opened` has to be tested before `loaded`.
    const auto crashed = [this](int32_t number) -> std::pair<Outcome, std::optional<std::string>> {
        const std::string name = signalName(number);
        if (opened) return {Outcome::failed, tr("Opens, then crashes (%@)", name)};
        if (loaded) return {Outcome::failed, tr("Crashes while opening its window (%@)", name)};
        return {Outcome::failed, tr("Crashes while loading (%@)", name)};
    };

    if (!kinds.empty()) return {Outcome::noEditor, std::nullopt};
    if (failure) return {Outcome::failed, failure};
    // A reported crash is taken before the exit is looked at: "LOADED", "CRASH 11" and then exit
    // code 1 give the window crash sentence with SIGSEGV, not the one about code 1.
    if (crash) return crashed(*crash);
    switch (exit.kind) {
    case ProbeExit::Kind::timedOut: {
        const long long seconds = wholeSeconds(timeout);
        if (opened) return {Outcome::failed, tr("Opens, then stops responding after %lld seconds", seconds)};
        if (loaded) return {Outcome::failed, tr("Loads, but its window stops responding after %lld seconds", seconds)};
        return {Outcome::failed, tr("No response after %lld seconds", seconds)};
    }
    case ProbeExit::Kind::signal:
        // Any other signal, such as SIGTERM, falls through to the end: the result is `opened` if
        // an editor line came, else the sentence about no response.
        if (isCrashSignal(exit.value)) return crashed(exit.value);
        break;
    case ProbeExit::Kind::code:
        // Once an editor line has come, a nonzero status no longer fails the test.
        if (exit.value != 0 && !opened)
            return {Outcome::failed, tr("The test closed with code %lld", static_cast<long long>(exit.value))};
        break;
    }
    if (opened) return {*opened, std::nullopt};
    return {Outcome::failed, tr("The test closed without a response")};
}

} // namespace morvanel
