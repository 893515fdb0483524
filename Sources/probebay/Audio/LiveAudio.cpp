#include "Audio/LiveAudio.h"

#include "Audio/ReadConfig.h"

namespace morvanel::probebay {

AudioStart startLiveAudio(AudioOutput& output, RenderHook hook, const std::optional<nlohmann::json>& config) {
    // Role: main thread.
    AudioStart start;
    if (!hook) return start;
    if (!config || !config->is_object()) {
        start.result = AudioStart::Result::notSetUp;
        return start;
    }
    const LiveSetup setup = LiveSetup::from(*config);
    const auto device = AudioOutput::resolveDevice(setup.outputDeviceUID);
    if (!device) start.error = "no output device";
    if (!device || !output.open(*device, hook, &start.error)) {
        start.result = AudioStart::Result::outputDoesNotOpen;
        return start;
    }
    start.result = AudioStart::Result::playing;
    start.deviceName = device->name;
    start.midiSources = output.connectMidiSources(setup.midiSource);
    return start;
}

std::string midiText(int count, const Translate& tr) {
    if (count == 1) return tr("1 MIDI source", {});
    if (count > 1) return tr("%@ MIDI sources", std::to_string(count));
    return tr("on-screen keyboard only", {});
}

std::string statusText(const AudioStart& start, const Translate& tr) {
    switch (start.result) {
    case AudioStart::Result::noRenderHook: return tr("This plugin has no usable audio output", {});
    case AudioStart::Result::notSetUp: return tr("Audio isn't set up: no sound", {});
    case AudioStart::Result::outputDoesNotOpen: return tr("The audio output doesn't open", {});
    case AudioStart::Result::playing: break;
    }
    const std::string device = start.deviceName.empty() ? tr("Unknown output", {}) : start.deviceName;
    return fillPattern("%@ · %@", {device, midiText(start.midiSources, tr)});
}

std::string fillPattern(const std::string& pattern, std::initializer_list<std::string> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size();) {
        if (next != values.end() && pattern.compare(i, 2, "%@") == 0) {
            out += *next++;
            i += 2;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

} // namespace morvanel::probebay
