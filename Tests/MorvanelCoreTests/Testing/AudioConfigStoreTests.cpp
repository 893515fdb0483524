/*
 * Checks how the audio setup is stored as a JSON file: where it lies, its exact bytes, what
 * loading accepts and what it treats as no setup. Each test gets its own home folder inside a
 * temporary one, so the user's real setup is not touched. Tests of loading write the file
 * directly, and those of saving read it back as raw text, so a mistake shared by save and load
 * would still show.
 */
#include "MorvanelCore/Platform/AudioIdentity.h"
#include "MorvanelCore/Testing/AudioConfigStore.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace morvanel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// The order of the members matters: the context takes its home from `temp`, and the store is built
// from the context. The home folder itself is not created, so a test starts with nothing on disk.
struct AudioConfigStoreTest : ::testing::Test {
    TempDir temp;
    PathContext context{"", (temp / "home").string()};
    AudioConfigStore store{context};
};

TEST_F(AudioConfigStoreTest, LivesInTheApplicationDataFolder) {
    EXPECT_EQ(store.file, context.home + "/Library/Application Support/Morvanel/audio.json");
    // Ties the store to the path that AudioIdentity gives, so neither can move alone.
    EXPECT_EQ(store.file, AudioIdentity::configFile(context.home));
}

TEST_F(AudioConfigStoreTest, SavesSortedPrettyJsonAndLoadsItBack) {
    ASSERT_FALSE(std::filesystem::exists(context.appDataDirectory())); // the folder is created by save
    const AudioConfig config{"jack:system/out", "-12345"};
    store.save(config);
    // The comparison is byte for byte: keys in order, a space on both sides of the colon, "/"
    // written as "\/" and no newline at the end.
    EXPECT_EQ(readFile(store.file), "{\n"
                                    "  \"midiSource\" : \"-12345\",\n"
                                    "  \"outputDeviceUID\" : \"jack:system\\/out\"\n"
                                    "}");
    EXPECT_EQ(store.load(), config);

    // A setup without a device keeps the single key "midiSource"; saving replaces the old file.
    const AudioConfig defaults{std::nullopt, AudioConfig::noMidiSource};
    store.save(defaults);
    EXPECT_EQ(readFile(store.file), "{\n  \"midiSource\" : \"none\"\n}");
    EXPECT_EQ(store.load(), defaults);
}

// A null device and a missing one both load as no device, and a slash reads the same with or
// without its escape.
TEST_F(AudioConfigStoreTest, ReadsEveryLayoutAndIgnoresOtherKeys) {
    struct Case {
        const char* text;
        std::optional<AudioConfig> expected;
    };
    const Case cases[] = {
        {R"({"outputDeviceUID":null,"midiSource":"none"})", AudioConfig{std::nullopt, "none"}},
        {R"({"midiSource":"all","outputDeviceUID":"alsa:hw/0","extra":[1,2]})", AudioConfig{"alsa:hw/0", "all"}},
        {R"({"midiSource":"all","outputDeviceUID":"alsa:hw\/0"})", AudioConfig{"alsa:hw/0", "all"}},
        {"  {\n\"midiSource\":\"7\"}\n", AudioConfig{std::nullopt, "7"}},
    };
    for (const auto& c : cases) {
        // writeFile replaces the content of the previous case and creates the data folder the
        // first time.
        writeFile(store.file, c.text);
        EXPECT_EQ(store.load(), c.expected) << c.text;
    }
}

// Loading reports each of these as nullopt rather than throwing, and does not fall back to a
// partly read setup: a device of the wrong type rejects the file even with a valid "midiSource".
TEST_F(AudioConfigStoreTest, AnythingElseIsNoSetup) {
    EXPECT_EQ(store.load(), std::nullopt); // no file
    const char* malformed[] = {
        "",
        "not json",
        "[\"midiSource\"]",
        "\"all\"",
        R"({"outputDeviceUID":"jack:system"})", // "midiSource" is required
        R"({"midiSource":7})",
        R"({"midiSource":null})",
        R"({"midiSource":"all","outputDeviceUID":3})",
        R"({"midiSource":"all","outputDeviceUID":{}})",
        R"({"midiSource":"all")",
        "{\"midiSource\":\"\xff\"}", // not UTF-8
    };
    for (const char* text : malformed) {
        writeFile(store.file, text);
        EXPECT_EQ(store.load(), std::nullopt) << text;
    }
    // Too big to be a setup.
    writeFile(store.file, R"({"midiSource":"all","pad":")" + std::string(AudioConfigStore::maxFileSize, 'x') + "\"}");
    // The padding alone is maxFileSize long, so the file is over the limit, while its text is
    // well-formed and has the required key.
    EXPECT_EQ(store.load(), std::nullopt);
    // A folder in its place.
    std::filesystem::remove(store.file);
    // The file had to be removed first, as a folder cannot be created over it.
    std::filesystem::create_directories(store.file);
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(AudioConfigStoreTest, SaveFailureThrowsAndWritesNothing) {
    // A plain file in the path stops the data folder from being created even for root, whom a
    // read-only folder would not stop.
    writeFile(temp / "home" / "Library", "a file where the folder should be");
    EXPECT_THROW(store.save({std::nullopt, "all"}), std::runtime_error);
    EXPECT_EQ(readFile(temp / "home" / "Library"), "a file where the folder should be");
}

} // namespace
} // namespace morvanel
