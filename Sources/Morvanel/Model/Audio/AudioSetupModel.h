#pragma once

#include "MorvanelCore/Platform/AudioOutputDevice.h"
#include "MorvanelCore/Platform/MidiSource.h"
#include "MorvanelCore/Testing/AudioConfigStore.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// One entry of a picker: a choice with its text and tag, or a divider.
struct PickerEntry {
    QString text;
    std::string tag;
    bool divider = false;

    bool operator==(const PickerEntry&) const = default;
};

/// The state behind the audio and MIDI setup sheet: where instruments play while they are open for testing and
/// which MIDI source drives them.
///
/// Every way the sheet closes resumes the tests waiting for the setup exactly once: Save after a successful write,
/// and `cancel()` for every other way out (the Cancel button, Escape, the window's close button).
class AudioSetupModel {
public:
    /// The machine's outputs and sources; tests hand in fixed lists.
    struct Hardware {
        std::function<std::vector<AudioOutputDevice>()> outputDevices;
        std::function<std::vector<MidiSource>()> midiSources;
        std::function<std::optional<std::string>()> defaultOutputName;

        /// The real devices of this machine.
        static Hardware live();
    };

    /// `finish` resumes the tests waiting for the setup.
    AudioSetupModel(AudioConfigStore store, Hardware hardware, std::function<void()> finish);

    /// Reads the devices and the saved setup; a saved device or source that is not connected now is not chosen.
    void load();

    std::vector<PickerEntry> outputEntries() const;
    std::vector<PickerEntry> midiEntries() const;

    const std::string& output() const { return output_; }
    void setOutput(std::string uid) { output_ = std::move(uid); }
    const std::string& midi() const { return midi_; }
    void setMidi(std::string tag) { midi_ = std::move(tag); }

    /// No MIDI source is connected: the sheet says the on-screen keyboard is the way to play.
    bool showsNoMidiNotice() const { return sources_.empty(); }
    const std::optional<QString>& saveError() const { return saveError_; }

    /// Writes the setup. True when written: the waiting tests are resumed and the sheet closes. False when the
    /// write failed: `saveError` says why, nothing is resumed, and the sheet stays open.
    bool save();
    /// Leaves without writing and resumes the waiting tests; does nothing once the sheet has finished.
    void cancel();
    bool isFinished() const { return finished_; }

private:
    void finish_();

    AudioConfigStore store_;
    Hardware hardware_;
    std::function<void()> onFinish_;
    std::string output_;
    std::string midi_ = AudioConfig::allMidiSources;
    std::vector<AudioOutputDevice> devices_;
    std::vector<MidiSource> sources_;
    std::string defaultName_;
    std::optional<QString> saveError_;
    bool finished_ = false;
};

} // namespace morvanel
