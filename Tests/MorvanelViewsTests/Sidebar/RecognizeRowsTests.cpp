#include "Morvanel/Views/Sidebar/FilterRow.h"
#include "Morvanel/Views/Sidebar/RecognizeRows.h"
#include "Morvanel/Views/Sidebar/SidebarView.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

using test::FakeProbes;
using test::file;
using test::kindAnswer;
using test::product;

/// `unknown` products of one unknown VST2 file each (F1, F2, …), and one instrument.
std::vector<PluginProduct> library(int unknown) {
    std::vector<PluginProduct> products;
    for (int i = 1; i <= unknown; ++i) {
        const std::string name = "F" + std::to_string(i);
        products.push_back(product(name, "V" + name, {file("/L/" + name + ".vst", PluginFormat::vst2)}));
    }
    PluginInstance synth = file("/L/Synth.vst3");
    synth.kinds = {PluginKind::instrument};
    products.push_back(product("Synth", "Acme", {synth}));
    return products;
}

class RecognizeRowsTest : public testing::Test {
protected:
    RecognizeRowsTest()
        : library_({}, [this](LibraryDependencies& d) {
              d.probeRunner = fakes_.runner();
              d.machine = [] { return CPUArch::x86_64; };
              d.hostPath = [] { return std::string("/host"); };
          }) {}

    LibraryStore& store() { return library_.store(); }
    /// The alert's buttons by their texts.
    static QPushButton* button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return static_cast<QPushButton*>(b);
        return nullptr;
    }

    FakeProbes fakes_;
    test::TestLibrary library_;
};

TEST_F(RecognizeRowsTest, TheRowGoesFromTheOfferThroughTheProgressToTheNotice) {
    SidebarView sidebar(store());
    sidebar.resize(232, 900);
    sidebar.show();
    RecognizeRows* rows = sidebar.recognizeRows();
    EXPECT_FALSE(rows->isVisibleTo(&sidebar)); // nothing to recognise, no notice

    library_.load(library(3));
    test::settle();                           // the new sections show on the next turn
    ASSERT_TRUE(rows->isVisibleTo(&sidebar)); // kept through the rebuild of the rows
    EXPECT_TRUE(rows->recognizeButton()->isVisibleTo(&sidebar));
    EXPECT_EQ(rows->recognizeButton()->text(), "Recognize (3)…");
    EXPECT_EQ(rows->recognizeButton()->toolTip(), "Loads the plugins that aren't recognized to read their type");
    EXPECT_FALSE(rows->progressRow()->isVisibleTo(&sidebar));
    EXPECT_FALSE(rows->notice()->isVisibleTo(&sidebar));

    // Cancel starts nothing.
    rows->recognizeButton()->click();
    ASSERT_TRUE(rows->confirms());
    QMessageBox* alert = rows->alert();
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Recognize 3 plugins?");
    EXPECT_EQ(alert->informativeText(),
              "To read its type, each plugin is loaded for a moment, one at a time, with no windows and no sound. "
              "Loading it runs part of its code: if it waits for a license or a response, it's skipped after 60 "
              "seconds and not asked again until the file changes.");
    ASSERT_EQ(alert->buttons().size(), 2);
    button(alert, "Cancel")->click();
    EXPECT_FALSE(rows->confirms());
    EXPECT_FALSE(store().recognition());
    EXPECT_TRUE(fakes_.runs.empty());

    // The progress line after every change of the recognition, as the row shows it.
    std::vector<std::string> shown;
    QObject::connect(&store(), &LibraryStore::recognitionChanged, rows, [&] {
        if (store().recognition()) shown.push_back(rows->progressText().toStdString());
    });
    rows->confirm();
    button(rows->alert(), "Recognize")->click();
    EXPECT_FALSE(rows->confirms());
    ASSERT_TRUE(store().recognition());
    ASSERT_TRUE(test::waitFor([&] { return fakes_.runs.size() == 1; }));
    EXPECT_TRUE(rows->progressRow()->isVisibleTo(&sidebar));
    EXPECT_FALSE(rows->recognizeButton()->isVisibleTo(&sidebar));
    EXPECT_EQ(rows->stopButton()->text(), "Stop");
    EXPECT_EQ(rows->stopButton()->toolTip(), "Stop recognizing");

    fakes_.runs[0]->finish(kindAnswer(std::set{PluginKind::effect}));
    ASSERT_TRUE(test::waitFor([&] { return fakes_.runs.size() == 2; }));
    // The answer moved F1 and the rows were built again: the progress is still there.
    test::settle();
    EXPECT_EQ(sidebar.rows("Type").front()->title(), "Instruments");
    EXPECT_TRUE(rows->progressRow()->isVisibleTo(&sidebar));
    rows->stopButton()->click();
    EXPECT_EQ(fakes_.runs[1]->stops, 1);
    ASSERT_TRUE(test::waitFor([&] { return !store().recognition(); }));
    EXPECT_EQ(shown, (std::vector<std::string>{"1 of 3 · ", "1 of 3 · F1 · VST2", "2 of 3 · F1 · VST2",
                                               "2 of 3 · F2 · VST2"}));
    EXPECT_FALSE(rows->progressRow()->isVisibleTo(&sidebar));
    EXPECT_TRUE(rows->notice()->isVisibleTo(&sidebar));
    EXPECT_EQ(rows->notice()->text(), "Recognition stopped: 1 of 3 done.");
    EXPECT_EQ(rows->recognizeButton()->text(), "Recognize (2)…"); // the stopped file is offered again

    // The last two, the second without an answer: the progress never passes the total.
    shown.clear();
    fakes_.onRun = [this](size_t index) {
        fakes_.runs[index]->finish(kindAnswer(index == 3 ? std::nullopt : std::optional(std::set{PluginKind::effect})));
    };
    rows->confirm();
    EXPECT_EQ(rows->alert()->text(), "Recognize 2 plugins?");
    button(rows->alert(), "Recognize")->click();
    ASSERT_TRUE(test::waitFor([&] { return !store().recognition(); }));
    // Answers that come close together go into the products together, here at the end: the sections built again
    // for them show on the next turn.
    test::settle();
    EXPECT_EQ(shown, (std::vector<std::string>{"1 of 2 · ", "1 of 2 · F2 · VST2", "2 of 2 · F2 · VST2",
                                               "2 of 2 · F3 · VST2", "2 of 2 · F3 · VST2"}));
    EXPECT_EQ(rows->notice()->text(), "Recognized: 1 of 2. No answer from F3");
    EXPECT_FALSE(rows->recognizeButton()->isVisibleTo(&sidebar)); // F3 is not asked again while unchanged
    EXPECT_TRUE(rows->isVisibleTo(&sidebar));                     // for the notice
}

TEST_F(RecognizeRowsTest, TheQuestionCountsInTheUsersLocale) {
    const struct {
        int files;
        const char* button;
        const char* question;
    } cases[] = {
        {1, "Recognize (1)…", "Recognize 1 plugin?"},
        {2, "Recognize (2)…", "Recognize 2 plugins?"},
        {1500, "Recognize (1,500)…", "Recognize 1,500 plugins?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        library_.load(library(c.files));
        RecognizeRows rows(store());
        EXPECT_EQ(rows.recognizeButton()->text(), c.button);
        rows.confirm();
        ASSERT_TRUE(rows.confirms());
        EXPECT_EQ(rows.alert()->text(), c.question);
        rows.alert()->reject();
        EXPECT_FALSE(rows.confirms());
    }
    EXPECT_FALSE(store().recognition());
}

} // namespace
} // namespace morvanel
