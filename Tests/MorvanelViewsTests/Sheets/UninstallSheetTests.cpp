/*
 * Drives the uninstall sheet from its review to its result, over a store rooted in a temporary
 * folder with one product, Alpha, in two formats. Each test first sets the fixture's search
 * result, open DAWs, engine or gate, and then calls sheet(), which builds a session from them.
 * Texts are read by name from labels or from the painted review list, and clicks are aimed at
 * pieces of its lines. A gate can hold the search and a Trash can hold the removal, so that the
 * states in between can be checked. The last test builds result views straight from reports.
 */
#include "Morvanel/Views/Sheets/ResultView.h"
#include "Morvanel/Views/Sheets/Review/ReviewLines.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Sheets/Uninstall/UninstallReview.h"
#include "Morvanel/Views/Sheets/Uninstall/UninstallSheet.h"
#include "Morvanel/Views/Support/PlatformNames.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "MorvanelCore/Platform/SystemTrash.h"

#include "Sheets/SheetShots.h"
#include "TestSupport/FakeProbes.h"
#include "TestSupport/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

// Only describes a related file. Nothing is created at `path`, and the size is the figure the
// footer will add up.
RelatedItem item(const std::string& path, RelatedKind kind, Confidence confidence, int64_t size) {
    RelatedItem i;
    i.path = path;
    i.kind = kind;
    i.confidence = confidence;
    i.sizeBytes = size;
    return i;
}

/// A gate that holds whoever waits at it until the test opens it.
struct Gate {
    // Guards `open`, which the test sets on one thread while the search reads it on another.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        // Returns at once if the gate was opened earlier, so it doesn't matter whether release()
        // or wait() comes first.
        opened.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        // Changed under the lock, so that the change can't fall between a waiter's look at the
        // flag and its going to sleep, which would lose the notification.
        open = true;
        opened.notify_all();
    }
};

/// A Trash that moves nothing until the test lets it.
struct HeldTrash : TrashBackend {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // Does the actual move once the wait is over, into the folder given to the constructor.
    SystemTrash real;
    explicit HeldTrash(std::string folder) : real(std::move(folder)) {}
    std::string trash(const std::string& path) override {
        // The lock is kept through the move as well, so calls to trash() go one at a time.
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return go; });
        return real.trash(path);
    }
    void release() {
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    }
};

class UninstallSheetTest : public ::testing::Test {
protected:
    UninstallSheetTest() {
        // Starts from the live dependencies and replaces the two that matter here: the paths,
        // which then lie inside the temporary folder, and the scanner, which finds nothing. This
        // must be done before the store is built from them.
        LibraryDependencies d = LibraryDependencies::live();
        d.context = PathContext((dir / "root").string(), (dir / "home").string());
        d.scanner = [](const PathContext&, const PluginScanner::Progress&) { return ScanResult{}; };
        fs::create_directories(dir / "home");
        store = std::make_unique<LibraryStore>(d);
        PluginInstance vst3;
        vst3.path = root("Library/Audio/Plug-Ins/VST3/Alpha.vst3");
        vst3.format = PluginFormat::vst3;
        vst3.version = "1.2";
        vst3.sizeBytes = 1000;
        // A copy of the VST3 in all but path and format, so both files count 1000 bytes.
        PluginInstance clap = vst3;
        clap.path = root("Library/Audio/Plug-Ins/CLAP/Alpha.clap");
        clap.format = PluginFormat::clap;
        // The bundles exist as empty folders, so a removal has something to move. The sizes shown
        // come from sizeBytes above, not from the disk.
        for (const auto* file : {&vst3, &clap}) fs::create_directories(file->path);
        alpha.name = "Alpha";
        alpha.vendor = "Acme";
        alpha.id = "acme/alpha";
        alpha.instances = {vst3, clap};
    }

    ~UninstallSheetTest() override {
        // A search held by a failing test is let go, so its thread ends.
        if (searchGate) searchGate->release();
    }

    // Puts a path below the temporary system root, so that "Library/Caches/x" stands for that
    // place on the machine under test.
    std::string root(const std::string& path) const { return (dir / "root" / path).string(); }

    /// A sheet over a session whose search gives `result` at once and whose DAWs are `hosts`.
    UninstallSheet* sheet(std::vector<PluginProduct> products, std::optional<std::string> onlyPath = std::nullopt) {
        UninstallDependencies d = UninstallDependencies::live(store->dependencies().context);
        // The gate is captured by value when the sheet is made, so `searchGate` must be set before
        // this call. `result` is read through `this` when the search runs, and so must be complete
        // before the sheet is opened or, with a gate, before the gate is released.
        d.finder = [this, gate = searchGate](const PathContext&, const ReceiptIndex&, const std::vector<PluginProduct>&,
                                             const std::vector<PluginProduct>&) {
            if (gate) gate->wait();
            return result;
        };
        d.running = [this] { return hosts; };
        // Copied now, so a test that needs a removal must set `engine` first. Left empty, the run
        // fails as a whole and the session reports it in a notice.
        d.engine = engine;
        // With `onlyPath` the sheet opens in the mode for only some formats, with just that file
        // ticked.
        auto* session = new UninstallSession(std::move(products), *store, std::move(onlyPath), d);
        auto* s = new UninstallSheet(session);
        // The unique_ptr in `sheets` owns the sheet, so closing must not delete it too. Tests also
        // go on asking a closed sheet whether it is visible.
        s->setAttribute(Qt::WA_DeleteOnClose, false);
        sheets.emplace_back(s);
        s->open();
        return s;
    }

    /// Waits until the session's search has landed.
    static bool searched(UninstallSheet* s) {
        // Gives false when the time runs out, which is why callers wrap it in ASSERT_TRUE before
        // they read the related files.
        return QTest::qWaitFor([s] { return s->session().related().has_value(); }, test::patienceMs);
    }

    template <typename T = QWidget>
    static T* find(QWidget* root, const QString& name) {
        return root->findChild<T*>(name);
    }
    static ReviewList* list(QWidget* root) { return root->findChild<ReviewList*>("reviewList"); }
    // Labels win over lines of the list, where the name is taken as a line's key and only notices
    // and notes have a text to give. Any other name yields a "<missing ...>" text that shows up in
    // the failure.
    static QString text(QWidget* root, const QString& name) {
        if (auto* label = root->findChild<QLabel*>(name)) return label->text();
        if (ReviewList* l = list(root)) {
            if (auto* notice = dynamic_cast<NoticeLine*>(l->line(name.toStdString()))) return notice->text();
            if (auto* note = dynamic_cast<NoteLine*>(l->line(name.toStdString()))) return note->text();
        }
        return "<missing " + name + ">";
    }
    /// The names of the review's notices and groups, top to bottom (the plug-in files left out).
    static std::vector<QString> contentOrder(QWidget* root) {
        std::vector<QString> names;
        // rfind with position 0 looks at the start of the key only, so it is a prefix test. Of
        // "pluginHeading", "instance:/x" and "relatedGroup:support", the last alone is kept.
        for (const std::string& key : list(root)->keys())
            if (key != "pluginHeading" && key.rfind("instance:", 0) != 0) names.push_back(QString::fromStdString(key));
        return names;
    }
    /// A click on the `nth` piece of `kind` of the line `key`, where the list shows it.
    static void click(QWidget* root, const std::string& key, ReviewPiece::Kind kind, int nth = 0) {
        const QRect rect = list(root)->pieceRect(key, kind, nth);
        // This leaves the helper, not the test that called it, so a piece that isn't shown is
        // reported and the test goes on without the click.
        ASSERT_FALSE(rect.isEmpty()) << key;
        QTest::mouseClick(list(root)->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Declared first and so destroyed last, after the store and the sheets that use paths in it.
    // `sheets` at the end is destroyed first, while the store its sessions refer to still exists.
    test::TempDir dir;
    std::unique_ptr<LibraryStore> store;
    PluginProduct alpha;
    RelatedResult result;
    std::shared_ptr<Gate> searchGate; ///< when set, the search waits at it
    std::vector<std::string> hosts;
    UninstallDependencies::EngineFactory engine;
    std::vector<std::unique_ptr<UninstallSheet>> sheets;
};

TEST_F(UninstallSheetTest, NoticesComeInOrderAboveTheContent) {
    result.items = {item(root("Library/Application Support/Acme"), RelatedKind::support, Confidence::certain, 10)};
    result.unreadableLocations = {"/Users/me/Documents", "/Users/me/Music"};
    result.keptSharedFiles = 2;
    result.keptSharedWith = {"Beta", "Delta", "Epsilon", "Gamma", "Zeta"};
    hosts = {"Live", "Bitwig Studio"};
    // No engine: the run fails as a whole, which sets the session's notice.
    UninstallSheet* s = sheet({alpha});
    ASSERT_TRUE(searched(s));
    // The failure comes back after the call returns, hence the wait for the notice below.
    s->session().run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->session().notice().has_value(); }, test::patienceMs));

    // The notices about open DAWs and the failed run stand above the related files. Those about
    // unreadable folders and shared files come after them.
    EXPECT_EQ(contentOrder(s), (std::vector<QString>{"runningHostsNotice", "sessionNotice", "relatedGroup:support",
                                                     "unreadableNotice", "sharedNotice"}));
    EXPECT_EQ(text(s, "runningHostsNotice"),
              "Live, Bitwig Studio is open: close it before continuing, or it may freeze.");
    EXPECT_EQ(text(s, "sessionNotice"), "The operation failed and no files were moved. No removal engine.");
    EXPECT_EQ(text(s, "unreadableNotice"),
              "Couldn't search Documents and Music: there may be more files of this plugin there. You can grant "
              "access in System Settings › Privacy & Security › Files and Folders.");
    // Two counts that happen to be equal: the first 2 is the number of files kept, the second the
    // names left over once three of the five are listed.
    EXPECT_EQ(text(s, "sharedNotice"),
              "2 items installed with this plugin stay in place: Beta, Delta, Epsilon and 2 more also use them.");
    EXPECT_EQ(s->session().chosenRelated(), std::set<std::string>{result.items[0].path}); // choices kept
}

TEST_F(UninstallSheetTest, TheSearchShowsAProgressBesideItsLineAndThePluginFilesStandClose) {
    searchGate = std::make_shared<Gate>();
    result.items = {item(root("Library/Application Support/Acme"), RelatedKind::support, Confidence::certain, 10)};
    UninstallSheet* s = sheet({alpha});
    // The closed gate keeps the search from ending, so this line stays for as long as the test
    // needs to measure it.
    ASSERT_TRUE(QTest::qWaitFor([s] { return list(s) && list(s)->line("searching"); }, test::patienceMs));
    ReviewList* l = list(s);
    auto* progress = qobject_cast<QProgressBar*>(l->progressWidget());
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->minimum(), 0); // indeterminate
    EXPECT_EQ(progress->maximum(), 0);
    // At the left of the search's line, 8 before its text, within the first line of text.
    const QRect line = l->lineRect("searching");
    const QRect searching = l->pieceRect("searching", ReviewPiece::Kind::text);
    const QRect bar = progress->geometry();
    EXPECT_EQ(bar.left(), line.left());
    // QRect::right() is the last column inside the rectangle, so one is added to get the first
    // column after the bar. With a bar covering columns 0 to 15, text starting at 24 leaves a gap
    // of 8.
    EXPECT_EQ(searching.left() - (bar.right() + 1), 8);
    EXPECT_GE(bar.top(), searching.top());
    EXPECT_LE(bar.bottom(), searching.top() + QFontMetrics(l->font()).height());

    // "Plugin" and the plug-in's files stand 6 apart, the search 14 (the review's spacing) below them.
    const auto gap = [l](const std::string& above, const std::string& below) {
        // Top plus height is the first row below the line, which avoids the off-by-one of
        // QRect::bottom(). A line at 10 that is 20 high, followed by one at 36, gives 6.
        const QRect a = l->lineRect(above);
        return l->lineRect(below).top() - (a.top() + a.height());
    };
    const std::string vst3 = "instance:" + alpha.instances[0].path, clap = "instance:" + alpha.instances[1].path;
    EXPECT_EQ(gap("pluginHeading", vst3), 6);
    EXPECT_EQ(gap(vst3, clap), 6);
    EXPECT_EQ(gap(clap, "searching"), 14);
    EXPECT_TRUE(test::saveShot(*s, "uninstall-searching.png"));

    // The search ends: its line goes, and the progress with it.
    searchGate->release();
    ASSERT_TRUE(searched(s));
    // The session has its result by now, but the list still needs a turn of the event loop to drop
    // the line and its progress bar.
    test::settle();
    EXPECT_FALSE(l->line("searching"));
    EXPECT_FALSE(l->progressWidget());
    EXPECT_TRUE(l->line("relatedGroup:support"));
}

TEST_F(UninstallSheetTest, KeptSharedSentencesSingularAndPlural) {
    RelatedResult r;
    r.keptSharedFiles = 1;
    r.keptSharedWith = {"Beta"};
    EXPECT_EQ(CompleteTexts::sharedNotice(r), "1 item installed with this plugin stays in place: Beta also use it.");
    r.keptSharedFiles = 3;
    r.keptSharedWith = {"Beta", "Gamma"};
    EXPECT_EQ(CompleteTexts::sharedNotice(r),
              "3 items installed with this plugin stay in place: Beta, Gamma also use them.");
    // Three names are spelled out and the others counted, so four names are the smallest case that
    // ends in "and 1 more".
    r.keptSharedWith = {"A", "B", "C", "D"};
    EXPECT_EQ(CompleteTexts::sharedNames(r), "A, B, C and 1 more");
}

TEST_F(UninstallSheetTest, GroupCheckboxIsPartlyCheckedAndChoosesAllOrNone) {
    result.items = {
        item(root("Library/Caches/com.acme.alpha"), RelatedKind::cache, Confidence::certain, 100),
        item(root("Library/Caches/alpha-old"), RelatedKind::cache, Confidence::possible, 20),
        item(root("private/var/db/receipts/com.acme.alpha.bom"), RelatedKind::receipt, Confidence::certain, 5)};
    UninstallSheet* s = sheet({alpha});
    ASSERT_TRUE(searched(s));
    test::settle();
    auto* cache = dynamic_cast<RelatedGroupRow*>(list(s)->line("relatedGroup:cache"));
    ASSERT_NE(cache, nullptr);
    // The certain file is chosen from the start and the merely possible one is not, which leaves
    // the group partly checked.
    EXPECT_EQ(cache->state(), Qt::PartiallyChecked);
    // The group's size covers all its files, chosen or not: 100 + 20. It stays the same through
    // the clicks below.
    EXPECT_EQ(cache->sizeText(), "120 bytes");
    EXPECT_TRUE(list(s)->isOpen("relatedGroup:cache"));
    EXPECT_FALSE(list(s)->isOpen("relatedGroup:receipt")); // installer records collapsed

    // From partly checked, the first click chooses everything, including the possible file. The
    // next one clears the group.
    click(s, "relatedGroup:cache", ReviewPiece::Kind::check);
    EXPECT_EQ(cache->state(), Qt::Checked);
    EXPECT_EQ(s->session().chosenRelated().count(result.items[1].path), 1u);
    EXPECT_EQ(cache->sizeText(), "120 bytes");
    click(s, "relatedGroup:cache", ReviewPiece::Kind::check);
    EXPECT_EQ(cache->state(), Qt::Unchecked);
    // Clearing the caches leaves the choice in the other group alone: the receipt is still chosen.
    EXPECT_EQ(s->session().chosenRelated(), std::set<std::string>{result.items[2].path});
    // The two plug-in files and the receipt: 1000 + 1000 + 5 = 2005 bytes, shown as 2 KB.
    EXPECT_EQ(text(s, "footerSummary"), "3 items · 2 KB");

    // One row's own checkbox makes the group partly checked again; its name does not tick it.
    click(s, "related:" + result.items[0].path, ReviewPiece::Kind::check);
    EXPECT_EQ(cache->state(), Qt::PartiallyChecked);
    click(s, "related:" + result.items[0].path, ReviewPiece::Kind::text);
    EXPECT_EQ(cache->state(), Qt::PartiallyChecked);
    // Its confidence explains itself, its folder shows the whole path, and it can be revealed.
    std::vector<QString> tips;
    // Collects the tips of the line's pieces in the order they are laid out, skipping pieces
    // without one, so the comparison checks their order as well.
    for (const ReviewPiece& piece :
         list(s)->placed(list(s)->reviewModel().find("related:" + result.items[1].path)).pieces)
        if (!piece.toolTip.isEmpty()) tips.push_back(piece.toolTip);
    EXPECT_EQ(tips,
              (std::vector<QString>{QString::fromStdString(result.items[1].path),
                                    "Just a hint: deliberately not selected", PlatformNames::text("Show in Finder")}));

    // Groups keep their state while the review is shown: closed, a new notice leaves them closed.
    click(s, "relatedGroup:cache", ReviewPiece::Kind::arrow);
    EXPECT_FALSE(list(s)->isOpen("relatedGroup:cache"));
    s->session().setMode(UninstallSession::Mode::formatsOnly);
    s->session().setMode(UninstallSession::Mode::complete);
    // Going back to the complete mode may start from a result that isn't there yet, so the group
    // is looked at only after the search has landed.
    ASSERT_TRUE(searched(s));
    EXPECT_FALSE(list(s)->isOpen("relatedGroup:cache"));
}

TEST_F(UninstallSheetTest, TheFooterCountsAChosenFolderThatHoldsAPluginFileOnce) {
    // The installer's folder that holds the VST3: it goes whole, with the plug-in inside it.
    const std::string folder = root("Library/Audio/Plug-Ins/VST3");
    // The folder's 4000 bytes already include the VST3. With the CLAP's 1000 that makes 2 items
    // and 5000 bytes; counting the VST3 again would give 3 items and 6 KB.
    result.items = {item(folder, RelatedKind::installed, Confidence::certain, 4000)};
    UninstallSheet* s = sheet({alpha});
    ASSERT_TRUE(searched(s));
    test::settle();
    EXPECT_EQ(text(s, "footerSummary"), "2 items · 5 KB"); // the folder and the CLAP
    click(s, "related:" + folder, ReviewPiece::Kind::check);
    EXPECT_EQ(text(s, "footerSummary"), "2 items · 2 KB"); // the two plug-in files
}

TEST_F(UninstallSheetTest, NoRelatedFilesAndTheFooterOfOnlySomeFormats) {
    // Opened for the CLAP alone, so the VST3 starts unticked and the footer counts 1 item.
    UninstallSheet* s = sheet({alpha}, alpha.instances[1].path);
    auto* move = find<QPushButton>(s, "moveToTrash");
    EXPECT_TRUE(find<QPushButton>(s, "modeFormatsOnly")->isChecked());
    EXPECT_EQ(text(s, "footerSummary"), "1 item · 1 KB");
    EXPECT_EQ(text(s, "footerDetail"), "They'll be moved to the Trash.");
    EXPECT_TRUE(move->isEnabled());
    test::settle();
    const std::string first = "instance:" + alpha.instances[0].path, second = "instance:" + alpha.instances[1].path;
    auto* vst3 = dynamic_cast<InstanceRow*>(list(s)->line(first));
    ASSERT_NE(vst3, nullptr);
    EXPECT_FALSE(vst3->isChecked());
    click(s, second, ReviewPiece::Kind::check);
    // With no file ticked the removal has nothing to move, so its button is disabled.
    EXPECT_EQ(text(s, "footerSummary"), "0 items · Zero KB");
    EXPECT_FALSE(move->isEnabled());
    // A click anywhere on a file's line ticks its box: its path, its badge.
    click(s, first, ReviewPiece::Kind::text, 1);
    EXPECT_TRUE(vst3->isChecked());
    EXPECT_EQ(s->session().chosenInstances(), std::set<std::string>{alpha.instances[0].path});
    click(s, first, ReviewPiece::Kind::formatBadge);
    EXPECT_FALSE(vst3->isChecked());
    // Space on the line does so too.
    list(s)->setFocus();
    // The key acts on the current line, so the list needs both the focus and this index before
    // Space is sent.
    list(s)->setCurrentIndex(list(s)->reviewModel().find(first));
    QTest::keyClick(list(s), Qt::Key_Space);
    EXPECT_TRUE(vst3->isChecked());
    QTest::keyClick(list(s), Qt::Key_Space);
    EXPECT_FALSE(vst3->isChecked());

    find<QPushButton>(s, "modeComplete")->click();
    // The complete mode counts both plug-in files, although neither was ticked in the other mode a
    // moment ago.
    EXPECT_EQ(text(s, "footerSummary"), "2 items · 2 KB");
    // No gate holds this search, so it may already have landed. The button is expected to be
    // disabled only if it hasn't.
    if (!s->session().related()) {
        EXPECT_FALSE(move->isEnabled()); // until the search lands
    }
    ASSERT_TRUE(searched(s));
    EXPECT_EQ(text(s, "noRelated"), "No related files found.");
    EXPECT_TRUE(move->isEnabled());
}

TEST_F(UninstallSheetTest, ReturnNeverStartsTheRemovalAndEscapeCannotLeaveARun) {
    const std::string trashFolder = (dir / "home/.local/share/Trash").string();
    auto trash = std::make_shared<HeldTrash>(trashFolder);
    // Set before the sheet is made, because sheet() copies the factory. The engine shares the held
    // Trash with the test, which can thus let the run go on.
    engine = [trash](const PathContext& context) {
        return std::make_unique<UninstallEngine>(context, trash, nullptr, nullptr);
    };
    UninstallSheet* s = sheet({alpha}, alpha.instances[0].path);
    auto* move = find<QPushButton>(s, "moveToTrash");
    // Return is sent to the focused button and Enter to the sheet itself, since a dialog would
    // pass Enter on to its default button. Neither may start the removal.
    move->setFocus();
    QTest::keyClick(move, Qt::Key_Return);
    QTest::keyClick(s, Qt::Key_Enter);
    EXPECT_EQ(s->session().phase(), UninstallSession::Phase::reviewing);

    move->click();
    EXPECT_EQ(s->session().phase(), UninstallSession::Phase::running);
    // The held Trash keeps the run going, so both ways out are tried while it is certainly
    // unfinished: the Escape key and close().
    QTest::keyClick(s, Qt::Key_Escape);
    s->close();
    EXPECT_TRUE(s->isVisible());
    // Must come before the wait below, because the run can't finish while its first move is held.
    trash->release();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s->session().phase() == UninstallSession::Phase::finished; }, test::patienceMs));
    EXPECT_EQ(text(s, "symbolText"), "1 item moved to the Trash");
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_TRUE(s->isVisible()); // only "Close" ends the result
    EXPECT_TRUE(find<QPushButton>(s, "close")->isDefault());
    QTest::keyClick(find<QPushButton>(s, "close"), Qt::Key_Return);
    EXPECT_FALSE(s->isVisible());
}

TEST_F(UninstallSheetTest, ProductNamesAndHostNamesAreShownLiterally) {
    // The name mixes markup with placeholder-like text. If it were used as a format string, or
    // filled in before another replacement, parts such as %1 or %@ would be swallowed or replaced.
    alpha.name = "<b>Bold</b> %1 %@ 100%";
    hosts = {"<i>Host</i> %@"};
    UninstallSheet* s = sheet({alpha});
    auto* title = find<QLabel>(s, "title");
    EXPECT_EQ(title->text(), "Uninstall <b>Bold</b> %1 %@ 100%");
    // A QLabel left to its default guesses the format from the text and would render the tags.
    // Plain text is therefore required of every label that shows something.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(s, "runningHostsNotice"), "<i>Host</i> %@ is open: close it before continuing, or it may freeze.");
    for (QLabel* label : s->findChildren<QLabel*>())
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }

    // Only the name differs from Alpha. With two products the title gives their number instead of
    // a name.
    PluginProduct beta = alpha;
    beta.name = "Beta";
    UninstallSheet* two = sheet({alpha, beta});
    EXPECT_EQ(find<QLabel>(two, "title")->text(), "Uninstall 2 plugins");
}

TEST(ResultViewTest, OutcomeFreedSpaceFailuresAndServices) {
    HistoryRecord record;
    TrashedItem one;
    one.originalPath = "/a";
    one.sizeBytes = 1500;
    record.items = {one};
    const std::vector<OperationFailure> failures = {{"/x/<b>y</b>", "Item no longer exists"}, {"/z", "Refused"}};

    // One report with what its view should show: the outcome text, and whether the freed-space
    // label, the heading of the failures and the notice about services exist.
    struct Case {
        UninstallReport report;
        bool services;
        QString outcome;
        bool freed, heading, notice;
    };
    // The same item three times is enough here, since only the number of items affects the outcome
    // text.
    HistoryRecord three = record;
    three.items = {one, one, one};
    const std::vector<Case> cases = {
        {{record, {}}, false, "1 item moved to the Trash", true, false, false},
        {{three, failures}, true, "3 items moved to the Trash", true, true, true},
        {{std::nullopt, failures}, false, "No items were moved", false, true, false},
    };
    for (const Case& c : cases) {
        // Declared before the view, whose callback refers to it, and so outlives it in each pass.
        bool closed = false;
        ResultView view(c.report, c.services, [&] { closed = true; });
        EXPECT_EQ(view.findChild<QLabel*>("symbolText")->text(), c.outcome);
        // These parts are looked up by whether they exist, because isVisible() would be false for
        // every child of a view that is never shown.
        EXPECT_EQ(view.findChild<QLabel*>("freed") != nullptr, c.freed);
        EXPECT_EQ(view.findChild<QLabel*>("failedHeading") != nullptr, c.heading);
        EXPECT_EQ(view.findChild<Notice*>("servicesNotice") != nullptr, c.notice);
        // `freed` is set only in cases that have a record, and it is tested first, so the record
        // isn't read in the case without one. The exact sentence is compared for the single item
        // of 1500 bytes, which is shown as 2 KB.
        if (c.freed && c.report.record->items.size() == 1) {
            EXPECT_EQ(
                view.findChild<QLabel*>("freed")->text(),
                "2 KB can be freed by emptying the Trash. Until you do, you can restore everything from History.");
        }
        if (c.heading) {
            // Both cases with a heading use the same two failures. The labels are expected in the
            // order of the list, and the tags in the first path must come through as written.
            auto paths = view.findChildren<QLabel*>("failurePath");
            ASSERT_EQ(paths.size(), 2);
            EXPECT_EQ(paths[0]->text(), "/x/<b>y</b>");
            EXPECT_TRUE(paths[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
            EXPECT_EQ(view.findChildren<QLabel*>("failureMessage")[0]->text(), "Item no longer exists");
        }
        view.findChild<QPushButton*>("close")->click();
        EXPECT_TRUE(closed);
    }
}

} // namespace
} // namespace morvanel
