#pragma once

// Shared pieces of the CLAP tests: the test modules built beside them, and an X server of the tests' own.

#include "ProbeRun.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace morvanel::probebay::test {

/// A test module built beside the tests ("clap-synth" → ".../clap-synth.clap").
std::string testCLAP(const std::string& name);

/// The environment of a run that needs no X server: Qt draws offscreen.
std::map<std::string, std::string> offscreen();

/// An Xvfb server on a display it picks itself (so tests run in parallel), stopped when destroyed.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    /// False when no server could be started (no Xvfb on this machine).
    bool running() const { return !display_.empty(); }
    /// The environment of a run on this server (DISPLAY, the xcb platform).
    std::map<std::string, std::string> environment() const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace morvanel::probebay::test
