#pragma once

// A real HTTP server on 127.0.0.1 for the updater's tests, on a port of the system's choosing, answering each
// path as the test says and recording every request.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvanel::test {

class UpdateServer {
public:
    struct Request {
        std::string path;
        std::string userAgent;
    };
    /// How one path is answered.
    struct Answer {
        int status = 200;
        std::string body;
        /// Sends 64 KiB chunks without end (until the client goes, or a cap far above any test's size); calls
        /// `onChunk` before each chunk.
        bool endless = false;
        std::function<void()> onChunk;
        /// With `endless`, not 0: after this many bytes it sends nothing more and keeps the answer open until the
        /// server is destroyed. The body still never ends, but no more is in flight than that, whatever the machine's
        /// load: the client's own limit is what ends it.
        size_t holdAfter = 0;
        /// Sends nothing at all (not even the status line) until the server is destroyed.
        bool stall = false;
    };

    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void answer(const std::string& path, Answer answer);
    std::vector<Request> requests() const;
    /// The bytes offered by endless answers so far.
    size_t endlessBytesSent() const { return endlessSent_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable closing_; // wakes stalled answers when the server goes
    bool closed_ = false;             // guarded by mutex_
    std::map<std::string, Answer> answers_;
    std::vector<Request> requests_;
    std::atomic<size_t> endlessSent_{0};
};

/// A port on 127.0.0.1 with nothing listening.
int closedPort();

} // namespace morvanel::test
