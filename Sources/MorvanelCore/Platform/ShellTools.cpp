#include "MorvanelCore/Platform/ShellTools.h"

namespace morvanel {

ShellTools ShellTools::macOS() {
    return {"/bin/mkdir", "/bin/mv", "/usr/sbin/chown", "/usr/bin/tr"};
}

ShellTools ShellTools::debian() {
    return {"/bin/mkdir", "/bin/mv -T", "/bin/chown", "/usr/bin/tr"};
}

ShellTools ShellTools::native() {
#ifdef __APPLE__
    return macOS();
#else
    return debian();
#endif
}

} // namespace morvanel
