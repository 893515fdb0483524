/*
 * Offers the connected outputs and MIDI sources as picker entries and carries the chosen tags to
 * the stored configuration. `load` comes first: it fills the device lists that the entries are
 * built from and the saved choices are checked against. An empty output tag means the system's
 * default output from loading to saving. `save` and `cancel` both end in `finish_`, which runs the
 * callback.
 */
#include "Morvanel/Model/Audio/AudioSetupModel.h"

#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Platform/AudioHardware.h"

#include <algorithm>
#include <exception>

namespace morvanel {

AudioSetupModel::Hardware AudioSetupModel::Hardware::live() {
    return {&AudioHardware::outputDevices, &AudioHardware::midiSources, &AudioHardware::defaultOutputName};
}

AudioSetupModel::AudioSetupModel(AudioConfigStore store, Hardware hardware, std::function<void()> finish)
    : store_(std::move(store)), hardware_(std::move(hardware)), onFinish_(std::move(finish)) {}

void AudioSetupModel::load() {
    // An unset function gives an empty list here, as calling an empty std::function would throw.
    devices_ = hardware_.outputDevices ? hardware_.outputDevices() : std::vector<AudioOutputDevice>{};
    sources_ = hardware_.midiSources ? hardware_.midiSources() : std::vector<MidiSource>{};
    defaultName_ = hardware_.defaultOutputName ? hardware_.defaultOutputName().value_or(std::string()) : std::string();

    const std::optional<AudioConfig> saved = store_.load();
    if (!saved) return;
    // A saved output missing from the list just read leaves `output_` as it was, which at first is
    // the empty default tag.
    if (saved->outputDeviceUID && std::any_of(devices_.begin(), devices_.end(), [&](const AudioOutputDevice& device) {
            return device.uid == *saved->outputDeviceUID;
        }))
        output_ = *saved->outputDeviceUID;
    // The two fixed tags need no connected source; other tags must match one.
    if (saved->midiSource == AudioConfig::allMidiSources || saved->midiSource == AudioConfig::noMidiSource ||
        std::any_of(sources_.begin(), sources_.end(),
                    [&](const MidiSource& source) { return source.id() == saved->midiSource; }))
        midi_ = saved->midiSource;
}

std::vector<PickerEntry> AudioSetupModel::outputEntries() const {
    std::vector<PickerEntry> entries;
    entries.push_back({defaultName_.empty() ? localized("Mac Default") : localized("Mac Default (%@)", {defaultName_}),
                       std::string()});
    entries.push_back({{}, {}, true});
    for (const AudioOutputDevice& device : devices_)
        entries.push_back({QString::fromStdString(device.name), device.uid});
    return entries;
}

std::vector<PickerEntry> AudioSetupModel::midiEntries() const {
    std::vector<PickerEntry> entries;
    entries.push_back({sources_.empty() ? localized("All Sources")
                                        : localized("All Sources (%lld)", {static_cast<long long>(sources_.size())}),
                       AudioConfig::allMidiSources});
    entries.push_back({localized("None, on-screen keyboard only"), AudioConfig::noMidiSource});
    if (!sources_.empty()) entries.push_back({{}, {}, true});
    for (const MidiSource& source : sources_) entries.push_back({QString::fromStdString(source.name), source.id()});
    return entries;
}

bool AudioSetupModel::save() {
    if (finished_) return true;
    AudioConfig config;
    // The empty tag of the default entry is stored as no UID at all.
    if (!output_.empty()) config.outputDeviceUID = output_;
    config.midiSource = midi_;
    try {
        store_.save(config);
    } catch (const std::exception& error) {
        saveError_ = localized("Can't save: %@", {std::string(error.what())});
        return false;
    }
    saveError_.reset();
    finish_();
    return true;
}

void AudioSetupModel::cancel() {
    if (!finished_) finish_();
}

void AudioSetupModel::finish_() {
    // Set before the callback, so a `cancel` or `save` made from within it does not run it a
    // second time.
    finished_ = true;
    if (onFinish_) onFinish_();
}

} // namespace morvanel
