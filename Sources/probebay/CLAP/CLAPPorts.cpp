#include "CLAP/CLAPPorts.h"

#include "Audio/RenderHook.h"

#include <algorithm>

namespace morvanel::probebay {

void CLAPPorts::makePorts(const clap_plugin_t* plugin, const clap_plugin_audio_ports_t* ports, bool isInput,
                          std::vector<PortBuffers>& buffers, std::vector<clap_audio_buffer_t>& records) {
    std::uint32_t count = 0;
    if (ports && ports->count) {
        count = std::min(ports->count(plugin, isInput), kMaxPorts);
    }
    buffers.assign(count, PortBuffers{});
    records.assign(count, clap_audio_buffer_t{});
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_audio_port_info_t info{};
        std::uint32_t channels = 2;
        if (ports->get && ports->get(plugin, i, isInput, &info)) {
            channels = std::min(info.channel_count, kMaxChannels);
        }
        PortBuffers& port = buffers[i];
        port.channels.assign(channels, std::vector<float>(kMaxRenderFrames, 0.0f));
        port.pointers.clear();
        for (auto& channel : port.channels) {
            port.pointers.push_back(channel.data());
        }
        records[i] =
            clap_audio_buffer_t{port.pointers.empty() ? nullptr : port.pointers.data(), nullptr, channels, 0, 0};
    }
}

} // namespace morvanel::probebay
