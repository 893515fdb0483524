/*
 * Runs the store's recognition of plug-in kinds against fake hosts that answer by script. Products
 * with files of unknown kind are loaded, onRun is set to decide what each launch answers, and
 * recognizeKinds then asks the files one after another. The tests compare the notice, the
 * products, the stored answers and the number of launches, after a full run as well as after a
 * stop. The script has to be in place before recognizeKinds, as answers may be given during the
 * launch itself. The last test builds a library for each case, since the machine and its
 * translation change between them.
 */
#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include "MorvanelCore/Platform/MachineTranslation.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

using test::FakeProbes;
using test::file;
using test::kindAnswer;
using test::product;

class LibraryStoreRecognitionTest : public testing::Test {
protected:
    // The default machine fits the intel files that loadUnknown makes, so each of them can be
    // asked.
    explicit LibraryStoreRecognitionTest(CPUArch machine = CPUArch::x86_64)
        : library_({}, [this, machine](LibraryDependencies& d) {
              d.probeRunner = fakes_.runner();
              d.machine = [machine] { return machine; };
              d.hostPath = [] { return std::string("/host"); };
              // The token holds no object, only a deleter. A shared_ptr calls its deleter even for
              // a null pointer, so the counter goes up when the store lets go of the last copy.
              d.activity = [this](const std::string& reason) {
                  activities_.push_back(reason);
                  auto ended = &activitiesEnded_;
                  return std::shared_ptr<void>(nullptr, [ended](void*) { ++*ended; });
              };
          }) {}

    LibraryStore& store() { return library_.store(); }
    /// Products of one unknown VST2 file each, named F1, F2, …
    void loadUnknown(int count, ArchClass arch = ArchClass::intel) {
        // A count of 2 gives F1 of vendor VF1 at /L/F1.vst and F2 of VF2 at /L/F2.vst. The paths
        // must differ because answers are stored by path.
        std::vector<PluginProduct> products;
        for (int i = 1; i <= count; ++i) {
            const std::string name = "F" + std::to_string(i);
            products.push_back(product(name, "V" + name, {file("/L/" + name + ".vst", PluginFormat::vst2, arch)}));
        }
        library_.load(products);
    }
    /// Answers every query as it is launched: the files whose positions (from 1) are in `silent` give no kinds.
    void answerAll(std::set<int> silent) {
        // The run finishes inside the launch callback. Launch indexes start at 0 and the positions
        // at 1, so position 2 is the run with index 1. It relies on fakes_.runs being empty when
        // the recognition starts.
        fakes_.onRun = [this, silent](size_t index) {
            const auto run = fakes_.runs[index];
            const bool quiet = silent.count(static_cast<int>(index) + 1);
            // A silent file's run finishes too, with an answer that carries no kinds; a run
            // without any finish would hold up the recognition.
            run->finish(kindAnswer(quiet ? std::nullopt : std::optional(std::set{PluginKind::effect})));
        };
    }
    // recognition() is empty after a stop as well as after a full run, so this serves for both.
    bool waitForEnd() {
        return test::waitFor([&] { return !store().recognition(); });
    }

    FakeProbes fakes_;
    std::vector<std::string> activities_;
    int activitiesEnded_ = 0;
    // Declared last, so that the store goes first and a token it still holds can count its end in
    // activitiesEnded_.
    test::TestLibrary library_;
};

TEST_F(LibraryStoreRecognitionTest, TheNoticeCountsTheAnswersAndNamesTheSilentFiles) {
    struct Case {
        int files;
        std::set<int> silent;
        std::string notice;
    };
    // With 7 files and 2 silent ones, 5 are recognized and both are named. At most three names are
    // listed: five silent files end in an ellipsis after F3, exactly three don't.
    const std::vector<Case> cases = {
        {3, {}, "Recognized: 3 of 3."},
        {7, {2, 5}, "Recognized: 5 of 7. No answer from F2, F5"},
        {5, {1, 2, 3, 4, 5}, "Recognized: 0 of 5. No answer from F1, F2, F3…"},
        {3, {1, 2, 3}, "Recognized: 0 of 3. No answer from F1, F2, F3"},
    };
    for (const Case& c : cases) {
        // Left-over runs would shift the indexes from which answerAll takes its positions.
        fakes_.runs.clear();
        // The same paths come back in each case, and an answer kept from the case before would
        // leave that file out of the queries.
        store().setAnswers({});
        loadUnknown(c.files);
        answerAll(c.silent);
        QSignalSpy progress(&store(), &LibraryStore::recognitionChanged);
        store().recognizeKinds();
        // The recognition is set before recognizeKinds returns, so its total can be read without a
        // wait.
        ASSERT_TRUE(store().recognition());
        EXPECT_EQ(store().recognition()->total, c.files);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(store().recognitionNotice(), c.notice);
        EXPECT_EQ(fakes_.runs.size(), static_cast<size_t>(c.files));
        EXPECT_TRUE(fakes_.runs[0]->launch.arguments.front() == "--kind");
        EXPECT_TRUE(store().activeProbes().empty());
        EXPECT_FALSE(store().runningRecognition());
        // Every answer is stored, kinds or not, so nothing is asked twice.
        EXPECT_EQ(store().answerStore().load().size(), static_cast<size_t>(c.files));
        EXPECT_TRUE(store().toRecognize().empty());
    }
    // One activity covers a whole recognition, not a single query, and each has ended by now.
    EXPECT_EQ(activities_, std::vector<std::string>(cases.size(), "Reading plugin types"));
    EXPECT_EQ(activitiesEnded_, static_cast<int>(cases.size()));
}

TEST_F(LibraryStoreRecognitionTest, AnAnswerWithKindsMovesTheProductAtOnce) {
    // The first two hosts answer at once, the third holds its answer: both answers reach the products while the
    // recognition still runs, the first before the next query starts, the second within the batching interval.
    loadUnknown(3);
    // The run with index 2 gets no answer here, which keeps the recognition going until the test
    // finishes it by hand.
    fakes_.onRun = [this](size_t index) {
        if (index < 2) fakes_.runs[index]->finish(kindAnswer(std::set{PluginKind::effect}));
    };
    EXPECT_EQ(store().count(PluginKind::unknown), 3);
    store().recognizeKinds();
    ASSERT_TRUE(test::waitFor([&] { return fakes_.runs.size() == 2; }));
    EXPECT_EQ(store().count(PluginKind::effect), 1);
    EXPECT_EQ(store().products()[0].instances[0].kinds, std::set{PluginKind::effect});

    // The second answer arrives while the third query is still held, so it can't depend on the end
    // of a later query.
    ASSERT_TRUE(test::waitFor([&] { return store().count(PluginKind::effect) == 2; }));
    ASSERT_EQ(fakes_.runs.size(), 3u);
    EXPECT_TRUE(store().recognition());
    EXPECT_EQ(store().count(PluginKind::unknown), 1);

    fakes_.runs[2]->finish(kindAnswer(std::set{PluginKind::instrument}));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(store().count(PluginKind::unknown), 0);
    EXPECT_EQ(store().count(PluginKind::instrument), 1);
}

TEST_F(LibraryStoreRecognitionTest, StoppingDuringTheThirdQueryCountsTwo) {
    loadUnknown(10);
    fakes_.onRun = [this](size_t index) {
        const auto run = fakes_.runs[index];
        if (index < 2) run->finish(kindAnswer(std::set{PluginKind::effect}));
    };
    store().recognizeKinds();
    // The recorded launch alone isn't enough: the stop has to meet a query that the store already
    // counts as running.
    ASSERT_TRUE(test::waitFor([&] { return fakes_.runs.size() == 3 && store().runningRecognition(); }));
    EXPECT_EQ(store().recognition()->current, "F3 · VST2");
    store().stopRecognizing();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(fakes_.runs[2]->stops, 1);
    EXPECT_EQ(fakes_.runs.size(), 3u); // not retried, nothing after it
    // The stopped third query gave no answer. It counts neither as done nor as a silent file.
    EXPECT_EQ(store().recognitionNotice(), "Recognition stopped: 2 of 10 done.");
    EXPECT_EQ(store().answerStore().load().size(), 2u);
    EXPECT_TRUE(store().activeProbes().empty());
}

TEST_F(LibraryStoreRecognitionTest, AnAnswerThatCameBeforeTheStopCountsAsDone) {
    // The third host answers, and the stop reaches the store before that query's end does: the answer is real, so
    // it is kept and counted.
    loadUnknown(10);
    fakes_.onRun = [this](size_t index) {
        const auto run = fakes_.runs[index];
        if (index < 2) {
            run->finish(kindAnswer(std::set{PluginKind::effect}));
        } else {
            // Sends the answer without ending the run, where finish does both. The store so holds
            // a third answer while that query still counts as running.
            run->send(ProbeEvent::finished(kindAnswer(std::set{PluginKind::effect})));
        }
    };
    store().recognizeKinds();
    ASSERT_TRUE(test::waitFor([&] { return store().answers().size() == 3 && store().runningRecognition(); }));
    store().stopRecognizing();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(fakes_.runs.size(), 3u);
    // One more than in the test above, where the third host hadn't answered when the stop came.
    EXPECT_EQ(store().recognitionNotice(), "Recognition stopped: 3 of 10 done.");
    EXPECT_EQ(store().answerStore().load().size(), 3u);
    EXPECT_EQ(store().count(PluginKind::effect), 3);
    EXPECT_TRUE(store().activeProbes().empty());
}

TEST_F(LibraryStoreRecognitionTest, TheNoticeAndTheOfferToRecognizeNeverContradictEachOther) {
    // A stopped recognition leaves files to ask: its notice stays beside the offer of those files.
    loadUnknown(3);
    fakes_.onRun = [this](size_t index) {
        if (index < 2) fakes_.runs[index]->finish(kindAnswer(std::set{PluginKind::effect}));
    };
    store().recognizeKinds();
    ASSERT_TRUE(test::waitFor([&] { return fakes_.runs.size() == 3 && store().runningRecognition(); }));
    store().stopRecognizing();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(store().recognitionNotice(), "Recognition stopped: 2 of 3 done.");
    EXPECT_EQ(store().toRecognize().size(), 1u);
    std::vector<PluginProduct> products = store().products();
    // A changed version makes the list differ from the loaded one while the paths, and so the
    // files left to ask, stay the same.
    products[0].instances[0].version = "2.0";
    library_.load(products); // a scan finding the same files
    EXPECT_EQ(store().recognitionNotice(), "Recognition stopped: 2 of 3 done.");

    // A finished one leaves none: a file to ask that comes later (a product lost the file that answered) ends the
    // notice, which would say that everything is recognised beside "Recognize (1)…".
    fakes_.onRun = [this](size_t index) { fakes_.runs[index]->finish(kindAnswer(std::set{PluginKind::effect})); };
    // Only F3 is asked, hence "1 of 1": the total counts the files to ask, not the products. Its
    // run has index 3, which the earlier script would have left without an answer.
    store().recognizeKinds();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(store().recognitionNotice(), "Recognized: 1 of 1.");
    products = store().products();
    products[1].instances[0].version = "3.0";
    library_.load(products);
    EXPECT_EQ(store().recognitionNotice(), "Recognized: 1 of 1.");
    // The new path has no stored answer and the file no kinds, so F1 needs asking again although
    // its product was recognized before.
    products[0].instances = {file("/L/F1.vst3", PluginFormat::vst3, ArchClass::intel)};
    library_.load(products);
    EXPECT_EQ(store().toRecognize().size(), 1u);
    EXPECT_EQ(store().recognitionNotice(), std::nullopt);
}

TEST_F(LibraryStoreRecognitionTest, NothingToRecognizeLeavesTheEarlierNotice) {
    // Set by hand, so that a recognition with nothing to do would show if it cleared or replaced
    // it.
    store().setRecognitionNotice("Recognized: 1 of 1.");
    store().recognizeKinds();
    EXPECT_FALSE(store().recognition());
    EXPECT_EQ(store().recognitionNotice(), "Recognized: 1 of 1.");
    EXPECT_TRUE(activities_.empty());
}

TEST_F(LibraryStoreRecognitionTest, AFileUnderTestWhenItsTurnComesIsSilent) {
    loadUnknown(2);
    // A test of F1 runs (a kind query stands in for it here: the gate is the same).
    const PluginInstance busy = store().products()[0].instances[0];
    store().setActiveProbes({{busy.path, ProbePhase::open}});
    // No file is silent by script, so the silence reported for F1 can only come from its running
    // test.
    answerAll({});
    store().recognizeKinds();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(store().recognitionNotice(), "Recognized: 1 of 2. No answer from F1");
    EXPECT_EQ(fakes_.runs.size(), 1u);
    // A file that was skipped leaves no stored answer, unlike one whose host answered without
    // kinds.
    EXPECT_EQ(store().answers().count(busy.path), 0u);
}

// On a Mac with Apple silicon; a system that translates nothing asks once.
TEST(LibraryStoreRosettaTest, AUniversalFileWithoutAnswerIsAskedAgainTranslatedOnArm) {
    struct Case {
        CPUArch machine;
        ArchClass arch;
        bool translates;
        std::vector<bool> rosetta; ///< the launches' translation
    };
    // A second, translated launch needs all three: an arm64 machine, a universal file and a system
    // that translates. Each of the other cases lacks one of them and is asked once, untranslated.
    const std::vector<Case> cases = {
        {CPUArch::arm64, ArchClass::universal, true, {false, true}},
        {CPUArch::arm64, ArchClass::arm, true, {false}},
        {CPUArch::x86_64, ArchClass::universal, true, {false}},
        {CPUArch::arm64, ArchClass::universal, false, {false}},
    };
    for (const Case& c : cases) {
        // Held in an optional so that the simulated translation exists only in the cases that want
        // it and ends with the case.
        std::optional<MachineTranslation::Simulated> mac;
        if (c.translates) mac.emplace();
        FakeProbes fakes;
        test::TestLibrary library({}, [&](LibraryDependencies& d) {
            d.probeRunner = fakes.runner();
            d.machine = [m = c.machine] { return m; };
        });
        library.load({product("Synth", "Acme", {file("/L/Synth.clap", PluginFormat::clap, c.arch)})});
        // Each launch ends without kinds; that missing answer is what leads to the second attempt.
        fakes.onRun = [&fakes](size_t i) { fakes.runs[i]->finish(kindAnswer(std::nullopt)); };
        library.store().recognizeKinds();
        ASSERT_TRUE(test::waitFor([&] { return !library.store().recognition(); }));
        std::vector<bool> rosetta;
        for (const auto& run : fakes.runs) rosetta.push_back(run->launch.usesRosetta);
        EXPECT_EQ(rosetta, c.rosetta) << static_cast<int>(c.machine) << " " << static_cast<int>(c.arch);
        // A file asked twice still counts as one in the total and is named once.
        EXPECT_EQ(library.store().recognitionNotice(), "Recognized: 0 of 1. No answer from Synth");
    }
}

} // namespace
} // namespace morvanel
