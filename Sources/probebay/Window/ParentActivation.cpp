#include "Window/ParentActivation.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

namespace morvanel::probebay {

namespace {

// A window manager's client list is read up to this many windows.
constexpr std::uint32_t kMaxClientWindows = 4096;
// How long the end of the host waits for the window manager's answers.
constexpr std::chrono::milliseconds kActivationTimeout{500};

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

} // namespace

unsigned ParentActivation::findWindow(xcb_connection_t* connection, pid_t pid) {
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t stacking = atom(connection, "_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t processId = atom(connection, "_NET_WM_PID");
    if (root == XCB_WINDOW_NONE || stacking == XCB_ATOM_NONE || processId == XCB_ATOM_NONE || pid <= 0) {
        return 0;
    }
    auto* list = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, stacking, XCB_ATOM_WINDOW, 0, kMaxClientWindows), nullptr);
    if (!list) {
        return 0;
    }
    xcb_window_t found = XCB_WINDOW_NONE;
    if (list->format == 32) {
        const int count = xcb_get_property_value_length(list) / 4;
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
        // Bottom to top: the last match is the topmost window.
        for (int i = 0; i < count; ++i) {
            auto* owner = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, windows[i], processId, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (owner && owner->format == 32 && xcb_get_property_value_length(owner) == 4) {
                std::uint32_t value = 0;
                std::memcpy(&value, xcb_get_property_value(owner), 4);
                if (value == static_cast<std::uint32_t>(pid)) {
                    found = windows[i];
                }
            }
            std::free(owner);
        }
    }
    std::free(list);
    return found;
}

bool ParentActivation::hasWindowManager(xcb_connection_t* connection) {
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (root == XCB_WINDOW_NONE || check == XCB_ATOM_NONE) {
        return false;
    }
    auto* reply = xcb_get_property_reply(connection,
                                         xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool has = reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return has;
}

unsigned ParentActivation::findUnmanagedWindow(xcb_connection_t* connection, pid_t pid) {
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t processId = atom(connection, "_NET_WM_PID");
    if (root == XCB_WINDOW_NONE || processId == XCB_ATOM_NONE || pid <= 0) {
        return 0;
    }
    auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) {
        return 0;
    }
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = std::min<int>(xcb_query_tree_children_length(tree), static_cast<int>(kMaxClientWindows));
    // Bottom to top: the last match is the topmost window.
    for (int i = 0; i < count; ++i) {
        auto* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        const bool shown =
            attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect;
        std::free(attributes);
        if (!shown) {
            continue;
        }
        auto* owner = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, children[i], processId, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (owner && owner->format == 32 && xcb_get_property_value_length(owner) == 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, xcb_get_property_value(owner), 4);
            if (value == static_cast<std::uint32_t>(pid)) {
                found = children[i];
            }
        }
        std::free(owner);
    }
    std::free(tree);
    return found;
}

void ParentActivation::giveFocus(xcb_connection_t* connection, unsigned window) {
    if (window == 0) {
        return;
    }
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    // As below: known to be handled once a later request has been answered.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void ParentActivation::requestActivation(xcb_connection_t* connection, unsigned window) {
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
    if (root == XCB_WINDOW_NONE || active == XCB_ATOM_NONE || window == 0) {
        return;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = active;
    event.data.data32[0] = 2; // on behalf of the user, as a pager or task bar asks
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // The host ends right after this. The X server drops the requests of a connection that closes before it has
    // read them, so the request is known to be handled only once a later one has been answered.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void ParentActivation::activateParent() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection)) {
        return;
    }
    // The host is about to end: a stuck X server must not keep it alive, so the requests run on a thread of their
    // own and are given a short while. The connection is thread-safe.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread([connection, finished] {
        const pid_t parent = ::getppid();
        if (const unsigned managed = findWindow(connection, parent)) {
            requestActivation(connection, managed);
        } else if (!hasWindowManager(connection)) {
            giveFocus(connection, findUnmanagedWindow(connection, parent));
        }
        finished->set_value();
    }).detach();
    done.wait_for(kActivationTimeout);
}

} // namespace morvanel::probebay
