#pragma once

// The audio buffers a CLAP plug-in processes into: one `PortBuffers` per port, made once before processing
// starts.

#include <clap/audio-buffer.h>
#include <clap/ext/audio-ports.h>

#include <cstdint>
#include <vector>

namespace morvanel::probebay {

/// The channel buffers of one port (kMaxRenderFrames zeroed samples each) and the pointers to them, in order.
struct PortBuffers {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
};

namespace CLAPPorts {

/// Ports and channels beyond these are not given to a plug-in.
inline constexpr std::uint32_t kMaxPorts = 64;
inline constexpr std::uint32_t kMaxChannels = 64;

/// Main thread: one PortBuffers and one buffer record per port of the direction; a port whose information
/// can't be read gets 2 channels. Without the extension there are no ports.
void makePorts(const clap_plugin_t* plugin, const clap_plugin_audio_ports_t* ports, bool isInput,
               std::vector<PortBuffers>& buffers, std::vector<clap_audio_buffer_t>& records);

} // namespace CLAPPorts

} // namespace morvanel::probebay
