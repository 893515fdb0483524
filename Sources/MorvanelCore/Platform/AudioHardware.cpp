#include "MorvanelCore/Platform/AudioHardware.h"

#include "MorvanelCore/Platform/AudioIdentity.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtaudio/RtAudio.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

namespace morvanel {
namespace {

/// A device list is never longer than this; a misbehaving driver cannot make the list grow without end.
constexpr unsigned maxDevicesPerApi = 256;

/// The sink of the libraries' messages: written by `setDiagnostics` (any thread), read by the libraries' handlers on
/// the querying threads, both under `diagnosticsLock`.
std::mutex diagnosticsLock;
std::function<void(const std::string&)> diagnostics;

void diagnose(const std::string& line) {
    const std::lock_guard lock(diagnosticsLock);
    if (diagnostics) diagnostics(line);
}

void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    char where[256];
    std::snprintf(where, sizeof where, "ALSA %s:%d (%s)%s%s: ", file ? file : "?", line, function ? function : "?",
                  error ? " " : "", error ? snd_strerror(error) : "");
    diagnose(std::string(where) + text);
}

void jackMessage(const char* text) {
    diagnose(std::string("JACK: ") + (text ? text : ""));
}

/// Sends ALSA's and JACK's messages to the sink, once, before either library is first asked.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(alsaMessage);
        jack_set_error_function(jackMessage);
        jack_set_info_function(jackMessage);
    });
}

/// Runs `query` with ALSA's and JACK's messages and what RtAudio and RtMidi write on the standard error stream (their
/// warnings, some before a warning can be turned off) going to the sink, one line each. The standard error stream is
/// the whole process's: queries take turns.
template <typename Query>
auto quietly(Query query) {
    quietLibraries();
    static std::mutex streamLock;
    const std::lock_guard lock(streamLock);
    std::ostringstream caught;
    struct Restore {
        std::streambuf* before;
        ~Restore() { std::cerr.rdbuf(before); }
    } restore{std::cerr.rdbuf(caught.rdbuf())};
    auto result = query();
    std::cerr.rdbuf(restore.before);
    std::istringstream lines(caught.str());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) diagnose(line);
    return result;
}

} // namespace

void AudioHardware::setDiagnostics(std::function<void(const std::string& line)> sink) {
    quietLibraries();
    const std::lock_guard lock(diagnosticsLock);
    diagnostics = std::move(sink);
}

std::vector<AudioOutputDevice> AudioHardware::outputDevices() {
    return quietly([] {
        std::vector<AudioOutputDevice> devices;
        std::vector<RtAudio::Api> apis;
        RtAudio::getCompiledApi(apis);
        for (const auto api : apis) {
            if (api == RtAudio::RTAUDIO_DUMMY) continue;
            try {
                RtAudio audio(api);
                audio.showWarnings(false);
                const std::string apiName = RtAudio::getApiName(api);
                const unsigned count = std::min(audio.getDeviceCount(), maxDevicesPerApi);
                for (unsigned i = 0; i < count; ++i) {
                    try {
                        const auto info = audio.getDeviceInfo(i);
                        if (!info.probed || info.outputChannels == 0 || info.name.empty()) continue;
                        devices.push_back({AudioIdentity::outputDeviceUID(apiName, info.name), info.name});
                    } catch (const std::exception&) {
                        // a device that cannot be read is left out
                    }
                }
            } catch (const std::exception&) {
                // an api that cannot be reached adds nothing
            }
        }
        return devices;
    });
}

std::optional<std::string> AudioHardware::defaultOutputName() {
    return quietly([]() -> std::optional<std::string> {
        // The api RtAudio picks by default, the first in its order with a device, each asked with its warnings off.
        std::vector<RtAudio::Api> apis;
        RtAudio::getCompiledApi(apis);
        for (const auto api : apis) {
            try {
                RtAudio audio(api);
                audio.showWarnings(false);
                if (audio.getDeviceCount() == 0) continue;
                const auto info = audio.getDeviceInfo(audio.getDefaultOutputDevice());
                if (!info.probed || info.name.empty()) return std::nullopt;
                return info.name;
            } catch (const std::exception&) {
                // an api that cannot be reached has no default
            }
        }
        return std::nullopt;
    });
}

std::vector<MidiSource> AudioHardware::midiSources() {
    return quietly([] {
        std::vector<MidiSource> sources;
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        for (const auto api : apis) {
            if (api == RtMidi::RTMIDI_DUMMY) continue;
            try {
                RtMidiIn input(api, "Morvanel");
                const std::string apiName = RtMidi::getApiName(api);
                const unsigned count = std::min(input.getPortCount(), maxDevicesPerApi);
                for (unsigned i = 0; i < count; ++i) {
                    const std::string name = input.getPortName(i);
                    if (name.empty()) continue; // RtMidi gives "" for a port it cannot read
                    sources.push_back({AudioIdentity::midiSourceID(apiName, name), name});
                }
            } catch (const std::exception&) {
                // an api that cannot be reached adds nothing
            }
        }
        return sources;
    });
}

} // namespace morvanel
