#include "TestSupport/FileCallTrap.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> target{0}; ///< the call that ends the process; 0 while disarmed
std::atomic<int> count{0};

void acted() {
    const int n = target.load();
    if (n > 0 && count.fetch_add(1) + 1 == n) ::raise(SIGKILL);
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The open to fail: set before `openError`, read only once it is non-zero.
char openName[256];
std::atomic<int> openError{0};

/// Whether this open is the one to fail; then `errno` is set and the trap disarmed.
bool failsOpen(const char* path) {
    if (openError.load() == 0) return false;
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, openName) != 0) return false;
    const int error = openError.exchange(0);
    if (error == 0) return false;
    errno = error;
    return true;
}

/// The mode argument of an open that creates a file.
mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

namespace morvanel::test {

void FileCallTrap::armAt(int n) {
    count = 0;
    target = n;
}

void FileCallTrap::failNextOpen(const std::string& name, int error) {
    openError = 0;
    std::snprintf(openName, sizeof openName, "%s", name.c_str());
    openError = error;
}

} // namespace morvanel::test

extern "C" {

int rename(const char* from, const char* to) noexcept {
    static const auto call = real<int (*)(const char*, const char*)>("rename");
    const int result = call(from, to);
    acted();
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = call(fromDir, from, toDir, to);
    acted();
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
    static const auto call = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int result = call(fromDir, from, toDir, to, flags);
    acted();
    return result;
}

int unlink(const char* path) noexcept {
    static const auto call = real<int (*)(const char*)>("unlink");
    const int result = call(path);
    acted();
    return result;
}

int unlinkat(int dir, const char* path, int flags) noexcept {
    static const auto call = real<int (*)(int, const char*, int)>("unlinkat");
    const int result = call(dir, path, flags);
    acted();
    return result;
}

int open(const char* path, int flags, ...) {
    static const auto call = real<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return failsOpen(path) ? -1 : call(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const auto call = real<int (*)(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return failsOpen(path) ? -1 : call(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static const auto call = real<int (*)(int, const char*, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return failsOpen(path) ? -1 : call(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    static const auto call = real<int (*)(int, const char*, int, ...)>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return failsOpen(path) ? -1 : call(dir, path, flags, mode);
}

int rmdir(const char* path) noexcept {
    static const auto call = real<int (*)(const char*)>("rmdir");
    const int result = call(path);
    acted();
    return result;
}
}
