#pragma once

// The host-side objects a VST3 plug-in talks to while it is loaded and edited: the host application (with the
// messages and attribute lists it creates), the component handler and the plug frame with its run loop.
//
// Static objects live for the whole process: adding and releasing a reference do nothing and answer 1.
// Counted objects (messages, attribute lists) carry an atomic count that starts at 1 and are destroyed when
// it reaches 0. Every object answers a query for the base interface or its own interface with itself (adding
// a reference) and kResultOk; anything else gets no object and kNoInterface.

#include "VST3/Interfaces.h"

namespace morvanel::probebay::vst3 {

/// The one host application, passed to every initialise call. Its name is "Morvanel"; it creates messages
/// and attribute lists.
v3_funknown** hostApplication();
/// The one component handler: every edit and restart request is accepted and ignored.
v3_component_handler** componentHandler();
/// The one plug frame: follows the editor's size changes. It also answers for the run loop that Linux
/// editors use for their file descriptors and timers.
v3_plugin_frame** plugFrame();
/// The run loop the plug frame answers with: handlers run on the Qt event loop of the main thread.
v3_run_loop** runLoop();

/// A new attribute list with a count of 1.
v3_attribute_list** newAttributeList();
/// A new message with a count of 1, an empty message ID and its own new attribute list.
v3_message** newMessage();

} // namespace morvanel::probebay::vst3
