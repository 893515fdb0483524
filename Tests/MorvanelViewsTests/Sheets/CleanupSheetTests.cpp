/*
 * Checks the cleanup dialog from the choice of a goal through the review of plugins to the
 * removal, with batch tests and the audio setup along the way. The fixture loads a small library
 * whose products each land in a known review group, and replaces probes, leftovers, running DAWs
 * and the machine's processor with values the tests set. Most tests open a sheet, go on to the
 * review with review(), act through the widgets or painted list pieces, and then compare the texts
 * shown with the state of the session. Stored results, hosts and leftovers are set before the
 * sheet opens.
 */
#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Views/Sheets/Cleanup/ChooseFormatsView.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupRows.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupSheet.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupTexts.h"
#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"
#include "Morvanel/Views/Sheets/Cleanup/ReviewPluginsView.h"
#include "Morvanel/Views/Sheets/Cleanup/TestBar.h"
#include "Morvanel/Views/Sheets/Review/ReviewLines.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Window/ContentView.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

// Failures show the texts themselves.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::FakeProbes;
using test::file;
using test::product;
using Goal = CleanupSession::Goal;
using Outcome = ProbeResult::Outcome;

PluginInstance versioned(PluginInstance instance, std::optional<std::string> version) {
    // A file given no version here shows as "unknown version" in the chip tooltips, so only the
    // files whose versions matter to a test are wrapped in this.
    instance.version = std::move(version);
    return instance;
}

AAXLeftover leftover(const std::string& path, AAXLeftover::Kind kind, std::vector<PluginInstance> neededBy = {}) {
    AAXLeftover l;
    l.path = path;
    l.kind = std::move(kind);
    // Small next to the 1 KB that each plugin file adds to the footer, so the sums show whether a
    // leftover was counted: alone it reads "300 bytes".
    l.sizeBytes = 300;
    l.neededBy = std::move(neededBy);
    return l;
}

// A library of North's Alpha (VST3, AU, CLAP) and Beta (an older VST3 than its AU), South's Gamma (AU, CLAP) and
// AAX-only Delta, West's Foxtrot (VST3, AAX) and VST2-only Echo, and Hotel (VST3, CLAP) of East; on an arm64
// machine, with tests through a fake test client.
class CleanupSheetTest : public ::testing::Test {
protected:
    CleanupSheetTest()
        : library({}, [this](LibraryDependencies& d) {
              d.probeRunner = probes.runner();
              // Reads the member at each call, so a test can set machine to x86_64 after the
              // library is built and before it opens a sheet.
              d.machine = [this] { return machine; };
              d.hostPath = [] { return std::string("/Apps/Morvanel.app/Contents/Helpers/host"); };
          }) {
        // Counting by hand gives the numbers expected below. Five products have several formats:
        // Alpha, Beta, Gamma, Foxtrot and Hotel. VST3 is in four of them, audio unit in three,
        // CLAP in three and AAX in one, while Delta and Echo have a single format each. Adding or
        // changing a product here shifts the counts, groups and sums in many tests.
        library.load({
            product("Alpha Synth", "North",
                    {versioned(file("/L/VST3/Alpha.vst3"), "1.0"),
                     versioned(file("/L/Components/Alpha.component", PluginFormat::audioUnit), "1.0"),
                     file("/L/CLAP/Alpha.clap", PluginFormat::clap)}),
            product("Beta Delay", "North",
                    {versioned(file("/L/VST3/Beta.vst3"), "1.0"),
                     versioned(file("/L/Components/Beta.component", PluginFormat::audioUnit), "2.0")}),
            product("Gamma EQ", "South",
                    {file("/L/Components/Gamma.component", PluginFormat::audioUnit),
                     file("/L/CLAP/Gamma.clap", PluginFormat::clap)}),
            product("Delta Verb", "South", {file("/L/AAX/Delta.aaxplugin", PluginFormat::aax)}),
            product("Foxtrot Gate", "West",
                    {file("/L/VST3/Foxtrot.vst3"), file("/L/AAX/Foxtrot.aaxplugin", PluginFormat::aax)}),
            product("Echo Comp", "West", {file("/L/VST/Echo.vst", PluginFormat::vst2)}),
            product("Hotel Keys", "East", {file("/L/VST3/Hotel.vst3"), file("/L/CLAP/Hotel.clap", PluginFormat::clap)}),
        });
    }

    /// A sheet over a new session with the fixture's leftovers and DAWs, shown.
    CleanupSheet* sheet() {
        CleanupDependencies d;
        // Returns the leftovers as they are at the time of the call, whatever products are passed
        // in, so a test sets them before sheet().
        d.leftovers = [this](const std::vector<PluginProduct>&) { return leftovers; };
        d.needsAdmin = [](const std::string&) { return false; };
        d.runningHosts = [this] { return hosts; };
        auto* session = new CleanupSession(library.store(), d);
        auto* s = new CleanupSheet(session, [this](QWidget* parent) {
            // Counts how often the sheet asks for an audio dialog. The plain QDialog stands in for
            // the real setup, so these tests need no audio hardware.
            ++audioSheets;
            auto* dialog = new QDialog(parent);
            dialog->setObjectName("audioSetup");
            return dialog;
        });
        // The unique_ptr in sheets owns the dialog. If Qt also deleted it on close, it would be
        // destroyed twice, and tests could not read isVisible() or result() after closing it.
        s->setAttribute(Qt::WA_DeleteOnClose, false);
        sheets.emplace_back(s);
        s->open();
        return s;
    }

    /// Chooses `goal` and `formats` in the goal step and goes on to the review.
    void review(CleanupSheet* s, Goal goal, std::set<PluginFormat> formats) {
        // Goes through the real buttons and checkboxes, so the path from widget to session is
        // covered too. Each format is clicked once, which ticks it only if it was not ticked
        // before; call this on a sheet whose goal has no ticks yet.
        s->findChild<QPushButton*>(goal == Goal::keepFormats ? "goal:keepFormats" : "goal:removeFormats")->click();
        for (PluginFormat format : formats)
            s->findChild<QWidget*>(QString("format:") + rawValue(format).data())
                ->findChild<QCheckBox*>("formatCheck")
                ->click();
        s->findChild<QPushButton*>("next")->click();
        // A failed ASSERT leaves only this helper and not the calling test, which then goes on
        // with a sheet that is still in the goal step.
        ASSERT_EQ(s->session().phase(), CleanupSession::Phase::reviewing());
    }

    /// A stored result for `instance`, through an interactive test that the fake client finishes.
    void storeResult(const PluginInstance& instance, Outcome outcome) {
        library.store().probe(instance);
        // Guards the back() below, which must not be called on an empty list.
        ASSERT_FALSE(probes.runs.empty());
        probes.runs.back()->finish(test::result(outcome));
        // The store takes the result in after finish() returns, so the helper waits until no probe
        // is active; otherwise a sheet opened next might not see the result.
        ASSERT_TRUE(test::waitFor([&] { return library.store().activeProbes().empty(); }));
    }

    std::string id(const std::string& name) {
        for (const auto& p : library.store().products())
            if (p.name == name) return p.id;
        // An unknown name gives an empty id and no failure, so a misspelt name shows up only in
        // the comparison that uses it.
        return {};
    }
    const PluginInstance& instance(const std::string& path) {
        for (const auto& p : library.store().products())
            for (const auto& i : p.instances)
                if (i.path == path) return i;
        // Throws because a reference has no empty value to return; GoogleTest reports the
        // exception as a failure of the test.
        throw std::runtime_error("no instance " + path);
    }

    static ReviewList* list(QWidget* s) { return s->findChild<ReviewList*>("reviewList"); }
    /// Every key of the list, a group's rows after it.
    static std::vector<std::string> allKeys(QWidget* s) {
        std::vector<std::string> out;
        // Goes through the model and not through the visible keys, so the rows of a collapsed
        // group are included. row(), chip() and clickChip() rely on this to find, for example,
        // Gamma EQ while "group:untouched" is closed.
        for (const ReviewEntry& entry : list(s)->reviewModel().entries()) {
            out.push_back(entry.key);
            for (const ReviewEntry& child : entry.children) out.push_back(child.key);
        }
        return out;
    }
    /// The review's list top to bottom: groups and notices by name, product rows by product name.
    static std::vector<std::string> listOrder(QWidget* s) {
        std::vector<std::string> out;
        // Uses the list's own keys, which leave out the rows of a collapsed group:
        // "group:untouched" then stands last with no Gamma EQ after it.
        for (const std::string& key : list(s)->keys()) {
            ReviewLine* line = list(s)->line(key);
            if (auto* row = dynamic_cast<CandidateRow*>(line))
                out.push_back(row->candidate().product.name);
            else if (auto* leftover = dynamic_cast<LeftoverRow*>(line))
                out.push_back(leftover->leftover().name());
            else
                out.push_back(key);
        }
        return out;
    }
    static CandidateRow* row(QWidget* s, const std::string& name) {
        for (const std::string& key : allKeys(s))
            if (auto* r = dynamic_cast<CandidateRow*>(list(s)->line(key)); r && r->candidate().product.name == name)
                return r;
        return nullptr;
    }
    static std::string key(CandidateRow* row) { return "candidate:" + row->candidate().id(); }
    /// The group a product's row is listed under.
    static std::string groupOf(QWidget* s, const std::string& name) {
        // Rows are listed in two ways. In most groups they follow their heading as entries of the
        // same level, so the last heading seen is remembered. In a group that can be collapsed
        // they are children of its entry, and that entry's key is the answer. A row ahead of any
        // heading gives an empty string.
        std::string group;
        for (const ReviewEntry& entry : list(s)->reviewModel().entries()) {
            if (entry.key.rfind("group:", 0) == 0) group = entry.key;
            for (const ReviewEntry& child : entry.children)
                if (auto* r = dynamic_cast<CandidateRow*>(list(s)->line(child.key));
                    r && r->candidate().product.name == name)
                    return entry.key;
            if (auto* r = dynamic_cast<CandidateRow*>(list(s)->line(entry.key));
                r && r->candidate().product.name == name)
                return group;
        }
        return {};
    }
    static HeadingLine* heading(QWidget* s, const std::string& key) {
        return dynamic_cast<HeadingLine*>(list(s)->line(key));
    }
    static std::optional<ChipFace> chip(QWidget* s, const std::string& path) {
        // Matches by the file's path, which is unique in the fixture, whereas a format name would
        // occur on many rows.
        for (const std::string& key : allKeys(s))
            if (auto* r = dynamic_cast<CandidateRow*>(list(s)->line(key)))
                for (const ChipFace& face : r->chips())
                    if (face.instance.path == path) return face;
        return std::nullopt;
    }
    /// Every chip of the rows listed.
    static std::vector<ChipFace> allChips(QWidget* s) {
        std::vector<ChipFace> out;
        for (const std::string& key : allKeys(s))
            if (auto* r = dynamic_cast<CandidateRow*>(list(s)->line(key)))
                for (const ChipFace& face : r->chips()) out.push_back(face);
        return out;
    }
    /// A click on the `nth` piece of `kind` of the line `key`, where the list shows it.
    static void click(QWidget* s, const std::string& key, ReviewPiece::Kind kind, int nth = 0) {
        // The lines are painted by the list and are not widgets, so a click has to be aimed at the
        // rectangle of a piece. An empty rectangle means the piece is not on display, and the
        // ASSERT stops before a click lands somewhere else.
        const QRect rect = list(s)->pieceRect(key, kind, nth);
        ASSERT_FALSE(rect.isEmpty()) << key;
        QTest::mouseClick(list(s)->viewport(), Qt::LeftButton, {}, rect.center());
    }
    static void tick(QWidget* s, const std::string& name) { click(s, key(row(s, name)), ReviewPiece::Kind::check); }
    static void clickChip(QWidget* s, const std::string& path) {
        for (const std::string& key : allKeys(s))
            if (auto* r = dynamic_cast<CandidateRow*>(list(s)->line(key))) {
                const auto chips = r->chips();
                // The position of a chip in chips() is also its nth number among the row's chip
                // pieces, so the index found by path can be handed on to click().
                for (std::size_t i = 0; i < chips.size(); ++i)
                    if (chips[i].instance.path == path)
                        return click(s, key, ReviewPiece::Kind::chip, static_cast<int>(i));
            }
        ADD_FAILURE() << "no chip " << path;
    }
    static QString text(QWidget* root, const char* name) {
        // Tries the places where a named text can be: a label, a notice widget, then a notice line
        // painted in the review list. The tests need not know which of them draws the text.
        if (auto* label = root->findChild<QLabel*>(name)) return label->text();
        if (auto* notice = root->findChild<Notice*>(name)) return notice->text();
        if (auto* l = root->findChild<ReviewList*>("reviewList")) {
            if (auto* notice = dynamic_cast<NoticeLine*>(l->line(name))) return notice->text();
            // The empty state's description belongs to a line with another key, "nothingToRemove",
            // so it can't be found by its own name.
            if (std::string(name) == "emptyDescription")
                if (auto* empty = dynamic_cast<EmptyLine*>(l->line("nothingToRemove"))) return empty->description();
        }
        // A value no real text has, so a missing widget fails the comparison and prints its name
        // instead of crashing on null.
        return QString("<missing ") + name + ">";
    }
    static void shoot(QWidget* widget, const char* name) {
        fs::create_directories(MVNL_ARTEFACTS);
        EXPECT_TRUE(widget->grab().save(QString::fromStdString((fs::path(MVNL_ARTEFACTS) / name).string()), "PNG"));
    }

    CPUArch machine = CPUArch::arm64;
    // Declared ahead of library, whose initialiser takes a runner from it, and therefore also
    // destroyed after it.
    FakeProbes probes;
    test::TestLibrary library;
    std::vector<AAXLeftover> leftovers;
    std::vector<std::string> hosts;
    int audioSheets = 0;
    // Declared last so that the sheets are destroyed first, while the library store their sessions
    // work on still exists.
    std::vector<std::unique_ptr<CleanupSheet>> sheets;
};

TEST_F(CleanupSheetTest, GoalStepOffersFormatsWithCountsAndKeepsEachGoalsTicks) {
    leftovers = {leftover("/L/AAX/Shared.bundle", AAXLeftover::Kind::component())};
    CleanupSheet* s = sheet();
    EXPECT_EQ(s->size(), QSize(780, 660));
    EXPECT_EQ(s->findChild<QPushButton*>("goal:nativeOnly")->text(), "Remove Intel Versions");
    EXPECT_TRUE(s->findChild<QPushButton*>("goal:keepFormats")->isChecked());
    // Counts only products that could lose one format and keep another, so Delta and Echo with a
    // single format each are left out.
    EXPECT_EQ(text(s, "summary"), "5 plugins with several formats");
    auto* next = s->findChild<QPushButton*>("next");
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(next->isDefault());

    const auto rows = [s] {
        std::vector<std::pair<QString, QString>> out;
        // Rows of formats not offered for the current goal may exist but be hidden. isVisibleTo()
        // asks about the row relative to the sheet, so the answer does not depend on the sheet
        // itself being on screen.
        for (QWidget* w : s->findChild<QWidget*>("choiceContent")->findChildren<QWidget*>())
            if (w->objectName().startsWith("format:") && w->isVisibleTo(s))
                out.emplace_back(w->objectName(), w->findChild<QLabel*>("countText")->text());
        return out;
    };
    using Rows = std::vector<std::pair<QString, QString>>;
    // VST2 is missing here because Echo is its only plugin and has nothing else: keeping VST2
    // would give no other format to remove. Under the removal goal it does appear.
    EXPECT_EQ(rows(), (Rows{{"format:vst3", "In 4 plugins"},
                            {"format:audioUnit", "In 3 plugins"},
                            {"format:aax", "In 1 plugin"},
                            {"format:clap", "In 3 plugins"}}));
    EXPECT_EQ(s->findChild<QWidget*>("format:aax")->findChild<QLabel*>("hostsHint")->text(),
              "Pro Tools (the only format it reads)");

    // A click on the row's text ticks it, as on the checkbox.
    QWidget* vst3 = s->findChild<QWidget*>("format:vst3");
    QTest::mouseClick(vst3->findChild<QLabel*>("hostsHint"), Qt::LeftButton);
    EXPECT_EQ(s->session().keptFormats(), std::set<PluginFormat>{PluginFormat::vst3});
    EXPECT_TRUE(next->isEnabled());

    s->findChild<QPushButton*>("goal:removeFormats")->click();
    test::settle();
    // The AAX line adds up three separate things: Foxtrot, which has other formats; Delta, which
    // has only AAX; and the bundle set as a leftover at the start of the test.
    EXPECT_EQ(rows(), (Rows{{"format:vst3", "In 4 plugins"},
                            {"format:audioUnit", "In 3 plugins"},
                            {"format:aax", "In 1 plugin, plus 1 plugin with only this format, plus 1 leftover in "
                                           "the folder"},
                            {"format:clap", "In 3 plugins"},
                            {"format:vst2", "In 1 plugin with only this format"}}));
    // VST3 was ticked under the keep goal just before. The two goals hold separate sets, so
    // nothing is ticked here and Next is off again.
    EXPECT_FALSE(s->findChild<QWidget*>("format:vst3")->findChild<QCheckBox*>("formatCheck")->isChecked());
    EXPECT_FALSE(next->isEnabled());
    s->findChild<QWidget*>("format:aax")->findChild<QCheckBox*>("formatCheck")->click();
    EXPECT_EQ(s->session().removedFormats(), std::set<PluginFormat>{PluginFormat::aax});
    EXPECT_EQ(text(s, "safetyNotice").left(57), "A plugin that only has the chosen formats would disappear");
    shoot(s, "cleanup-choice.png");

    s->findChild<QPushButton*>("goal:keepFormats")->click();
    test::settle();
    // Coming back shows the earlier VST3 tick, not the AAX one made under the other goal.
    EXPECT_TRUE(s->findChild<QWidget*>("format:vst3")->findChild<QCheckBox*>("formatCheck")->isChecked());

    s->findChild<QPushButton*>("goal:nativeOnly")->click();
    test::settle();
    // The fixture's files are universal, so none is an Intel version beside a native one and there
    // is nothing to go on with.
    EXPECT_EQ(text(s, "summary"), "0 plugins to review");
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(text(s, "safetyNotice").left(46), "Plugins that only exist as Intel versions stay");
}

TEST_F(CleanupSheetTest, TheOtherProcessorIsNamedForTheMachine) {
    // Set before the sheet is made, since the button's text is settled by the processor found
    // then.
    machine = CPUArch::x86_64;
    CleanupSheet* s = sheet();
    EXPECT_EQ(s->findChild<QPushButton*>("goal:nativeOnly")->text(), "Remove ARM Versions");
}

TEST_F(CleanupSheetTest, TheIntelPartTabSaysOnlyWhatIsTrueOnTheMachine) {
    // Every file of the library is universal: where the Intel part is what runs, none is offered, and the tab says
    // why rather than that the library has no Intel part.
    const struct {
        CPUArch machine;
        QString explanation;
        std::optional<QString> summary; ///< on an arm64 machine the review's count, not read here
        bool notices;
    } cases[] = {
        {CPUArch::x86_64, "Only an ARM Mac can remove the Intel part.", QString(), false},
        {CPUArch::arm64,
         "Universal plugins contain code for both kinds of Mac, and this Mac only uses the ARM part. Removing the "
         "Intel part only frees disk space: plugins don't get faster and don't use less memory.",
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Each pass opens a new sheet after changing the machine, so that nothing from the x86_64
        // pass carries over to the arm64 one.
        machine = c.machine;
        CleanupSheet* s = sheet();
        s->findChild<QPushButton*>("goal:removeIntelPart")->click();
        test::settle();
        EXPECT_EQ(text(s, "explanation"), c.explanation);
        // An empty QString and a missing value mean different things: on x86_64 the summary must
        // be empty, on arm64 it isn't compared.
        if (c.summary) {
            EXPECT_EQ(text(s, "summary"), *c.summary);
        }
        EXPECT_EQ(s->findChild<Notice*>("rosettaNotice") != nullptr, c.notices);
        EXPECT_EQ(s->findChild<Notice*>("safetyNotice") != nullptr, c.notices);
        EXPECT_EQ(s->findChild<QPushButton*>("next")->isEnabled(), c.machine == CPUArch::arm64);
        if (c.machine == CPUArch::x86_64) shoot(s, "cleanup-intel-part-on-intel.png");
        s->close();
    }
}

TEST_F(CleanupSheetTest, ReviewGroupsByVerdictAndSumsUpTheChoice) {
    hosts = {"Stage One"};
    // Stored before the review is built, so Hotel Keys, which would otherwise be ready, starts in
    // the group of kept files that failed.
    storeResult(instance("/L/VST3/Hotel.vst3"), Outcome::failed);
    CleanupSheet* s = sheet();
    review(s, Goal::keepFormats, {PluginFormat::vst3});
    EXPECT_EQ(text(s->findChild<ReviewPluginsView*>(), "title"), "Keeping VST3");
    // Keeping VST3 sorts the library like this: Alpha and Foxtrot are ready, Beta would keep 1.0
    // and lose 2.0, Hotel's VST3 failed, and Gamma has no VST3 to keep. Delta and Echo, with one
    // format that is not VST3, are not listed.
    EXPECT_EQ(listOrder(s), (std::vector<std::string>{"runningHostsNotice", "group:keptFailedTest", "Hotel Keys",
                                                      "group:ready", "Alpha Synth", "Foxtrot Gate", "group:toReview",
                                                      "Beta Delay", "group:untouched"}));
    EXPECT_EQ(heading(s, "group:ready")->title(), "Ready (2)");
    // "Select These" only where a group asks for a look.
    for (const char* group : {"group:keptFailedTest", "group:ready"})
        EXPECT_FALSE(heading(s, group)->hasSelectAll()) << group;
    EXPECT_TRUE(heading(s, "group:toReview")->hasSelectAll());
    EXPECT_EQ(row(s, "Hotel Keys")->warning(),
              "VST3 doesn't open in the test: you might remove the only format that works");
    EXPECT_EQ(row(s, "Beta Delay")->warning(), "An older version than the one removed would remain");

    // Left untouched: collapsed, its checkboxes off; a click on its heading opens it.
    EXPECT_EQ(dynamic_cast<GroupLine*>(list(s)->line("group:untouched"))->title(), "Left untouched (1)");
    EXPECT_FALSE(list(s)->isOpen("group:untouched"));
    // row() finds Gamma EQ although its group is closed, because it searches the children too.
    EXPECT_FALSE(row(s, "Gamma EQ")->isCheckEnabled());
    EXPECT_EQ(row(s, "Gamma EQ")->warning(), "No format would remain");
    click(s, "group:untouched", ReviewPiece::Kind::text);
    EXPECT_TRUE(list(s)->isOpen("group:untouched"));
    // Its rows stand 8 further from its heading than the list's lines from one another.
    const QRect group = list(s)->lineRect("group:untouched");
    // The distance runs from the bottom of the heading, top plus height, to the top of the first
    // row: 10 between lines plus the further 8.
    EXPECT_EQ(list(s)->lineRect(key(row(s, "Gamma EQ"))).top() - (group.top() + group.height()), 10 + 8);
    const QRect foxtrot = list(s)->lineRect(key(row(s, "Foxtrot Gate")));
    EXPECT_EQ(list(s)->lineRect("group:toReview").top() - (foxtrot.top() + foxtrot.height()), 10);
    // A click on a row that cannot be chosen chooses nothing.
    click(s, key(row(s, "Gamma EQ")), ReviewPiece::Kind::check);
    // Gamma EQ has to be on display for this click, which is why the group was opened above and is
    // closed only afterwards.
    EXPECT_FALSE(row(s, "Gamma EQ")->isChecked());
    click(s, "group:untouched", ReviewPiece::Kind::arrow);
    EXPECT_FALSE(list(s)->isOpen("group:untouched"));

    // Only the ready group is chosen at first: Alpha loses its audio unit and CLAP, Foxtrot its
    // AAX, which makes three files of 1 KB each.
    EXPECT_EQ(text(s, "footerSummary"), "3 formats from 2 plugins · 3 KB");
    EXPECT_EQ(text(s, "footnote"), "They'll be moved to the Trash.");
    // Alpha and Foxtrot again: neither of their VST3 files has a stored result. Hotel has one but
    // isn't chosen.
    EXPECT_EQ(text(s, "untested"), "For 2 plugins, the remaining format hasn't been tested yet.");
    EXPECT_TRUE(s->findChild<QLabel*>("vanishing")->isHidden());
    EXPECT_EQ(s->findChild<TestBar*>()->findChild<QPushButton*>("testBatch")->text(), "Test Selected (2)");
    test::settle();
    shoot(s, "cleanup-review.png");

    click(s, "group:toReview", ReviewPiece::Kind::button);
    EXPECT_TRUE(row(s, "Beta Delay")->isChecked());
    // Beta adds its audio unit to the three files before it, so 3 + 1 formats and 2 + 1 plugins.
    EXPECT_EQ(text(s, "footerSummary"), "4 formats from 3 plugins · 4 KB");

    // A filter narrows what the bulk buttons reach; a filter hiding every row shows no empty state.
    auto* filter = s->findChild<QLineEdit*>("filter");
    QTest::keyClicks(filter, "north");
    QTest::keyClick(filter, Qt::Key_Return); // no button of the review takes Return
    EXPECT_EQ(s->session().phase(), CleanupSession::Phase::reviewing());
    s->findChild<QPushButton*>("deselectAll")->click();
    // "north" leaves Alpha and Beta listed, so deselecting reaches those two, and Foxtrot from
    // West stays chosen although it is hidden.
    EXPECT_EQ(s->session().chosen(), std::set<std::string>{id("Foxtrot Gate")});
    filter->setText("nothing like it");
    // The notice is not a product row and stays. "nothingToRemove" must not appear, since the
    // review does have entries that the filter merely hides.
    EXPECT_EQ(listOrder(s), std::vector<std::string>{"runningHostsNotice"});

    // Back keeps every choice; the next review starts afresh.
    s->findChild<QPushButton*>("back")->click();
    EXPECT_EQ(s->session().phase(), CleanupSession::Phase::choosing());
    EXPECT_EQ(s->session().keptFormats(), std::set<PluginFormat>{PluginFormat::vst3});
    // Going back leaves even the filter in the session; it is the following click on Next that
    // clears it.
    EXPECT_EQ(s->session().filter(), "nothing like it");
    s->findChild<QPushButton*>("next")->click();
    test::settle();
    EXPECT_EQ(s->findChild<QLineEdit*>("filter")->text(), "");
    // The second review must replace the first view, or lookups by object name could find widgets
    // of the old one.
    EXPECT_EQ(s->findChildren<ReviewPluginsView*>().size(), 1u);
}

TEST_F(CleanupSheetTest, AnEmptyReviewSaysThereIsNothingToRemove) {
    CleanupSheet* s = sheet();
    s->session().setGoal(Goal::removeFormats);
    // Set on the session directly, as the goal step offers no row for a format that is absent from
    // the library.
    s->session().setRemovedFormats({PluginFormat::lv2});
    s->session().review();
    EXPECT_EQ(listOrder(s), std::vector<std::string>{"nothingToRemove"});
    EXPECT_EQ(text(s, "emptyDescription"), "No plugin has these formats.");
    EXPECT_EQ(text(s, "footerSummary"), "0 formats from 0 plugins · Zero KB");
    // With nothing chosen there is nothing to move or to test, so both buttons are off and the
    // batch count is 0.
    EXPECT_FALSE(s->findChild<QPushButton*>("moveToTrash")->isEnabled());
    EXPECT_FALSE(s->findChild<QPushButton*>("testBatch")->isEnabled());
    EXPECT_EQ(s->findChild<QPushButton*>("testBatch")->text(), "Test Selected (0)");
}

TEST_F(CleanupSheetTest, LeftoversUnlockWhenThePluginsThatNeedThemGo) {
    const PluginInstance delta = instance("/L/AAX/Delta.aaxplugin");
    // The first leftover is tied to Delta's AAX file and stays locked until Delta is chosen for
    // removal. The second names no plugin that needs it, so it can be ticked at once.
    leftovers = {leftover("/L/AAX/DeltaSupport.bundle", AAXLeftover::Kind::component(), {delta}),
                 leftover("/L/AAX/Old Link.aaxplugin", AAXLeftover::Kind::link(std::nullopt))};
    CleanupSheet* s = sheet();
    review(s, Goal::removeFormats, {PluginFormat::aax});
    // Foxtrot keeps its VST3 and is ready. Delta has only AAX and would vanish, so it gets a group
    // of its own and isn't chosen from the start.
    EXPECT_EQ(listOrder(s), (std::vector<std::string>{"group:ready", "Foxtrot Gate", "group:removesLastFormat",
                                                      "Delta Verb", "group:leftovers", "leftoverExplanation",
                                                      "DeltaSupport.bundle", "Old Link.aaxplugin"}));
    EXPECT_EQ(heading(s, "group:leftovers")->title(), "Leftovers in the AAX folder (2)");

    const std::string supportKey = "leftover:/L/AAX/DeltaSupport.bundle";
    auto* support = dynamic_cast<LeftoverRow*>(list(s)->line(supportKey));
    ASSERT_NE(support, nullptr);
    // Its path is the tooltip of the whole row.
    for (const ReviewPiece& piece : list(s)->placed(list(s)->reviewModel().find(supportKey)).pieces)
        if (piece.kind != ReviewPiece::Kind::check) {
            EXPECT_EQ(piece.toolTip, "/L/AAX/DeltaSupport.bundle");
        }
    EXPECT_EQ(support->description(), "AAX plugin component");
    EXPECT_FALSE(support->isCheckEnabled());
    EXPECT_EQ(support->warning(), "May be needed by Delta: select it to remove this");
    // Chosen while locked: not ticked, not counted; a click on it changes nothing.
    s->session().setChosenLeftovers({"/L/AAX/DeltaSupport.bundle"});
    EXPECT_FALSE(support->isChecked());
    click(s, supportKey, ReviewPiece::Kind::text);
    // The session remembers the choice even while the row is locked; only the tick and the footer
    // ignore it. That is what lets the row turn ticked by itself further down.
    EXPECT_EQ(s->session().chosenLeftovers(), std::set<std::string>{"/L/AAX/DeltaSupport.bundle"});
    // Foxtrot's AAX alone: the remembered leftover must not be counted while Delta still needs it.
    EXPECT_EQ(text(s, "footerSummary"), "1 format from 1 plugin · 1 KB");

    click(s, "group:removesLastFormat", ReviewPiece::Kind::button);
    // Choosing Delta removes the one plugin that needs the bundle, so the row unlocks, its
    // remembered choice takes effect and the warning goes, without a click on the row itself.
    EXPECT_TRUE(support->isCheckEnabled());
    EXPECT_TRUE(support->isChecked());
    EXPECT_EQ(support->warning(), std::nullopt);
    // Two files of 1 KB and one leftover of 300 bytes come to about 2.3 KB, shown as 2 KB.
    EXPECT_EQ(text(s, "footerSummary"), "2 formats from 2 plugins, 1 leftover · 2 KB");
    EXPECT_EQ(text(s, "vanishing"), "1 plugin will disappear completely.");

    click(s, "group:leftovers", ReviewPiece::Kind::button);
    // The second leftover brings the sum to about 2.6 KB, which is rounded up to 3 KB.
    EXPECT_EQ(text(s, "footerSummary"), "2 formats from 2 plugins, 2 leftovers · 3 KB");
    s->findChild<QPushButton*>("deselectAll")->click();
    EXPECT_EQ(text(s, "footerSummary"), "0 formats from 0 plugins · Zero KB");
    click(s, "leftover:/L/AAX/Old Link.aaxplugin", ReviewPiece::Kind::check);
    // With no plugin chosen the footer drops the part about formats instead of saying "0 formats
    // from 0 plugins", and a size below 1 KB is given in bytes.
    EXPECT_EQ(text(s, "footerSummary"), "1 leftover · 300 bytes");
}

TEST(CleanupTexts, LeftoverAndVerdictSentences) {
    const struct {
        AAXLeftover::Kind kind;
        const char* description;
    } kinds[] = {
        {AAXLeftover::Kind::link(std::string("/Library/Shared/Engine.aaxplugin")),
         "Link to /Library/Shared/Engine.aaxplugin"},
        {AAXLeftover::Kind::link(std::nullopt), "Broken link"},
        {AAXLeftover::Kind::component(), "AAX plugin component"},
        {AAXLeftover::Kind::emptyFolder(), "Empty folder"},
    };
    for (const auto& c : kinds) EXPECT_EQ(CleanupTexts::leftoverDescription(leftover("/x", c.kind)), c.description);

    std::vector<PluginInstance> users;
    for (const char* name : {"One", "Two", "Three", "Four"}) {
        users.push_back(file(std::string("/L/AAX/") + name + ".aaxplugin", PluginFormat::aax));
        // The warning names files by fileName, so it is set to the bare word here to keep the
        // expected sentences short.
        users.back().fileName = name;
    }
    const auto warning = [&](std::size_t n) {
        // Passes the first n users, so one list serves for none, two and four.
        return CleanupTexts::leftoverWarning({users.begin(), users.begin() + static_cast<long>(n)});
    };
    EXPECT_EQ(warning(0), std::nullopt);
    EXPECT_EQ(warning(2), "May be needed by One, Two: select them to remove this");
    // Only the first two names are written out and the others are counted: 4 - 2 gives "and 2
    // more".
    EXPECT_EQ(warning(4), "May be needed by One, Two and 2 more: select them to remove this");

    CleanupCandidate c;
    c.verdict = CleanupCandidate::Verdict::keptFailedTest;
    c.failedKept = {file("/a.vst3"), file("/a.clap", PluginFormat::clap)};
    EXPECT_EQ(CleanupTexts::warning(c),
              "VST3, CLAP don't open in the test: you might remove the only formats that work");
    c.verdict = CleanupCandidate::Verdict::losesFormat;
    c.kept = {file("/a.vst3")};
    // Given as AAX, then VST2, yet the sentence says "VST2, AAX": the names follow an order of
    // their own and not that of the vector.
    c.removed = {file("/a.aaxplugin", PluginFormat::aax), file("/a.vst", PluginFormat::vst2)};
    EXPECT_EQ(CleanupTexts::warning(c),
              "The VST2, AAX format would disappear: the DAW that uses it would no longer see the plugin");
    // failedKept, kept and removed are still filled from the cases above, so this shows that the
    // verdict alone decides whether there is a warning.
    c.verdict = CleanupCandidate::Verdict::ready;
    EXPECT_EQ(CleanupTexts::warning(c), std::nullopt);
}

TEST_F(CleanupSheetTest, ChipsShowEachFilesTestStateAndAClickTestsIt) {
    // Alpha and Hotel get results and the other files none, which gives the chips below their
    // opened, failed and untested states.
    storeResult(instance("/L/VST3/Alpha.vst3"), Outcome::opened);
    storeResult(instance("/L/VST3/Hotel.vst3"), Outcome::failed);
    CleanupSheet* s = sheet();
    review(s, Goal::keepFormats, {PluginFormat::vst3});
    using Case = CleanupSession::TestState::Case;
    const struct {
        const char* path;
        Icons::Tint tint;
        const char* symbol;
        Case state;
        const char* tooltip;
    } cases[] = {
        {"/L/VST3/Alpha.vst3", Icons::Tint::green, "checkmark", Case::opens,
         "Stays · 1.0 · Universal · opens: click to test it again"},
        {"/L/VST3/Hotel.vst3", Icons::Tint::orange, "xmark", Case::failed,
         "Stays · unknown version · Universal · Crashes while loading (SIGSEGV): click to test it again"},
        {"/L/VST3/Foxtrot.vst3", Icons::Tint::green, "", Case::untested,
         "Stays · unknown version · Universal · not tested yet: click to open it"},
        {"/L/Components/Alpha.component", Icons::Tint::red, "", Case::untested,
         "To remove · 1.0 · Universal · not tested yet: click to open it"},
        {"/L/AAX/Foxtrot.aaxplugin", Icons::Tint::red, "", Case::refused,
         "To remove · unknown version · Universal · AAX plugins only open in Pro Tools"},
    };
    for (const auto& c : cases) {
        const std::optional<ChipFace> chip = this->chip(s, c.path);
        ASSERT_TRUE(chip) << c.path;
        EXPECT_EQ(chip->tint(), c.tint) << c.path;
        EXPECT_EQ(chip->symbol(), c.symbol) << c.path;
        EXPECT_EQ(chip->state.is, c.state) << c.path;
        EXPECT_EQ(chip->toolTip(), c.tooltip) << c.path;
        // An untested or failed file can be clicked to test it; a refused one can't, because AAX
        // opens only in Pro Tools.
        EXPECT_EQ(chip->isClickable(), c.state != Case::refused) << c.path;
    }
    EXPECT_EQ(chip(s, "/L/AAX/Foxtrot.aaxplugin")->accessibleName(),
              "AAX to remove, AAX plugins only open in Pro Tools");
    // Kept files first, then the ones that go.
    std::vector<std::string> order;
    for (const ChipFace& c : row(s, "Alpha Synth")->chips()) order.push_back(c.instance.path);
    EXPECT_EQ(order,
              (std::vector<std::string>{"/L/VST3/Alpha.vst3", "/L/Components/Alpha.component", "/L/CLAP/Alpha.clap"}));

    // A click on a refused chip starts nothing; on another one, an interactive test through the store.
    const std::size_t before = probes.runs.size();
    const bool foxtrotChosen = row(s, "Foxtrot Gate")->isChecked();
    clickChip(s, "/L/AAX/Foxtrot.aaxplugin");
    EXPECT_EQ(probes.runs.size(), before);
    // The click must not fall through to the row either, where it could toggle the checkbox.
    EXPECT_EQ(row(s, "Foxtrot Gate")->isChecked(), foxtrotChosen);
    // Testing the failed kept file again: it opens, and the product moves to the ready ones, chosen.
    clickChip(s, "/L/VST3/Hotel.vst3");
    ASSERT_EQ(probes.runs.size(), before + 1);
    // A click on a chip opens the plugin for the user, so checkOnly is false, while the runs of a
    // batch have it set.
    EXPECT_FALSE(probes.runs.back()->launch.checkOnly);
    EXPECT_EQ(probes.runs.back()->path(), "/L/VST3/Hotel.vst3");
    // chip() returns a copy of the face as it was at that moment, so it has to be fetched again
    // after each change of state.
    std::optional<ChipFace> hotel = chip(s, "/L/VST3/Hotel.vst3");
    EXPECT_EQ(hotel->symbol(), "hourglass");
    EXPECT_FALSE(hotel->isEnabled());
    // A click on a chip under test starts nothing more, and leaves the row's choice alone.
    const bool hotelChosen = row(s, "Hotel Keys")->isChecked();
    clickChip(s, "/L/VST3/Hotel.vst3");
    EXPECT_EQ(probes.runs.size(), before + 1);
    EXPECT_EQ(row(s, "Hotel Keys")->isChecked(), hotelChosen);
    EXPECT_EQ(text(s, "footnote"), "Close the open tests to continue.");
    // Nothing may be moved while a plugin file is open in a test. Leaving or going back stays
    // possible, unlike during a batch.
    EXPECT_FALSE(s->findChild<QPushButton*>("moveToTrash")->isEnabled());
    EXPECT_TRUE(s->findChild<ReviewPluginsView*>()->findChild<QPushButton*>("cancel")->isEnabled());
    EXPECT_TRUE(s->findChild<QPushButton*>("back")->isEnabled());
    probes.runs.back()->finish(test::result(Outcome::opened));
    ASSERT_TRUE(test::waitFor([&] { return library.store().activeProbes().empty(); }));
    test::settle();
    hotel = chip(s, "/L/VST3/Hotel.vst3");
    EXPECT_EQ(hotel->symbol(), "checkmark");
    EXPECT_EQ(hotel->tint(), Icons::Tint::green);
    EXPECT_TRUE(hotel->isEnabled());
    // The new result replaces the failed one, so the row changes group and is chosen like other
    // ready products, though the user never ticked it.
    EXPECT_EQ(groupOf(s, "Hotel Keys"), "group:ready");
    EXPECT_TRUE(row(s, "Hotel Keys")->isChecked());
    EXPECT_TRUE(s->findChild<QPushButton*>("moveToTrash")->isEnabled());
}

TEST_F(CleanupSheetTest, TheBatchAlertAsksForTheCountAndStartsOnlyOnTest) {
    CleanupSheet* s = sheet();
    int started = 0;
    // The lambda adds to started only when the alert runs it, so the counter tells Cancel from
    // Test: 0 after the first alert, 1 after the second.
    QMessageBox* one = batchAlert(s, 1, [&] { ++started; });
    EXPECT_EQ(one->text(), "Test 1 plugin?");
    EXPECT_EQ(one->informativeText().left(57), "They open a few at a time, with no windows and no sound, ");
    one->findChild<QPushButton*>("cancel")->click();
    EXPECT_EQ(started, 0);
    QMessageBox* five = batchAlert(s, 5, [&] { ++started; });
    EXPECT_EQ(five->text(), "Test 5 plugins?");
    EXPECT_EQ(five->defaultButton(), five->findChild<QPushButton*>("test"));
    five->findChild<QPushButton*>("test")->click();
    EXPECT_EQ(started, 1);

    // The review's button raises one alert for the plug-ins a batch would test.
    review(s, Goal::keepFormats, {PluginFormat::vst3});
    auto* button = s->findChild<QPushButton*>("testBatch");
    EXPECT_EQ(button->toolTip(), "Opens the remaining formats a few at a time, with no windows");
    button->click();
    // A second click while the alert is up must not raise another one; the count of visible alerts
    // below checks it.
    button->click();
    auto* review = s->findChild<ReviewPluginsView*>();
    ASSERT_NE(review->batchAlert(), nullptr);
    // No result is stored in this test, so Hotel is ready too, and the batch covers Alpha, Foxtrot
    // and Hotel. Beta isn't chosen at first.
    EXPECT_EQ(review->batchAlert()->text(), "Test 3 plugins?");
    int shown = 0;
    // The two alerts opened earlier may still be found by name, so only the visible ones are added
    // up.
    for (QMessageBox* alert : s->findChildren<QMessageBox*>("batchAlert")) shown += alert->isVisible();
    EXPECT_EQ(shown, 1);
}

TEST_F(CleanupSheetTest, ABatchLocksTheSheetAndItsResultsRegroupTheReview) {
    CleanupSheet* s = sheet();
    review(s, Goal::keepFormats, {PluginFormat::vst3});
    s->findChild<QPushButton*>("testBatch")->click();
    // From here on the list changes row by row: tests and results update rows, products move, nothing resets.
    QSignalSpy resets(&list(s)->reviewModel(), &QAbstractItemModel::modelReset);
    // The spies are attached after the review was filled, so they count only what the batch itself
    // does to the model.
    QSignalSpy rowUpdates(&list(s)->reviewModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy rowsCame(&list(s)->reviewModel(), &QAbstractItemModel::rowsInserted);
    s->findChild<ReviewPluginsView*>()->batchAlert()->findChild<QPushButton*>("test")->click();
    // Three runs are under way together, and none is finished until the loop further down, which
    // holds the batch in progress for the checks in between.
    ASSERT_TRUE(test::waitFor([&] { return probes.runs.size() == 3; }));
    for (const auto& run : probes.runs) EXPECT_TRUE(run->launch.checkOnly);

    // While it runs there is no way out and no way on; every chip waits.
    EXPECT_TRUE(s->findChild<QWidget*>("progress")->isVisibleTo(s));
    EXPECT_FALSE(s->findChild<QWidget*>("legend")->isVisibleTo(s));
    EXPECT_TRUE(text(s, "progressText").startsWith("0 of 3 · "));
    EXPECT_TRUE(text(s, "progressText").contains("Alpha Synth · VST3"));
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_TRUE(s->isVisible());
    // Looked up inside the review view, because other steps of the sheet have buttons of the same
    // names.
    for (const char* name : {"cancel", "back", "moveToTrash"})
        EXPECT_FALSE(s->findChild<ReviewPluginsView*>()->findChild<QPushButton*>(name)->isEnabled()) << name;
    EXPECT_EQ(text(s, "footnote"), "Test in progress: you can stop it whenever you like.");
    for (const ChipFace& c : allChips(s)) EXPECT_FALSE(c.isEnabled());

    // Only Alpha's kept VST3 fails. Foxtrot and Hotel open, so one pass covers both a product that
    // changes group and products that stay.
    for (const auto& run : probes.runs)
        run->finish(test::result(run->path() == "/L/VST3/Alpha.vst3" ? Outcome::failed : Outcome::opened));
    ASSERT_TRUE(test::waitFor([&] { return !s->session().batch(); }));
    test::settle();
    EXPECT_EQ(text(s, "sessionNotice"), "Test finished on 3 plugins: 1 doesn't open, you'll find it at the top.");
    EXPECT_EQ(listOrder(s), (std::vector<std::string>{"sessionNotice", "group:keptFailedTest", "Alpha Synth",
                                                      "group:ready", "Foxtrot Gate", "Hotel Keys", "group:toReview",
                                                      "Beta Delay", "group:untouched"}));
    // A failed kept file takes the product out of the choice, so the last format that works isn't
    // removed without a deliberate tick.
    EXPECT_FALSE(row(s, "Alpha Synth")->isChecked());
    // A reset would lose the scroll position, selection and open groups of a view, so regrouping
    // has to work through updates and insertions alone.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(rowUpdates.count(), 0);
    EXPECT_GT(rowsCame.count(), 0);
    EXPECT_TRUE(s->findChild<QWidget*>("legend")->isVisibleTo(s));
    // Foxtrot and Hotel are still chosen but now have results, and Alpha is no longer chosen, so
    // nothing is left to test.
    EXPECT_EQ(s->findChild<QPushButton*>("testBatch")->text(), "Test Selected (0)");
    EXPECT_TRUE(s->findChild<ReviewPluginsView*>()->findChild<QPushButton*>("cancel")->isEnabled());
    EXPECT_TRUE(s->findChild<QPushButton*>("moveToTrash")->isEnabled());
}

TEST_F(CleanupSheetTest, StopEndsTheBatchWithoutResults) {
    CleanupSheet* s = sheet();
    review(s, Goal::keepFormats, {PluginFormat::vst3});
    // Starts the batch without the button and its alert, which have a test of their own.
    s->session().runBatch();
    ASSERT_TRUE(test::waitFor([&] { return probes.runs.size() == 3; }));
    QSignalSpy stops(&s->session(), &CleanupSession::stopRequestedChanged);
    auto* stop = s->findChild<QPushButton*>("stop");
    EXPECT_EQ(stop->toolTip(), "Stop the batch test");
    stop->click();
    // The batch may already be over after the first click. If it isn't, a second click must not
    // ask again, so the signal count stays at 1 either way.
    if (s->session().batch()) stop->click();
    EXPECT_EQ(stops.count(), 1);
    ASSERT_TRUE(test::waitFor([&] { return !s->session().batch(); }));
    for (const auto& run : probes.runs) EXPECT_GE(run->stops, 1);
    EXPECT_EQ(probes.runs.size(), 3u);
    // The stopped runs leave no result behind, neither opened nor failed, so the plugins still
    // count as untested.
    EXPECT_TRUE(library.store().probeResults().empty());
    test::settle();
    EXPECT_EQ(text(s, "sessionNotice"), "Test stopped: 0 of 3 tested.");
    EXPECT_TRUE(s->findChild<QWidget*>("legend")->isVisibleTo(s));
}

TEST_F(CleanupSheetTest, AFailedRemovalReturnsToTheSameReviewWithItsNotice) {
    CleanupSheet* s = sheet(); // no removal engine: the removal fails as a whole
    review(s, Goal::keepFormats, {PluginFormat::vst3});
    // Kept to compare after the failure: the same view must come back, not a new one built from
    // the session.
    auto* review = s->findChild<ReviewPluginsView*>();
    click(s, "group:toReview", ReviewPiece::Kind::button);
    // Taken after Beta was added by hand, so the set differs from the default choice and a rebuilt
    // review would be noticed.
    const std::set<std::string> chosen = s->session().chosen();
    s->findChild<QPushButton*>("moveToTrash")->click();
    EXPECT_TRUE(s->findChild<QWidget*>("running")->isVisible());
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_TRUE(s->isVisible());
    // The removal ends asynchronously, so the running step can be checked first, and the return to
    // the review is waited for.
    ASSERT_TRUE(test::waitFor([&] { return s->session().phase() == CleanupSession::Phase::reviewing(); }));
    test::settle();
    EXPECT_EQ(s->findChild<ReviewPluginsView*>(), review);
    EXPECT_TRUE(review->isVisible());
    EXPECT_EQ(text(s, "sessionNotice"), "The operation failed and no files were moved. No removal engine.");
    EXPECT_EQ(s->session().chosen(), chosen);
    EXPECT_TRUE(row(s, "Beta Delay")->isChecked());
}

TEST_F(CleanupSheetTest, NamesAndMessagesAreShownAsTheyAre) {
    // The names hold markup that a rich-text label would render and "%1", which QString::arg()
    // would replace, so either kind of processing would change the text.
    library.load({product("<b>Bold</b> %1", "%@ Audio",
                          {file("/L/VST3/Bold.vst3"), file("/L/CLAP/Bold.clap", PluginFormat::clap)})});
    hosts = {"<i>Live</i>", "%@ %lld"};
    CleanupSheet* s = sheet();
    review(s, Goal::keepFormats, {PluginFormat::vst3});
    CandidateRow* r = row(s, "<b>Bold</b> %1");
    ASSERT_NE(r, nullptr);
    // The row draws the texts themselves (never as markup), and a screen reader reads them so.
    std::vector<QString> texts;
    for (const ReviewPiece& piece : list(s)->placed(list(s)->reviewModel().find(key(r))).pieces)
        if (piece.kind == ReviewPiece::Kind::text) texts.push_back(piece.text);
    // Exactly the product, the vendor and the size; the 1 KB is the CLAP file, the only one
    // removed when VST3 is kept.
    EXPECT_EQ(texts, (std::vector<QString>{"<b>Bold</b> %1", "%@ Audio", "1 KB"}));
    EXPECT_TRUE(r->accessibleText().startsWith("<b>Bold</b> %1; %@ Audio"));
    EXPECT_EQ(text(s, "runningHostsNotice"),
              "<i>Live</i>, %@ %lld is open: close it before continuing, or it may freeze.");
    s->session().setNotice("Couldn't move <b>%1</b> %@");
    EXPECT_EQ(text(s, "sessionNotice"), "Couldn't move <b>%1</b> %@");
    // The filter takes the text literally too.
    s->findChild<QLineEdit*>("filter")->setText("%@");
    // Matches the vendor "%@ Audio", which shows that the filter doesn't read the text as a
    // pattern.
    EXPECT_NE(row(s, "<b>Bold</b> %1"), nullptr);
}

TEST_F(CleanupSheetTest, EscapeClosesOnlyWhereCancelWouldAndTheAudioSetupComesAbove) {
    CleanupSheet* s = sheet();
    library.store().setShowAudioSetup(true);
    EXPECT_EQ(audioSheets, 1);
    ASSERT_NE(s->audioSetupSheet(), nullptr);
    EXPECT_EQ(s->audioSetupSheet()->parentWidget(), s);
    library.store().setShowAudioSetup(true);
    // The flag was already on and the dialog open, so the second request must not make another.
    EXPECT_EQ(audioSheets, 1);
    s->audioSetupSheet()->reject();
    // Closing the dialog has to clear the store's flag, or a later request could not be told from
    // the one just answered.
    EXPECT_FALSE(library.store().showAudioSetup());

    // The phase is set directly, so the running and result steps can be checked without a removal
    // taking place.
    s->session().setPhase(CleanupSession::Phase::running());
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(text(s, "runningText"), "Moving to the Trash…");

    UninstallReport report;
    s->session().setPhase(CleanupSession::Phase::finished(report));
    // Escape does nothing in the result step either. The way out is its close button, which ends
    // the dialog as Accepted.
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_TRUE(s->isVisible());
    auto* close = s->findChild<QWidget*>("result")->findChild<QPushButton*>("close");
    EXPECT_TRUE(close->isDefault());
    close->click();
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(s->result(), QDialog::Accepted);

    // A new sheet is still in the goal step, where leaving loses nothing, so Escape closes it.
    CleanupSheet* other = sheet();
    QTest::keyClick(other, Qt::Key_Escape);
    EXPECT_FALSE(other->isVisible());
}

TEST_F(CleanupSheetTest, TheWindowOpensTheSheetAndLeavesTheAudioSetupToIt) {
    NoUpdater updater;
    ContentView view(library.store(), updater);
    view.resize(1200, 700);
    view.show();
    // Showing the window may start a scan; the cleanup action is triggered only once the store has
    // settled.
    ASSERT_TRUE(test::waitFor([&] { return !library.store().isScanning(); }));
    view.toolbar()->findChild<QAction*>("formatCleanup")->trigger();
    auto* s = qobject_cast<CleanupSheet*>(view.cleanupSheet());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->windowModality(), Qt::WindowModal);

    // An instrument's test asks for the audio setup: it comes above the cleanup sheet, not on the window.
    library.store().setShowAudioSetup(true);
    ASSERT_NE(s->audioSetupSheet(), nullptr);
    // Here the sheet comes from the window, so it opens the real audio setup and not the fixture's
    // plain dialog named "audioSetup".
    EXPECT_EQ(s->audioSetupSheet()->objectName(), "audioSetupSheet");
    EXPECT_EQ(s->audioSetupSheet()->parentWidget(), s);
    // The window reacts to the same store flag, so it has to hold back while a cleanup sheet is
    // open, or two setups would appear.
    EXPECT_EQ(view.audioSetupSheet(), nullptr);
    s->audioSetupSheet()->findChild<QPushButton*>("cancel")->click();
    EXPECT_FALSE(library.store().showAudioSetup());
    EXPECT_EQ(view.audioSetupSheet(), nullptr);
    s->reject();
}

TEST_F(CleanupSheetTest, AThousandRowsAreMadeAsTheyShowKeptAcrossFilterChangesAndWorkedByKeyboard) {
    std::vector<PluginProduct> many;
    // Each product has a VST3 to keep and a CLAP to remove, so all thousand are ready and fall
    // under one heading.
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        many.push_back(product("Plugin " + n, "Vendor " + std::to_string(i % 40),
                               {file("/L/VST3/P" + n + ".vst3"), file("/L/CLAP/P" + n + ".clap", PluginFormat::clap)}));
    }
    library.load(many);
    CleanupSheet* s = sheet();
    review(s, Goal::keepFormats, {PluginFormat::vst3});
    test::settle();
    ReviewList* l = list(s);
    ASSERT_EQ(l->keys().size(), 1001u); // the heading and every product
    const auto made = [&] {
        int n = 0;
        // An entry's line is null until the row has been made, so this counts the rows built so
        // far, the heading's line included.
        for (const ReviewEntry& entry : l->reviewModel().entries()) n += entry.line != nullptr;
        return n;
    };
    // Only the rows on screen are made.
    const int shown = made();
    EXPECT_GT(shown, 5);
    // The bounds are loose on purpose of fonts and row heights, yet far below 1001, which is what
    // building everything at once would give.
    EXPECT_LT(shown, 60);
    const std::string first = "candidate:" + id("Plugin 0");
    auto* plugin0 = dynamic_cast<CandidateRow*>(l->line(first));
    ASSERT_NE(plugin0, nullptr);
    // Noted before filtering, so that a fresh layout of the same row can be told from a newly made
    // row.
    const int laidOut = plugin0->layouts();
    shoot(s, "cleanup-review-1000.png");

    // A filter picks other rows; emptying it again shows the very rows made before, not new ones.
    s->findChild<QLineEdit*>("filter")->setText("plugin 99");
    // Paints at once instead of at the next turn of the event loop, since rows are made and laid
    // out as they are shown.
    l->viewport()->repaint();
    // Eleven names contain "plugin 99" whatever the case of the letters, and the heading makes
    // twelve.
    EXPECT_EQ(l->keys().size(), 12u); // Plugin 99 and 990 to 999
    s->findChild<QLineEdit*>("filter")->setText("");
    l->viewport()->repaint();
    EXPECT_EQ(l->keys().size(), 1001u);
    EXPECT_EQ(l->line(first), plugin0);
    // The spare one allows for a line made after shown was counted. If rows were made again after
    // filtering, the pointer comparison above would fail.
    EXPECT_LE(made(), shown + 1);
    EXPECT_GT(plugin0->layouts(), laidOut); // laid out again for the new paint, not made again

    // Keyboard: Space ticks the current row, Right marks its first chip, Return tests that file.
    l->setFocus();
    // The key presses act on the current row, so it is set by index before the first one.
    l->setCurrentIndex(l->reviewModel().find(first));
    ASSERT_TRUE(plugin0->isChecked());
    QTest::keyClick(l, Qt::Key_Space);
    EXPECT_FALSE(plugin0->isChecked());
    QTest::keyClick(l, Qt::Key_Return); // the checkbox is marked first
    EXPECT_TRUE(plugin0->isChecked());
    QTest::keyClick(l, Qt::Key_Right);
    QTest::keyClick(l, Qt::Key_Return);
    ASSERT_EQ(probes.runs.size(), 1u);
    // The first chip is the kept file, as kept files come ahead of those to remove.
    EXPECT_EQ(probes.runs.back()->path(), "/L/VST3/P0.vst3");
    // Return acted on the marked chip and not on the checkbox, so the tick is unchanged.
    EXPECT_TRUE(plugin0->isChecked());
    // A screen reader reads the row's texts, its chips and whether it is ticked.
    const QModelIndex index = l->reviewModel().find(first);
    EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(index.data(Qt::AccessibleTextRole).toString().startsWith("Plugin 0; Vendor 0; VST3 stays, "));
}

TEST(CleanupSheetTexts, ReducingCountsTheFileAtWorkWithinTheTotal) {
    // The fields are the total, the number done and the file at work. With none done the first
    // file is under way, so the text shows 0 + 1.
    EXPECT_EQ(CleanupSheet::reducingText({3, 0, "a.vst3"}), "Reducing 1 of 3 · a.vst3");
    // With 3 done, adding one would give 4 of 3, so the number is held at the total.
    EXPECT_EQ(CleanupSheet::reducingText({3, 3, "c.vst3"}), "Reducing 3 of 3 · c.vst3");
}

} // namespace
} // namespace morvanel
