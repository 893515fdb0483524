// The real probebay binary against test VST3 modules and a VST3 plug-in from the system.

#include "ProbeRun.h"
#include "TestSupport/TestSupport.h"
#include "TestXServer.h"
#include "VST3Fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace morvanel::probebay::test {
namespace {

using morvanel::test::TempDir;
using morvanel::test::writeFile;

ProbeResult kindOf(const std::string& path) {
    return runProbe({"--kind", "vst3", path}, {{"DISPLAY", ""}, {"MVNL_LANGUAGE", "en"}});
}

class VST3Check : public testing::Test {
protected:
    void SetUp() override {
        display_ = testDisplay();
        if (display_.empty()) {
            GTEST_SKIP() << "no X server (Xvfb) to open editors on";
        }
    }

    ProbeResult check(const std::string& path) {
        return runProbe({"--check", "vst3", path}, {{"DISPLAY", display_},
                                                    {"QT_QPA_PLATFORM", "xcb"},
                                                    {"WAYLAND_DISPLAY", ""},
                                                    {"MVNL_LANGUAGE", "en"},
                                                    {"HOME", home_.path().string()}});
    }

    std::string display_;
    TempDir home_;
};

TEST(VST3Kind, OneLinePerAudioClassInClassOrder) {
    struct Case {
        std::string plugin;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"ProbeSine", "KIND instrument\n"},
        {"ProbeSilence", "KIND instrument\n"},
        {"ProbeEffect", "KIND effect\n"},
        {"ProbeTwoClasses", "KIND instrument\nKIND effect\n"}, // an instrument class, then an effect class
        {"ProbeFactoryV1", ""},                                // no second factory interface: no line
        {"ProbeControllerOnly", ""},                           // its only class is a controller class
        {"ProbeNoModuleEntry", "KIND effect\n"},               // a module without an entry function goes on
    };
    for (const auto& [plugin, report] : cases) {
        SCOPED_TRACE(plugin);
        const auto result = kindOf(vst3Plugin(plugin));
        EXPECT_EQ(result.report, report);
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(VST3Kind, FailuresBeforeTheFactoryAnswer) {
    const auto entry = kindOf(vst3Plugin("ProbeEntryFalse"));
    EXPECT_EQ(entry.report, "FAIL Module initialization failed\n");
    EXPECT_EQ(entry.exitCode, 1);
    const auto missing = kindOf(vst3Plugin("ProbeNoGetFactory"));
    EXPECT_EQ(missing.report, "FAIL The GetPluginFactory entry point is missing\n");
    const auto none = kindOf(vst3Plugin("ProbeNoFactory"));
    EXPECT_EQ(none.report, "FAIL The module doesn't return its factory\n");
}

TEST(VST3Bundle, CarriesBothPlatformsBinaries) {
    // The catalogue reads the Info.plist and the Mach-O; the host loads the Linux binary.
    const auto bundle = std::filesystem::path(vst3Plugin("ProbeSine"));
    EXPECT_TRUE(std::filesystem::is_regular_file(bundle / "Contents/Info.plist"));
    EXPECT_TRUE(std::filesystem::is_regular_file(bundle / "Contents/x86_64-linux/ProbeSine.so") ||
                std::filesystem::is_directory(bundle / "Contents/aarch64-linux"));
    std::ifstream macho(bundle / "Contents/MacOS/ProbeSine", std::ios::binary);
    unsigned char magic[4] = {};
    macho.read(reinterpret_cast<char*>(magic), 4);
    EXPECT_EQ(magic[0], 0xCF); // MH_MAGIC_64, little-endian
    EXPECT_EQ(magic[1], 0xFA);
    EXPECT_EQ(magic[2], 0xED);
    EXPECT_EQ(magic[3], 0xFE);
}

TEST_F(VST3Check, InstrumentWithEditorRendersItsSine) {
    const auto result = check(vst3Plugin("ProbeSine"));
    // Gain 0.5 and velocity 100/127: a peak of 0.394, −8 dB.
    EXPECT_EQ(result.report, "INSTRUMENT\nLOADED Probe Sine\nEDITOR 320 180\nNOTE\nSOUND -8\n") << result.errors;
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(VST3Check, SilentInstrumentWithoutEditorGivesNoSound) {
    const auto result = check(vst3Plugin("ProbeSilence"));
    EXPECT_EQ(result.report, "INSTRUMENT\nLOADED Probe Silence\nNOEDITOR\nNOTE\n") << result.errors;
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(VST3Check, InstrumentWithoutOutputChannelsHasNoAudio) {
    const auto result = check(vst3Plugin("ProbeNoChannels"));
    EXPECT_EQ(result.report, "INSTRUMENT\nLOADED Probe No Channels\nNOEDITOR\nNOAUDIO\n") << result.errors;
    EXPECT_EQ(result.exitCode, 0);
}

// What the test module said on standard error, in order.
std::vector<std::string> said(const ProbeResult& result) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = result.errors.find("test-vst3: ", at)) != std::string::npos) {
        at += 11;
        lines.push_back(result.errors.substr(at, result.errors.find('\n', at) - at));
    }
    return lines;
}

TEST_F(VST3Check, ControllerInstancesAndTheirConnection) {
    using Lines = std::vector<std::string>;
    // Its own controller: no second instance, and its connection point is connected to itself both ways.
    EXPECT_EQ(said(check(vst3Plugin("ProbeSilence"))),
              (Lines{"created a component", "connected to itself", "connected to itself"}));
    // A separate controller: one instance each, connected to each other.
    EXPECT_EQ(said(check(vst3Plugin("ProbeSine"))),
              (Lines{"created a component", "created a controller", "connected to its peer", "connected to its peer"}));
}

TEST_F(VST3Check, EffectWithoutEditor) {
    const auto result = check(vst3Plugin("ProbeEffect"));
    EXPECT_EQ(result.report, "LOADED Probe Effect\nNOEDITOR\n") << result.errors;
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(VST3Check, AViewSizeBeyond32BitsIsReportedAsGiven) {
    // Its rectangle runs from the least to the greatest 32-bit value: the line carries the true width and height,
    // the window stays within the screen.
    const auto result = check(vst3Plugin("ProbeViewOverflow"));
    EXPECT_EQ(result.report, "LOADED Probe View Overflow\nEDITOR 4294967295 4294967295\n") << result.errors;
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(VST3Check, BrokenModulesFailWithTheirText) {
    TempDir temp;
    writeFile(temp / "Text.vst3", "not a library\n");
    struct Case {
        std::string path;
        std::string report;
    };
    const std::vector<Case> cases = {
        {(temp / "Missing.vst3").string(), "FAIL The bundle doesn't open\n"},
        {vst3Plugin("ProbeEntryFalse"), "FAIL Module initialization failed\n"},
        {vst3Plugin("ProbeNoGetFactory"), "FAIL The GetPluginFactory entry point is missing\n"},
        {vst3Plugin("ProbeNoFactory"), "FAIL The module doesn't return its factory\n"},
        {vst3Plugin("ProbeControllerOnly"), "FAIL The module contains no audio plugins\n"},
        {vst3Plugin("ProbeCreateFails"), "FAIL The plugin can't be created\n"},
        {vst3Plugin("ProbeInitFails"), "INSTRUMENT\nFAIL The plugin can't be initialized\n"},
        {vst3Plugin("ProbeControllerInitFails"),
         "LOADED Probe Controller Init Fails\nFAIL The controller can't be initialized\n"},
        {vst3Plugin("ProbeNoX11"), "LOADED Probe No X11\nFAIL The interface doesn't support macOS\n"},
        {vst3Plugin("ProbeAttachFails"),
         "LOADED Probe Attach Fails\nFAIL The interface doesn't attach to the window\n"},
    };
    for (const auto& [path, report] : cases) {
        SCOPED_TRACE(path);
        const auto result = check(path);
        EXPECT_EQ(result.report, report) << result.errors;
        EXPECT_EQ(result.exitCode, 1);
    }
    const auto text = check((temp / "Text.vst3").string());
    EXPECT_TRUE(text.report.starts_with("FAIL The library doesn't load: ")) << text.report;
    EXPECT_NE(text.report.find("Text.vst3"), std::string::npos) << text.report;
    EXPECT_EQ(text.exitCode, 1);
}

// A VST3 plug-in built by someone else, as the system installs it.
class SystemVST3 : public VST3Check {
protected:
    void SetUp() override {
        VST3Check::SetUp();
        if (!std::filesystem::is_directory(kPath)) {
            GTEST_SKIP() << "zam-plugins is not installed";
        }
    }
    static inline const std::string kPath = "/usr/lib/vst3/ZamComp.vst3";
};

TEST_F(SystemVST3, LoadsOpensItsEditorAndAnswersItsKind) {
    const auto result = check(kPath);
    const auto lines = result.lines();
    ASSERT_EQ(lines.size(), 2u) << result.report << result.errors;
    EXPECT_EQ(lines[0], "LOADED ZamComp");
    std::smatch size;
    ASSERT_TRUE(std::regex_match(lines[1], size, std::regex("EDITOR ([0-9]+) ([0-9]+)"))) << lines[1];
    EXPECT_GT(std::stoi(size[1]), 0);
    EXPECT_GT(std::stoi(size[2]), 0);
    EXPECT_EQ(result.exitCode, 0);

    const auto kind = kindOf(kPath);
    EXPECT_EQ(kind.report, "KIND effect\n");
    EXPECT_EQ(kind.exitCode, 0);
}

} // namespace
} // namespace morvanel::probebay::test
