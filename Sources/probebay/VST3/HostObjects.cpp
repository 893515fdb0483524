// The host application, component handler, messages and attribute lists.

#include "VST3/HostObjects.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morvanel::probebay::vst3 {

namespace {

// ---- Attribute list (counted; any thread) ----------------------------------------------------------------

// The table pointer comes first: the plug-in sees this object as a pointer to it.
struct AttributeList {
    const v3_attribute_list_cpp* table;
    std::atomic<uint32_t> references{1};
    std::map<std::string, int64_t> integers;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::vector<uint8_t>> binaries;
};

AttributeList* attributes(void* self) {
    return static_cast<AttributeList*>(self);
}

v3_result V3_API attributesQuery(void* self, const v3_tuid iid, void** object) {
    return answerQuery(self, iid, object, v3_attribute_list_iid);
}

uint32_t V3_API attributesRef(void* self) {
    return attributes(self)->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t V3_API attributesUnref(void* self) {
    const uint32_t left = attributes(self)->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete attributes(self);
    }
    return left;
}

v3_result V3_API setInt(void* self, const char* id, int64_t value) {
    if (!id) {
        return kInvalidArgument;
    }
    attributes(self)->integers[id] = value;
    return kResultOk;
}

v3_result V3_API getInt(void* self, const char* id, int64_t* value) {
    const auto& map = attributes(self)->integers;
    const auto found = id ? map.find(id) : map.end();
    if (found == map.end() || !value) {
        return kResultFalse;
    }
    *value = found->second;
    return kResultOk;
}

v3_result V3_API setFloat(void* self, const char* id, double value) {
    if (!id) {
        return kInvalidArgument;
    }
    attributes(self)->floats[id] = value;
    return kResultOk;
}

v3_result V3_API getFloat(void* self, const char* id, double* value) {
    const auto& map = attributes(self)->floats;
    const auto found = id ? map.find(id) : map.end();
    if (found == map.end() || !value) {
        return kResultFalse;
    }
    *value = found->second;
    return kResultOk;
}

v3_result V3_API setString(void* self, const char* id, const int16_t* text) {
    if (!id) {
        return kInvalidArgument;
    }
    std::u16string value;
    for (const int16_t* unit = text; unit && *unit != 0; ++unit) {
        value += static_cast<char16_t>(*unit);
    }
    attributes(self)->strings[id] = std::move(value);
    return kResultOk;
}

// `size` is in bytes: at most size / 2 − 1 units and a terminating 0 are copied.
v3_result V3_API getString(void* self, const char* id, int16_t* buffer, uint32_t size) {
    const auto& map = attributes(self)->strings;
    const auto found = id ? map.find(id) : map.end();
    if (found == map.end() || !buffer || size < 2) {
        return kResultFalse;
    }
    const std::size_t units = std::min<std::size_t>(found->second.size(), size / 2 - 1);
    for (std::size_t i = 0; i < units; ++i) {
        buffer[i] = static_cast<int16_t>(found->second[i]);
    }
    buffer[units] = 0;
    return kResultOk;
}

v3_result V3_API setBinary(void* self, const char* id, const void* data, uint32_t size) {
    if (!id || (!data && size > 0)) {
        return kInvalidArgument;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    attributes(self)->binaries[id] = std::vector<uint8_t>(bytes, bytes + size);
    return kResultOk;
}

// The pointer stays valid while the value is neither replaced nor the list destroyed.
v3_result V3_API getBinary(void* self, const char* id, const void** data, uint32_t* size) {
    const auto& map = attributes(self)->binaries;
    const auto found = id ? map.find(id) : map.end();
    if (found == map.end() || !data || !size) {
        return kResultFalse;
    }
    *data = found->second.data();
    *size = static_cast<uint32_t>(found->second.size());
    return kResultOk;
}

const v3_attribute_list_cpp kAttributeListTable = {
    {attributesQuery, attributesRef, attributesUnref},
    {setInt, getInt, setFloat, getFloat, setString, getString, setBinary, getBinary},
};

// ---- Message (counted; any thread) -----------------------------------------------------------------------

struct Message {
    const v3_message_cpp* table;
    std::atomic<uint32_t> references{1};
    std::string id;
    v3_attribute_list** attributes = nullptr; // owned: released with the message
};

Message* message(void* self) {
    return static_cast<Message*>(self);
}

v3_result V3_API messageQuery(void* self, const v3_tuid iid, void** object) {
    return answerQuery(self, iid, object, v3_message_iid);
}

uint32_t V3_API messageRef(void* self) {
    return message(self)->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t V3_API messageUnref(void* self) {
    const uint32_t left = message(self)->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        release(message(self)->attributes);
        delete message(self);
    }
    return left;
}

const char* V3_API getMessageId(void* self) {
    return message(self)->id.c_str();
}

void V3_API setMessageId(void* self, const char* id) {
    message(self)->id = id ? id : "";
}

// No reference is added: the list lives as long as the message.
v3_attribute_list** V3_API getAttributes(void* self) {
    return message(self)->attributes;
}

const v3_message_cpp kMessageTable = {
    {messageQuery, messageRef, messageUnref},
    {getMessageId, setMessageId, getAttributes},
};

// ---- Host application (static; main thread, messages on any thread) ---------------------------------------

struct HostApplication {
    const v3_host_application_cpp* table;
};

v3_result V3_API applicationQuery(void* self, const v3_tuid iid, void** object) {
    return answerQuery(self, iid, object, v3_host_application_iid);
}

v3_result V3_API getName(void*, v3_str_128 name) {
    if (!name) {
        return kInvalidArgument;
    }
    constexpr char kName[] = "Morvanel";
    for (std::size_t i = 0; i < sizeof kName; ++i) { // the terminating 0 included
        name[i] = static_cast<int16_t>(kName[i]);
    }
    return kResultOk;
}

v3_result V3_API createInstance(void*, v3_tuid classId, v3_tuid interfaceId, void** object) {
    if (!object) {
        return kInvalidArgument;
    }
    if (sameId(classId, v3_message_iid) && sameId(interfaceId, v3_message_iid)) {
        *object = newMessage();
        return kResultOk;
    }
    if (sameId(classId, v3_attribute_list_iid) && sameId(interfaceId, v3_attribute_list_iid)) {
        *object = newAttributeList();
        return kResultOk;
    }
    *object = nullptr;
    return kResultFalse;
}

const v3_host_application_cpp kApplicationTable = {
    {applicationQuery, staticReference, staticReference},
    {getName, createInstance},
};

HostApplication gHost{&kApplicationTable};

// ---- Component handler (static; main thread)
// ---------------------------------------------------------------

struct ComponentHandler {
    const v3_component_handler_table* table;
};

v3_result V3_API handlerQuery(void* self, const v3_tuid iid, void** object) {
    return answerQuery(self, iid, object, v3_component_handler_iid);
}

v3_result V3_API beginEdit(void*, v3_param_id) {
    return kResultOk;
}

v3_result V3_API performEdit(void*, v3_param_id, double) {
    return kResultOk;
}

v3_result V3_API endEdit(void*, v3_param_id) {
    return kResultOk;
}

v3_result V3_API restartComponent(void*, int32_t) {
    return kResultOk;
}

const v3_component_handler_table kHandlerTable = {
    {handlerQuery, staticReference, staticReference},
    {beginEdit, performEdit, endEdit, restartComponent},
};

ComponentHandler gHandler{&kHandlerTable};

} // namespace

v3_funknown** hostApplication() {
    return reinterpret_cast<v3_funknown**>(&gHost);
}

v3_component_handler** componentHandler() {
    return reinterpret_cast<v3_component_handler**>(&gHandler);
}

v3_attribute_list** newAttributeList() {
    return reinterpret_cast<v3_attribute_list**>(new AttributeList{&kAttributeListTable});
}

v3_message** newMessage() {
    auto* created = new Message{&kMessageTable};
    created->attributes = newAttributeList();
    return reinterpret_cast<v3_message**>(created);
}

} // namespace morvanel::probebay::vst3
