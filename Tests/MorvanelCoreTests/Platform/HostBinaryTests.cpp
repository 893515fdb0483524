#include "MorvanelCore/Platform/HostBinary.h"

#include "MorvanelCore/Catalogue/BundleInspector.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::MachOFixtures;

// The project's CLAP test synthesiser is a real shared object of this machine; the variants change one field of
// its ELF header.
std::string nativeLibrary() {
    return test::readFile(CLAP_MIDI_SYNTH);
}

std::string withHalf(std::string bytes, size_t offset, uint16_t value) {
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char(value >> 8);
    return bytes;
}

// A bundle in the multi-platform layout: the Mac's executable in Contents/MacOS and, when given, the Linux
// binary under its machine's folder with the bundle's name.
fs::path bundle(const fs::path& at, const std::optional<std::string>& linuxBinary, const std::string& linuxName = "") {
    const std::string name = HostBinary::bundleName(at.string());
    test::writeFile(
        at / "Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
        "<string>" +
            name + "</string><key>CFBundleVersion</key><string>1.0</string></dict></plist>\n");
    test::writeFile(at / "Contents/MacOS" / name, test::readFile(MachOFixtures::universal()));
    if (linuxBinary)
        test::writeFile(at / "Contents" / (HostBinary::machine() + "-linux") /
                            ((linuxName.empty() ? name : linuxName) + ".so"),
                        *linuxBinary);
    return at;
}

TEST(HostBinary, LoadsOnlyNativeSharedObjects) {
    ASSERT_EQ(HostBinary::machine(), "x86_64") << "the header variants below assume an x86_64 machine";
    test::TempDir dir;
    const std::string native = nativeLibrary();
    struct Case {
        const char* name;
        fs::path path;
        bool loads;
    };
    const auto file = [&](const char* name, const std::string& bytes) {
        test::writeFile(dir / name, bytes);
        return dir / name;
    };
    const Case cases[] = {
        {"native plug-in file", file("Synth.clap", native), true},
        {"Mac plug-in file", file("Mac.clap", test::readFile(MachOFixtures::universal())), false},
        {"program, not a library", file("Program.so", withHalf(native, 16, 2 /* ET_EXEC */)), false},
        {"program linked as position-independent code", file("Pie.so", test::readFile(ELF_PIE_PROGRAM)), false},
        {"library that asks for an interpreter", file("Runnable.so", test::readFile(ELF_RUNNABLE_LIBRARY)), true},
        {"another machine", file("Arm.so", withHalf(native, 18, 183 /* EM_AARCH64 */)), false},
        {"32-bit",
         file("Old.so",
              [&] {
                  std::string b = native;
                  b[4] = 1; // ELFCLASS32
                  return b;
              }()),
         false},
        {"cut short", file("Short.so", native.substr(0, 19)), false},
        {"empty", file("Empty.so", ""), false},
        {"missing", dir / "Missing.clap", false},
        {"multi-platform bundle", bundle(dir / "Both.vst3", native), true},
        {"bundle, name with dots", bundle(dir / "Zam Comp 2.0.vst", native), true},
        {"Mac-only bundle", bundle(dir / "MacOnly.vst3", std::nullopt), false},
        {"Linux binary under another name", bundle(dir / "Renamed.clap", native, "Other"), false},
        {"Linux binary for another machine", bundle(dir / "Arm.vst3", withHalf(native, 18, 183)), false},
        {"Linux binary that is a program", bundle(dir / "Tool.vst3", test::readFile(ELF_PIE_PROGRAM)), false},
    };
    for (const Case& c : cases) EXPECT_EQ(HostBinary::loadsHere(c.path.string()), c.loads) << c.name;

    ASSERT_EQ(::mkfifo((dir / "Pipe.so").c_str(), 0600), 0);
    EXPECT_FALSE(HostBinary::loadsHere((dir / "Pipe.so").string())); // never opened, so never blocks
    EXPECT_EQ(HostBinary::inBundle((dir / "Both.vst3/").string()),
              (dir / "Both.vst3/Contents/x86_64-linux/Both.so").string());
}

// The two files whose type does not tell what they are, as the loader itself takes them: the program is refused,
// the library that can also be run opens.
TEST(HostBinary, TellsAProgramFromALibraryAsTheLoaderDoes) {
    const auto runs = [](const std::string& path) { return std::system(("'" + path + "'").c_str()) == 0; };
    ASSERT_TRUE(runs(ELF_PIE_PROGRAM));
    ASSERT_TRUE(runs(ELF_RUNNABLE_LIBRARY)) << "the library runs as a program too";
    for (const char* path : {ELF_PIE_PROGRAM, ELF_RUNNABLE_LIBRARY}) {
        void* opened = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        const char* error = opened ? "" : ::dlerror();
        EXPECT_EQ(HostBinary::loadsHere(path), opened != nullptr) << path << ": " << error;
        if (opened) ::dlclose(opened);
    }
}

// The catalogue reads a Mac's view of a multi-platform bundle and notes whether the host can load it here.
TEST(HostBinary, TheInspectorNotesWhetherTheHostCanLoadAPlugin) {
    test::TempDir dir;
    const fs::path folder = dir / "Library/Audio/Plug-Ins/VST3";
    const PathContext::FormatLocation where{PluginFormat::vst3, folder.string(), InstallScope::system, {"vst3"}};
    const PluginInstance both = BundleInspector::inspect(bundle(folder / "Both.vst3", nativeLibrary()).string(), where);
    EXPECT_EQ(both.archClass, ArchClass::universal);
    EXPECT_TRUE(both.loadableHere);
    const PluginInstance macOnly =
        BundleInspector::inspect(bundle(folder / "MacOnly.vst3", std::nullopt).string(), where);
    EXPECT_EQ(macOnly.archClass, ArchClass::universal);
    EXPECT_TRUE(macOnly.issues.empty());
    EXPECT_FALSE(macOnly.loadableHere);

    // A link under another name finds the binary by its target's name.
    fs::create_directory_symlink(folder / "Both.vst3", folder / "Alias.vst3");
    EXPECT_TRUE(BundleInspector::inspect((folder / "Alias.vst3").string(), where).loadableHere);
}

} // namespace
} // namespace morvanel
