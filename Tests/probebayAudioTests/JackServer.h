#pragma once

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace morvanel::test {

/// A private JACK server with the dummy driver (at 48000 Hz unless told), under a name of its own, for one test
/// process.
/// Its name is put in JACK_DEFAULT_SERVER, so every JACK client this process opens afterwards talks to it.
/// Stopped (and waited for) when destroyed.
///
/// JACK clients of different servers still share the names of their sockets in /dev/shm, and RtAudio opens
/// clients with fixed names: tests that use JACK must not run at the same time as each other. CTest keeps
/// them apart with the resource lock "jackd".
class JackServer {
public:
    /// Nullptr when jackd is not installed. Throws when it is but does not come up within 120 s. The server waits
    /// `clientTimeoutMs` for a client's cycle before it drops the client: long by default, so that a loaded
    /// machine does not get a slow client dropped or refused; a test of a stuck client sets the usual half second.
    static std::unique_ptr<JackServer> start(unsigned sampleRate = 48000, unsigned clientTimeoutMs = 30000);
    ~JackServer();

    const std::string& name() const { return name_; }

private:
    JackServer() = default;
    std::string name_;
    pid_t pid_ = -1;
};

} // namespace morvanel::test
