// The main window as a careful user finds it, on the test's own X server without a window manager: names that
// look like markup or placeholders shown as they are, and pictures of it among the test artefacts.

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Inspector/InstanceCard.h"
#include "Morvanel/Views/Inspector/ProbeControls.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Sidebar/FilterRow.h"
#include "Morvanel/Views/Sidebar/SidebarView.h"
#include "Morvanel/Views/Support/PlainText.h"
#include "Morvanel/Views/Support/SheetPresentation.h"
#include "Morvanel/Views/Support/ValueLabel.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "Morvanel/Views/Table/PluginTableModel.h"
#include "Morvanel/Views/Table/TableParts.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "Morvanel/Views/Window/MainWindow.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "TestSupport/FakeUpdater.h"
#include "TestSupport/LibraryFixtures.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <QToolTip>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <filesystem>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

/// Tests run the test host of the built bundle.
void useBuiltHost(LibraryDependencies& d) {
    // Replaces the way the host is located, so tests that open a plug-in start the host in the
    // build's bundle directory instead of searching for one.
    d.hostPath = [] {
        return std::string(MVNL_BUNDLE_DIR "/Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay");
    };
}

// Grabs the widget itself, so sheets and tooltips in windows of their own stay out of the picture.
// False means that the file could not be written.
bool save(QWidget& window, const std::string& name) {
    fs::create_directories(MVNL_ARTEFACTS);
    QTest::qWait(300); // let the window lay out and paint
    return window.grab().save(QString::fromStdString((fs::path(MVNL_ARTEFACTS) / name).string()), "PNG");
}

/// What a tooltip or an automatic-format label reads on screen: Qt shows it as rich text when it looks like markup.
QString shown(const QString& text) {
    // Makes the same guess Qt makes for automatic text. For example "100% %@" comes back
    // unchanged, while "<b>Bold</b>" goes through the document and comes back as "Bold".
    if (!Qt::mightBeRichText(text)) return text;
    QTextDocument document;
    document.setHtml(text);
    // The raw text keeps characters such as non-breaking spaces that toPlainText() would replace.
    // Qt's own paragraph and line separators become line feeds, so the result can be compared with
    // ordinary strings.
    return document.toRawText().replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
}

/// Every text the user can read in `root` and its children: labels, values, buttons, tooltips and the cells and
/// tooltips of the plug-in table. Adds a failure for each label or tooltip that Qt would read as markup other than
/// an escaped plain text, naming the widget.
QStringList readableTexts(QWidget* root) {
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren() gives descendants without the widget it is called on, so the root is added by
    // hand; its own tooltip counts too.
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        const QString where = widget->objectName() + " (" + widget->metaObject()->className() + ")";
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Tells escaped text from real markup by a round trip: read the text as Qt would,
            // escape that again and compare. Escaped text comes back the same. "<b>Bold</b>" reads
            // "Bold", and escaping "Bold" does not bring the tags back, so it is reported.
            if (label->textFormat() != Qt::PlainText && label->textFormat() != Qt::MarkdownText &&
                Qt::mightBeRichText(label->text()) && label->text() != plainToolTip(shown(label->text())))
                ADD_FAILURE() << "label " << where.toStdString() << " reads markup: " << label->text().toStdString();
            out << (label->textFormat() == Qt::PlainText ? label->text() : shown(label->text()));
        }
        // These widgets are asked for their full text through their own accessors, since what they
        // paint may be cut short. A text collected twice does no harm, as the list is just
        // searched.
        if (auto* value = qobject_cast<ValueLabel*>(widget)) out << value->value();
        if (auto* elided = qobject_cast<ElidedLabel*>(widget)) out << elided->text();
        if (auto* row = qobject_cast<FilterRow*>(widget)) out << row->title();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) out << button->text();
        const QString tip = widget->toolTip();
        if (Qt::mightBeRichText(tip) && tip != plainToolTip(shown(tip)))
            ADD_FAILURE() << "tooltip of " << where.toStdString() << " reads markup: " << tip.toStdString();
        if (!tip.isEmpty()) out << shown(tip);
        // Table cells are not child widgets, so the loop over widgets cannot reach them. Their
        // text and tooltips are read from the view's model, which also covers rows scrolled out of
        // sight.
        if (auto* table = qobject_cast<PluginTableView*>(widget)) {
            const QAbstractItemModel* model = table->model();
            for (int r = 0; r < model->rowCount(); ++r) {
                for (int c = 0; c < model->columnCount(); ++c) {
                    const QModelIndex index = model->index(r, c);
                    out << index.data(Qt::DisplayRole).toString();
                    const QString cellTip = index.data(Qt::ToolTipRole).toString();
                    if (Qt::mightBeRichText(cellTip) && cellTip != plainToolTip(shown(cellTip)))
                        ADD_FAILURE() << "tooltip of cell " << r << "," << c << " reads markup";
                    out << shown(cellTip);
                }
            }
        }
    }
    return out;
}

/// Whether some readable text holds `text` whole.
bool showsLiterally(const QStringList& texts, const std::string& text) {
    // The text must lie whole within one entry. A name split over two labels, or with its tags
    // swallowed, does not count as shown.
    const QString wanted = QString::fromStdString(text);
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(wanted); });
}

// Gives the window texts that rich text, string formatting or line handling could alter, then
// looks for them unchanged in the main window, the inspector and the history sheet.
TEST(WindowUseTest, NamesThatLookLikeMarkupOrPlaceholdersShowAsTheyAre) {
    const std::string bold = "<b>Bold</b><font color=red>Red</font>";
    // Marks that formatting functions replace: "%1" is a place for QString::arg(), and the others
    // belong to printf-like formats. If such a name were used as a format, part of it would vanish
    // or be swapped for another value.
    const std::string placeholders = "%1 %@ 100% %lld";
    const std::string rightToLeft = "שלום מוזיקה سينث";
    const std::string lineFeed = "Two\nLines";
    std::string longName;
    while (longName.size() < 300) longName += "Verylongname";
    // The word has twelve letters, so 25 rounds reach 300 exactly. The resize keeps the length at
    // 300 should the word ever be changed.
    longName.resize(300);

    PluginInstance boldVST3 = test::file("/L/" + bold + ".vst3");
    boldVST3.version = "<u>1.0</u>";
    boldVST3.bundleID = "com.<i>vendor</i>.synth";
    boldVST3.symlinkTarget = "/T/<a href=x>link</a>";
    PluginInstance boldCLAP = test::file("/L/" + bold + ".clap", PluginFormat::clap);
    // Differs from the VST3 file's version on purpose: two versions within one product bring up
    // the notice checked further down, which lists both.
    boldCLAP.version = "2.0 %@";
    PluginInstance percent = test::file("/L/" + placeholders + ".vst3", PluginFormat::vst3, ArchClass::arm);
    percent.version = "%1";
    PluginInstance hebrew = test::file("/L/" + rightToLeft + ".clap", PluginFormat::clap, ArchClass::intel);
    PluginInstance lines = test::file("/L/" + lineFeed + ".vst3");
    lines.version = "1.0\n2.0";
    PluginInstance longFile = test::file("/L/" + longName + ".vst3");
    const std::vector<PluginProduct> products = {
        test::product(bold, "<i>Vendor</i> & Co", {boldVST3, boldCLAP}),
        test::product(placeholders, "%@ Audio", {percent}),
        test::product(rightToLeft, "شركة الصوت", {hebrew}),
        test::product(lineFeed, "Line\nFeed", {lines}),
        test::product(longName, longName, {longFile}),
    };
    test::TestLibrary lib(test::TestLibrary::giving(products));
    TrashedItem item;
    item.originalPath = "/L/" + bold + " %@.vst3";
    item.trashPath = "/T/gone";
    // Written before the window is built and through the library's own context, so the history
    // sheet opened at the end finds this entry.
    HistoryStore(lib.context())
        .save({{UUID::random(), Dates::fromSeconds(1'773'000'000), "<b>Removed</b> %@", {item}}});
    // The update's version and notes come from outside the program as well, so they carry markup
    // and placeholders like the names do.
    test::FakeUpdater updater(AppUpdater::ReadyUpdate{"<b>9.9</b> %@", "<h1>Notes</h1> 100% %@\nsecond line"});
    MainWindow window(lib.store(), updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Waits for the end of the scan and for all five rows together: the texts are read right
    // afterwards and must not come from a half-filled table.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning() && window.shownRowCount() == 5; }, 10000));

    const std::vector<std::string> data = {bold,
                                           placeholders,
                                           rightToLeft,
                                           lineFeed,
                                           longName,
                                           "<i>Vendor</i> & Co",
                                           "%@ Audio",
                                           "شركة الصوت",
                                           "Line\nFeed",
                                           "<u>1.0</u>",
                                           "%1",
                                           "1.0\n2.0",
                                           "<h1>Notes</h1> 100% %@\nsecond line"};
    // Collected before anything is selected, so the texts must come from the table, the sidebar
    // and the rest of the window, not from an inspected product. Gathering them also runs the
    // markup checks.
    const QStringList library = readableTexts(&window);
    for (const std::string& text : data) EXPECT_TRUE(showsLiterally(library, text)) << text;
    // Checks the sentence as a whole: the version must sit in it with its tags and its "%@"
    // untouched after the text was put together.
    EXPECT_TRUE(showsLiterally(library, "Morvanel <b>9.9</b> %@ is ready"));
    EXPECT_FALSE(showsLiterally(library, "BoldRed")); // what the name reads as markup

    // The inspector of each product: its name, vendor, versions, paths, bundle identifier and link target.
    for (const PluginProduct& product : lib.store().products()) {
        lib.store().setSelection({product.id});
        const QStringList inspector = readableTexts(window.content().inspector());
        EXPECT_TRUE(showsLiterally(inspector, product.name)) << product.name;
        EXPECT_TRUE(showsLiterally(inspector, product.vendor)) << product.vendor;
        for (const PluginInstance& file : product.instances) {
            EXPECT_TRUE(showsLiterally(inspector, file.path)) << file.path;
            // The version is optional. The right-to-left and the long-named file are given none
            // here, and there is nothing to look for then.
            if (file.version) {
                EXPECT_TRUE(showsLiterally(inspector, *file.version)) << *file.version;
            }
        }
        if (product.name == bold) {
            EXPECT_TRUE(showsLiterally(inspector, "com.<i>vendor</i>.synth"));
            EXPECT_TRUE(showsLiterally(inspector, "/T/<a href=x>link</a>"));
            EXPECT_TRUE(showsLiterally(inspector, "(<u>1.0</u>, 2.0 %@)")); // the versions notice
            EXPECT_TRUE(save(window, "window-hostile-names.png"));
        }
    }
    std::set<std::string> all;
    for (const PluginProduct& product : lib.store().products()) all.insert(product.id);
    lib.store().setSelection(all);
    // The returned texts are not needed. The call is made for the failures it adds when a label or
    // tooltip of the multiple selection reads as markup.
    readableTexts(&window);

    window.content().toolbar()->findChild<QAction*>("history")->trigger();
    QDialog* history = window.content().historySheet();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    const QStringList sheet = readableTexts(history);
    EXPECT_TRUE(showsLiterally(sheet, "<b>Removed</b> %@"));
    EXPECT_TRUE(showsLiterally(sheet, item.originalPath));
    history->close();
}

TEST(WindowUseTest, AtItsMinimumSizeEveryColumnTheInspectorAndTheStatusBarFit) {
    std::vector<PluginProduct> products;
    // One product for each of five architecture classes, and between one and five formats apiece.
    // "Both Verb" with its five formats puts the highest demand on the width of the formats
    // column.
    const struct {
        const char* name;
        ArchClass arch;
        std::vector<PluginFormat> formats;
    } made[] = {
        {"Arm Synth", ArchClass::arm, {PluginFormat::vst3, PluginFormat::audioUnit, PluginFormat::clap}},
        {"Both Verb",
         ArchClass::universal,
         {PluginFormat::vst3, PluginFormat::vst2, PluginFormat::audioUnit, PluginFormat::clap, PluginFormat::aax}},
        {"Old Delay", ArchClass::intel, {PluginFormat::vst2}},
        {"Ancient Comp", ArchClass::legacy, {PluginFormat::vst2}},
        {"Odd Gate", ArchClass::unknown, {PluginFormat::lv2}},
    };
    for (const auto& m : made) {
        // One file per format. The path ends in the format's number instead of a real extension,
        // which is enough to keep the paths of one product apart.
        std::vector<PluginInstance> files;
        for (const PluginFormat format : m.formats)
            files.push_back(test::file(std::string("/L/") + m.name + "." + std::to_string(static_cast<int>(format)),
                                       format, m.arch));
        products.push_back(test::product(m.name, "Maker", files));
    }
    test::TestLibrary lib(test::TestLibrary::giving(products));
    NoUpdater updater;
    MainWindow window(lib.store(), updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning() && window.shownRowCount() == 5; }, 10000));
    lib.store().setSortOrder({{SortComparator::Column::arch, true}});
    lib.store().setSelection({lib.store().products()[0].id, lib.store().products()[1].id});
    EXPECT_TRUE(save(window, "window-selected-badges.png"));

    PluginTable* table = window.content().table();
    QHeaderView* header = table->view()->horizontalHeader();
    // True when the columns have both their own minimum and the width their header asks for,
    // together fit the viewport without sideways scrolling, and the status bar is neither cut off
    // nor covered. It is polled, because layouts settle over several events.
    const auto fits = [&] {
        int total = 0;
        for (int c = 0; c < PluginTableModel::columnCount_; ++c) {
            total += header->sectionSize(c);
            if (header->sectionSize(c) < table->columnMinimum(c) || header->sectionSize(c) < header->sectionSizeHint(c))
                return false;
        }
        const QWidget* status = table->statusBar();
        const QRect inWindow(status->mapTo(&window, QPoint(0, 0)), status->size());
        // The rectangle shows that the status bar lies within the window; the visible region shows
        // that no parent clips it and no sibling covers it. Either test alone would miss the other
        // case.
        return total <= table->view()->viewport()->width() && window.rect().contains(inWindow) &&
               status->visibleRegion().boundingRect().size() == status->size();
    };
    const QSize smallest = window.minimumSizeHint();
    EXPECT_GE(smallest.width(), 980);
    window.resize(smallest);
    // On X a resize is a request that is answered later, so the new size is awaited before
    // anything is measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == smallest; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor(fits, 5000));
    EXPECT_TRUE(window.content().inspector()->isVisible());
    EXPECT_GE(window.content().inspector()->width(), 340);
    EXPECT_TRUE(save(window, "window-minimum-size.png"));

    // Without the inspector the window may be narrower, never below 980 points of content.
    window.content().setShowInspector(false);
    // Compared with the minimum measured while the inspector was showing. The layouts may work out
    // the new hint only after some events, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.minimumSizeHint().width() < smallest.width(); }, 5000));
    EXPECT_GE(window.content().minimumSizeHint().width(), 980);
}

/// The X server's stacking and focus, asked directly: where no window manager keeps sheets above their window, the
/// application must.
class XStack {
public:
    // Opens a connection separate from Qt's, so the answers come from the server and not from what
    // Qt believes. xcb_connect() returns an object even when it fails, so usable() has to be asked
    // before the other methods; the destructor may close it in either case.
    XStack() : x_(xcb_connect(qgetenv("DISPLAY").constData(), nullptr)) {}
    ~XStack() { xcb_disconnect(x_); }
    // Under another platform plug-in, such as offscreen, winId() is not an X window and comparing
    // it with the server's windows would mean nothing.
    bool usable() const { return QGuiApplication::platformName() == "xcb" && !xcb_connection_has_error(x_); }
    /// Whether `upper` lies above `lower` among the root window's children.
    bool above(const QWidget* upper, const QWidget* lower) const {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
        // The reply is allocated by xcb and belongs to the caller, so it is freed on the way out.
        // The array of children points into it and must not be used after that.
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x_, xcb_query_tree(x_, root), nullptr);
        if (!tree) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // Starts at -1 for "not found". With the window at place 2 and the sheet at place 5 the
        // result is true; a sheet that is not among the children stays at -1 and can never be
        // higher, and a missing lower window is ruled out by the second condition.
        int upperAt = -1;
        int lowerAt = -1;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) { // bottom to top
            if (children[i] == upper->winId()) upperAt = i;
            if (children[i] == lower->winId()) lowerAt = i;
        }
        free(tree);
        return upperAt > lowerAt && lowerAt >= 0;
    }
    /// Whether the keyboard goes to `window`.
    bool hasFocus(const QWidget* window) const {
        xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr);
        // Compares with the top-level window itself. Focus on a native child window would not
        // count here, while focusOwner() climbs from such a child to its top level.
        const bool has = focus && focus->focus == window->winId();
        free(focus);
        return has;
    }

    /// The process (by _NET_WM_PID) whose top-level window holds the keyboard focus, or 0.
    pid_t focusOwner() const {
        xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr);
        // A missing reply is treated like no focus. The server may also answer with one of two
        // special values, none or pointer root, which are not windows and must not be queried.
        xcb_window_t window = focus ? focus->focus : XCB_WINDOW_NONE;
        free(focus);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
        // Up to the root's child that holds it.
        while (window != XCB_WINDOW_NONE && window != root && window != XCB_INPUT_FOCUS_POINTER_ROOT) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x_, xcb_query_tree(x_, window), nullptr);
            // A failed query, for instance because the window has just gone, gives no parent; that
            // ends the loop and leads to 0. With C inside B inside A, and A a child of the root,
            // the climb goes from C to B to A and stops there, still holding A.
            const xcb_window_t parent = tree ? tree->parent : XCB_WINDOW_NONE;
            free(tree);
            if (parent == root) break;
            window = parent;
        }
        if (window == XCB_WINDOW_NONE || window == root || window == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
        // The 1 asks for the atom only if it already exists, and 11 is the length of the name. If
        // no client has made it, the property request below fails and the owner stays 0.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 1, 11, "_NET_WM_PID"), nullptr);
        const xcb_atom_t pidAtom = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(atom);
        xcb_get_property_reply_t* pid =
            xcb_get_property_reply(x_, xcb_get_property(x_, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t owner = 0;
        // The request asks for one 32-bit unit, so a process number is exactly four bytes long. A
        // window without the property gives length 0 and is not read.
        if (pid && xcb_get_property_value_length(pid) == 4)
            owner = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(pid)));
        free(pid);
        return owner;
    }

private:
    // Owned by this object: opened in the constructor and closed in the destructor.
    xcb_connection_t* x_;
};

// Calls for the main window to be raised while a sheet is open, first with one sheet and then with
// two stacked, and asks the X server each time who is on top and who has the keyboard.
TEST(WindowUseTest, SheetsStayAboveTheWindowAndTakeTheFocusWithoutAWindowManager) {
    XStack x;
    if (!x.usable()) GTEST_SKIP() << "no X server";
    test::TestLibrary lib;
    NoUpdater updater;
    MainWindow window(lib.store(), updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, 10000));

    // An instrument test asks for the audio setup and brings the application to the front, as the store does.
    lib.store().setShowAudioSetup(true);
    // A guarded pointer, because the sheet is deleted after it closes. The wait after reject()
    // relies on the pointer turning null by itself.
    QPointer<QDialog> audio = window.content().audioSetupSheet();
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(audio));
    // Raising the main window is the critical step: with no window manager, a plain raise would
    // put it over its own sheet and take the keyboard from it.
    bringToFront(&window);
    // Stacking and focus change in the server some time after the call, so both are polled, and
    // both must hold at the same moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.above(audio, &window) && x.hasFocus(audio); }, 5000));
    audio->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !audio; }, 5000));

    // Over the cleanup sheet: the window, the cleanup sheet and the audio setup, in that order from the bottom.
    window.content().toolbar()->findChild<QAction*>("formatCleanup")->trigger();
    QPointer<QDialog> cleanup = window.content().cleanupSheet();
    ASSERT_NE(cleanup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(cleanup));
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.above(cleanup, &window) && x.hasFocus(cleanup); }, 5000));
    lib.store().setShowAudioSetup(true);
    // With the cleanup sheet open, the audio setup must be created as a child of that sheet, so it
    // is searched for there and not asked of the content view.
    QPointer<QDialog> overCleanup = cleanup->findChild<QDialog*>("audioSetupSheet");
    ASSERT_NE(overCleanup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overCleanup));
    bringToFront(&window);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return x.above(cleanup, &window) && x.above(overCleanup, cleanup) && x.hasFocus(overCleanup); }, 5000));
    // Closed from the top down, so that the lower sheet is not taken away while its child is still
    // open.
    overCleanup->reject();
    cleanup->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cleanup; }, 5000));
    // Rejecting the upper sheet must also have cleared the store's flag.
    EXPECT_FALSE(lib.store().showAudioSetup());
}

/// Types `text` as a keyboard would, into whatever window has X's focus (XTest, through xdotool); false when xdotool
/// is not there.
bool typeOnKeyboard(const QString& text) {
    // The text is passed as an argument of its own, without a shell. The keys enter through the X
    // server and therefore go where X's focus is, whereas QTest's key events are handed straight
    // to a widget and would hide a wrong focus. A program that cannot be started gives a negative
    // code, so the result is false.
    return QProcess::execute("xdotool", {"type", "--delay", "20", text}) == 0;
}

TEST(WindowUseTest, ClosingASheetGivesTheKeyboardBackToTheWindowWithoutAWindowManager) {
    XStack x;
    if (!x.usable()) GTEST_SKIP() << "no X server";
    test::TestLibrary lib;
    NoUpdater updater;
    MainWindow window(lib.store(), updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, 10000));
    // The window takes the keyboard when it opens.
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.hasFocus(&window); }, 5000));
    QLineEdit* search = window.content().searchField();
    // Marks the place the keyboard has to come back to. Qt remembers a focus widget for each
    // window, and the checks below expect it to be this field again.
    search->setFocus();

    // Each sheet closes as its Close or Escape closes it: the window has X's focus again, the search field Qt's.
    const auto closes = [&](QDialog* sheet, QWidget* owner) {
        // An assertion that fails inside the lambda leaves the lambda alone, not the test, so the
        // checks after the call still run.
        ASSERT_NE(sheet, nullptr);
        const std::string name = sheet->objectName().toStdString(); // the sheet goes when it closes
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_TRUE(QTest::qWaitFor([&] { return x.hasFocus(sheet); }, 5000)) << name;
        sheet->reject();
        // Both sides must agree. X's focus decides where keys are sent, and Qt's active window
        // decides which widget gets them; if just one of the two came back, typing would not reach
        // the field.
        EXPECT_TRUE(QTest::qWaitFor([&] { return x.hasFocus(owner) && QApplication::activeWindow() == owner; }, 5000))
            << name << ": X's focus " << (x.hasFocus(owner) ? "is" : "is not") << " on "
            << owner->objectName().toStdString() << ", Qt's active window is "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    };
    window.content().toolbar()->findChild<QAction*>("history")->trigger();
    closes(window.content().historySheet(), &window);
    EXPECT_EQ(QApplication::focusWidget(), search);
    lib.store().setShowAudioSetup(true);
    closes(window.content().audioSetupSheet(), &window);
    EXPECT_EQ(QApplication::focusWidget(), search);

    // A sheet over a sheet gives it back to the sheet under it.
    window.content().toolbar()->findChild<QAction*>("formatCleanup")->trigger();
    QPointer<QDialog> cleanup = window.content().cleanupSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(cleanup));
    lib.store().setShowAudioSetup(true);
    // The owner here is the cleanup sheet, not the main window, so going straight back to the main
    // window counts as a failure.
    closes(cleanup->findChild<QDialog*>("audioSetupSheet"), cleanup);
    closes(cleanup, &window);
    EXPECT_EQ(QApplication::focusWidget(), search);

    // What the user types now reaches the search field.
    if (!typeOnKeyboard("abc")) GTEST_SKIP() << "xdotool is not installed";
    // Follows the keys all the way: from the X server to the window with the focus, into the
    // search field and from there to the store. By now the focus checks have run, so a missing
    // xdotool skips just this last step.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lib.store().search() == "abc"; }, 5000)) << lib.store().search();
}

// Uses one product with a 300-letter name and a 306-letter vendor to see that panes keep their
// widths, cut texts offer the whole as a tooltip, and buttons stay within reach.
TEST(WindowUseTest, LongTextKeepsToItsPane) {
    std::string longName;
    while (longName.size() < 300) longName += "Verylongname";
    longName.resize(300);
    const std::string longVendor = "Vendor" + longName;
    PluginInstance first = test::file("/L/" + longName + "/" + longName + ".vst3");
    // The two files get different versions, which adds the versions marker to the row and a second
    // line to the tooltip of its name.
    first.version = "1.0";
    PluginInstance second = test::file("/L/" + longName + ".clap", PluginFormat::clap, ArchClass::arm);
    second.version = "2.0";
    std::vector<PluginProduct> products = {test::product(longName, longVendor, {first, second})};
    // Enough vendors for the sidebar to scroll.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "Work " + std::to_string(i); // after the long name
        products.push_back(test::product(
            name, "Maker " + std::to_string(i),
            {test::file("/L/" + name + ".vst3", PluginFormat::vst3, i % 2 ? ArchClass::intel : ArchClass::universal)}));
    }
    test::TestLibrary lib(test::TestLibrary::giving(products));
    NoUpdater updater;
    MainWindow window(lib.store(), updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // One long-named product and forty short ones make 41 rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning() && window.shownRowCount() == 41; }, 10000));
    // Size and inspector width are noted before the selection. Comparing them afterwards shows
    // whether the long text pushed anything wider.
    const QSize size = window.size();
    QWidget* inspector = window.content().inspector();
    const int inspectorWidth = inspector->width();

    lib.store().setSelection({lib.store().products()[0].id});
    // The steps below take the first product for the long one, so its place in the list is
    // confirmed before they rely on it.
    ASSERT_EQ(lib.store().selectedProducts().at(0).name, longName);
    // Once the inspector has laid the product out.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Looked up anew at each poll: a label that is not there yet, not visible or not yet cut
        // short just means waiting longer.
        const auto* name = inspector->findChild<ValueLabel*>("productName");
        return name && name->isVisible() && name->isElided();
    }));
    const auto inWindow = [&](QWidget* widget) { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); };
    // Stricter than isVisible(), which stays true for a widget scrolled or clipped out of sight.
    // The visible region must be as large as the widget, and the widget must lie within the
    // inspector.
    const auto wholeInInspector = [&](QWidget* widget) {
        return widget->isVisible() && widget->visibleRegion().boundingRect().size() == widget->size() &&
               inWindow(inspector).contains(inWindow(widget));
    };
    EXPECT_EQ(window.size(), size);
    EXPECT_TRUE(window.rect().contains(inWindow(inspector)));
    EXPECT_EQ(inspector->width(), inspectorWidth);
    const QList<ArchBadge*> badges = inspector->findChildren<ArchBadge*>();
    const QList<QWidget*> reveals = inspector->findChildren<QWidget*>("showInFinder");
    const QList<QWidget*> uninstalls = inspector->findChildren<QWidget*>("uninstallFormat");
    // Two files give two cards, with one badge, one reveal and one uninstall widget apiece. The
    // sizes are asserted because the first entries are used right below. Only those are checked
    // for showing whole, as the second card may reach below the visible part.
    ASSERT_EQ(badges.size(), 2);
    ASSERT_EQ(reveals.size(), 2);
    ASSERT_EQ(uninstalls.size(), 2);
    for (QWidget* widget : {static_cast<QWidget*>(badges[0]), reveals[0], uninstalls[0]})
        EXPECT_TRUE(QTest::qWaitFor([&] { return wholeInInspector(widget); }, 2000))
            << widget->objectName().toStdString();
    EXPECT_EQ(inspector->findChild<ValueLabel*>("productName")->toolTip(), QString::fromStdString(longName));
    EXPECT_TRUE(save(window, "window-long-name.png"));

    // The table: a cut name or vendor has the whole text as its tooltip; one shown whole has none.
    PluginTable* table = window.content().table();
    // Rows are looked up by product identifier, since the place in the store's list need not be
    // the row in the table.
    const int longRow = table->model()->rowOf(lib.store().products()[0].id);
    const int shortRow = table->model()->rowOf(lib.store().products()[1].id);
    ASSERT_GE(longRow, 0);
    EXPECT_EQ(table->cellToolTip(longRow, PluginTableModel::vendor), QString::fromStdString(longVendor));
    EXPECT_EQ(table->cellToolTip(longRow, PluginTableModel::name),
              QString::fromStdString(longName) + "\nVersions differ between formats");
    EXPECT_EQ(table->cellToolTip(shortRow, PluginTableModel::vendor), QString());
    EXPECT_EQ(table->cellToolTip(shortRow, PluginTableModel::name), QString());
    // Shown by hovering, as the user sees it.
    PluginTableView* view = table->view();
    const QRect cell = view->visualRect(table->model()->index(longRow, PluginTableModel::vendor));
    // The cell's rectangle is in viewport coordinates, so the event is sent to the viewport, with
    // the same point in screen coordinates for placing the tooltip. This tests the view's own
    // handling and not just the text of cellToolTip().
    QHelpEvent hover(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(view->viewport(), &hover);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::text() == QString::fromStdString(longVendor); }, 5000));
    // Takes the tooltip down again before the next steps change the size of the window.
    QToolTip::hideText();

    // The sidebar, scrolled, shows its longest label whole also in the narrowest window; a vendor cut has its tooltip.
    const QSize smallest = window.minimumSizeHint();
    window.resize(smallest);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == smallest; }, 5000));
    SidebarView* sidebar = window.content().sidebar();
    const std::vector<FilterRow*> arches = sidebar->rows("Architecture");
    ASSERT_FALSE(arches.empty());
    EXPECT_EQ(arches[0]->title(), "Universal (ARM + Intel)");
    const auto archesWhole = [&] {
        return std::none_of(arches.begin(), arches.end(), [](FilterRow* row) { return row->isElided(); });
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The scroll bar has to be showing, because it takes width away from the rows, and the
            // sidebar has to be at its minimum width. Uncut labels prove something only under
            // these two conditions.
            return sidebar->scrollArea()->verticalScrollBar()->isVisible() &&
                   sidebar->width() == sidebar->minimumSizeHint().width() && archesWhole();
        },
        2000));
    for (FilterRow* row : arches) EXPECT_FALSE(row->isElided()) << row->title().toStdString();
    EXPECT_TRUE(save(window, "window-long-name-narrowest.png"));
    for (FilterRow* row : sidebar->rows("Vendor")) {
        // The limit of 100 merely separates the two kinds of vendor: the long one has 306 letters,
        // "Maker 0" to "Maker 39" have seven or eight. Long ones must be cut and short ones must
        // not.
        EXPECT_EQ(row->isElided(), row->title().size() > 100) << row->title().toStdString();
        // A tooltip is expected exactly where the text is cut; on a row shown whole it would just
        // repeat the label.
        EXPECT_EQ(row->toolTip(), row->isElided() ? row->title() : QString());
    }
    // Two selected rows, the long one with its versions marker: the marker shows on its own ground.
    lib.store().setSelection({lib.store().products()[0].id, lib.store().products()[1].id});
    EXPECT_TRUE(save(window, "window-long-name-selected.png"));

    // The history of its removal: the title is cut, the Restore button stays in the sheet.
    TrashedItem item;
    item.originalPath = first.path;
    item.trashPath = "/T/gone";
    // Saved while the window is already open, so the entry shows up only if the history is read
    // after this point, when the sheet is asked for.
    HistoryStore(lib.context()).save({{UUID::random(), Dates::fromSeconds(1'773'000'000), longName, {item}}});
    window.content().toolbar()->findChild<QAction*>("history")->trigger();
    QPointer<QDialog> history = window.content().historySheet();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    QWidget* restore = history->findChild<QWidget*>("restore");
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(history->width(), 680);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // The button must be unclipped and also lie within the sheet: a title that took its full
        // width could push it past the right edge.
        return restore->isVisible() && restore->visibleRegion().boundingRect().size() == restore->size() &&
               QRect(QPoint(0, 0), history->size())
                   .contains(QRect(restore->mapTo(history, QPoint(0, 0)), restore->size()));
    }));
    EXPECT_TRUE(save(*history, "history-long-title.png"));
    history->close();
    // The history sheet has to be gone before the uninstall sheet opens, so that the two are not
    // open over the window together.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history; }));

    // So does the uninstall sheet's title.
    window.content().uninstall({lib.store().products()[0]});
    QPointer<QDialog> uninstall = window.content().uninstallSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(uninstall));
    auto* title = uninstall->findChild<ValueLabel*>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return title->isElided(); }));
    EXPECT_EQ(title->toolTip(), QString::fromStdString("Uninstall " + longName));
    // A title that refused to shrink would end beyond the sheet's edge even though its tooltip was
    // right.
    EXPECT_TRUE(title->geometry().right() < uninstall->width());
    EXPECT_TRUE(save(*uninstall, "uninstall-long-name.png"));
    uninstall->close();
}

TEST(WindowUseTest, ATestWindowTakesTheKeyboardAndGivesItBackWithoutAWindowManager) {
    XStack x;
    if (!x.usable()) GTEST_SKIP() << "no X server";
    // The test needs an installed plug-in whose editor takes keys. Where it or xdotool is missing
    // the test is skipped, not failed.
    const std::string effect = "/usr/lib/clap/ZamComp.clap"; // someone else's effect with an editor
    if (!fs::exists(effect)) GTEST_SKIP() << "zam-plugins is not installed";
    if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
    PluginInstance file = test::file(effect, PluginFormat::clap);
    // Both processor types are listed, so the file's architectures cover an Intel and an ARM
    // machine alike.
    file.architectures = {CPUArch::x86_64, CPUArch::arm64};
    file.kinds = {PluginKind::effect};
    const PluginProduct product = test::product("ZamComp", "Damien Zammit", {file});
    // The second argument is applied to the library's dependencies, so the test below starts the
    // built host in a process of its own.
    test::TestLibrary lib(test::TestLibrary::giving({product}), useBuiltHost);
    NoUpdater updater;
    MainWindow window(lib.store(), updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning() && window.shownRowCount() == 1; }, 10000));
    bringToFront(&window);
    // The window must have the keyboard before the test begins; otherwise getting it back at the
    // end would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.hasFocus(&window); }, 5000));
    QLineEdit* search = window.content().searchField();
    search->setFocus();
    lib.store().setSelection({product.id});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.content().inspector()->findChild<ProbeButton*>() != nullptr; }));
    // The pointer rests where the user pressed the button, out of the test window's way; the keyboard stays in the
    // search field.
    ProbeButton* open = window.content().inspector()->findChild<ProbeButton*>();
    const QPoint at = open->mapToGlobal(open->rect().center());
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}), 0);
    // click() presses the button without moving Qt's focus to it, so the search field keeps the
    // focus and is where it has to return.
    open->click();

    // The test window opens with the keyboard: its Quit Test shortcut, typed, ends the test.
    const auto phase = [&]() -> std::optional<ProbePhase> {
        const auto found = lib.store().activeProbes().find(effect);
        return found == lib.store().activeProbes().end() ? std::nullopt : std::optional(found->second);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return phase() == ProbePhase::open; }, test::patienceMs));
    // The keyboard must be with some process other than this one. Zero is ruled out separately,
    // since it means that no owner was found and would also differ from our own process number.
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.focusOwner() != 0 && x.focusOwner() != ::getpid(); }, 10000))
        << "the keyboard is with " << x.focusOwner();
    EXPECT_TRUE(save(window, "window-test-host-open.png"));
    // With the pointer on the plug-in's editor, which takes keys, as a window opened under it has it.
    ASSERT_EQ(QProcess::execute("xdotool", {"getwindowfocus", "mousemove", "--window", "%1", "200", "50"}), 0);
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+q"}), 0);
    // The entry disappears from the active tests once the test is over; having no phase is the
    // sign to go on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !phase(); }, test::patienceMs)) << "Quit Test did not end the test";
    ASSERT_TRUE(lib.store().probeResult(file).has_value());
    // Ending the test by its shortcut must be recorded as a plug-in that opened, not as a failure
    // of the host.
    EXPECT_EQ(lib.store().probeResult(file)->outcome, ProbeResult::Outcome::opened);

    // The window has the keyboard again, in the widget that had it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.hasFocus(&window) && QApplication::activeWindow() == &window; }, 10000));
    EXPECT_EQ(QApplication::focusWidget(), search);
}

// Here the test is started by a real click, so the button itself holds the focus. An uninstall
// button follows it, and must not inherit the focus when the test button is disabled or replaced
// during the test.
TEST(WindowUseTest, WhenATestEndsTheKeyboardIsBackOnTheButtonThatStartedItAndNotOnARemoval) {
    XStack x;
    if (!x.usable()) GTEST_SKIP() << "no X server";
    const std::string clap = "/usr/lib/clap/ZamComp.clap"; // someone else's effect with an editor
    const std::string vst3 = "/usr/lib/vst3/ZamComp.vst3";
    if (!fs::exists(clap) || !fs::exists(vst3)) GTEST_SKIP() << "zam-plugins is not installed";
    if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
    PluginInstance clapFile = test::file(clap, PluginFormat::clap);
    PluginInstance vst3File = test::file(vst3, PluginFormat::vst3);
    // Changes the two originals through pointers, and does so before the product below is made
    // from them.
    for (PluginInstance* file : {&clapFile, &vst3File}) {
        file->architectures = {CPUArch::x86_64, CPUArch::arm64};
        file->kinds = {PluginKind::effect};
    }
    // Two formats: each card offers to uninstall its format alone, the button after the test button.
    const PluginProduct product = test::product("ZamComp", "Damien Zammit", {vst3File, clapFile});
    test::TestLibrary lib(test::TestLibrary::giving({product}), useBuiltHost);
    NoUpdater updater;
    MainWindow window(lib.store(), updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning() && window.shownRowCount() == 1; }, 10000));
    bringToFront(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.hasFocus(&window); }, 5000));
    lib.store().setSelection({product.id});
    // Searches again at each call, so a card that was rebuilt is found, and passes over cards that
    // are hidden or belong to the VST3 file. Gives null while there is none.
    const auto clapCard = [&]() -> InstanceCard* {
        for (InstanceCard* card : window.content().inspector()->findChildren<InstanceCard*>())
            if (card->instance().path == clap && card->isVisible()) return card;
        return nullptr;
    };
    // Waits for the uninstall button as well: without it there would be no wrong place for the
    // focus to go, and the test would pass for nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clapCard() && clapCard()->uninstallButton(); }));
    // This pointer is compared with the focus after the test has ended, so the same button object
    // has to last through the run, not be replaced by a new one.
    ProbeButton* open = clapCard()->probeButton();
    ASSERT_NE(open, nullptr);
    const auto phase = [&]() -> std::optional<ProbePhase> {
        const auto found = lib.store().activeProbes().find(clap);
        return found == lib.store().activeProbes().end() ? std::nullopt : std::optional(found->second);
    };
    // Ends the open test with Quit Test typed over the plug-in's editor, and waits for the window to have the
    // keyboard again.
    const auto quit = [&] {
        // The order matters: the test has to be open and its window must hold the keyboard before
        // keys are typed, or Ctrl+Q would reach the main window instead. A failed assertion leaves
        // just this lambda.
        ASSERT_TRUE(QTest::qWaitFor([&] { return phase() == ProbePhase::open; }, test::patienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return x.focusOwner() != 0 && x.focusOwner() != ::getpid(); }, 10000));
        ASSERT_EQ(QProcess::execute("xdotool", {"getwindowfocus", "mousemove", "--window", "%1", "200", "50"}), 0);
        ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+q"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !phase(); }, test::patienceMs)) << "Quit Test did not end the test";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return x.hasFocus(&window) && QApplication::activeWindow() == &window; }, 10000));
    };
    // The user presses the CLAP card's "Open to Test"; the pointer stays there, out of the test window's way.
    const QPoint at = open->mapToGlobal(open->rect().center());
    // A click through the X server behaves like the user's mouse and can give the button the
    // keyboard focus, which click() in the test above does not do.
    ASSERT_EQ(
        QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}), 0);
    quit();
    ASSERT_TRUE(lib.store().probeResult(clapFile).has_value());

    // The keyboard is on the button that started the test, not on the removal beside it.
    const auto focused = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                           : std::string("nothing");
    };
    EXPECT_EQ(QApplication::focusWidget(), open) << "the focus is on " << focused();
    EXPECT_TRUE(save(window, "window-test-ended-focus.png"));

    // Space there tests again; no sheet to uninstall opens.
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "space"}), 0);
    // Waits for either outcome, the wanted test or the unwanted sheet, so a wrong focus is
    // reported at once instead of after the whole waiting time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return phase() || window.content().uninstallSheet(); }, test::patienceMs));
    if (QDialog* sheet = window.content().uninstallSheet()) {
        ADD_FAILURE() << "Space opened " << sheet->windowTitle().toStdString();
        // Closes the sheet without uninstalling anything and leaves the test, since no second run
        // was started that quit() could end.
        sheet->reject();
        return;
    }
    // Ends the second run too, so no host is left open when the test finishes, and shows that the
    // focus comes back after a start from the keyboard as it did after the mouse.
    quit();
    EXPECT_EQ(QApplication::focusWidget(), open) << "the focus is on " << focused();
}

} // namespace
} // namespace morvanel
