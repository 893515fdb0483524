#pragma once

// The event lists of one processed block: the input list built from the block's MIDI messages, and an output
// list that takes whatever the plug-in sends and keeps none of it.

#include "Audio/RenderHook.h"

#include <clap/events.h>

#include <cstdint>

namespace morvanel::probebay {

class CLAPInputEvents {
public:
    /// Events one block carries at most; further messages are dropped.
    static constexpr std::uint32_t kCapacity = 256;

    CLAPInputEvents();
    CLAPInputEvents(const CLAPInputEvents&) = delete;
    CLAPInputEvents& operator=(const CLAPInputEvents&) = delete;

    /// Audio thread: replaces the events by those of `messages`, in order, at time 0. Note-on and note-off
    /// messages become CLAP note events when `noteEvents` is set (a note-on of velocity 0 is a note-off);
    /// every other message, and every note without `noteEvents`, becomes a MIDI event. Allocates nothing.
    void build(const MidiMessage* messages, std::uint32_t count, bool noteEvents);

    std::uint32_t size() const { return count_; }
    /// The event at `index`, none at or above the size.
    const clap_event_header_t* at(std::uint32_t index) const;
    /// The list handed to the plug-in's process call.
    const clap_input_events_t* list() const { return &list_; }

private:
    union Slot {
        clap_event_header_t header;
        clap_event_note_t note;
        clap_event_midi_t midi;
    };
    Slot slots_[kCapacity];
    std::uint32_t count_ = 0;
    clap_input_events_t list_{};
};

/// The output list: accepts every event and keeps none.
const clap_output_events_t* clapOutputEvents();

} // namespace morvanel::probebay
