#include "Window/QuitKeyGrab.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace morvanel::probebay {

namespace {

// The keysyms of q and Q (X11's XK_q and XK_Q).
constexpr xcb_keysym_t kLowerQ = 0x71;
constexpr xcb_keysym_t kUpperQ = 0x51;

// The keys whose first two symbols (without and with Shift) hold a Q.
std::vector<xcb_keycode_t> keysTypingQ(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    std::vector<xcb_keycode_t> keys;
    auto* mapping = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr);
    if (!mapping) {
        return keys;
    }
    const int perKey = mapping->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping);
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int key = 0; perKey > 0 && key < count; ++key) {
        for (int column = 0; column < std::min(perKey, 2) && key * perKey + column < length; ++column) {
            const xcb_keysym_t symbol = symbols[key * perKey + column];
            if (symbol == kLowerQ || symbol == kUpperQ) {
                keys.push_back(static_cast<xcb_keycode_t>(first + key));
                break;
            }
        }
    }
    std::free(mapping);
    return keys;
}

} // namespace

void QuitKeyGrab::grab(QWidget* window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection) || !window) {
        return;
    }
    const auto target = static_cast<xcb_window_t>(window->winId());
    // Caps Lock and Num Lock (usually the second modifier) are modifiers to X: each state is a grab of its own.
    const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    for (const xcb_keycode_t key : keysTypingQ(connection)) {
        for (const std::uint16_t lock : locks) {
            // Owner events: a key for one of the host's own windows still goes to that window.
            xcb_grab_key(connection, 1, target, static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | lock), key,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
    }
    xcb_flush(connection);
}

} // namespace morvanel::probebay
