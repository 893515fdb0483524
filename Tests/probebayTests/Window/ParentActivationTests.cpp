// Finding and activating the parent's window, against an X server of the test's own where the test itself
// plays the window manager.

#include "TestXServer.h"
#include "Window/ParentActivation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace morvanel::probebay {
namespace {

// Finds and activates the window of a given process id, using two connections to one X server:
// client_ creates windows and runs the lookups, while manager_ receives what is sent to the root
// once a test selects for it. windowOf tags each window with a process id, and a stacking list on
// the root, or its absence, sets the situation under test. The root outlives each test, so
// TearDown removes that list.
class ParentActivationTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string display = test::testDisplay();
        if (display.empty()) {
            GTEST_SKIP() << "no X server (Xvfb)";
        }
        client_ = xcb_connect(display.c_str(), nullptr);
        manager_ = xcb_connect(display.c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(client_));
        ASSERT_FALSE(xcb_connection_has_error(manager_));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(client_)).data->root;
    }

    void TearDown() override {
        // Still null when SetUp skipped the test, because TearDown runs in that case too.
        if (client_) {
            // The window manager's list lives on the root window: leave none behind for the next test.
            xcb_delete_property(client_, root_, atom("_NET_CLIENT_LIST_STACKING"));
            // Disconnecting doesn't send what xcb still holds in its buffer, so without this the
            // deletion could be lost.
            xcb_flush(client_);
            xcb_disconnect(client_);
        }
        if (manager_) {
            xcb_disconnect(manager_);
        }
    }

    // Waits for the server's answer, which also sends everything queued on client_ before it. The
    // reply belongs to the caller and is freed here.
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(client_, xcb_intern_atom(client_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    }

    // The window is a child of the root and isn't mapped. New windows go on top of their siblings,
    // so the order of calls is the stacking order from bottom to top.
    xcb_window_t windowOf(std::uint32_t pid) {
        const xcb_window_t window = xcb_generate_id(client_);
        xcb_create_window(client_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(client_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        return window;
    }

    xcb_connection_t* client_ = nullptr;
    xcb_connection_t* manager_ = nullptr;
    xcb_window_t root_ = 0;
};

TEST_F(ParentActivationTest, TheParentsTopmostWindowIsAskedToBecomeActive) {
    const xcb_window_t lower = windowOf(4242);
    const xcb_window_t other = windowOf(777);
    const xcb_window_t upper = windowOf(4242);
    // Bottom to top: process 4242 owns the first and the last entry, so the lookup has to return
    // the last.
    const std::vector<xcb_window_t> stacking = {lower, other, upper};
    xcb_change_property(client_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(stacking.size()), stacking.data());

    // The test's second connection is the window manager: it knows the activation request and receives the
    // requests sent to the root.
    const xcb_atom_t activate = atom("_NET_ACTIVE_WINDOW");
    // The server grants this mask on a window to one client at a time, so the checked request also
    // proves that no other client holds the role.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    ASSERT_EQ(
        xcb_request_check(manager_, xcb_change_window_attributes_checked(manager_, root_, XCB_CW_EVENT_MASK, &mask)),
        nullptr);
    xcb_flush(client_);

    EXPECT_EQ(ParentActivation::findWindow(client_, 4242), upper);
    EXPECT_EQ(ParentActivation::findWindow(client_, 777), other);
    EXPECT_EQ(ParentActivation::findWindow(client_, 999), 0u);

    ParentActivation::requestActivation(client_, upper);
    pollfd entry{xcb_get_file_descriptor(manager_), POLLIN, 0};
    xcb_generic_event_t* event = nullptr;
    // Waits about 5 seconds at most, 50 rounds of 100 ms. The xcb queue is looked at before each
    // poll, since an event already read from the socket no longer wakes it.
    for (int i = 0; i < 50 && !event; ++i) {
        event = xcb_poll_for_event(manager_);
        if (!event) {
            ::poll(&entry, 1, 100);
        }
    }
    ASSERT_NE(event, nullptr);
    // The top bit marks events sent by another client rather than made by the server, so it is
    // masked off.
    ASSERT_EQ(event->response_type & 0x7F, XCB_CLIENT_MESSAGE);
    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
    EXPECT_EQ(message->window, upper);
    EXPECT_EQ(message->type, activate);
    std::free(event);
}

TEST_F(ParentActivationTest, WithoutAWindowManagerListNothingIsFound) {
    windowOf(4242);
    xcb_flush(client_);
    EXPECT_EQ(ParentActivation::findWindow(client_, 4242), 0u);
}

TEST_F(ParentActivationTest, WithoutAWindowManagerTheParentsTopmostShownWindowGetsTheKeyboard) {
    ASSERT_FALSE(ParentActivation::hasWindowManager(client_));
    const auto shown = [this](std::uint32_t pid, bool popup = false) {
        const xcb_window_t window = windowOf(pid);
        const std::uint32_t overrideRedirect = popup ? 1 : 0;
        xcb_change_window_attributes(client_, window, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        xcb_map_window(client_, window);
        return window;
    };
    // Bottom to top: the parent's window, another program's, the parent's second window, a hidden one and a menu.
    shown(4242);
    const xcb_window_t upper = shown(4242);
    shown(777);
    // This hidden window and the menu after it lie above upper, and the lookup must pass over
    // both.
    windowOf(4242);
    shown(4242, true);
    xcb_flush(client_);

    EXPECT_EQ(ParentActivation::findUnmanagedWindow(client_, 4242), upper);
    EXPECT_EQ(ParentActivation::findUnmanagedWindow(client_, 999), 0u);
    ParentActivation::giveFocus(client_, upper);
    // The server handles one connection's requests in order, so this answer already reflects the
    // focus change.
    auto* focus = xcb_get_input_focus_reply(client_, xcb_get_input_focus(client_), nullptr);
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->focus, upper);
    std::free(focus);
}

} // namespace
} // namespace morvanel::probebay
