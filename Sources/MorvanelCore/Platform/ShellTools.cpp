#include "MorvanelCore/Platform/ShellTools.h"

namespace morvanel {

ShellTools ShellTools::macOS() {
    return {"/bin/mkdir", "/bin/rmdir", "/bin/mv", "/usr/sbin/chown", "/usr/bin/tr", "/usr/bin/stat -f %d:%i"};
}

ShellTools ShellTools::debian() {
    return {"/bin/mkdir", "/bin/rmdir", "/bin/mv -T", "/bin/chown", "/usr/bin/tr", "/usr/bin/stat -c %d:%i"};
}

ShellTools ShellTools::native() {
#ifdef __APPLE__
    return macOS();
#else
    return debian();
#endif
}

} // namespace morvanel
