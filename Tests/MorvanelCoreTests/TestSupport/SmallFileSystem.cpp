#include "TestSupport/SmallFileSystem.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace morvanel::test {

SmallFileSystem::SmallFileSystem(size_t bytes, const std::string& type) {
    if (::geteuid() != 0) {
        reason_ = "mounting needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount(type.c_str(), dir_.path().c_str(), type.c_str(), MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason_ = "cannot mount a " + type + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
    // Detached at once, even while a child process still holds something open in it; the folder is then empty.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

} // namespace morvanel::test
