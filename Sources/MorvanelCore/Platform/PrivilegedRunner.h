#pragma once

#include "MorvanelCore/Support/Localization.h"

#include <stdexcept>
#include <string>

namespace morvanel {

/// The error of an administrator script: the user cancelled the password prompt, or the script could not be run
/// or ended with an error. Shown to the user, `failed` describes itself by its text; every caller shows a
/// sentence of its own for `cancelled`.
class PrivilegedError : public std::runtime_error {
public:
    enum class Case { failed, cancelled };

    static PrivilegedError failed(std::string message) { return PrivilegedError(Case::failed, std::move(message)); }
    static PrivilegedError cancelled() {
        return PrivilegedError(Case::cancelled, tr("The password prompt was cancelled."));
    }

    Case kind() const { return kind_; }
    bool isCancelled() const { return kind_ == Case::cancelled; }
    /// The runner's error text for `failed`; empty for `cancelled`.
    std::string message() const { return kind_ == Case::failed ? std::string(what()) : std::string(); }

    bool operator==(const PrivilegedError& other) const { return kind_ == other.kind_ && message() == other.message(); }

private:
    PrivilegedError(Case kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Case kind_;
};

/// Runs a shell script, in the application always with administrator rights after a password prompt. The
/// removal engine receives one at construction, so tests can put a fake or a plain shell in its place.
class PrivilegedRunner {
public:
    virtual ~PrivilegedRunner() = default;

    /// Runs `script` (showing `prompt` where the user is asked for a password) and returns everything it printed
    /// on its standard output. Blocks until the script has ended; callers run it off the main thread. Throws
    /// `PrivilegedError`: `cancelled` when the user dismissed the prompt, `failed` with the error text when the
    /// script could not be run or ended with a non-zero status. Never retries.
    virtual std::string run(const std::string& script, const std::string& prompt) = 0;
};

} // namespace morvanel
