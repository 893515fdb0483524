// The store against the real test client and the real host, on the host's own test plug-ins.

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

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

} // namespace
} // namespace morvanel
