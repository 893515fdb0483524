// The host objects' answers, called the way a plug-in calls them: through their tables of functions.

#include "VST3/HostObjects.h"
#include "VST3/ProcessObjects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace morvanel::probebay::vst3 {
namespace {

// Calls the host objects through their function tables and checks result codes, reference counts
// and returned pointers. calls reads the table an object points to as the type T, and the three
// helpers after it use that to reach the base functions shared by the objects. Some objects are
// static and keep answering a count of 1, while messages and attribute lists are counted and have
// to be released by the test. The event list and the parameter changes have a fixed capacity, so
// their tests fill them to the limit, step one past it and then clear them.
template <typename T>
const T& calls(void* object) {
    return *table<T>(object);
}

// Works for any of the host objects, since each table begins with the same three base functions.
uint32_t refOf(void* object) {
    return calls<v3_funknown>(object).ref(object);
}

// Returns the count that remains; 0 means the last reference is gone and the object must not be
// used again.
uint32_t unrefOf(void* object) {
    return calls<v3_funknown>(object).unref(object);
}

// On success a counted object has gained a reference, which the caller has to give back with
// unrefOf.
v3_result ask(void* object, const v3_tuid iid, void** result) {
    return calls<v3_funknown>(object).query_interface(object, iid, result);
}

TEST(VST3HostObjects, StaticObjectsAnswerForThemselvesOnly) {
    static EventList events;
    static ParameterChanges changes;
    struct Case {
        const char* name;
        void* object;
        const uint8_t* own;
    };
    const std::vector<Case> cases = {
        {"host application", hostApplication(), v3_host_application_iid},
        {"component handler", componentHandler(), v3_component_handler_iid},
        {"plug frame", plugFrame(), v3_plugin_frame_iid},
        {"run loop", runLoop(), v3_run_loop_iid},
        {"event list", events.object(), v3_event_list_iid},
        {"parameter changes", changes.object(), v3_param_changes_iid},
        {"parameter queue", changes.queues[0].object(), v3_param_value_queue_iid},
    };
    for (const auto& [name, object, own] : cases) {
        SCOPED_TRACE(name);
        // Both calls answer 1, so surplus releases by a plug-in never bring the reported count to
        // 0.
        EXPECT_EQ(refOf(object), 1u);
        EXPECT_EQ(unrefOf(object), 1u);
        // Starts as a pointer that belongs to no object, so the comparison below proves that the
        // query wrote its result.
        void* result = reinterpret_cast<void*>(1);
        EXPECT_EQ(ask(object, own, &result), kResultOk);
        EXPECT_EQ(result, object);
        EXPECT_EQ(ask(object, v3_funknown_iid, &result), kResultOk);
        EXPECT_EQ(result, object);
        // The pointer still holds the object from the query before, so null afterwards shows that
        // a refused query clears it.
        EXPECT_EQ(ask(object, v3_component_iid, &result), kNoInterface);
        EXPECT_EQ(result, nullptr);
    }
}

TEST(VST3HostObjects, PlugFrameAlsoGivesTheRunLoop) {
    void* result = nullptr;
    // The answer is another object than the one asked. On Linux a plug-in reaches the run loop
    // this way, through the frame its view was given.
    EXPECT_EQ(ask(plugFrame(), v3_run_loop_iid, &result), kResultOk);
    EXPECT_EQ(result, runLoop());
}

TEST(VST3HostObjects, HostApplicationNamesItselfAndCreatesMessagesAndLists) {
    auto* host = hostApplication();
    const auto& app = calls<v3_host_application_cpp>(host).app;
    v3_str_128 name;
    // Filled with a non-zero pattern, so a name without its terminating 0 would run on into the
    // filler and fail the comparison.
    std::fill(std::begin(name), std::end(name), int16_t{0x55});
    ASSERT_EQ(app.get_name(host, name), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Morvanel"); // terminated

    v3_tuid message = V3_ID_COPY(v3_message_iid);
    v3_tuid list = V3_ID_COPY(v3_attribute_list_iid);
    v3_tuid other = V3_ID_COPY(v3_component_iid);
    void* created = nullptr;
    ASSERT_EQ(app.create_instance(host, message, message, &created), kResultOk);
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(calls<v3_message_cpp>(created).msg.get_message_id(created), "");
    EXPECT_NE(calls<v3_message_cpp>(created).msg.get_attributes(created), nullptr);
    // A created object starts with one reference, owned by the caller, so a single unref brings it
    // to 0.
    EXPECT_EQ(unrefOf(created), 0u);

    ASSERT_EQ(app.create_instance(host, list, list, &created), kResultOk);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(unrefOf(created), 0u);

    // The first two pairs mix a known class with the interface of the other, and the third names a
    // class the host doesn't create. All are refused and the pointer is set to null.
    for (auto [classId, interfaceId] : {std::pair{message, list}, std::pair{list, message}, std::pair{other, other}}) {
        created = reinterpret_cast<void*>(1);
        EXPECT_EQ(app.create_instance(host, classId, interfaceId, &created), kResultFalse);
        EXPECT_EQ(created, nullptr);
    }
}

TEST(VST3HostObjects, MessagesAreCountedAndKeepTheirId) {
    v3_message** message = newMessage();
    const auto& msg = calls<v3_message_cpp>(message).msg;
    // The count starts at 1: this ref makes it 2, the query 3, and the two unrefs bring it back to
    // 1. The last one, at the end of the test, reaches 0.
    EXPECT_EQ(refOf(message), 2u);
    void* same = nullptr;
    EXPECT_EQ(ask(message, v3_message_iid, &same), kResultOk); // a query adds a reference
    EXPECT_EQ(same, message);
    EXPECT_EQ(unrefOf(message), 2u);
    EXPECT_EQ(unrefOf(message), 1u);

    std::string id = "parameters";
    msg.set_message_id(message, id.c_str());
    id = "changed";
    EXPECT_STREQ(msg.get_message_id(message), "parameters"); // a copy
    // A null id is accepted and reads back as an empty string, not as null.
    msg.set_message_id(message, nullptr);
    EXPECT_STREQ(msg.get_message_id(message), "");

    // The attribute list comes without a reference and lives as long as the message.
    v3_attribute_list** attributes = msg.get_attributes(message);
    EXPECT_EQ(msg.get_attributes(message), attributes);
    calls<v3_attribute_list_cpp>(attributes).attrlist.set_int(attributes, "x", 1);
    EXPECT_EQ(unrefOf(message), 0u);
}

TEST(VST3HostObjects, AttributeListsKeepOneMapPerType) {
    // The owner drops the list's only reference on leaving the scope, also when an assertion ends
    // the test early.
    std::unique_ptr<v3_attribute_list*, void (*)(v3_attribute_list**)> owner(newAttributeList(),
                                                                             [](v3_attribute_list** l) { release(l); });
    v3_attribute_list** list = owner.get();
    const auto& a = calls<v3_attribute_list_cpp>(list).attrlist;

    int64_t integer = 0;
    double real = 0;
    EXPECT_EQ(a.get_int(list, "n", &integer), kResultFalse);
    EXPECT_EQ(a.set_int(list, "n", 5), kResultOk);
    EXPECT_EQ(a.set_int(list, "n", -7), kResultOk); // replaced
    EXPECT_EQ(a.get_int(list, "n", &integer), kResultOk);
    EXPECT_EQ(integer, -7);
    EXPECT_EQ(a.get_float(list, "n", &real), kResultFalse); // another type's map
    // The key now holds -7 as an integer and 0.25 as a float at the same time; neither replaces
    // the other.
    EXPECT_EQ(a.set_float(list, "n", 0.25), kResultOk);
    EXPECT_EQ(a.get_float(list, "n", &real), kResultOk);
    EXPECT_EQ(real, 0.25);

    const std::u16string ten = u"abcdefghij";
    EXPECT_EQ(a.set_string(list, "s", reinterpret_cast<const int16_t*>(ten.c_str())), kResultOk);
    int16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), int16_t{0x55});
    // The size counts bytes, not characters: 1 byte can't even hold the 16-bit terminator.
    EXPECT_EQ(a.get_string(list, "s", buffer, 1), kResultFalse); // below 2 bytes
    EXPECT_EQ(a.get_string(list, "missing", buffer, sizeof buffer), kResultFalse);
    EXPECT_EQ(a.get_string(list, "s", buffer, 8), kResultOk); // 3 units and the terminating 0
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"abc");
    // 8 bytes are units 0 to 3, so unit 4 must still carry the filler.
    EXPECT_EQ(buffer[4], 0x55);
    EXPECT_EQ(a.get_string(list, "s", buffer, sizeof buffer), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), ten);

    // The zeros inside the data show that its length comes from the given size and not from a
    // terminator.
    const unsigned char bytes[] = {1, 0, 2, 0, 3};
    EXPECT_EQ(a.set_binary(list, "b", bytes, sizeof bytes), kResultOk);
    const void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(a.get_binary(list, "b", &data, &size), kResultOk);
    ASSERT_EQ(size, sizeof bytes);
    EXPECT_EQ(std::memcmp(data, bytes, size), 0);
    // "s" exists, but as a string, so the binary lookup doesn't find it.
    EXPECT_EQ(a.get_binary(list, "s", &data, &size), kResultFalse);
}

TEST(VST3HostObjects, ComponentHandlerAcceptsEverything) {
    auto** handler = componentHandler();
    const auto& h = calls<v3_component_handler_table>(handler).handler;
    EXPECT_EQ(h.begin_edit(handler, 1), kResultOk);
    EXPECT_EQ(h.perform_edit(handler, 1, 0.5), kResultOk);
    EXPECT_EQ(h.end_edit(handler, 1), kResultOk);
    EXPECT_EQ(h.restart_component(handler, V3_RESTART_PARAM_VALUES_CHANGED), kResultOk);
}

// The list takes kMaxEvents events and refuses the next without changing its count. Valid indexes
// run from 0 to the count less 1, and clear makes even index 0 invalid again.
TEST(VST3ProcessObjects, EventListHoldsAtMost256) {
    static EventList events;
    auto** list = events.object();
    const auto& l = calls<v3_event_list_cpp>(list).list;
    v3_event event{};
    event.type = V3_EVENT_NOTE_ON;
    for (int i = 0; i < kMaxEvents; ++i) {
        // The pitch tells the events apart within the range 0 to 127: event 130 gets 130 - 128 =
        // 2, which is read back below.
        event.note_on.pitch = static_cast<int16_t>(i % 128);
        ASSERT_EQ(l.add_event(list, &event), kResultOk) << i;
    }
    EXPECT_EQ(l.add_event(list, &event), kOutOfMemory);
    EXPECT_EQ(l.get_event_count(list), 256u);
    v3_event copy{};
    EXPECT_EQ(l.get_event(list, 130, &copy), kResultOk);
    EXPECT_EQ(copy.note_on.pitch, 2);
    EXPECT_EQ(l.get_event(list, -1, &copy), kInvalidArgument);
    EXPECT_EQ(l.get_event(list, 256, &copy), kInvalidArgument);
    events.clear();
    EXPECT_EQ(l.get_event_count(list), 0u);
    EXPECT_EQ(l.get_event(list, 0, &copy), kInvalidArgument);
}

TEST(VST3ProcessObjects, ParameterChangesGiveOneQueuePerParameter) {
    static ParameterChanges changes;
    auto** all = changes.object();
    const auto& c = calls<v3_param_changes_cpp>(all).changes;
    v3_param_id id = 42;
    int32_t index = -1;
    v3_param_value_queue** first = c.add_param_data(all, &id, &index);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(index, 0);
    const auto& q = calls<v3_param_value_queue_cpp>(first).queue;
    EXPECT_EQ(q.get_param_id(first), 42u);
    // A queue in use reports one point even before a value was added.
    EXPECT_EQ(q.get_point_count(first), 1);
    int32_t point = -1;
    EXPECT_EQ(q.add_point(first, 100, 0.3, &point), kResultOk);
    EXPECT_EQ(point, 0);
    EXPECT_EQ(q.add_point(first, 200, 0.7, &point), kResultOk); // the last value wins
    int32_t offset = -1;
    double value = 0;
    // The queue keeps a single point. Adding 0.3 at 100 and then 0.7 at 200 leaves 0.7 at offset
    // 0, so the offsets passed in are not kept.
    EXPECT_EQ(q.get_point(first, 0, &offset, &value), kResultOk);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(value, 0.7);
    EXPECT_EQ(q.get_point(first, 1, &offset, &value), kInvalidArgument);

    EXPECT_EQ(c.add_param_data(all, &id, &index), first); // the queue already in use
    EXPECT_EQ(index, 0);
    EXPECT_EQ(c.get_param_count(all), 1);
    // The 63 ids from 101 to 163 take the indexes 1 to 63; with id 42 at index 0, all 64 queues
    // are then in use.
    for (v3_param_id other = 101; other < 164; ++other) {
        ASSERT_NE(c.add_param_data(all, &other, &index), nullptr);
        EXPECT_EQ(index, static_cast<int32_t>(other - 100));
    }
    // A 65th parameter gets no queue, and the count stays at 64.
    v3_param_id beyond = 1000;
    EXPECT_EQ(c.add_param_data(all, &beyond, &index), nullptr);
    EXPECT_EQ(c.get_param_count(all), 64);
    // Queues are handed out in array order, so index 63 is the last element itself.
    EXPECT_EQ(c.get_param_data(all, 63), changes.queues[63].object());
    EXPECT_EQ(c.get_param_data(all, 64), nullptr);
    EXPECT_EQ(c.get_param_data(all, -1), nullptr);
    changes.clear();
    EXPECT_EQ(c.get_param_data(all, 0), nullptr);
}

// A view that records the size the frame gives it.
struct RecordingView {
    // Has to be the first member: the frame receives the view's address as a pointer to a table
    // pointer and reads the table from there.
    const v3_plugin_view_cpp* table;
    v3_view_rect seen{};
};

TEST(VST3HostObjects, PlugFrameResizesAndTellsTheView) {
    // Only on_size is filled in. The other entries stay null, so the frame can't call anything
    // else on this view.
    static const v3_plugin_view_cpp kTable = [] {
        v3_plugin_view_cpp t{};
        t.view.on_size = [](void* self, v3_view_rect* rect) -> v3_result {
            static_cast<RecordingView*>(self)->seen = *rect;
            return kResultOk;
        };
        return t;
    }();
    RecordingView view{&kTable};
    // The rectangle holds edges, not a size: it is 400 by 300, but the view must see right 410 and
    // bottom 320 unchanged.
    v3_view_rect rect{10, 20, 410, 320};
    auto** frame = plugFrame();
    const auto& f = calls<v3_plugin_frame_cpp>(frame).frame;
    EXPECT_EQ(f.resize_view(frame, reinterpret_cast<v3_plugin_view**>(&view), &rect), kResultOk);
    EXPECT_EQ(view.seen.right, 410);
    EXPECT_EQ(view.seen.bottom, 320);
    EXPECT_EQ(f.resize_view(frame, reinterpret_cast<v3_plugin_view**>(&view), nullptr), kInvalidArgument);
}

} // namespace
} // namespace morvanel::probebay::vst3
