#include "DemoLibrary.h"

#include "MorvanelCore/Platform/HostBinary.h"
#include "TestSupport/BomWriter.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSigner.h"
#include "TestSupport/TestSupport.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace morvanel::demo {
namespace fs = std::filesystem;
namespace {

using test::MachOFixtures;

/// What the stand-in executable of a bundle is built for and how it is signed.
enum class Code { universal, signedUniversal, intel, arm };

/// A vendor as its bundles show it: the folder its plug-ins lie in, its bundle identifiers' domain, and the
/// identity its developer signature names.
struct Vendor {
    std::string folder;
    std::string domain;
    std::string signer;
    std::string team;
};

const Vendor kZam{"ZamAudio", "com.zamaudio", "Zam Audio", "ZAMAUD2301"};
const Vendor kLSP{"LSP", "com.lsp-plug", "LSP Project", "LSPPRJ0104"};
const Vendor kDISTRHO{"DISTRHO", "com.distrho", "DISTRHO", "DSTRHO0921"};
const Vendor kProbe{"Bramleyfold", "com.bramleyfold", "Bramleyfold", "BRMFLD0007"};

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

/// A hard link to Debian's file where the file system allows it (the bundles are big), else a copy.
void linkOrCopy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string plist(const std::vector<std::pair<std::string, std::string>>& strings) {
    std::string body;
    for (const auto& [key, value] : strings)
        body += "\t<key>" + key + "</key>\n\t<string>" + test::xmlEscaped(value) + "</string>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

/// The stand-in Mach-O executables: the project's fixtures (an unsigned Intel slice, an ARM slice signed ad hoc,
/// both joined) and, per vendor, a universal file whose ARM slice the test signer signed in the vendor's name.
class StandIns {
public:
    explicit StandIns(fs::path folder) : folder_(std::move(folder)) {}

    fs::path code(Code code, const Vendor& vendor) {
        switch (code) {
        case Code::universal: return MachOFixtures::universal();
        case Code::intel: return MachOFixtures::thinX86_64();
        case Code::arm: return MachOFixtures::thinArm64();
        case Code::signedUniversal: break;
        }
        const auto found = signed_.find(vendor.team);
        if (found != signed_.end()) return found->second;
        fs::create_directories(folder_);
        const fs::path arm = folder_ / (vendor.team + "-arm64");
        const fs::path universal = folder_ / (vendor.team + "-universal");
        test::SigningIdentity identity;
        identity.identifier = vendor.domain + ".plugin";
        identity.teamIdentifier = vendor.team;
        identity.commonName = "Developer ID Application: " + vendor.signer + " (" + vendor.team + ")";
        identity.organizationalUnit = vendor.team;
        identity.organization = vendor.signer;
        test::TestSigner::sign(MachOFixtures::thinArm64(), arm, identity);
        MachOFixtures::lipoCreate({MachOFixtures::thinX86_64(), arm}, universal);
        return signed_[vendor.team] = universal;
    }

private:
    fs::path folder_;
    std::map<std::string, fs::path> signed_;
};

/// One multi-platform bundle to place.
struct Bundle {
    std::string location; ///< below the root or home, with the bundle's name
    fs::path linuxBinary; ///< the Linux binary, or a whole bundle folder to start from
    const Vendor* vendor = nullptr;
    std::string name;                   ///< CFBundleName and the executable's name
    std::string kind;                   ///< the identifier's middle part ("vst3", "clap", "vst")
    std::optional<std::string> version; ///< CFBundleShortVersionString; none: the receipt tells it
    Code code = Code::universal;
};

class Builder {
public:
    explicit Builder(const fs::path& folder)
        : root(folder / "root"), home(folder / "home"), standIns_(folder / "stand-ins") {
        fs::create_directories(root);
        fs::create_directories(home);
    }

    /// Places `bundle` under `base`; false when its Linux binary is not on this machine.
    bool place(const fs::path& base, const Bundle& bundle) {
        std::error_code error;
        if (!fs::exists(bundle.linuxBinary, error)) return false;
        const fs::path at = base / bundle.location;
        const std::string name = HostBinary::bundleName(at.string());
        if (fs::is_directory(bundle.linuxBinary)) {
            fs::create_directories(at);
            fs::copy(bundle.linuxBinary, at, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        } else {
            linkOrCopy(bundle.linuxBinary, at / "Contents" / (HostBinary::machine() + "-linux") / (name + ".so"));
        }
        std::vector<std::pair<std::string, std::string>> info = {
            {"CFBundleExecutable", bundle.name},
            {"CFBundleIdentifier", bundle.vendor->domain + "." + bundle.kind + "." + bundle.name},
            {"CFBundleName", bundle.name},
            {"CFBundlePackageType", "BNDL"},
        };
        if (bundle.version) {
            info.push_back({"CFBundleShortVersionString", *bundle.version});
            info.push_back({"CFBundleVersion", *bundle.version});
        }
        writeText(at / "Contents/Info.plist", plist(info));
        fs::create_directories(at / "Contents/MacOS");
        fs::copy_file(standIns_.code(bundle.code, *bundle.vendor), at / "Contents/MacOS" / bundle.name,
                      fs::copy_options::overwrite_existing);
        ++plugins;
        return true;
    }

    /// A receipt "<id>.plist" with its bill of materials "<id>.bom" listing `paths` below the root, and
    /// everything inside them.
    void receipt(const std::string& id, const std::string& version, const std::vector<std::string>& paths) {
        if (paths.empty()) return;
        std::vector<std::string> listed;
        for (const std::string& path : paths) {
            listed.push_back(path);
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(root / path, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error))
                listed.push_back(fs::relative(it->path(), root).string());
        }
        const fs::path receipts = root / "var/db/receipts";
        writeText(receipts / (id + ".plist"),
                  plist({{"InstallPrefixPath", "/"}, {"PackageIdentifier", id}, {"PackageVersion", version}}));
        test::BomWriter::writeFile(receipts / (id + ".bom"), listed);
    }

    const fs::path root;
    const fs::path home;
    int plugins = 0;

private:
    StandIns standIns_;
};

std::vector<fs::path> entries(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == extension) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

const std::string kPlugIns = "Library/Audio/Plug-Ins/";

/// zam's plug-ins in three formats, each format from its own installer package: one product per plug-in. The
/// oldest VST2 builds are Intel-only, and ZamComp's VST2 came with an older package of its own.
void placeZam(Builder& b) {
    const std::set<std::string> intelOnly = {"ZamGrains", "ZamPhono", "ZamTube"};
    std::vector<std::string> vst3, clap, vst2, older;
    for (const fs::path& bundle : entries("/usr/lib/vst3", ".vst3")) {
        const std::string name = bundle.stem().string();
        const auto path = [&](const char* format, const char* extension) {
            return kPlugIns + format + "/" + kZam.folder + "/" + name + extension;
        };
        const fs::path linux = "Contents/" + HostBinary::machine() + "-linux";
        if (b.place(b.root, {path("VST3", ".vst3"), bundle / linux / (name + ".so"), &kZam, name, "vst3", std::nullopt,
                             Code::signedUniversal}))
            vst3.push_back(path("VST3", ".vst3"));
        if (b.place(b.root, {path("CLAP", ".clap"), "/usr/lib/clap/" + name + ".clap", &kZam, name, "clap",
                             std::nullopt, Code::universal}))
            clap.push_back(path("CLAP", ".clap"));
        if (b.place(b.root, {path("VST", ".vst"), "/usr/lib/vst/" + name + "-vst.so", &kZam, name, "vst", std::nullopt,
                             intelOnly.count(name) ? Code::intel : Code::universal}))
            (name == "ZamComp" ? older : vst2).push_back(path("VST", ".vst"));
    }
    b.receipt("com.zamaudio.pkg.VST3", "4.1", vst3);
    b.receipt("com.zamaudio.pkg.CLAP", "4.1", clap);
    b.receipt("com.zamaudio.pkg.VST2", "4.1", vst2);
    b.receipt("com.zamaudio.pkg.ZamCompVST2", "4.0", older);
}

/// A few of LSP's VST2 plug-ins, the samplers among them. Each finds LSP's shared core where Debian installs it.
void placeLSP(Builder& b) {
    const struct {
        const char* name;
        Code code;
    } plugins[] = {
        {"sampler-mono", Code::signedUniversal}, {"sampler-stereo", Code::signedUniversal},
        {"multisampler-x12", Code::universal},   {"compressor-stereo", Code::universal},
        {"limiter-stereo", Code::universal},     {"gate-stereo", Code::arm},
        {"oscilloscope-x1", Code::arm},          {"noise-generator-x1", Code::intel},
    };
    for (const auto& p : plugins)
        b.place(b.root, {kPlugIns + "VST/" + kLSP.folder + "/" + p.name + ".vst",
                         std::string("/usr/lib/vst/lsp-plugins/") + p.name + ".so", &kLSP, p.name, "vst2",
                         std::string("1.2.5"), p.code});
}

/// DPF's two synthesisers; Nekobi came with an installer and left files around the system.
void placeDISTRHO(Builder& b, Library& library) {
    const std::string nekobi = kPlugIns + "VST/" + kDISTRHO.folder + "/Nekobi.vst";
    if (!b.place(b.root, {nekobi, "/usr/lib/vst/Nekobi-vst.so", &kDISTRHO, "Nekobi", "vst", std::string("1.6"),
                          Code::signedUniversal}))
        return;
    b.place(b.root, {kPlugIns + "VST/" + kDISTRHO.folder + "/Kars.vst", "/usr/lib/vst/Kars-vst.so", &kDISTRHO, "Kars",
                     "vst", std::string("1.6"), Code::universal});

    // Installed by its package (certain), named after it in support, preference and cache folders (likely), and
    // an application of the same name (possible).
    const std::string presets = "Library/Application Support/DISTRHO/Nekobi";
    writeText(b.root / presets / "Presets/Acid Bass.fxp", "FxCk demo preset: acid bass\n");
    writeText(b.root / presets / "Presets/Soft Lead.fxp", "FxCk demo preset: soft lead\n");
    b.receipt("com.distrho.pkg.Nekobi", "1.6", {nekobi, presets});
    const fs::path leftovers[] = {
        b.root / presets / "Presets/Acid Bass.fxp",
        b.root / presets / "Presets/Soft Lead.fxp",
        b.home / "Library/Application Support/Nekobi/window.json",
        b.home / "Library/Preferences/com.distrho.Nekobi.plist",
        b.home / "Library/Caches/Nekobi/ui-cache.bin",
        b.root / "Applications/Nekobi.app/Contents/Info.plist",
    };
    writeText(leftovers[2], "{\"width\": 640, \"height\": 400}\n");
    writeText(leftovers[3], plist({{"LastPreset", "Acid Bass"}}));
    writeText(leftovers[4], std::string(4096, '\x5a'));
    writeText(leftovers[5], plist({{"CFBundleIdentifier", "com.distrho.Nekobi.app"}, {"CFBundleName", "Nekobi"}}));
    for (const fs::path& leftover : leftovers) library.leftovers.push_back(leftover.string());
}

/// The project's own test plug-ins, from a maker of their own.
void placeProbes(Builder& b, const TestPluginFolders& tests) {
    std::vector<std::string> received;
    for (const char* name : {"ProbeSine", "ProbeSilence", "ProbeEffect", "ProbeInitFails"})
        b.place(b.home, {kPlugIns + "VST3/" + name + ".vst3", tests.vst3 / (std::string(name) + ".vst3"), &kProbe, name,
                         "vst3", std::string("0.9.1"), Code::universal});
    for (const char* name : {"clap-synth", "clap-midi-synth", "clap-kinds"}) {
        const std::string to = kPlugIns + "CLAP/" + kProbe.folder + "/" + name + ".clap";
        if (b.place(b.root, {to, tests.clap / (std::string(name) + ".clap"), &kProbe, name, "clap", std::nullopt,
                             Code::universal}))
            received.push_back(to);
    }
    for (const auto& [name, code] : {std::pair{"vst2-instrument", Code::universal}, {"vst2-effect", Code::intel}}) {
        const std::string to = kPlugIns + "VST/" + kProbe.folder + "/" + name + ".vst";
        if (b.place(b.root, {to, tests.vst2 / (std::string(name) + ".so"), &kProbe, name, "vst", std::nullopt, code}))
            received.push_back(to);
    }
    b.receipt("com.bramleyfold.pkg.ProbePlugins", "0.9.1", received);
}

/// A DAW's plug-in list that knows two of LSP's effects.
void writeDAWList(Builder& b) {
    std::string sections;
    for (const char* name : {"compressor-stereo", "limiter-stereo"})
        sections += "  <Section path=\"/" + kPlugIns + "VST/LSP/" + name + ".vst\">\n" +
                    "    <ClassDescription category=\"AudioEffect\" name=\"" + name + "\"/>\n  </Section>\n";
    writeText(b.home / "Library/Application Support/PreSonus/Studio One 6/x64/Plugins-x64.settings",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginSettings>\n" + sections + "</PluginSettings>\n");
}

/// Two bundles damaged on purpose: an installation that stopped before its executable was written, and a link
/// whose target was deleted.
void placeDamaged(Builder& b, Library& library) {
    const fs::path halfway = b.root / kPlugIns / "VST3/Halfway.vst3";
    writeText(halfway / "Contents/Info.plist", plist({{"CFBundleExecutable", "Halfway"},
                                                      {"CFBundleIdentifier", "com.example.vst3.Halfway"},
                                                      {"CFBundleShortVersionString", "2.0"}}));
    fs::create_directories(halfway / "Contents/MacOS");
    const fs::path vanished = b.home / kPlugIns / "CLAP/Vanished.clap";
    fs::create_directories(vanished.parent_path());
    fs::create_symlink(b.root / "Applications/Vanished/Vanished.clap", vanished);
    library.damaged = {halfway.string(), vanished.string()};
    b.plugins += 2;
}

} // namespace

Library build(const fs::path& folder, const TestPluginFolders& tests) {
    Builder builder(folder);
    Library library;
    placeZam(builder);
    placeLSP(builder);
    placeDISTRHO(builder, library);
    placeProbes(builder, tests);
    writeDAWList(builder);
    placeDamaged(builder, library);
    library.plugins = builder.plugins;
    return library;
}

} // namespace morvanel::demo
