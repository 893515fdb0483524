#include "CLAPTestSupport.h"

#include "TestXServer.h"

namespace morvanel::probebay::test {

std::string testCLAP(const std::string& name) {
    return std::string(PROBE_PLUGIN_DIR) + "/" + name + ".clap";
}

std::map<std::string, std::string> offscreen() {
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ""}, {"MVNL_LANGUAGE", "en"}};
}

std::optional<std::map<std::string, std::string>> xEnvironment() {
    const std::string display = testDisplay();
    if (display.empty()) {
        return std::nullopt;
    }
    return std::map<std::string, std::string>{
        {"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"MVNL_LANGUAGE", "en"}, {"WAYLAND_DISPLAY", ""}};
}

} // namespace morvanel::probebay::test
