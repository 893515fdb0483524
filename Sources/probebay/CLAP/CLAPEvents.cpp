#include "CLAP/CLAPEvents.h"

#include <algorithm>

namespace morvanel::probebay {

namespace {

uint32_t CLAP_ABI eventsSize(const clap_input_events_t* list) {
    return list && list->ctx ? static_cast<const CLAPInputEvents*>(list->ctx)->size() : 0;
}

const clap_event_header_t* CLAP_ABI eventsGet(const clap_input_events_t* list, uint32_t index) {
    return list && list->ctx ? static_cast<const CLAPInputEvents*>(list->ctx)->at(index) : nullptr;
}

bool CLAP_ABI eventsPush(const clap_output_events_t*, const clap_event_header_t*) {
    return true;
}

const clap_output_events_t kOutputEvents{nullptr, eventsPush};

} // namespace

CLAPInputEvents::CLAPInputEvents() {
    list_.ctx = this;
    list_.size = eventsSize;
    list_.get = eventsGet;
}

void CLAPInputEvents::build(const MidiMessage* messages, std::uint32_t count, bool noteEvents) {
    count_ = 0;
    const std::uint32_t taken = messages ? std::min(count, kCapacity) : 0;
    for (std::uint32_t i = 0; i < taken; ++i) {
        const MidiMessage& message = messages[i];
        Slot& slot = slots_[count_++];
        const bool isNote = message.status >= 0x80 && message.status <= 0x9F;
        if (isNote && noteEvents) {
            const bool off = (message.status & 0xF0) == 0x80 || message.data2 == 0;
            slot.note = clap_event_note_t{};
            slot.note.header =
                clap_event_header_t{sizeof(clap_event_note_t), 0, CLAP_CORE_EVENT_SPACE_ID,
                                    static_cast<uint16_t>(off ? CLAP_EVENT_NOTE_OFF : CLAP_EVENT_NOTE_ON), 0};
            slot.note.note_id = -1;
            slot.note.port_index = 0;
            slot.note.channel = static_cast<int16_t>(message.status & 0x0F);
            slot.note.key = message.data1;
            slot.note.velocity = message.data2 / 127.0;
        } else {
            slot.midi = clap_event_midi_t{};
            slot.midi.header =
                clap_event_header_t{sizeof(clap_event_midi_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
            slot.midi.port_index = 0;
            slot.midi.data[0] = message.status;
            slot.midi.data[1] = message.data1;
            slot.midi.data[2] = message.data2;
        }
    }
}

const clap_event_header_t* CLAPInputEvents::at(std::uint32_t index) const {
    return index < count_ ? &slots_[index].header : nullptr;
}

const clap_output_events_t* clapOutputEvents() {
    return &kOutputEvents;
}

} // namespace morvanel::probebay
