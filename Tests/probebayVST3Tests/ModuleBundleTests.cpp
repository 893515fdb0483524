// Which file a module path loads.

#include "Module/ModuleBundle.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace morvanel::probebay {
namespace {

TEST(ModuleBundle, ABareFileNameIsTheFileInTheWorkingFolder) {
    // A file of the working folder named like a system library: the loader must open this file (not a library
    // at all), never the system's library of the same name.
    morvanel::test::TempDir folder;
    const auto before = std::filesystem::current_path();
    for (const std::string name : {"libm.so.6", "libc.so.6"}) {
        SCOPED_TRACE(name);
        morvanel::test::writeFile(folder / name, "not a library\n");
        std::filesystem::current_path(folder.path());
        auto bundle = ModuleBundle::open(name);
        ASSERT_TRUE(bundle);
        std::string error;
        EXPECT_FALSE(bundle->load(error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        std::filesystem::current_path(before);
    }
}

TEST(ModuleBundle, AMacBundleLoadsTheExecutableItsInfoPlistNames) {
    // Without a library for this system, Contents/MacOS/<CFBundleExecutable> is loaded; a missing, unreadable or
    // unsafe name falls back to the bundle's own name.
    struct Case {
        std::string executable;
        std::string loads;
    };
    const std::vector<Case> cases = {
        {"Engine", "Engine"},
        {"", "Synth"},
        {"../Engine", "Synth"},
        {"Eng" + std::string(1, '\0') + "ine", "Synth"}, // no property list holds a NUL
    };
    for (const auto& [executable, loads] : cases) {
        SCOPED_TRACE(testing::PrintToString(executable));
        morvanel::test::TempDir root;
        const auto bundle = root / "Synth.vst3";
        morvanel::test::writeFile(bundle / "Contents" / "Info.plist",
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>CFBundleExecutable</key><string>" +
                                      executable + "</string></dict></plist>\n");
        morvanel::test::writeFile(bundle / "Contents" / "MacOS" / "Engine", "");
        morvanel::test::writeFile(bundle / "Contents" / "MacOS" / "Synth", "");
        const auto opened = ModuleBundle::open(bundle.string());
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->executablePath(), (bundle / "Contents" / "MacOS" / loads).string());
    }
}

} // namespace
} // namespace morvanel::probebay
