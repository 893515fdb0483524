// The CLAP loader end to end: the real probebay against modules built for each case. Runs that open no editor
// draw offscreen; runs with an editor are in CLAPEditorTests.cpp.

#include "CLAPTestSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace morvanel::probebay::test {
namespace {

using Lines = std::vector<std::string>;

ProbeResult runCLAP(const std::vector<std::string>& arguments) {
    return runProbe(arguments, offscreen());
}

TEST(CLAPLoader, EachFailureEndsTheRunWithItsText) {
    struct Case {
        std::string module;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"clap-no-entry", "The clap_entry entry point is missing"},
        {"clap-version-zero", "Incompatible CLAP version"},
        {"clap-init-fails", "Module initialization failed"},
        {"clap-no-factory", "The module contains no plugins"},
        {"clap-no-plugins", "The module contains no plugins"},
        {"clap-no-descriptor", "The module doesn't describe its plugin"},
        {"clap-create-fails", "The plugin can't be created"},
        {"clap-plugin-init-fails", "The plugin can't be initialized"},
    };
    for (const auto& [module, text] : cases) {
        for (const char* mode : {"--check", "--kind"}) {
            SCOPED_TRACE(module + " " + mode);
            const auto result = runCLAP({mode, "clap", testCLAP(module)});
            const bool beforeTheKindQuery =
                module != "clap-no-descriptor" && module != "clap-create-fails" && module != "clap-plugin-init-fails";
            if (std::string(mode) == "--kind" && !beforeTheKindQuery) {
                continue; // a kind query never creates the plug-in; its descriptor case is below
            }
            EXPECT_EQ(result.lines(), Lines{"FAIL " + text});
            EXPECT_EQ(result.exitCode, 1);
        }
    }
}

TEST(CLAPLoader, AMissingOrBrokenModuleFailsBeforeItsEntry) {
    morvanel::test::TempDir root;
    const auto missing = runCLAP({"--check", "clap", (root / "Missing.clap").string()});
    EXPECT_EQ(missing.lines(), Lines{"FAIL The bundle doesn't open"});
    EXPECT_EQ(missing.exitCode, 1);

    morvanel::test::writeFile(root / "Broken.clap", "not a shared object");
    const auto broken = runCLAP({"--check", "clap", (root / "Broken.clap").string()});
    ASSERT_EQ(broken.lines().size(), 1u);
    EXPECT_EQ(broken.lines()[0].rfind("FAIL The library doesn't load: ", 0), 0u) << broken.report;
    EXPECT_NE(broken.lines()[0].find("Broken.clap"), std::string::npos) << "the loader's own description";
    EXPECT_EQ(broken.exitCode, 1);
}

TEST(CLAPLoader, TheFailureTextIsTranslated) {
    const auto result = runProbe({"--check", "clap", testCLAP("clap-version-zero")},
                                 {{"QT_QPA_PLATFORM", "offscreen"}, {"MVNL_LANGUAGE", "de"}});
    EXPECT_EQ(result.lines(), Lines{"FAIL Inkompatible CLAP-Version"});
}

TEST(CLAPLoader, AKindQueryReportsEveryPluginOfTheModuleByExactFeature) {
    // "instrument", then "audio-effect", then "Instrument" with a capital (not an instrument).
    const auto kinds = runProbe({"--kind", "clap", testCLAP("clap-kinds")}, {{"DISPLAY", ""}});
    EXPECT_EQ(kinds.lines(), (Lines{"KIND instrument", "KIND effect", "KIND effect"}));
    EXPECT_EQ(kinds.exitCode, 0);

    const auto gap = runProbe({"--kind", "clap", testCLAP("clap-kind-gap")}, {{"DISPLAY", ""}});
    EXPECT_EQ(gap.lines(), (Lines{"KIND instrument", "FAIL The module doesn't describe its plugin"}));
    EXPECT_EQ(gap.exitCode, 1);

    const auto synth = runProbe({"--kind", "clap", testCLAP("clap-synth")}, {{"DISPLAY", ""}});
    EXPECT_EQ(synth.lines(), Lines{"KIND instrument"}) << "a kind query creates nothing and opens no editor";
}

TEST(CLAPLoader, InstrumentsRenderTheTestNoteInTheirOwnNoteDialect) {
    // The MIDI-only instrument and the one that speaks both dialects sound only on MIDI events; the others
    // only on CLAP note events. A sine of amplitude 0.5 peaks at -6 dB.
    for (const std::string module : {"clap-midi-synth", "clap-both-dialects", "clap-mono", "clap-unreadable-port"}) {
        SCOPED_TRACE(module);
        const auto result = runCLAP({"--check", "clap", testCLAP(module)});
        EXPECT_EQ(result.lines(), (Lines{"INSTRUMENT", "LOADED Test Synth", "NOEDITOR", "NOTE", "SOUND -6"}))
            << result.errors;
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(CLAPLoader, AnInstrumentWithoutUsableOutputHasNoAudio) {
    for (const std::string module : {"clap-activate-fails", "clap-no-audio-ports"}) {
        SCOPED_TRACE(module);
        const auto result = runCLAP({"--check", "clap", testCLAP(module)});
        EXPECT_EQ(result.lines(), (Lines{"INSTRUMENT", "LOADED Test Synth", "NOEDITOR", "NOAUDIO"}));
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(CLAPLoader, ALongNameIsCutBetweenCharacters) {
    // 500 three-byte characters: the name keeps the 341 whole ones within 1024 bytes.
    std::string kept;
    for (int i = 0; i < 341; ++i) {
        kept += "\xe2\x82\xac";
    }
    const auto result = runCLAP({"--check", "clap", testCLAP("clap-long-name")});
    EXPECT_EQ(result.lines(), (Lines{"LOADED " + kept, "NOEDITOR"}));
    EXPECT_EQ(result.exitCode, 0);
}

TEST(CLAPLoader, DebianCLAPEffectsAreEffects) {
    std::vector<std::filesystem::path> modules;
    if (std::filesystem::is_directory("/usr/lib/clap")) {
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/clap")) {
            if (entry.path().filename().string().rfind("Za", 0) == 0 && entry.path().extension() == ".clap") {
                modules.push_back(entry.path());
            }
        }
    }
    if (modules.empty()) {
        GTEST_SKIP() << "zam-plugins is not installed";
    }
    for (const auto& module : modules) {
        SCOPED_TRACE(module.string());
        const auto result = runProbe({"--kind", "clap", module.string()}, {{"DISPLAY", ""}});
        EXPECT_EQ(result.lines(), Lines{"KIND effect"});
        EXPECT_EQ(result.exitCode, 0);
    }
}

} // namespace
} // namespace morvanel::probebay::test
