#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// A program started directly from an argument vector (never through a shell), with pipes to its standard
/// streams as asked. The child is followed through a pidfd: waiting and every signal go through it, so a signal
/// can never reach another process that was given the same id after this one was reaped.
///
/// Threads: `kill`, `hasEnded` and the descriptor getters may be called from any thread while the object lives;
/// everything else from one thread at a time. The descriptors stay open until the object is destroyed (or the
/// stream is closed through it), so their numbers are never reused under a caller's feet.
class ChildProcess {
public:
    /// Where one standard stream of the child goes.
    struct Stream {
        enum class Kind {
            inherit, ///< the parent's own stream
            null,    ///< the null device
            pipe,    ///< a pipe whose other end the parent keeps
            file,    ///< a file: read as standard input, or created (truncated, mode 0600) for output
        };
        Kind kind = Kind::null;
        std::string path; ///< for `file`

        static Stream inherit() { return {Kind::inherit, {}}; }
        static Stream null() { return {Kind::null, {}}; }
        static Stream pipe() { return {Kind::pipe, {}}; }
        static Stream file(std::string path) { return {Kind::file, std::move(path)}; }
    };

    struct Options {
        std::string executable;             ///< the program's path; never searched for in PATH
        std::vector<std::string> arguments; ///< after the program's own name, which is `executable`
        /// Changes to the parent's environment: a value sets the variable, none removes it.
        std::map<std::string, std::optional<std::string>> environment;
        Stream input = Stream::null();
        Stream output = Stream::pipe();
        Stream errors = Stream::null();
    };

    /// How the child ended.
    struct Exit {
        bool signalled = false; ///< ended by a signal it did not handle
        int code = 0;           ///< the exit status, when not signalled
        int signal = 0;         ///< the signal, when signalled

        static Exit exited(int code) { return {false, code, 0}; }
        static Exit killedBy(int signal) { return {true, 0, signal}; }
        bool operator==(const Exit&) const = default;
    };

    /// What `communicate` collected.
    struct Completed {
        std::string output; ///< everything written to standard output (when it was a pipe)
        std::string errors; ///< everything written to standard error (when it was a pipe)
        Exit exit;
    };

    /// Starts the program. The child begins with every signal at its default action and none blocked, and holds no
    /// descriptor of the parent but its three standard streams. On failure returns none and, when `error` is
    /// given, the system's description of the failure ("No such file or directory").
    static std::optional<ChildProcess> start(const Options& options, std::string* error = nullptr);

    /// Starts the program, writes `input` to its standard input (when that is a pipe) and closes it, reads its
    /// output and errors (those that are pipes) until they end, and waits for it. None when it does not start.
    static std::optional<Completed> run(const Options& options, std::string_view input = {},
                                        std::string* error = nullptr);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Closes the descriptors; a child that has not been waited for is killed and waited for first.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    /// Readable once the child has ended; for `poll`.
    int pidfd() const { return pidfd_; }
    /// The parent's write end of the child's standard input, or -1.
    int input() const { return input_; }
    /// The parent's read end of the child's standard output, or -1.
    int output() const { return output_; }
    /// The parent's read end of the child's standard error, or -1.
    int errors() const { return errors_; }

    /// Writes all of `bytes` to the child's standard input. Returns false when that fails (no pipe, or a child
    /// that closed its end or ended); a write to a closed pipe never raises SIGPIPE in this process.
    bool writeInput(std::string_view bytes);
    /// Closes the parent's end of the child's standard input, so that the child reads the end of it.
    void closeInput();
    /// Closes the parent's end of the child's standard output.
    void closeOutput();

    /// Sends `signal` through the pidfd. False when the child has already ended or been waited for.
    bool kill(int signal) const;
    /// Whether the child has ended (it may not have been waited for yet).
    bool hasEnded() const;

    /// Waits for the child to end and reaps it; afterwards returns the same exit again.
    Exit wait();
    /// The exit when the child has ended within `timeout` (zero: has it ended now), else none.
    std::optional<Exit> wait(std::chrono::milliseconds timeout);

private:
    ChildProcess() = default;
    void release() noexcept;

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::optional<Exit> exit_;
};

} // namespace morvanel
