// The event list a CLAP plug-in receives, and the render hook driven directly with a test module.

#include "CLAP/CLAPEvents.h"
#include "CLAP/CLAPHost.h"
#include "CLAP/CLAPInstrument.h"
#include "CLAPTestSupport.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace morvanel::probebay {
namespace {

// Checks what a CLAP plug-in is handed for a block and what comes back from it.
// CLAPInputEvents::build turns MIDI messages into events, which the tests read through the size
// and get callbacks as a plug-in would; one builder is reused across blocks to show that nothing
// carries over. The last test loads a module, takes it through entry, factory and init, and then
// calls the hook from CLAPInstrument::prepare on plain sample buffers. Each row of this table
// pairs a message with the event expected from it.
struct Expected {
    MidiMessage message;
    bool noteEvents;
    uint16_t type;
    int channel; // note events only
    int key;
    double velocity;
};

// The low four bits of the status become the channel, so 0x93 gives channel 3. Velocity is divided
// by 127, so 100 becomes about 0.787. Without note events, notes go through as raw MIDI too.
TEST(CLAPInputEvents, MessagesBecomeNoteOrMidiEvents) {
    const std::vector<Expected> cases = {
        {{0x90, 60, 127}, true, CLAP_EVENT_NOTE_ON, 0, 60, 1.0},
        {{0x93, 61, 100}, true, CLAP_EVENT_NOTE_ON, 3, 61, 100 / 127.0},
        {{0x9F, 62, 0}, true, CLAP_EVENT_NOTE_OFF, 15, 62, 0.0}, // a note-on of velocity 0 is a note-off
        {{0x85, 63, 64}, true, CLAP_EVENT_NOTE_OFF, 5, 63, 64 / 127.0},
        {{0xB0, 7, 100}, true, CLAP_EVENT_MIDI, 0, 0, 0}, // control changes always go as MIDI
        {{0xA0, 60, 10}, true, CLAP_EVENT_MIDI, 0, 0, 0}, // so does aftertouch
        {{0x90, 60, 100}, false, CLAP_EVENT_MIDI, 0, 0, 0},
        {{0x80, 60, 0}, false, CLAP_EVENT_MIDI, 0, 0, 0},
    };
    CLAPInputEvents events;
    for (const auto& expected : cases) {
        SCOPED_TRACE(testing::Message() << "status " << int(expected.message.status) << " note events "
                                        << expected.noteEvents);
        events.build(&expected.message, 1, expected.noteEvents);
        const clap_input_events_t* list = events.list();
        ASSERT_EQ(list->size(list), 1u);
        const clap_event_header_t* header = list->get(list, 0);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->type, expected.type);
        EXPECT_EQ(header->time, 0u);
        EXPECT_EQ(header->space_id, CLAP_CORE_EVENT_SPACE_ID);
        EXPECT_EQ(header->flags, 0u);
        if (expected.type == CLAP_EVENT_MIDI) {
            // The header takes 16 bytes, the port index 2 and the data 3; alignment pads these 21
            // to 24. The cast below relies on the header being the event's first member.
            EXPECT_EQ(header->size, 24u);
            const auto* midi = reinterpret_cast<const clap_event_midi_t*>(header);
            EXPECT_EQ(midi->port_index, 0);
            EXPECT_EQ(midi->data[0], expected.message.status);
            EXPECT_EQ(midi->data[1], expected.message.data1);
            EXPECT_EQ(midi->data[2], expected.message.data2);
        } else {
            // The header and the four ids take 26 bytes, padded to 32 so that the 8-byte velocity
            // is aligned, which makes 40.
            EXPECT_EQ(header->size, 40u);
            const auto* note = reinterpret_cast<const clap_event_note_t*>(header);
            // In CLAP, -1 marks a note id as unspecified, so the plug-in matches a note-off by
            // port, channel and key.
            EXPECT_EQ(note->note_id, -1);
            EXPECT_EQ(note->port_index, 0);
            EXPECT_EQ(note->channel, expected.channel);
            EXPECT_EQ(note->key, expected.key);
            EXPECT_DOUBLE_EQ(note->velocity, expected.velocity);
        }
        EXPECT_EQ(list->get(list, 1), nullptr);
    }
}

TEST(CLAPInputEvents, ABlockCarriesAtMost256EventsAndEachBlockStartsAfresh) {
    std::vector<MidiMessage> messages(300);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // MIDI keys end at 127, so the numbers wrap after 128 messages.
        messages[i] = {0x90, static_cast<std::uint8_t>(i % 128), 100};
    }
    CLAPInputEvents events;
    events.build(messages.data(), static_cast<std::uint32_t>(messages.size()), true);
    const clap_input_events_t* list = events.list();
    EXPECT_EQ(list->size(list), 256u);
    // The first 256 messages are kept and the last 44 dropped. Index 255 holds key 127; had the
    // newest been kept, it would hold 299 % 128 = 43.
    EXPECT_EQ(reinterpret_cast<const clap_event_note_t*>(list->get(list, 255))->key, 255 % 128);
    EXPECT_EQ(list->get(list, 256), nullptr);

    // A null pointer is fine with a count of 0. The list pointer taken before this call stays in
    // use and must show the new, empty block.
    events.build(nullptr, 0, true);
    EXPECT_EQ(list->size(list), 0u);
    EXPECT_EQ(list->get(list, 0), nullptr);

    const clap_output_events_t* output = clapOutputEvents();
    // The list is empty, so the event pushed here is null, and the push must still report success.
    EXPECT_TRUE(output->try_push(output, list->get(list, 0)));
}

float peak(const std::vector<float>& samples) {
    float highest = 0;
    for (const float sample : samples) {
        highest = std::max(highest, std::fabs(sample));
    }
    return highest;
}

TEST(CLAPInstrument, RenderCopiesOutputPort0ToLeftAndRight) {
    // The module plays on channel 1 of its output only, and its port information can't be read: the host
    // gives the port 2 channels and copies channel 0 to the left, channel 1 to the right.
    void* module = ::dlopen(test::testCLAP("clap-unreadable-port").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto* entry = static_cast<const clap_plugin_entry_t*>(::dlsym(module, "clap_entry"));
    ASSERT_NE(entry, nullptr);
    // CLAP requires the entry's init before get_factory, and the plug-in's own init before it is
    // used further.
    ASSERT_TRUE(entry->init("test"));
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const auto* descriptor = factory->get_plugin_descriptor(factory, 0);
    const clap_plugin_t* plugin = factory->create_plugin(factory, CLAPHost::record(), descriptor->id);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));

    // The hook's arguments name no plug-in, so prepare has to run before the first render call.
    const RenderHook hook = CLAPInstrument::prepare(plugin);
    ASSERT_EQ(hook, &CLAPInstrument::render);
    EXPECT_TRUE(CLAPInstrument::usesNoteEvents());

    // Filled with 9 so that a peak of 0 proves that render wrote silence and didn't leave the
    // buffers untouched.
    std::vector<float> left(1024, 9.0f);
    std::vector<float> right(1024, 9.0f);
    hook(left.data(), right.data(), 1024, nullptr, 0);
    EXPECT_EQ(peak(left), 0.0f) << "silence before the note";
    EXPECT_EQ(peak(right), 0.0f);

    std::fill(left.begin(), left.end(), 9.0f);
    std::fill(right.begin(), right.end(), 9.0f);
    const MidiMessage note{0x90, 69, 100};
    // Only half of each buffer is rendered, so the 9s from frame 512 on reveal any write past the
    // requested count.
    hook(left.data(), right.data(), 512, &note, 1);
    EXPECT_EQ(peak(std::vector<float>(left.begin(), left.begin() + 512)), 0.0f);
    EXPECT_NEAR(peak(std::vector<float>(right.begin(), right.begin() + 512)), 0.5f, 0.01f);
    EXPECT_EQ(right[600], 9.0f) << "only the frames asked for are written";
}

} // namespace
} // namespace morvanel::probebay
