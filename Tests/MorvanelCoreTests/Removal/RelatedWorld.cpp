/*
 * Builds on disk the machine that the related-files tests search, and the in-memory model that
 * goes with it. The constructor first writes bundles, support files, receipts and links below a
 * temporary folder, then loads the receipt index from them, and last describes the two products by
 * hand with paths that match the files written. The bundles' Info.plist files hold mere filler, so
 * names, vendors and identifiers come from those descriptions and not from the disk. Tests that
 * check as an unprivileged user call handOverToCheckUser afterwards, which changes owners and
 * modes across the finished tree.
 */
#include "RelatedWorld.h"

#include "MorvanelCore/Support/PathText.h"
#include "TestSupport/BomWriter.h"
#include "TestSupport/Unprivileged.h"

#include <unistd.h>

namespace morvanel::test {
namespace {

namespace fs = std::filesystem;

// Runs inside the initialiser of R, so both folders exist before the context is made from them. It
// returns the temporary folder itself, to which the caller adds "/root".
std::string makeRoots(const TempDir& tmp) {
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "root");
    return tmp.path().string();
}

// Fills in the description without looking at the disk, so the caller must pass a path that the
// constructor has created. The file name loses its folder and extension: ".../VST3/Nebula.vst3"
// becomes "Nebula".
PluginInstance plugin(const std::string& path, PluginFormat format, const std::string& vendor,
                      std::optional<std::string> bundleID) {
    PluginInstance i;
    i.path = path;
    i.format = format;
    i.fileName = PathText::deletingExtension(PathText::lastComponent(path));
    i.bundleID = std::move(bundleID);
    i.vendorEvidence.declared = vendor;
    return i;
}

} // namespace

// The id serves both as the file name of the two receipt files and as the identifier inside the
// property list. It goes into the XML as it is, so it must hold no characters that XML reserves.
// The listed paths are not created here.
void writeReceipt(const std::string& root, const std::string& id, const std::vector<std::string>& paths) {
    const fs::path folder = fs::path(root) / "var/db/receipts";
    writeFile(folder / (id + ".plist"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                        "<key>PackageIdentifier</key><string>" +
                                            id +
                                            "</string><key>PackageVersion</key><string>1.0</string></dict></plist>\n");
    BomWriter::writeFile(folder / (id + ".bom"), paths);
}

// Writes four bytes, so what is made this way has a size above zero.
void touch(const fs::path& path) {
    writeFile(path, "data");
}

// The initialisers depend on the order of the members: the temporary folder, then R, which creates
// both roots, then H, then the context built from the two. The body must write the tree before it
// loads the receipts.
RelatedWorld::RelatedWorld() : R(makeRoots(tmp_) + "/root"), H(tmp_.path().string() + "/home"), context(R, H) {
    const fs::path r(R), h(H);
    // Acme Audio's Nebula: a VST3 and an AU in the system's folders, a CLAP in the user's that links to a bundle in
    // the user's support folder.
    touch(r / "Library/Audio/Plug-Ins/VST3/Nebula.vst3/Contents/Info.plist");
    touch(r / "Library/Audio/Plug-Ins/Components/Nebula.component/Contents/Info.plist");
    touch(h / "Library/Application Support/Nebula/Nebula.clap/Contents/Info.plist");
    touch(h / "Library/Application Support/Nebula/Old.component/Contents/Info.plist");
    fs::create_directories(h / "Library/Audio/Plug-Ins/CLAP");
    // The first argument is the target and the second the link, so the CLAP folder holds a link
    // while the bundle's files lie in the support folder.
    fs::create_symlink(h / "Library/Application Support/Nebula/Nebula.clap",
                       h / "Library/Audio/Plug-Ins/CLAP/Nebula.clap");
    // Bright Tools' Pulsar.
    touch(r / "Library/Audio/Plug-Ins/VST3/Pulsar.vst3/Contents/Info.plist");
    touch(r / "Users/Shared/Pulsar/Settings.xml");

    // What Nebula's installer put down: a support folder holding a file that Pulsar's package also lists, and a
    // helper; its presets package (same family) put down a preset folder.
    touch(r / "Library/Application Support/Acme Audio/Nebula/Factory.dat");
    touch(r / "Library/Application Support/Acme Audio/Nebula/Shared.dat");
    touch(r / "Library/Application Support/Acme Audio/Nebula/Docs/Manual.pdf");
    touch(r / "Library/Application Support/Acme Audio/Nebula/.DS_Store");
    // No receipt lists this file, and it lies one level above the product's own folder, in the
    // folder that bears the vendor's name.
    touch(r / "Library/Application Support/Acme Audio/Licence.key");
    touch(r / "Library/PrivilegedHelperTools/com.acmeaudio.helper");
    touch(r / "Library/Audio/Presets/Acme Audio/Nebula/Init.vstpreset");
    touch(r / "Library/Audio/Presets/Acme Audio/User Bank.fxb");
    writeReceipt(R, "com.acmeaudio.nebula.vst3",
                 {"Library/Audio/Plug-Ins/VST3/Nebula.vst3/Contents/Info.plist",
                  "Library/Application Support/Acme Audio/Nebula/Factory.dat",
                  "Library/Application Support/Acme Audio/Nebula/Shared.dat",
                  "Library/Application Support/Acme Audio/Nebula/Docs/Manual.pdf",
                  "Library/PrivilegedHelperTools/com.acmeaudio.helper"});
    writeReceipt(R, "com.acmeaudio.nebula.presets", {"Library/Audio/Presets/Acme Audio/Nebula/Init.vstpreset"});
    writeReceipt(R, "com.brighttools.pulsar",
                 {"Library/Audio/Plug-Ins/VST3/Pulsar.vst3/Contents/Info.plist",
                  "Library/Application Support/Acme Audio/Nebula/Shared.dat"});

    // What the plug-in and macOS left under its identifiers and its name.
    touch(h / "Library/Preferences/com.acmeaudio.nebula.plist");
    touch(h / "Library/Preferences/ByHost/com.acmeaudio.nebula.0123-4567.plist");
    touch(h / "Library/Preferences/ByHost/com.acmeaudio.nebula.vst3.0123-4567.plist"); // two identifiers match
    // A near miss: it shares the text "com.acmeaudio.nebula" but goes on with "x" instead of a
    // dot, so a bare prefix comparison would take it for a match.
    touch(h / "Library/Preferences/ByHost/com.acmeaudio.nebulax.plist");
    touch(h / "Library/Caches/com.acmeaudio.nebula.vst3/Cache.db");
    touch(h / "Library/Caches/Nebula/thumbs.db");
    touch(h / "Library/Logs/Nebula.log");
    touch(h / "Documents/Nebula/My Song.nebula");
    touch(h / "Music/Nebula/Loop.wav");
    touch(r / "Applications/Nebula.app/Contents/Info.plist");
    touch(r / "Applications/Acme Audio/Nebula.app/Contents/Info.plist");
    // Lies one folder deeper than an application placed directly in Applications, and in the home
    // instead of the system root.
    touch(h / "Applications/Tools/Nebula.app/Contents/Info.plist");
    touch(r / "Library/LaunchDaemons/com.acmeaudio.licensing.plist");
    touch(r / "Library/LaunchAgents/acmeaudio.agent.plist");
    // Someone else's folder, which the hostile identifier below would reach through "..".
    touch(h / "Library/Application Support/Victim/work.txt");

    // Links in the plug-in folders: one to the target, one into a support folder being removed, one elsewhere.
    fs::create_directories(r / "Library/Audio/Plug-Ins/VST");
    fs::create_symlink(r / "Library/Audio/Plug-Ins/VST3/Nebula.vst3", r / "Library/Audio/Plug-Ins/VST/Nebula.vst");
    fs::create_directories(h / "Library/Audio/Plug-Ins/Components");
    fs::create_symlink(h / "Library/Application Support/Nebula/Old.component",
                       h / "Library/Audio/Plug-Ins/Components/Old.component");
    fs::create_symlink(r / "Users/Shared/Pulsar", r / "Library/Audio/Plug-Ins/VST3/Elsewhere");

    // Must follow the writeReceipt calls above, since the index is read from the files they leave.
    receipts = ReceiptIndex::load(context);
    PluginInstance clap = plugin(H + "/Library/Audio/Plug-Ins/CLAP/Nebula.clap", PluginFormat::clap, "Acme Audio",
                                 "com.acmeaudio.nebula.clap");
    // Set by hand to the target of the link created above; the two must be changed together.
    clap.symlinkTarget = H + "/Library/Application Support/Nebula/Nebula.clap";
    // The second plug-in's identifier climbs out of the folder it is joined to: below
    // "Library/Caches" in the home, "../Application Support/Victim" resolves to
    // "Library/Application Support/Victim".
    nebula = PluginProduct{"acmeaudio/nebula",
                           "Nebula",
                           "Acme Audio",
                           {plugin(R + "/Library/Audio/Plug-Ins/VST3/Nebula.vst3", PluginFormat::vst3, "Acme Audio",
                                   "com.acmeaudio.nebula.vst3"),
                            plugin(R + "/Library/Audio/Plug-Ins/Components/Nebula.component", PluginFormat::audioUnit,
                                   "Acme Audio", "../Application Support/Victim"),
                            clap}};
    pulsar = PluginProduct{"brighttools/pulsar",
                           "Pulsar",
                           "Bright Tools",
                           {plugin(R + "/Library/Audio/Plug-Ins/VST3/Pulsar.vst3", PluginFormat::vst3, "Bright Tools",
                                   "com.brighttools.pulsar.vst3")}};
}

// Call it once the tree is complete, because the helper's folder loses its write permission even
// for its owner.
void RelatedWorld::handOverToCheckUser() const {
    const fs::path top = fs::path(R).parent_path();
    // The helper's folder stays closed to writing, so moving the helper needs administrator rights.
    fs::permissions(fs::path(R) / "Library/PrivilegedHelperTools", fs::perms::owner_read | fs::perms::owner_exec |
                                                                       fs::perms::group_read | fs::perms::group_exec |
                                                                       fs::perms::others_read | fs::perms::others_exec);
    if (::geteuid() == 0) {
        const uid_t user = Unprivileged::checkUser();
        // The walk does not descend into linked folders, and lchown changes a link itself instead
        // of its target. It does not visit the top folder either, which therefore gets its own
        // call below.
        for (const auto& entry : fs::recursive_directory_iterator(top))
            if (::lchown(entry.path().c_str(), user, Unprivileged::groupID) != 0) throw std::runtime_error("chown");
        if (::lchown(top.c_str(), user, Unprivileged::groupID) != 0) throw std::runtime_error("chown");
    }
    Unprivileged::openToEveryone(top);
    // Comes last, so no later step can change the mode again. The owner's bits go too, because the
    // check user owns the folder by now.
    fs::permissions(fs::path(H) / "Music", fs::perms::none);
}

} // namespace morvanel::test
