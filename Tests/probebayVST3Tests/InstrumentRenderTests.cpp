// The render hook against the test sine instrument, loaded in-process the way the loader prepares it.

#include "Module/ModuleBundle.h"
#include "Strip/InstrumentAudio.h"
#include "VST3/HostObjects.h"
#include "VST3/Instrument.h"
#include "VST3Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace morvanel::probebay::vst3 {
namespace {

// What the test module exports for in-process tests.
struct Probe {
    double (*lastGain)() = nullptr;
    double (*lastBend)() = nullptr;
    // Writes at most the given number of events into the array and returns how many there were to
    // read.
    int (*events)(v3_event*, int) = nullptr;
    const char* (*hostName)() = nullptr;
    const char* (*lastMessage)() = nullptr;
};

// The component is created once and shared by the tests, so its state, such as the project time
// and the parameter values, carries over from one block and one test to the next. Most tests send
// messages with renderBlock and then read, through probe_, what the module received.
class VST3Render : public testing::Test {
protected:
    // Loads the module once per process: component, processor set-up, controller and its MIDI mapping.
    static void SetUpTestSuite() {
        auto bundle = ModuleBundle::open(test::vst3Plugin("ProbeSine"));
        std::string error;
        ASSERT_TRUE(bundle && bundle->load(error)) << error;
        auto entry = reinterpret_cast<bool (*)(void*)>(bundle->symbol("ModuleEntry"));
        // The module's entry function gets the library handle and has to succeed before the
        // factory is asked for.
        ASSERT_TRUE(entry && entry(bundle->handle()));
        auto** factory =
            static_cast<v3_plugin_factory**>(reinterpret_cast<void* (*)()>(bundle->symbol("GetPluginFactory"))());
        const auto& f = table<v3_plugin_factory_cpp>(factory)->v1;
        v3_class_info info{};
        ASSERT_EQ(f.get_class_info(factory, 0, &info), kResultOk);
        void* created = nullptr;
        ASSERT_EQ(f.create_instance(factory, info.class_id, v3_component_iid, &created), kResultOk);
        component_ = static_cast<v3_component**>(created);
        // The component receives the host application here, before prepareInstrument sets up its
        // processor.
        ASSERT_EQ(table<v3_component_cpp>(component_)->base.initialize(component_, hostApplication()), kResultOk);
        prepared_ = prepareInstrument(component_);

        // The controller is an object of its own: the component names its class, and the same
        // factory creates it.
        v3_tuid controllerClass{};
        ASSERT_EQ(table<v3_component_cpp>(component_)->comp.get_controller_class_id(component_, controllerClass),
                  kResultOk);
        ASSERT_EQ(f.create_instance(factory, controllerClass, v3_edit_controller_iid, &created), kResultOk);
        auto** controller = static_cast<v3_edit_controller**>(created);
        ASSERT_EQ(table<v3_edit_controller_cpp>(controller)->base.initialize(controller, hostApplication()), kResultOk);
        mapMidiControllers(controller);

        // Looked up in the module that was just loaded, so they report on the very instance that
        // the tests render.
        probe_.lastGain = reinterpret_cast<double (*)()>(bundle->symbol("probeLastGain"));
        probe_.lastBend = reinterpret_cast<double (*)()>(bundle->symbol("probeLastBend"));
        probe_.events = reinterpret_cast<int (*)(v3_event*, int)>(bundle->symbol("probeEvents"));
        probe_.hostName = reinterpret_cast<const char* (*)()>(bundle->symbol("probeHostName"));
        probe_.lastMessage = reinterpret_cast<const char* (*)()>(bundle->symbol("probeLastMessage"));
    }

    void SetUp() override {
        // A failed assertion in SetUpTestSuite only leaves that function early, which can leave
        // the component null or unprepared.
        ASSERT_NE(component_, nullptr);
        ASSERT_TRUE(prepared_);
    }

    // Renders one block of `frames` with `messages`; returns the peak of both channels.
    static float renderBlock(const std::vector<MidiMessage>& messages, uint32_t frames = 256) {
        // 9.0 lies far outside the normal range, so samples that the render doesn't write show up
        // as a peak of 9 instead of passing for silence.
        std::vector<float> left(frames, 9.0f);
        std::vector<float> right(frames, 9.0f);
        instrumentRender()(left.data(), right.data(), frames, messages.data(), static_cast<uint32_t>(messages.size()));
        float peak = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            EXPECT_EQ(left[i], right[i]) << "channel 1 is copied to the right";
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        return peak;
    }

    // Returns the events of the last rendered block. The room for 512 exceeds the 256 a block can
    // carry, so nothing is cut off here.
    static std::vector<v3_event> eventsSeen() {
        std::vector<v3_event> events(512);
        events.resize(static_cast<std::size_t>(probe_.events(events.data(), 512)));
        return events;
    }

    static inline v3_component** component_ = nullptr;
    static inline bool prepared_ = false;
    static inline Probe probe_;
};

TEST_F(VST3Render, PreparesTheInstrumentAndItsContext) {
    EXPECT_EQ(instrumentRender(), &render);
    EXPECT_NE(instrumentProcessor(), nullptr);
    EXPECT_STREQ(probe_.hostName(), "Morvanel");
    const v3_process_context& context = processContext();
    // Compared for equality, so a further flag would fail as well as a missing one.
    EXPECT_EQ(context.state,
              uint32_t{V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_TIME_SIG_VALID});
    EXPECT_EQ(context.sample_rate, 48000);
    EXPECT_EQ(context.bpm, 120);
    EXPECT_EQ(context.time_sig_numerator, 4);
    EXPECT_EQ(context.time_sig_denom, 4);
    // Copied before rendering, since the context moves on with each block: 300 frames must add
    // exactly 300 samples to whatever earlier tests left.
    const int64_t before = context.project_time_in_samples;
    renderBlock({}, 300);
    EXPECT_EQ(processContext().project_time_in_samples, before + 300);
}

TEST_F(VST3Render, MapsTheControllersTheEditorAssigns) {
    EXPECT_EQ(mappedParameter(0, 7), v3_param_id{42});
    EXPECT_EQ(mappedParameter(0, kPitchBend), v3_param_id{43});
    // A mapping belongs to one channel and one controller: the same controller on channel 1 has
    // none, and neither has controller 8 on channel 0.
    EXPECT_EQ(mappedParameter(1, 7), std::nullopt);
    EXPECT_EQ(mappedParameter(0, 8), std::nullopt);
}

TEST_F(VST3Render, NotesBecomeEventsAndSound) {
    // Status 0x90 is a note-on for channel 0, and velocity 127 becomes 127 / 127 = 1.0.
    EXPECT_GT(renderBlock({{0x90, 69, 127}}), 0.1f);
    auto events = eventsSeen();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, V3_EVENT_NOTE_ON);
    EXPECT_EQ(events[0].bus_index, 0);
    EXPECT_EQ(events[0].sample_offset, 0);
    EXPECT_EQ(events[0].flags, 0);
    EXPECT_EQ(events[0].note_on.channel, 0);
    EXPECT_EQ(events[0].note_on.pitch, 69);
    EXPECT_FLOAT_EQ(events[0].note_on.velocity, 1.0f);
    // -1 stands for a note without an id, so the matching note-off is found by channel and pitch.
    EXPECT_EQ(events[0].note_on.note_id, -1);
    EXPECT_EQ(events[0].note_on.length, 0);

    // A note-on with velocity 0 is a note-off; the sine stops.
    renderBlock({{0x93, 69, 0}});
    events = eventsSeen();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, V3_EVENT_NOTE_OFF);
    // The low four bits of the status are the channel: 0x93 gives 3.
    EXPECT_EQ(events[0].note_off.channel, 3);
    EXPECT_EQ(events[0].note_off.velocity, 0.0f);
    EXPECT_EQ(events[0].note_off.note_id, -1);
    renderBlock({{0x80, 69, 64}});
    // Silence is checked in the block after the note-off, where the peak must be exactly 0.
    EXPECT_EQ(renderBlock({}), 0.0f);

    // Events live for one block.
    EXPECT_TRUE(eventsSeen().empty());
}

TEST_F(VST3Render, AtMost256EventsPerBlock) {
    std::vector<MidiMessage> notes;
    for (int i = 0; i < 300; ++i) {
        // Even indexes start the note and odd ones end it, which makes 300 note messages; the last
        // 44 don't fit and are dropped.
        notes.push_back({static_cast<uint8_t>(i % 2 ? 0x80 : 0x90), 60, 100});
    }
    renderBlock(notes);
    EXPECT_EQ(eventsSeen().size(), 256u);
    EXPECT_EQ(eventsIn().count, 256);
}

TEST_F(VST3Render, MappedControllersBecomeParameterChanges) {
    // Control change 7 at 127 on channel 0: parameter 42 at 1.0; the sine plays at full gain.
    renderBlock({{0xB0, 7, 64}, {0xB0, 7, 127}, {0x90, 69, 127}});
    EXPECT_EQ(probe_.lastGain(), 1.0); // the last value of the block wins
    // Both control changes belong to parameter 42 and share one queue; the note goes to the event
    // list instead.
    EXPECT_EQ(parameterChanges().count, 1);
    // The note is still held, so a block without messages keeps sounding, now at the full gain set
    // before.
    EXPECT_GT(renderBlock({}, 1024), 0.9f);
    renderBlock({{0x80, 69, 0}});

    // Unmapped: another channel, another controller, channel pressure. Nothing changes.
    renderBlock({{0xB1, 7, 0}, {0xB0, 8, 0}, {0xD0, 10, 0}});
    EXPECT_EQ(parameterChanges().count, 0);
    EXPECT_EQ(probe_.lastGain(), 1.0);

    // Pitch bend with data bytes 0x00, 0x40: 8192 / 16383.
    renderBlock({{0xE0, 0x00, 0x40}});
    // The low seven bits come first: 0x00 + 0x40 * 128 = 8192. Divided by the 14-bit maximum, the
    // centre position lands just above 0.5.
    EXPECT_DOUBLE_EQ(probe_.lastBend(), 8192.0 / 16383.0);
    renderBlock({{0xB0, 7, 0}});
    EXPECT_EQ(probe_.lastGain(), 0.0);
}

TEST(VST3NoteEvents, OnlyNoteMessagesBecomeEvents) {
    // Neither a control change nor a system message such as 0xF8, which has no channel, gives an
    // event.
    EXPECT_FALSE(noteEvent({0xB0, 7, 1}).has_value());
    EXPECT_FALSE(noteEvent({0xF8, 0, 0}).has_value());
    // The upper ends of channel and pitch, 15 and 127, with the lowest velocity that still counts
    // as a note-on: 1 becomes 1 / 127, while 0 would be a note-off.
    const auto on = noteEvent({0x9F, 127, 1});
    ASSERT_TRUE(on);
    EXPECT_EQ(on->type, V3_EVENT_NOTE_ON);
    EXPECT_EQ(on->note_on.channel, 15);
    EXPECT_EQ(on->note_on.pitch, 127);
    EXPECT_FLOAT_EQ(on->note_on.velocity, 1.0f / 127.0f);
    EXPECT_EQ(on->note_on.tuning, 0.0f);
    EXPECT_EQ(on->ppq_position, 0.0);
}

} // namespace
} // namespace morvanel::probebay::vst3
