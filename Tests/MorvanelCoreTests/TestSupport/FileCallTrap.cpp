/*
 * Drives the test's side of the trap through one page of a file in /tmp that every process of the
 * operation maps. The parent resets the page with arm, the forked child joins through enter, and
 * endOperation kills and reaps what is left before the parent reads the results. Programs started
 * by the child find the page through the environment that enter sets. failOnce and failed bypass
 * the page and call C functions in this process.
 */
#include "TestSupport/FileCallTrap.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" void mvnl_file_call_trap_fail(int read, const char* name, int error, int nth);
extern "C" int mvnl_file_call_trap_failed(int read);

namespace morvanel::test {

void FileCallTrap::failOnce(Call call, const std::string& name, int error, int nth) {
    mvnl_file_call_trap_fail(call == Call::read, name.c_str(), error, nth);
}

bool FileCallTrap::failed(Call call) {
    return mvnl_file_call_trap_failed(call == Call::read) != 0;
}

FileCallTrap::FileCallTrap() {
    char pattern[] = "/tmp/mvnl-file-call-trap-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("cannot create the trap's shared file");
    file_ = pattern;
    // Every process of an operation counts in it, the engine's unprivileged user's too.
    ::fchmod(fd, 0666);
    const long page = ::sysconf(_SC_PAGESIZE);
    // The new file is empty, so it is extended to a page first: touching a mapping past the end of
    // its file raises SIGBUS. The added bytes read as zero, so target starts at 0, and the mapping
    // outlives the descriptor.
    void* map =
        ::ftruncate(fd, page) == 0 ? ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) throw std::runtime_error("cannot map the trap's shared file");
    state_ = static_cast<FileCallTrapState*>(map);
    // What a killed operation leaves running comes to this process, which waits for it before the next run.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

FileCallTrap::~FileCallTrap() {
    ::munmap(state_, static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    ::unlink(file_.c_str());
}

void FileCallTrap::armAt(int n) {
    static FileCallTrap* own = nullptr; // for the rest of this process
    if (!own) {
        own = new FileCallTrap();
        own->arm(0, Mode::killAfter);
        ::setenv(MVNL_FILE_CALL_TRAP_VARIABLE, own->file_.c_str(), 1);
        ::fsync(-1); // the library maps the state at this process's first call; the file is not needed after
        ::unsetenv(MVNL_FILE_CALL_TRAP_VARIABLE);
        ::unlink(own->file_.c_str());
    }
    own->arm(n, Mode::killAfter);
}

void FileCallTrap::arm(int n, Mode mode) {
    __atomic_store_n(&state_->cut, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state_->reached, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state_->count, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state_->group, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state_->mode, static_cast<int>(mode), __ATOMIC_SEQ_CST);
    // Stored after the counters and the mode, so a process that sees the new target also sees
    // those reset.
    __atomic_store_n(&state_->target, n, __ATOMIC_SEQ_CST);
    state_->call[0] = '\0';
}

void FileCallTrap::enter() const {
    ::setpgid(0, 0);
    // setpgid(0, 0) names the group after its leader, so this pid is also the group id that
    // endOperation negates.
    __atomic_store_n(&state_->group, static_cast<int>(::getpid()), __ATOMIC_SEQ_CST);
    ::setenv("LD_PRELOAD", FILE_CALL_TRAP_LIBRARY, 1);
    ::setenv(MVNL_FILE_CALL_TRAP_VARIABLE, file_.c_str(), 1);
}

void FileCallTrap::endOperation() const {
    const int group = __atomic_load_n(&state_->group, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state_->cut, 1, __ATOMIC_SEQ_CST); // a straggler outside the group ends at its next call
    // The group is still 0 if enter never ran, and kill with 0 would signal the caller's own
    // process group.
    if (group <= 0) return;
    ::kill(-group, SIGKILL);
    // Each pass reaps one member of the group; the loop ends once waitpid fails with ECHILD, and
    // an interrupted wait is retried.
    while (::waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
    }
}

bool FileCallTrap::reached() const {
    return __atomic_load_n(&state_->reached, __ATOMIC_SEQ_CST) != 0;
}

int FileCallTrap::count() const {
    return __atomic_load_n(&state_->count, __ATOMIC_SEQ_CST);
}

std::string FileCallTrap::call() const {
    return std::string(state_->call, strnlen(state_->call, sizeof state_->call));
}

std::string FileCallTrap::name(Mode mode) {
    switch (mode) {
    case Mode::killBefore: return "killed before";
    case Mode::killHalfway: return "killed halfway through";
    case Mode::killAfter: return "killed after";
    case Mode::noSpace: return "failed for lack of space at";
    }
    return "";
}

} // namespace morvanel::test
