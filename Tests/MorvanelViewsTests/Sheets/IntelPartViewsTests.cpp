/*
 * Drives the cleanup sheet's Intel-part pages through real widgets, from the review through the
 * running page to the result. The fixture writes three fat plug-ins to disk, hands them to a test
 * library and stores probe results, which decide the group each file falls into. Tests then click
 * buttons and painted list lines, and compare the texts shown with the session's state. Sizes, the
 * removal and the restore finish later than the call that starts them, so tests wait for a
 * condition before reading on. The last test needs no sheet: it builds result views directly from
 * hand-made reports.
 */
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupSheet.h"
#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"
#include "Morvanel/Views/Sheets/Cleanup/IntelResultView.h"
#include "Morvanel/Views/Sheets/Cleanup/IntelReviewView.h"
#include "Morvanel/Views/Sheets/Review/ReviewLines.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/FatPlugins.h"
#include "TestSupport/LibraryFixtures.h"

#include "MorvanelCore/Catalogue/BundleInspector.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Support/Format.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>

// Failures show the texts themselves.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using Outcome = ProbeResult::Outcome;
using Phase = CleanupSession::Phase;

/// Lets every copy pass; while `holds`, each check waits until the test releases it.
struct HeldChecker final : SignatureChecker {
    // Both are mutable because isValid is const but has to lock and wait. The mutex guards the two
    // flags below.
    mutable std::mutex mutex;
    mutable std::condition_variable released;
    // Set by the test without the lock, so it has to be set before a removal starts checking
    // copies.
    bool holds = false;
    // Stays true once released, so checks that come after the release pass at once.
    bool go = false;
    bool isValid(const std::string&) const override {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping and after each wake-up. A check that comes after
        // release() therefore doesn't wait for a notification that has already been sent, and a
        // spurious wake-up doesn't let a copy through.
        released.wait(lock, [this] { return !holds || go; });
        return true;
    }
    void release() {
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    }
};

/// A runner for a test in which no script may run.
struct NoRunner final : PrivilegedRunner {
    // Throwing turns an unexpected privileged script into a failed operation, which then shows in
    // the outcome the test compares.
    std::string run(const std::string&, const std::string&) override { throw PrivilegedError::failed("unexpected"); }
};

// Finds a shown text by name wherever it lives: a label first, then a notice painted as a line of
// the review list, then a Notice widget, and last a container whose text sits in its "symbolText"
// label. That container must have such a label. An unknown name gives "<missing name>", so a
// failed comparison says which one was absent.
QString text(QWidget* root, const char* name) {
    if (auto* label = root->findChild<QLabel*>(name)) return label->text();
    if (auto* list = root->findChild<ReviewList*>("reviewList"))
        if (auto* notice = dynamic_cast<NoticeLine*>(list->line(name))) return notice->text();
    if (auto* notice = root->findChild<Notice*>(name)) return notice->text();
    if (auto* box = root->findChild<QWidget*>(name)) return box->findChild<QLabel*>("symbolText")->text();
    return QString("<missing ") + name + ">";
}

// Expected sizes go through Format::bytes, so the tests check which number is shown and not how it
// is spelled.
QString bytes(int64_t count) {
    return QString::fromStdString(Format::bytes(count));
}

// Three universal VST3 plug-ins on an arm64 machine, their executables fat files: Alpha of North (a.vst3, its ARM
// part opened), Bravo of South (b.vst3, not tested) and Charlie of North (c.vst3, its ARM part failed).
class IntelPartViewsTest : public ::testing::Test {
protected:
    IntelPartViewsTest()
        : library(
              [this](const PathContext&, const PluginScanner::Progress&) {
                  // Reads `products` when a scan runs, not when the library is built. The list is
                  // still empty at construction and is filled in the constructor's body.
                  ScanResult result;
                  result.products = products;
                  return result;
              },
              [this](LibraryDependencies& d) {
                  d.probeRunner = probes.runner();
                  d.machine = [] { return CPUArch::arm64; };
                  d.hostPath = [] { return std::string("/Apps/Morvanel.app/Contents/Helpers/host"); };
              }) {
        // The bundles are written under the library's own system root, so this can't happen before
        // the library has been built.
        a = plugin("a.vst3", 4000);
        b = plugin("b.vst3", 6000);
        c = plugin("c.vst3", 2000);
        products = {test::product("Alpha", "North", {a}), test::product("Bravo", "South", {b}),
                    test::product("Charlie", "North", {c})};
        library.load(products);
        // Bravo gets no result, which is what puts it in the group to test first.
        results({{a, Outcome::opened}, {c, Outcome::failed}});
    }

    // Writes a bundle whose executable has an Intel part of `intel` bytes and another part of
    // 3000. The sizes the tests expect are 300 more than `intel`: 4000 for a.vst3 is shown as
    // 4300.
    PluginInstance plugin(const std::string& name, uint32_t intel) {
        const fs::path bundle = fs::path(library.context().systemRoot) / "Library/Audio/Plug-Ins/VST3" / name;
        test::writeFatPlugin(bundle, intel, 3000);
        PluginInstance instance = test::file(bundle.string());
        // The date is taken from the files just written, with the executable named after the
        // bundle's stem (a.vst3 holds Contents/MacOS/a). results() stamps the same date on each
        // outcome, which ties the outcome to this copy of the file.
        instance.modified = BundleInspector::modificationDate(bundle.string(), true,
                                                              (bundle / "Contents/MacOS" / bundle.stem()).string());
        return instance;
    }
    /// Current native results for the given files, and none for the others.
    void results(const std::vector<std::pair<PluginInstance, Outcome>>& list) {
        ProbeStore::Results stored;
        for (const auto& [instance, outcome] : list)
            stored[instance.path] = test::result(outcome, std::nullopt, instance.modified);
        // Replaces the whole set of results. A file left out of the list loses the outcome it had,
        // so a test must repeat the ones it wants to keep.
        library.store().setProbeResults(stored);
    }

    /// A sheet over a new session, shown, taken to the Intel-part review.
    CleanupSheet* reviewSheet() {
        CleanupDependencies d;
        // Only a.vst3 asks for administrator rights, enough for the review's footnote to mention
        // the password. The engine below isn't told of this.
        d.needsAdmin = [this](const std::string& path) { return path == a.path; };
        d.engine = [this](const PathContext& context) {
            return std::make_unique<UninstallEngine>(
                context, std::make_shared<SystemTrash>(library.context().home + "/.local/share/Trash"),
                std::make_shared<NoRunner>(), checker);
        };
        auto* sheet = new CleanupSheet(new CleanupSession(library.store(), d), {}, intelPages());
        // The sheet belongs to the unique_ptr in `sheets`. If closing deleted it as well, it would
        // be destroyed twice.
        sheet->setAttribute(Qt::WA_DeleteOnClose, false);
        sheets.emplace_back(sheet);
        // open() returns at once, unlike exec(), so the test can go on to press the buttons. The
        // goal has to be chosen before "next" leads to its review.
        sheet->open();
        sheet->findChild<QPushButton*>("goal:removeIntelPart")->click();
        sheet->findChild<QPushButton*>("next")->click();
        return sheet;
    }
    static ReductionRow* row(ReviewReductionsView* review, const PluginInstance& instance) {
        return review->row(instance.path);
    }
    static std::string key(const PluginInstance& instance) { return "reduction:" + instance.path; }
    static HeadingLine* heading(ReviewReductionsView* review, const std::string& key) {
        return dynamic_cast<HeadingLine*>(review->list()->line(key));
    }
    /// A click on the `nth` piece of `kind` of the line `key`, where the list shows it.
    static void click(ReviewReductionsView* review, const std::string& key, ReviewPiece::Kind kind) {
        const QRect rect = review->list()->pieceRect(key, kind);
        // ASSERT_FALSE returns from this helper only. The calling test carries on after a line
        // that isn't shown, and its next expectations run without the click.
        ASSERT_FALSE(rect.isEmpty()) << key;
        // The lines are painted in the list and are not widgets of their own, so the click goes to
        // the viewport at the middle of the piece.
        QTest::mouseClick(review->list()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    static void shoot(QWidget* widget, const char* name) {
        test::settle();
        fs::create_directories(MVNL_ARTEFACTS);
        EXPECT_TRUE(widget->grab().save(QString::fromStdString((fs::path(MVNL_ARTEFACTS) / name).string()), "PNG"));
    }

    // The order of these members matters. `probes` and `products` come before `library` because
    // the functions given to its constructor use them, and `sheets` comes last so that the sheets
    // are destroyed while the library's store still exists.
    test::FakeProbes probes;
    std::vector<PluginProduct> products;
    test::TestLibrary library;
    PluginInstance a, b, c;
    std::shared_ptr<HeldChecker> checker = std::make_shared<HeldChecker>();
    std::vector<std::unique_ptr<CleanupSheet>> sheets;
};

TEST_F(IntelPartViewsTest, ReviewGroupsDefaultChoicesFooterBeforeAndAfterSizing) {
    CleanupSheet* sheet = reviewSheet();
    auto* review = sheet->findChild<ReviewReductionsView*>();
    ASSERT_TRUE(review);
    ASSERT_TRUE(review->isVisible());
    EXPECT_EQ(text(review, "title"), "Removing the Intel part");

    HeadingLine* ready = heading(review, "group:ready");
    HeadingLine* untested = heading(review, "group:untested");
    ASSERT_TRUE(ready && untested);
    EXPECT_EQ(ready->title(), "Ready (1)");
    EXPECT_FALSE(ready->hasSelectAll());
    EXPECT_EQ(untested->title(), "To test first (1)");
    EXPECT_TRUE(untested->hasSelectAll());
    // Looks through every line of the list, whatever its group: exactly one of them is a note.
    const std::vector<std::string> keys = review->list()->keys();
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                            [&](const std::string& k) { return dynamic_cast<NoteLine*>(review->list()->line(k)); }),
              1);
    auto* untouched = dynamic_cast<GroupLine*>(review->list()->line("group:untouched"));
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->title(), "Left untouched (1)");
    EXPECT_FALSE(review->list()->isOpen("group:untouched"));

    EXPECT_TRUE(row(review, a)->isChecked());
    EXPECT_TRUE(row(review, b)->isChecked());
    // Rows can be read while their group is closed. This one is unticked and can't be ticked,
    // because its ARM part failed to open.
    ReductionRow* failed = row(review, c);
    EXPECT_FALSE(failed->isChecked());
    EXPECT_FALSE(failed->isCheckEnabled());
    EXPECT_EQ(failed->warning(), "The ARM part doesn't open: the Intel part may be the only one that works");
    EXPECT_FALSE(row(review, a)->warning());

    // Before the sizes arrive the chosen file counts nothing; then its Intel part does.
    EXPECT_EQ(text(review, "footerSummary"), "1 plugin · " + bytes(0));
    EXPECT_EQ(row(review, a)->sizeText(), "");
    // The sizes are measured after the page is shown. Until then the row's size is empty and the
    // footer counts zero bytes.
    ASSERT_TRUE(test::waitFor([&] { return !sheet->session().intelBytes().empty(); }));
    // Both a and b are ticked, but only a is ready, so the footer counts one plug-in: 4000 + 300 =
    // 4300 bytes. The tick on b counts for "Test Selected (1)" instead.
    EXPECT_EQ(text(review, "footerSummary"), "1 plugin · " + bytes(4300));
    EXPECT_EQ(row(review, a)->sizeText(), bytes(4300));
    EXPECT_EQ(row(review, c)->sizeText(), bytes(2300));
    EXPECT_EQ(text(review, "footnote"),
              "The originals will be moved to the Trash. The administrator password is required.");
    EXPECT_EQ(text(review, "untested"), "1 plugin not tested yet: they stay as they are.");
    EXPECT_EQ(review->findChild<QPushButton*>("testBatch")->text(), "Test Selected (1)");
    shoot(sheet, "intel-review.png");

    // The confirmation names the count; cancelling it changes nothing.
    auto* remove = review->findChild<QPushButton*>("removeIntelPart");
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    ASSERT_TRUE(review->alert());
    EXPECT_EQ(review->alert()->text(), "Remove the Intel part from 1 plugin?");
    review->alert()->findChild<QPushButton*>("cancel")->click();
    test::settle();
    EXPECT_EQ(sheet->session().phase(), Phase::reviewing());

    // Deselecting the ready file leaves nothing to remove; an open test also holds the removal back.
    click(review, key(a), ReviewPiece::Kind::check);
    // The chosen set covers both groups: b stays in it although the footer counts 0 plug-ins and
    // nothing can be removed.
    EXPECT_EQ(sheet->session().chosenReductions(), std::set<std::string>{b.path});
    EXPECT_EQ(text(review, "footerSummary"), "0 plugins · " + bytes(0));
    EXPECT_FALSE(remove->isEnabled());
    click(review, key(a), ReviewPiece::Kind::text); // the product's name ticks it too
    // The open test is Bravo's, which isn't part of the removal. Any open test among these files
    // is thus shown to hold the button back, not just one on a file to be reduced.
    library.store().setActiveProbes({{b.path, ProbePhase::open}});
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(text(review, "footnote"), "Close the open tests to continue.");
    library.store().setActiveProbes({});
    EXPECT_TRUE(remove->isEnabled());

    // A stored result moves its file at once: Bravo's ARM part opens and it counts in the footer.
    results({{a, Outcome::opened}, {b, Outcome::opened}, {c, Outcome::failed}});
    test::settle();
    EXPECT_EQ(heading(review, "group:ready")->title(), "Ready (2)");
    EXPECT_FALSE(heading(review, "group:untested"));
    EXPECT_EQ(text(review, "footerSummary"), "2 plugins · " + bytes(4300 + 6300));
    // The label is kept and only hidden when no untested file is left, so it can still be found
    // here.
    EXPECT_FALSE(review->findChild<QLabel*>("untested")->isVisible());
}

TEST_F(IntelPartViewsTest, ProgressPageThenResultAndRestoreOfTheCopyThatDoesNotOpen) {
    results({{a, Outcome::opened}, {b, Outcome::opened}, {c, Outcome::opened}});
    // Has to be set before the removal starts, so that the engine stops at the check of the first
    // copy and the progress text stays at the first file.
    checker->holds = true;
    CleanupSheet* sheet = reviewSheet();
    CleanupSession& session = sheet->session();
    auto* review = sheet->findChild<ReviewReductionsView*>();
    review->findChild<QPushButton*>("removeIntelPart")->click();
    ASSERT_TRUE(review->alert());
    EXPECT_EQ(review->alert()->text(), "Remove the Intel part from 3 plugins?");
    review->alert()->findChild<QPushButton*>("remove")->click();
    ASSERT_EQ(session.phase(), Phase::running());

    auto* running = sheet->findChild<QLabel*>("runningText");
    ASSERT_TRUE(test::waitFor([&] { return running->text() == "Reducing 1 of 3 · a.vst3"; }));
    // The handler is called from another thread and takes an index that starts at 0, so 2 reads as
    // "3 of 3". The lower index that follows must not move the text back to b.vst3. Joining the
    // thread before settling ensures that both calls have been made.
    const auto progress = CleanupSession::progressHandler(&session);
    std::thread([&] {
        progress(2, "c.vst3");
        progress(1, "b.vst3");
    }).join();
    test::settle();
    EXPECT_EQ(running->text(), "Reducing 3 of 3 · c.vst3");
    checker->release();
    ASSERT_TRUE(test::waitFor([&] { return session.phase().is == Phase::Case::finished; }, test::patienceMs));
    EXPECT_EQ(running->text(), "Moving to the Trash…");

    auto* result = sheet->findChild<ReductionResultView*>();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->isVisible());
    EXPECT_EQ(text(result, "outcome"), "3 plugins reduced");
    EXPECT_EQ(text(result, "freed"), localized("%@ can be freed by emptying the Trash.",
                                               {Format::bytes(result->report().record->totalSize())}));
    EXPECT_EQ(result->findChildren<FormatChip*>().size(), 3);
    // All three copies count as untested, although an opened result was stored for each file
    // before the run.
    EXPECT_EQ(result->findChild<QPushButton*>("testBatch")->text(), "Test All (3)");
    EXPECT_FALSE(result->findChild<QPushButton*>("restore")->isVisible());

    // The copy of b fails its test: it is offered for restore, and the restore puts its original back.
    const std::string original =
        test::readFile(fs::path(result->report().record->items[1].trashPath) / "Contents/MacOS/b");
    // Replacing the results leaves an outcome for b alone: one copy to restore, and a and c still
    // to test. The original's bytes were read just before, while it was still in the Trash,
    // because restoring moves it out.
    results({{b, Outcome::failed}});
    auto* restore = result->findChild<QPushButton*>("restore");
    ASSERT_TRUE(restore->isVisible());
    EXPECT_EQ(restore->text(), "Restore Those That Don't Open (1)");
    EXPECT_EQ(result->findChild<QPushButton*>("testBatch")->text(), "Test All (2)");
    shoot(sheet, "intel-result.png");
    restore->click();
    EXPECT_TRUE(session.isRestoring());
    EXPECT_FALSE(result->findChild<QPushButton*>("close")->isEnabled());
    ASSERT_TRUE(test::waitFor([&] { return !session.isRestoring(); }, test::patienceMs));
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole executables.
    EXPECT_TRUE(test::readFile(fs::path(b.path) / "Contents/MacOS/b") == original);
    std::vector<std::pair<std::string, QString>> rows;
    // Each row is reduced to one word: the text of its "restored" label if it has one, otherwise
    // whether it holds a format chip. A restored row therefore reads "Restored" even if a chip
    // were still there.
    for (QWidget* w : result->findChildren<QWidget*>("reducedRow")) {
        auto* restored = w->findChild<QLabel*>("restored");
        rows.emplace_back(fs::path(w->property("path").toString().toStdString()).filename(),
                          restored ? restored->text() : QString(w->findChild<FormatChip*>() ? "chip" : "nothing"));
    }
    const std::vector<std::pair<std::string, QString>> expected{
        {"a.vst3", "chip"}, {"b.vst3", "Restored"}, {"c.vst3", "chip"}};
    EXPECT_EQ(rows, expected);
    EXPECT_FALSE(result->findChild<QPushButton*>("restore")->isVisible());
    EXPECT_TRUE(result->findChild<QPushButton*>("close")->isEnabled());
}

TEST(IntelResultViewTest, OutcomeFreedSpaceAndFailures) {
    test::TestLibrary library;
    // The session runs nothing here. The views only need it beside the report, so empty
    // dependencies are enough.
    CleanupSession session(library.store(), CleanupDependencies{});
    auto item = [](const std::string& path, int64_t size, int64_t reduced) {
        TrashedItem i;
        i.originalPath = path;
        i.trashPath = "/T/" + path;
        i.sizeBytes = size;
        i.reducedSize = reduced;
        return i;
    };
    // No record at all, only a failure: the view then has neither a freed-space label nor a test
    // bar.
    UninstallReport none{std::nullopt, {{"/L/VST3/Gone.vst3", "No longer exists"}}};
    ReductionResultView empty(none, session, {});
    EXPECT_EQ(text(&empty, "outcome"), "No plugin was reduced");
    EXPECT_FALSE(empty.findChild<QLabel*>("freed"));
    EXPECT_FALSE(empty.testBar());
    EXPECT_EQ(text(&empty, "failurePath"), "/L/VST3/Gone.vst3");
    EXPECT_EQ(text(&empty, "failureMessage"), "No longer exists");
    EXPECT_TRUE(empty.findChild<QLabel*>("failurePath")->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The view is never shown, so isVisible() would be false for any child. isHidden() tells
    // whether the button itself was hidden.
    EXPECT_TRUE(empty.findChild<QPushButton*>("restore")->isHidden());

    HistoryRecord record{UUID::random(),
                         Date(),
                         "Format Cleanup: removed the Intel part",
                         {item("/L/VST3/One.vst3", 10'000'000, 6'000'000)}};
    ReductionResultView one(UninstallReport{record, {}}, session, {});
    EXPECT_EQ(text(&one, "outcome"), "1 plugin reduced");
    // The space freed is the original size less that of the reduced copy: 10,000,000 - 6,000,000 =
    // 4,000,000 bytes.
    EXPECT_EQ(text(&one, "freed"), bytes(4'000'000) + " can be freed by emptying the Trash.");
    // A file the library no longer knows shows its name and nothing else.
    EXPECT_FALSE(one.findChild<FormatChip*>());
    EXPECT_FALSE(one.findChild<QLabel*>("failedHeading"));
    record.items.push_back(item("/L/VST3/Two.vst3", 10, 5));
    record.items.push_back(item("/L/VST3/Three.vst3", 10, 5));
    ReductionResultView three(UninstallReport{record, {}}, session, {});
    EXPECT_EQ(text(&three, "outcome"), "3 plugins reduced");
}

} // namespace
} // namespace morvanel
