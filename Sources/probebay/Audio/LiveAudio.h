#pragma once

#include "Audio/AudioOutput.h"
#include "Audio/RenderHook.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace morvanel::probebay {

/// How starting live audio went, for the strip's status line.
struct AudioStart {
    enum class Result {
        noRenderHook,      ///< the host cannot render this plug-in: send "NOAUDIO"
        notSetUp,          ///< no setup object: no line, no level timer
        outputDoesNotOpen, ///< send "NOAUDIO" (nothing the plug-in plays can be heard); no level timer
        playing,           ///< start the level timer
    };
    Result result = Result::noRenderHook;
    std::string deviceName; ///< the chosen device's name ("" when unreadable)
    int midiSources = 0;    ///< MIDI sources connected
    std::string error;      ///< why the output did not open (for diagnostics, never shown)
};

/// Starts live audio for an interactive run (main thread): without a hook or a setup object nothing starts;
/// otherwise opens `output` on the setup's device (or the default output) pulling `hook`, and, once it plays,
/// connects the MIDI sources the setup selects ("all" when "midiSource" is not a text).
AudioStart startLiveAudio(AudioOutput& output, RenderHook hook, const std::optional<nlohmann::json>& config);

/// The host's translation lookup: English text and the value for its "%@" in, the text to show out.
using Translate = std::function<std::string(const std::string& key, const std::string& argument)>;

/// "1 MIDI source", "<n> MIDI sources" or "on-screen keyboard only", translated.
std::string midiText(int count, const Translate& tr);

/// The status line after starting: the failure's sentence, or "<device> · <MIDI text>" (the device's name,
/// else "Unknown output").
std::string statusText(const AudioStart& start, const Translate& tr);

/// Replaces each "%@" of `pattern`, left to right, with the next value; an inserted value is never searched.
std::string fillPattern(const std::string& pattern, std::initializer_list<std::string> values);

} // namespace morvanel::probebay
