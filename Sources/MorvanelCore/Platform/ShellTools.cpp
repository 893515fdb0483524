#include "MorvanelCore/Platform/ShellTools.h"

namespace morvanel {

ShellTools ShellTools::macOS() {
    return {"/bin/mkdir",
            "/bin/rmdir",
            "/bin/mv",
            "/usr/sbin/chown",
            "/usr/bin/tr",
            "/usr/bin/stat -f %d:%i",
            "/usr/bin/stat -f %u:%g"};
}

ShellTools ShellTools::debian() {
    return {"/bin/mkdir",
            "/bin/rmdir",
            "/bin/mv -T",
            "/bin/chown",
            "/usr/bin/tr",
            "/usr/bin/stat -c %d:%i",
            "/usr/bin/stat -c %u:%g"};
}

ShellTools ShellTools::native() {
#ifdef __APPLE__
    return macOS();
#else
    return debian();
#endif
}

} // namespace morvanel
