#include "UpdateServer.h"

#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace morvanel::test {

namespace {
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kEndlessCap = 512u * 1024 * 1024;
} // namespace

UpdateServer::UpdateServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        Answer answer;
        {
            std::unique_lock lock(mutex_);
            requests_.push_back({request.path, request.get_header_value("User-Agent")});
            const auto it = answers_.find(request.path);
            if (it == answers_.end()) {
                response.status = 404;
                response.set_content("Not Found", "text/plain");
                return;
            }
            answer = it->second;
            if (answer.stall) {
                closing_.wait(lock, [this] { return closed_; });
                response.status = 503;
                return;
            }
        }
        response.status = answer.status;
        if (!answer.endless) {
            response.set_content(answer.body, "application/octet-stream");
            return;
        }
        response.set_chunked_content_provider(
            "application/zip",
            [this, onChunk = answer.onChunk, holdAfter = answer.holdAfter](size_t offset, httplib::DataSink& sink) {
                if (holdAfter != 0 && offset >= holdAfter) {
                    std::unique_lock lock(mutex_);
                    closing_.wait(lock, [this] { return closed_; });
                    return false;
                }
                if (offset >= kEndlessCap) {
                    sink.done();
                    return true;
                }
                if (onChunk) onChunk();
                const std::string chunk(kChunk, 'z');
                endlessSent_ += chunk.size(); // counted when offered: the client may have it before write returns
                return sink.write(chunk.data(), chunk.size());
            });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no port for the test server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that is already running: wait for it (bounded), so a quick test can't hang.
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    closing_.notify_all();
    server_.stop();
    thread_.join();
}

void UpdateServer::answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

std::vector<UpdateServer::Request> UpdateServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int closedPort() {
    // Bound and never listened on: a connection there is refused at once. The socket stays open for the life of the
    // test process, so that no server of a test running beside it can be given the same port.
    static const int port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return port;
}

} // namespace morvanel::test
