#pragma once

namespace morvanel {

/// Where one running test of a plug-in file stands.
enum class ProbePhase {
    opening, ///< the host starts or loads the plug-in; also every check and kind query for its whole length
    open,    ///< an interactive test whose editor is open, or whose plug-in settled without one
};

} // namespace morvanel
