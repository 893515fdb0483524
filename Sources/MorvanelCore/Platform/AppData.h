#pragma once

#include <string>
#include <string_view>

namespace morvanel {

/// The folder where the application keeps its data (result stores, the audio setup), inside a home folder. The
/// path context, the stores and the test host all take it from here.
struct AppData {
    /// Relative to the home folder.
    static constexpr std::string_view kFolder = "Library/Application Support/Morvanel";

    /// `home` + "/" + `kFolder`.
    static std::string directory(std::string_view home) {
        std::string out(home);
        out.append("/").append(kFolder);
        return out;
    }
};

} // namespace morvanel
