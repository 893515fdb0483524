// The store against the real test client and the real host, on the host's own test plug-ins.

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"
#include "TestSupport/MachOFixtures.h"

#include "MorvanelCore/Catalogue/BundleInspector.h"
#include "MorvanelCore/Platform/HostBinary.h"
#include "MorvanelCore/Testing/Testability.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::file;
using test::product;

class LibraryStoreHostTest : public testing::Test {
protected:
    LibraryStoreHostTest()
        : library_({}, [this](LibraryDependencies& d) {
              d.machine = [] { return CPUArch::x86_64; };
              d.hostPath = [] { return std::string(PROBEBAY_PATH); };
              d.probeRunner = [this](const ProbeLaunch& launch, std::optional<Date> fileDate, double timeout) {
                  ProbeHandle handle = PluginProbe::run(launch, fileDate, timeout);
                  if (++launches_ == stopAt_)
                      QMetaObject::invokeMethod(
                          &library_.store(), [this] { library_.store().stopRecognizing(); }, Qt::QueuedConnection);
                  return handle;
              };
          }) {
        // The host's checks need no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    LibraryStore& store() { return library_.store(); }
    /// A copy of a test plug-in under the test's own folder, as `name`.
    std::string copy(const std::string& from, const std::string& name) {
        const fs::path to = library_.home() / "plugins" / name;
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to.string();
    }

    int launches_ = 0;
    int stopAt_ = 0;
    test::TestLibrary library_;
};

TEST_F(LibraryStoreHostTest, ChecksStoreTheirResultsInTheResultsFile) {
    const PluginInstance synth = file(CLAP_MIDI_SYNTH, PluginFormat::clap);
    const PluginInstance effect = file(CLAP_LONG_NAME, PluginFormat::clap);
    int done = 0;
    store().check(synth, [&] { ++done; });
    store().check(effect, [&] { ++done; });
    ASSERT_TRUE(test::waitFor([&] { return done == 2; }, 60000));
    // The file is written off the main thread once the last check has ended.
    ASSERT_TRUE(test::waitFor([&] { return store().probeStore().load().size() == 2; }));
    const ProbeStore::Results saved = store().probeStore().load();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.at(synth.path).detail, std::nullopt);
    EXPECT_EQ(saved.at(synth.path).outcome, ProbeResult::Outcome::noEditor);
    EXPECT_EQ(saved.at(synth.path).sound, ProbeResult::Sound::heard);
    EXPECT_EQ(saved.at(effect.path).outcome, ProbeResult::Outcome::noEditor);
    EXPECT_EQ(saved.at(effect.path).sound, std::nullopt);
    EXPECT_EQ(store().probeResults().at(synth.path).outcome, ProbeResult::Outcome::noEditor);
    EXPECT_TRUE(store().activeProbes().empty());
}

TEST_F(LibraryStoreHostTest, RecognitionAsksTheHostAndMovesTheProductsWithoutAScan) {
    const std::string dir = std::string(VST2_PLUGIN_DIR) + "/";
    library_.load({product("Keys", "Acme", {file(copy(dir + "vst2-instrument.so", "Keys.so"), PluginFormat::vst2)}),
                   product("Echo", "Acme", {file(copy(dir + "vst2-effect.so", "Echo.so"), PluginFormat::vst2)})});
    ASSERT_EQ(store().count(PluginKind::unknown), 2);
    store().recognizeKinds();
    ASSERT_TRUE(test::waitFor([&] { return !store().recognition(); }, 60000));
    EXPECT_EQ(store().recognitionNotice(), "Recognized: 2 of 2.");
    EXPECT_EQ(store().count(PluginKind::unknown), 0);
    EXPECT_EQ(store().count(PluginKind::instrument), 1);
    EXPECT_EQ(store().count(PluginKind::effect), 1);
    const ProbeStore::Results saved = store().answerStore().load();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.at(store().products()[0].instances[0].path).kinds, std::set{PluginKind::instrument});
    EXPECT_EQ(saved.at(store().products()[1].instances[0].path).kinds, std::set{PluginKind::effect});
}

TEST_F(LibraryStoreHostTest, AStopDuringTheThirdOfTenQueriesEndsTheRunWithWhatWasAnswered) {
    // The stop is queued as the third host starts; a quick host may answer before the stop is handled. Either way
    // no fourth host starts, and the notice counts exactly the answers that were kept.
    const std::string effect = std::string(VST2_PLUGIN_DIR) + "/vst2-effect.so";
    std::vector<PluginProduct> products;
    for (int i = 1; i <= 10; ++i) {
        const std::string name = "Effect" + std::to_string(i);
        products.push_back(product(name, "Acme", {file(copy(effect, name + ".so"), PluginFormat::vst2)}));
    }
    library_.load(products);
    stopAt_ = 3;
    store().recognizeKinds();
    ASSERT_TRUE(test::waitFor([&] { return !store().recognition(); }, 60000));
    EXPECT_EQ(launches_, 3);
    const size_t kept = store().answerStore().load().size();
    EXPECT_TRUE(kept == 2 || kept == 3) << kept;
    EXPECT_EQ(store().recognitionNotice(), "Recognition stopped: " + std::to_string(kept) + " of 10 done.");
    EXPECT_EQ(store().count(PluginKind::effect), static_cast<int>(kept));
}

// Multi-platform bundles as the catalogue reads them: the host loads the Linux binary beside the Mac's
// executable. A bundle with only the Mac's executable is refused before any host starts, and nothing is stored.
TEST_F(LibraryStoreHostTest, ABundleWithoutALinuxBinaryIsRefusedBeforeAnyHostStarts) {
    const fs::path folder = library_.home() / "root/Library/Audio/Plug-Ins/CLAP";
    const PathContext::FormatLocation clap{PluginFormat::clap, folder.string(), InstallScope::system, {"clap"}};
    const auto bundle = [&](const std::string& name, bool withLinuxBinary) {
        const fs::path at = folder / (name + ".clap");
        fs::create_directories(at / "Contents/MacOS");
        test::writeFile(at / "Contents/Info.plist",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                        "<dict><key>CFBundleVersion</key><string>1.0</string></dict></plist>\n");
        fs::copy_file(test::MachOFixtures::universal(), at / "Contents/MacOS" / name);
        if (withLinuxBinary) {
            const fs::path linux = at / "Contents" / (HostBinary::machine() + "-linux");
            fs::create_directories(linux);
            fs::copy_file(CLAP_MIDI_SYNTH, linux / (name + ".so"));
        }
        return BundleInspector::inspect(at.string(), clap);
    };
    const PluginInstance both = bundle("Synth", true);
    const PluginInstance macOnly = bundle("MacSynth", false);
    ASSERT_EQ(macOnly.archClass, ArchClass::universal);
    EXPECT_EQ(probeRefusal(macOnly, CPUArch::x86_64), "This architecture can't run");
    library_.load({product("Synth", "Acme", {both}), product("MacSynth", "Acme", {macOnly})});

    int done = 0;
    store().check(macOnly, [&] { ++done; });
    store().probe(macOnly);
    EXPECT_EQ(done, 1); // at once
    EXPECT_EQ(launches_, 0);
    EXPECT_TRUE(store().activeProbes().empty());

    store().check(both, [&] { ++done; });
    ASSERT_TRUE(test::waitFor([&] { return done == 2; }, 60000));
    EXPECT_EQ(launches_, 1);
    // The file is written off the main thread once the check has ended.
    ASSERT_TRUE(test::waitFor([&] { return !store().probeStore().load().empty(); }));
    const ProbeStore::Results saved = store().probeStore().load();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at(both.path).outcome, ProbeResult::Outcome::noEditor);
    EXPECT_EQ(saved.at(both.path).detail, std::nullopt);
}

} // namespace
} // namespace morvanel
