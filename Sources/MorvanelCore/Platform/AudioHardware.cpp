#include "MorvanelCore/Platform/AudioHardware.h"

#include "MorvanelCore/Platform/AudioIdentity.h"

#include <rtaudio/RtAudio.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace morvanel {
namespace {

/// A device list is never longer than this; a misbehaving driver cannot make the list grow without end.
constexpr unsigned maxDevicesPerApi = 256;

} // namespace

std::vector<AudioOutputDevice> AudioHardware::outputDevices() {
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
}

std::optional<std::string> AudioHardware::defaultOutputName() {
    try {
        RtAudio audio;
        audio.showWarnings(false);
        if (audio.getDeviceCount() == 0) return std::nullopt;
        const auto info = audio.getDeviceInfo(audio.getDefaultOutputDevice());
        if (!info.probed || info.name.empty()) return std::nullopt;
        return info.name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<MidiSource> AudioHardware::midiSources() {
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
}

} // namespace morvanel
