#pragma once

// The objects handed to a VST3 processor with every block: the event lists and the parameter changes with
// their value queues. All of fixed size, made before audio starts: the audio thread never allocates. Each is
// static (references do nothing and answer 1).

#include "VST3/Interfaces.h"

#include <cstdint>

namespace morvanel::probebay::vst3 {

/// The most events one list holds; more are refused (addEvent) or dropped (MIDI input).
inline constexpr int32_t kMaxEvents = 256;
/// The number of parameter queues: at most this many parameters change within one block.
inline constexpr int32_t kMaxParameterQueues = 64;

/// IEventList: a fixed array of events. The plug-in sees it as a pointer to its table.
struct EventList {
    const v3_event_list_cpp* table;
    int32_t count = 0;
    v3_event events[kMaxEvents] = {};

    EventList();
    v3_event_list** object() { return reinterpret_cast<v3_event_list**>(this); }
    /// Appends a copy; false with kMaxEvents held.
    bool add(const v3_event& event);
    void clear() { count = 0; }
};

/// IParamValueQueue of one parameter: one point at sample offset 0 holding the last value added.
struct ParameterQueue {
    const v3_param_value_queue_cpp* table;
    v3_param_id id = 0;
    double value = 0;

    ParameterQueue();
    v3_param_value_queue** object() { return reinterpret_cast<v3_param_value_queue**>(this); }
};

/// IParamChanges: kMaxParameterQueues queues, the first `count` in use.
struct ParameterChanges {
    const v3_param_changes_cpp* table;
    int32_t count = 0;
    ParameterQueue queues[kMaxParameterQueues];

    ParameterChanges();
    v3_param_changes** object() { return reinterpret_cast<v3_param_changes**>(this); }
    /// The queue in use for `id`, else the next free one, now assigned to it; none when all are in use.
    ParameterQueue* queueFor(v3_param_id id, int32_t* index);
    void clear() { count = 0; }
};

} // namespace morvanel::probebay::vst3
