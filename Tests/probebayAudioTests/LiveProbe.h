#pragma once

// Runs the real probebay binary interactively: its report lines are read as they come, its standard input stays
// open for the answer to "NEEDCONFIG", and it is killed when the test is done with it.

#include "MorvanelCore/Platform/ChildProcess.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvanel::probebay::test {

class LiveProbe {
public:
    /// Starts probebay with `arguments` and the test's environment plus `environment` (an empty value removes
    /// the name). Standard error goes to a file of `errorFile`.
    LiveProbe(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
              const std::string& errorFile);
    ~LiveProbe();
    LiveProbe(const LiveProbe&) = delete;
    LiveProbe& operator=(const LiveProbe&) = delete;

    /// The next report line (without its line feed), or none when none comes within `timeout` or the report
    /// channel ends.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout);
    /// Writes `text` to the host's standard input.
    void answer(const std::string& text);
    /// Closes the host's standard input.
    void closeInput();
    /// Whether the host is still running.
    bool running();
    /// How the host ended, once it has within `timeout`; none while it runs.
    std::optional<ChildProcess::Exit> end(std::chrono::milliseconds timeout);

private:
    ChildProcess child_;
    bool reportOpen_ = true;
    std::string pending_;
};

} // namespace morvanel::probebay::test
