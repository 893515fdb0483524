#include "TestSupport/FileCallTrap.h"

#include <atomic>
#include <csignal>
#include <cstdio>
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

} // namespace

namespace morvanel::test {

void FileCallTrap::armAt(int n) {
    count = 0;
    target = n;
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

int rmdir(const char* path) noexcept {
    static const auto call = real<int (*)(const char*)>("rmdir");
    const int result = call(path);
    acted();
    return result;
}
}
