#include "DemoLibrary.h"

#include "TestSupport/BomWriter.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace morvanel::demo {
namespace fs = std::filesystem;
namespace {

/// Copies `from` (a file or a bundle folder) to `to`, creating the folder above; false when it is not there.
bool place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    if (!fs::exists(from, error)) return false;
    fs::create_directories(to.parent_path(), error);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return !error;
}

std::vector<fs::path> entries(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == extension) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

/// A receipt "<id>.plist" with its bill of materials "<id>.bom" listing `paths` below the root.
void writeReceipt(const fs::path& root, const std::string& id, const std::string& version,
                  const std::vector<std::string>& paths) {
    const fs::path receipts = root / "var/db/receipts";
    writeText(receipts / (id + ".plist"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                          "<plist version=\"1.0\">\n<dict>\n"
                                          "\t<key>InstallDate</key>\n\t<date>2024-03-01T10:00:00Z</date>\n"
                                          "\t<key>InstallPrefixPath</key>\n\t<string>/</string>\n"
                                          "\t<key>PackageIdentifier</key>\n\t<string>" +
                                              id + "</string>\n\t<key>PackageVersion</key>\n\t<string>" + version +
                                              "</string>\n</dict>\n</plist>\n");
    test::BomWriter::writeFile(receipts / (id + ".bom"), paths);
}

} // namespace

int build(const fs::path& folder, const TestPluginFolders& tests) {
    const fs::path root = folder / "root";
    const fs::path home = folder / "home";
    fs::create_directories(root);
    fs::create_directories(home);
    int placed = 0;

    std::vector<std::string> zam;
    for (const fs::path& bundle : entries("/usr/lib/vst3", ".vst3")) {
        const std::string to = "Library/Audio/Plug-Ins/VST3/" + bundle.filename().string();
        if (place(bundle, root / to)) ++placed, zam.push_back(to);
    }
    for (const fs::path& file : entries("/usr/lib/clap", ".clap")) {
        const std::string to = "Library/Audio/Plug-Ins/CLAP/" + file.filename().string();
        if (place(file, root / to)) ++placed, zam.push_back(to);
    }
    if (!zam.empty()) writeReceipt(root, "com.zamaudio.pkg.ZamPlugins", "4.1", zam);

    // LSP's VST2 files load their shared core from beside them, which goes along under its own name.
    const fs::path lsp = "/usr/lib/vst/lsp-plugins";
    for (const fs::path& file : entries(lsp, ".so")) {
        const std::string name = file.stem().string();
        const bool core = name.rfind("lsp-plugins", 0) == 0;
        const fs::path to = root / "Library/Audio/Plug-Ins/VST/LSP" / (core ? file.filename().string() : name + ".vst");
        if (place(file, to) && !core) ++placed;
    }

    std::vector<std::string> ours;
    const fs::path userPlugins = home / "Library/Audio/Plug-Ins";
    for (const char* name : {"ProbeSine", "ProbeSilence", "ProbeEffect", "ProbeInitFails"}) {
        if (place(tests.vst3 / (std::string(name) + ".vst3"), userPlugins / "VST3" / (std::string(name) + ".vst3")))
            ++placed;
    }
    for (const char* name : {"clap-synth", "clap-midi-synth", "clap-kinds"}) {
        const std::string to = "Library/Audio/Plug-Ins/CLAP/Probe/" + std::string(name) + ".clap";
        if (place(tests.clap / (std::string(name) + ".clap"), root / to)) ++placed, ours.push_back(to);
    }
    for (const char* name : {"vst2-instrument", "vst2-effect"}) {
        const std::string to = "Library/Audio/Plug-Ins/VST/Probe/" + std::string(name) + ".vst";
        if (place(tests.vst2 / (std::string(name) + ".so"), root / to)) ++placed, ours.push_back(to);
    }
    if (!ours.empty()) writeReceipt(root, "com.bramleyfold.pkg.ProbePlugins", "0.9.1", ours);
    return placed;
}

} // namespace morvanel::demo
