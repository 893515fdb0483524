#pragma once

// The VST3-compatible C interface ("travesty") and the few helpers the host's VST3 code shares.
//
// A VST3 object is a pointer to a pointer to its table of functions: the first three entries are the base
// interface's query, add-reference and release; every call passes the object itself as first argument. The
// host's own objects are structs whose first member is that table pointer.

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace morvanel::probebay::vst3 {

// The interface results under their usual names (their values on this platform come from the headers).
inline constexpr v3_result kResultOk = V3_OK;
inline constexpr v3_result kResultFalse = V3_FALSE;
inline constexpr v3_result kNoInterface = V3_NO_INTERFACE;
inline constexpr v3_result kInvalidArgument = V3_INVALID_ARG;
inline constexpr v3_result kOutOfMemory = V3_NOMEM;

/// The category of a class a host can play.
inline constexpr const char* kAudioModuleClass = "Audio Module Class";
/// The editor's platform type on this system: an X11 window id to embed into.
inline constexpr const char* kPlatformType = V3_VIEW_PLATFORM_TYPE_X11;

/// The table of a component handler (the headers give none for it).
struct v3_component_handler_table : v3_funknown {
    v3_component_handler handler;
};

inline bool sameId(const v3_tuid a, const v3_tuid b) {
    return a && b && std::memcmp(a, b, sizeof(v3_tuid)) == 0;
}

/// A fixed-size character field of the interface, up to its first 0 or its end.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

/// The table of functions of an object (`T**`) seen through one of its interfaces, the base functions
/// included.
template <typename Table>
const Table* table(void* object) {
    return *static_cast<const Table* const*>(object);
}

/// Asks `object` for the interface `iid`; none when it doesn't answer or gives no object.
template <typename Interface>
Interface** queryInterface(void* object, const v3_tuid iid) {
    if (!object) {
        return nullptr;
    }
    void* result = nullptr;
    if (table<v3_funknown>(object)->query_interface(object, iid, &result) != kResultOk) {
        return nullptr;
    }
    return static_cast<Interface**>(result);
}

/// The add-reference and release of an object that lives as long as the host's use of it: nothing is counted.
inline uint32_t V3_API staticReference(void*) {
    return 1;
}

/// The query answer of every host object: itself (with a reference added) for the base interface and for its
/// own interface `own`, nothing for anything else.
inline v3_result answerQuery(void* self, const v3_tuid iid, void** object, const v3_tuid own) {
    if (!object) {
        return kInvalidArgument;
    }
    if (sameId(iid, v3_funknown_iid) || sameId(iid, own)) {
        table<v3_funknown>(self)->ref(self);
        *object = self;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

inline void release(void* object) {
    if (object) {
        table<v3_funknown>(object)->unref(object);
    }
}

} // namespace morvanel::probebay::vst3
