#include "JackServer.h"

#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace morvanel::test {
namespace {

std::string findProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

bool acceptsClients(const std::string& server) {
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(("mvnl-probe-" + std::to_string(::getpid())).c_str(),
                         static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, server.c_str());
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

void silenceJackErrors(const char*) {}
void printJackErrors(const char* message) {
    std::fprintf(stderr, "jack: %s\n", message);
}

} // namespace

std::unique_ptr<JackServer> JackServer::start(unsigned sampleRate, unsigned clientTimeoutMs) {
    const std::string jackd = findProgram("jackd");
    if (jackd.empty()) return nullptr;
    jack_set_error_function(&silenceJackErrors); // the probes below fail until the server is up
    std::unique_ptr<JackServer> server(new JackServer);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    server->name_ = "mvnl-test-" + std::to_string(::getpid()) + "-" + std::to_string(now);
    ::setenv("JACK_DEFAULT_SERVER", server->name_.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    std::vector<std::string> args = {
        jackd, "--no-realtime", "--timeout", std::to_string(clientTimeoutMs), "--name", server->name_,
        "-d",  "dummy",         "-r",        std::to_string(sampleRate),      "-p",     "1024"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&server->pid_, jackd.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("jackd does not start");

    // A loaded machine can take its time to start a server; one that never accepts clients fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!acceptsClients(server->name_)) {
        int status = 0;
        if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
            server->pid_ = -1;
            throw std::runtime_error("jackd ended before accepting clients");
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("jackd does not accept clients");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    jack_set_error_function(&printJackErrors);
    return server;
}

JackServer::~JackServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace morvanel::test
