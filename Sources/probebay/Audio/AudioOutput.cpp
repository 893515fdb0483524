#include "Audio/AudioOutput.h"

#include "Audio/RenderOutput.h"

#include "MorvanelCore/Platform/AudioIdentity.h"

#include <rtaudio/RtAudio.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace morvanel::probebay {
namespace {

/// A device or port list is never walked further than this.
constexpr unsigned maxDevices = 256;
/// Name of our client where the audio or MIDI server shows one (JACK).
constexpr const char* clientName = "Morvanel";
constexpr const char* midiPortName = "Test";

} // namespace

AudioOutput::AudioOutput(InstrumentSignals& signals) : signals_(signals) {}

AudioOutput::~AudioOutput() {
    close();
}

std::optional<AudioOutput::Device> AudioOutput::resolveDevice(const std::optional<std::string>& outputDeviceUID) {
    // Role: main thread.
    std::string apiName, deviceName;
    if (outputDeviceUID && AudioIdentity::splitOutputDeviceUID(*outputDeviceUID, apiName, deviceName)) {
        const RtAudio::Api api = RtAudio::getCompiledApiByName(apiName);
        if (api != RtAudio::UNSPECIFIED && api != RtAudio::RTAUDIO_DUMMY) {
            try {
                RtAudio audio(api);
                audio.showWarnings(false);
                const unsigned count = std::min(audio.getDeviceCount(), maxDevices);
                for (unsigned i = 0; i < count; ++i) {
                    const auto info = audio.getDeviceInfo(i);
                    if (info.probed && info.outputChannels > 0 && info.name == deviceName)
                        return Device{apiName, deviceName, i};
                }
            } catch (const std::exception&) {
            }
        }
    }
    try {
        RtAudio audio;
        audio.showWarnings(false);
        if (audio.getCurrentApi() == RtAudio::RTAUDIO_DUMMY || audio.getDeviceCount() == 0) return std::nullopt;
        const unsigned index = audio.getDefaultOutputDevice();
        const auto info = audio.getDeviceInfo(index);
        if (!info.probed) return std::nullopt;
        return Device{RtAudio::getApiName(audio.getCurrentApi()), info.name, index};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool AudioOutput::open(const Device& device, RenderHook hook, std::string* error) {
    // Role: main thread.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        audio_.reset(); // closes a half-opened stream
        hook_.store(nullptr, std::memory_order_release);
        return false;
    };
    close();
    const RtAudio::Api api = RtAudio::getCompiledApiByName(device.api);
    if (api == RtAudio::UNSPECIFIED || api == RtAudio::RTAUDIO_DUMMY) return fail("unknown audio api " + device.api);
    try {
        audio_ = std::make_unique<RtAudio>(api);
        audio_->showWarnings(false);
        if (device.index >= audio_->getDeviceCount()) return fail("the device is gone");
        const auto info = audio_->getDeviceInfo(device.index);
        if (!info.probed || info.name != device.name || info.outputChannels == 0) return fail("the device is gone");
        hook_.store(hook, std::memory_order_release);
        RtAudio::StreamParameters parameters;
        parameters.deviceId = device.index;
        parameters.nChannels = 2;
        parameters.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = clientName;
        unsigned bufferFrames = 512;
        audio_->openStream(&parameters, nullptr, RTAUDIO_FLOAT32, sampleRate, &bufferFrames,
                           &AudioOutput::streamCallback, this, &options);
        audio_->startStream();
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

int AudioOutput::streamCallback(void* output, void*, unsigned frames, double, unsigned, void* user) {
    // Role: audio thread. Non-interleaved: the right channel follows the left one in the same buffer.
    auto* self = static_cast<AudioOutput*>(user);
    if (self == nullptr || output == nullptr) return 0;
    auto* left = static_cast<float*>(output);
    self->rendering_.store(true);
    if (self->closing_.load()) {
        std::fill(left, left + 2 * frames, 0.0f);
    } else {
        renderOutput(left, left + frames, frames, self->hook_.load(std::memory_order_acquire), self->signals_);
    }
    self->rendering_.store(false);
    return 0;
}

void AudioOutput::midiCallback(double, std::vector<unsigned char>* message, void* user) {
    // Role: MIDI input thread.
    auto* self = static_cast<AudioOutput*>(user);
    if (self == nullptr || message == nullptr) return;
    connectMidi(message->data(), message->size(), self->signals_);
}

int AudioOutput::connectMidiSources(const std::string& setting) {
    // Role: main thread.
    if (setting == "none") return 0;
    const bool all = setting == "all";
    const std::int32_t wanted = AudioIdentity::settingValue(setting);
    int connected = 0;
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (const auto api : apis) {
        if (api == RtMidi::RTMIDI_DUMMY) continue;
        const std::string apiName = RtMidi::getApiName(api);
        std::vector<std::string> ports;
        try {
            RtMidiIn lister(api, clientName);
            const unsigned count = std::min(lister.getPortCount(), maxDevices);
            for (unsigned i = 0; i < count; ++i) ports.push_back(lister.getPortName(i));
        } catch (const std::exception&) {
            continue; // this api cannot be reached
        }
        for (unsigned i = 0; i < ports.size(); ++i) {
            if (ports[i].empty()) continue; // unreadable port
            if (!all && AudioIdentity::midiSourceID(apiName, ports[i]) != wanted) continue;
            try {
                auto input = std::make_unique<RtMidiIn>(api, clientName);
                input->ignoreTypes(true, true, true);
                input->setCallback(&AudioOutput::midiCallback, this);
                // The port list may have changed since it was read: open the port by its name.
                unsigned index = i;
                if (index >= input->getPortCount() || input->getPortName(index) != ports[i]) continue;
                input->openPort(index, midiPortName);
                midiInputs_.push_back(std::move(input));
                ++connected;
            } catch (const std::exception&) {
            }
        }
    }
    return connected;
}

void AudioOutput::close() {
    // Role: main thread.
    midiInputs_.clear();
    if (audio_) {
        // Closing the stream ends its thread by cancelling it, at whatever point it is: in a render, that would
        // unwind through the plug-in. Once `closing_` is seen, the callback no longer renders.
        closing_.store(true);
        while (rendering_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        try {
            // Aborting does not wait for the callback to drain, which never comes when the server has dropped
            // us.
            if (audio_->isStreamRunning()) audio_->abortStream();
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (const std::exception&) {
        }
        audio_.reset();
    }
    closing_.store(false);
    hook_.store(nullptr, std::memory_order_release);
}

bool AudioOutput::isRunning() const {
    return audio_ && audio_->isStreamRunning();
}

} // namespace morvanel::probebay
