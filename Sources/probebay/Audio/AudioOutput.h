#pragma once

#include "Audio/InstrumentSignals.h"
#include "Audio/RenderHook.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RtAudio;
class RtMidiIn;

namespace morvanel::probebay {

/// Live audio of the test host: one RtAudio output stream (48000 Hz, two non-interleaved float channels) that
/// pulls the render hook through `renderOutput`, and one RtMidi input per connected MIDI source writing into
/// the ring. Created, opened and closed on the main thread; runs until it is closed or destroyed.
class AudioOutput {
public:
    /// An output device as RtAudio lists it.
    struct Device {
        std::string api;  ///< RtAudio's short api name ("jack", "alsa")
        std::string name; ///< the device's name
        unsigned index = 0;
    };

    explicit AudioOutput(InstrumentSignals& signals);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    /// The device a stored "<api>:<device name>" names; when it names none (or there is no id), the default
    /// output of the api RtAudio picks by default; none when that has no devices either.
    static std::optional<Device> resolveDevice(const std::optional<std::string>& outputDeviceUID);

    /// Opens and starts the stream on `device`, pulling `hook`. False when any step fails (unknown api, a
    /// device that is gone or is not the one named, a stream RtAudio refuses); the stream is closed again
    /// then and `error` receives the reason when given.
    bool open(const Device& device, RenderHook hook, std::string* error = nullptr);

    /// Connects the MIDI sources a "midiSource" setting selects: none for "none"; every source for "all";
    /// otherwise the sources whose id (AudioIdentity::midiSourceID) equals the setting's integer value.
    /// Returns how many were connected.
    int connectMidiSources(const std::string& setting);

    /// Stops the stream and the MIDI inputs. A render under way is let finish first, so that closing never cuts
    /// the plug-in off in the middle of it: this waits as long as that render takes.
    void close();

    bool isRunning() const;

private:
    static int streamCallback(void* output, void* input, unsigned frames, double time, unsigned status, void* user);
    static void midiCallback(double time, std::vector<unsigned char>* message, void* user);

    InstrumentSignals& signals_;
    /// Written by the main thread while no stream runs; read by the audio thread.
    std::atomic<RenderHook> hook_{nullptr};
    /// Set by `close` before the stream goes; the callback then renders nothing more.
    std::atomic<bool> closing_{false};
    /// Whether the callback is in a render (set before it looks at `closing_`).
    std::atomic<bool> rendering_{false};
    std::unique_ptr<RtAudio> audio_;
    std::vector<std::unique_ptr<RtMidiIn>> midiInputs_;
};

} // namespace morvanel::probebay
