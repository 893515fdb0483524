#pragma once

// The line protocol between the test host and the application. The host writes one line per event on its report
// channel: a keyword, or a keyword, one space and an argument that runs to the end of the line. Keywords are upper
// case and exact. The application answers once, on the host's standard input, after "NEEDCONFIG".

#include <optional>
#include <string>
#include <string_view>

namespace morvanel {

struct ProbeLines {
    // ---- Keywords the host writes ----
    static constexpr std::string_view kInstrument = "INSTRUMENT"; ///< the plug-in declares itself an instrument
    static constexpr std::string_view kNeedConfig = "NEEDCONFIG"; ///< no audio setup: the host waits for an answer
    static constexpr std::string_view kLoaded = "LOADED";         ///< argument: the plug-in's name
    static constexpr std::string_view kEditor = "EDITOR";         ///< argument: "<width> <height>"
    static constexpr std::string_view kNoEditor = "NOEDITOR";
    static constexpr std::string_view kNoAudio = "NOAUDIO";
    static constexpr std::string_view kNote = "NOTE";
    static constexpr std::string_view kSound = "SOUND"; ///< argument: the peak level in decibels ("%.0f")
    static constexpr std::string_view kKind = "KIND";   ///< argument: `kInstrumentKind` or `kEffectKind`
    static constexpr std::string_view kFail = "FAIL";   ///< argument: the translated failure text
    static constexpr std::string_view kCrash = "CRASH"; ///< argument: the signal number in decimal

    /// The arguments of "KIND".
    static constexpr std::string_view kInstrumentKind = "instrument";
    static constexpr std::string_view kEffectKind = "effect";

    // ---- The application's answer ----
    /// The answer to "NEEDCONFIG", written with one line feed after it; the host does not look at its text.
    static constexpr std::string_view kGo = "GO";

    /// A line as written, without its line feed: the keyword alone.
    static std::string line(std::string_view keyword) { return std::string(keyword); }
    /// A line as written, without its line feed: the keyword, one space, the argument (even an empty one).
    static std::string line(std::string_view keyword, std::string_view argument);

    /// One line split once.
    struct Split {
        std::string_view keyword;
        std::optional<std::string_view> argument; ///< everything after the one space; none when nothing follows

        bool operator==(const Split&) const = default;
    };

    /// Splits `line` (its line feed removed): leading spaces are skipped; the keyword runs up to the next space;
    /// the argument is everything after that one space and may itself begin with spaces. A keyword followed by
    /// nothing or by one space alone has no argument. An empty line or a line of spaces gives nullopt. Only the
    /// space character separates; a carriage return stays part of the line.
    static std::optional<Split> split(std::string_view line);
};

} // namespace morvanel
