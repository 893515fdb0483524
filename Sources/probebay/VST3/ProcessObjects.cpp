// Event lists and parameter changes. Called by the plug-in inside its process call (audio thread) and filled
// by `render` on the same thread; nothing here locks or allocates.

#include "VST3/ProcessObjects.h"

namespace morvanel::probebay::vst3 {

namespace {

// ---- Event list
// --------------------------------------------------------------------------------------------

EventList* eventList(void* self) {
    return static_cast<EventList*>(self);
}

v3_result V3_API eventListQuery(void* self, const v3_tuid iid, void** object) {
    return answerQuery(self, iid, object, v3_event_list_iid);
}

uint32_t V3_API getEventCount(void* self) {
    return static_cast<uint32_t>(eventList(self)->count);
}

v3_result V3_API getEvent(void* self, int32_t index, v3_event* event) {
    const EventList* list = eventList(self);
    if (index < 0 || index >= list->count || !event) {
        return kInvalidArgument;
    }
    *event = list->events[index];
    return kResultOk;
}

v3_result V3_API addEvent(void* self, v3_event* event) {
    if (!event) {
        return kInvalidArgument;
    }
    return eventList(self)->add(*event) ? kResultOk : kOutOfMemory;
}

const v3_event_list_cpp kEventListTable = {
    {eventListQuery, staticReference, staticReference},
    {getEventCount, getEvent, addEvent},
};

// ---- Parameter value queue
// ---------------------------------------------------------------------------------

ParameterQueue* queue(void* self) {
    return static_cast<ParameterQueue*>(self);
}

v3_result V3_API queueQuery(void* self, const v3_tuid iid, void** object) {
    return answerQuery(self, iid, object, v3_param_value_queue_iid);
}

v3_param_id V3_API getParameterId(void* self) {
    return queue(self)->id;
}

int32_t V3_API getPointCount(void*) {
    return 1;
}

v3_result V3_API getPoint(void* self, int32_t index, int32_t* offset, double* value) {
    if (index != 0) {
        return kInvalidArgument;
    }
    if (offset) {
        *offset = 0;
    }
    if (value) {
        *value = queue(self)->value;
    }
    return kResultOk;
}

// The one point is replaced: within a block the last value wins; the offset is ignored.
v3_result V3_API addPoint(void* self, int32_t, double value, int32_t* index) {
    queue(self)->value = value;
    if (index) {
        *index = 0;
    }
    return kResultOk;
}

const v3_param_value_queue_cpp kQueueTable = {
    {queueQuery, staticReference, staticReference},
    {getParameterId, getPointCount, getPoint, addPoint},
};

// ---- Parameter changes
// -------------------------------------------------------------------------------------

ParameterChanges* changes(void* self) {
    return static_cast<ParameterChanges*>(self);
}

v3_result V3_API changesQuery(void* self, const v3_tuid iid, void** object) {
    return answerQuery(self, iid, object, v3_param_changes_iid);
}

int32_t V3_API getParameterCount(void* self) {
    return changes(self)->count;
}

v3_param_value_queue** V3_API getParameterData(void* self, int32_t index) {
    ParameterChanges* all = changes(self);
    if (index < 0 || index >= all->count) {
        return nullptr;
    }
    return all->queues[index].object();
}

v3_param_value_queue** V3_API addParameterData(void* self, v3_param_id* id, int32_t* index) {
    if (!id) {
        return nullptr;
    }
    ParameterQueue* found = changes(self)->queueFor(*id, index);
    return found ? found->object() : nullptr;
}

const v3_param_changes_cpp kChangesTable = {
    {changesQuery, staticReference, staticReference},
    {getParameterCount, getParameterData, addParameterData},
};

} // namespace

EventList::EventList() : table(&kEventListTable) {}

bool EventList::add(const v3_event& event) {
    if (count >= kMaxEvents) {
        return false;
    }
    events[count++] = event;
    return true;
}

ParameterQueue::ParameterQueue() : table(&kQueueTable) {}

ParameterChanges::ParameterChanges() : table(&kChangesTable) {}

ParameterQueue* ParameterChanges::queueFor(v3_param_id id, int32_t* index) {
    for (int32_t i = 0; i < count; ++i) {
        if (queues[i].id == id) {
            if (index) {
                *index = i;
            }
            return &queues[i];
        }
    }
    if (count >= kMaxParameterQueues) {
        return nullptr;
    }
    ParameterQueue& next = queues[count];
    next.id = id;
    next.value = 0;
    if (index) {
        *index = count;
    }
    ++count;
    return &next;
}

} // namespace morvanel::probebay::vst3
