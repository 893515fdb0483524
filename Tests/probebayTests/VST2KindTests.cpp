#include "ProbeRun.h"
#include "TestSupport/TestSupport.h"

#include "Module/ModuleBundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace morvanel::probebay::test {
namespace {

using morvanel::test::TempDir;
using morvanel::test::writeFile;

ProbeResult kindOf(const std::string& path, std::map<std::string, std::string> environment = {}) {
    environment.emplace("MVNL_LANGUAGE", "en");
    return runProbe({"--kind", "vst2", path}, environment);
}

TEST(VST2Kind, AnswersFromTheEffectRecord) {
    struct Case {
        std::string plugin;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"vst2-instrument", "KIND instrument"}, // flags 0x131
        {"vst2-effect", "KIND effect"},         // flags 0x031
        {"vst2-main-only", "KIND instrument"},  // the entry point Linux plug-ins also export
        {"vst2-macho-only", "KIND instrument"},
        {"vst2-asks", "KIND instrument"}, // version 2400, 0 for every other question
    };
    for (const auto& [plugin, line] : cases) {
        SCOPED_TRACE(plugin);
        const auto result = kindOf(testPlugin(plugin));
        EXPECT_EQ(result.report, line + "\n");
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(VST2Kind, PluginsThatGiveNoUsableRecordFail) {
    for (const std::string plugin : {"vst2-null", "vst2-bad-magic", "no-entry"}) {
        SCOPED_TRACE(plugin);
        const auto result = kindOf(testPlugin(plugin));
        EXPECT_EQ(result.report, "FAIL The plugin can't be created\n");
        EXPECT_EQ(result.exitCode, 1);
    }
}

TEST(VST2Kind, PathsThatAreNoLibrary) {
    TempDir temp;
    writeFile(temp / "text.so", "not a library\n");
    const auto missing = kindOf((temp / "missing.so").string());
    EXPECT_EQ(missing.report, "FAIL The bundle doesn't open\n");
    EXPECT_EQ(missing.exitCode, 1);

    const auto text = kindOf((temp / "text.so").string());
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(text.report.starts_with("FAIL The library doesn't load: ")) << text.report;
    EXPECT_NE(text.report.find("text.so"), std::string::npos) << text.report;

    // A FIFO is never opened: it would block the host.
    ASSERT_EQ(::mkfifo((temp / "pipe.so").c_str(), 0600), 0);
    const auto fifo = kindOf((temp / "pipe.so").string());
    EXPECT_EQ(fifo.report, "FAIL The bundle doesn't open\n");

    // A folder without an executable for this system.
    fs::create_directories(temp / "Empty.vst" / "Contents" / "MacOS");
    const auto empty = kindOf((temp / "Empty.vst").string());
    EXPECT_TRUE(empty.report.starts_with("FAIL The library doesn't load: ")) << empty.report;
    EXPECT_EQ(empty.report.find('\n'), empty.report.size() - 1);
}

TEST(VST2Kind, BundleFoldersLoadTheirExecutable) {
    TempDir temp;
    // The multi-platform layout: Contents/<machine>-linux/<name>.so.
    const fs::path linuxBundle = temp / "Synth.vst" / "Contents" / (ModuleBundle::machine() + "-linux");
    fs::create_directories(linuxBundle);
    fs::copy_file(testPlugin("vst2-instrument"), linuxBundle / "Synth.so");
    EXPECT_EQ(kindOf((temp / "Synth.vst").string()).report, "KIND instrument\n");

    // Contents/MacOS/<CFBundleExecutable>, the name taken from the Info.plist.
    const fs::path macBundle = temp / "Effect.vst" / "Contents";
    fs::create_directories(macBundle / "MacOS");
    fs::copy_file(testPlugin("vst2-effect"), macBundle / "MacOS" / "Engine");
    writeFile(macBundle / "Info.plist", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                        "<key>CFBundleExecutable</key><string>Engine</string></dict></plist>\n");
    EXPECT_EQ(kindOf((temp / "Effect.vst").string()).report, "KIND effect\n");

    // An executable name that would leave the bundle is not followed.
    const fs::path escaping = temp / "Escape.vst" / "Contents";
    fs::create_directories(escaping / "MacOS");
    fs::copy_file(testPlugin("vst2-effect"), temp / "outside.so");
    writeFile(escaping / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleExecutable</key><string>../../../outside.so</string></dict></plist>\n");
    EXPECT_TRUE(kindOf((temp / "Escape.vst").string()).report.starts_with("FAIL The library doesn't load: "));
}

TEST(VST2Kind, ALineBreakInThePathCannotForgeAReport) {
    TempDir temp;
    const fs::path forged = temp / "evil\nKIND effect\n.so";
    writeFile(forged, "not a library");
    const auto result = kindOf(forged.string());
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_EQ(result.lines().size(), 1u) << result.report;
    EXPECT_TRUE(result.lines()[0].starts_with("FAIL The library doesn't load: ")) << result.report;
    EXPECT_NE(result.lines()[0].find("evil KIND effect .so"), std::string::npos) << result.report;
}

TEST(VST2Kind, WhatThePluginPrintsNeverReachesTheReport) {
    const auto result = kindOf(testPlugin("vst2-chatty"));
    EXPECT_EQ(result.report, "KIND effect\n"); // neither its printf nor a program it starts gets the channel
    EXPECT_NE(result.errors.find("KIND instrument"), std::string::npos);
    EXPECT_EQ(result.exitCode, 0);
}

TEST(VST2Kind, PluginsInstalledOnThisSystem) {
    struct Case {
        std::string path;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"/usr/lib/vst/lsp-plugins/sampler-stereo.so", "KIND instrument"},
        {"/usr/lib/vst/lsp-plugins/compressor-stereo.so", "KIND effect"},
        {"/usr/lib/vst/ZamComp-vst.so", "KIND effect"},
    };
    for (const auto& [path, line] : cases) {
        if (!fs::exists(path)) {
            GTEST_SKIP() << path << " is not installed";
        }
        SCOPED_TRACE(path);
        const auto result = kindOf(path, {{"DISPLAY", ""}});
        EXPECT_EQ(result.report, line + "\n");
        EXPECT_EQ(result.exitCode, 0);
    }
}

} // namespace
} // namespace morvanel::probebay::test
