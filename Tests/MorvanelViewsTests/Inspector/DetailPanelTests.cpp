/*
 * Tests the inspector panel through its widgets: what it shows for none, one or several selected
 * products, which buttons and notices appear, and how text adapts to the width. A test builds
 * products from file(), hands them to panel(), which loads the library and shows a new
 * DetailPanel, then calls select() to change the store's selection and let the panel catch up.
 * Clicks on uninstall buttons end in two lists of the fixture, so nothing is removed. The last
 * test uses a whole ContentView instead, with a panel of its own.
 */
#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Views/Inspector/DetailPanel.h"
#include "Morvanel/Views/Inspector/InstanceCard.h"
#include "Morvanel/Views/Inspector/ProbeControls.h"
#include "Morvanel/Views/Inspector/ProductDetail.h"
#include "Morvanel/Views/Support/Notice.h"
#include "Morvanel/Views/Support/ValueLabel.h"
#include "Morvanel/Views/Table/TableParts.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "MorvanelCore/Support/Date.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::file;
using test::product;

/// A panel on a store of `products`, on an Intel machine, with the uninstall requests it makes noted.
class DetailPanelTest : public testing::Test {
protected:
    // The machine is fixed as Intel so that the expected buttons and refusals are the same
    // wherever the tests run. `fakes_` is declared before `library_`, so it exists before the
    // library that uses its runner and is destroyed after it.
    DetailPanelTest()
        : library_({}, [this](LibraryDependencies& d) {
              d.probeRunner = fakes_.runner();
              d.machine = [] { return CPUArch::x86_64; };
              d.hostPath = [] { return std::string("/Apps/Morvanel.app/Contents/Helpers/host"); };
          }) {}

    LibraryStore& store() { return library_.store(); }

    // Loads the library, then puts a new panel in place of any earlier one, so a reference from a
    // previous call is dead afterwards. The two callbacks only append to `uninstalled_` and
    // `formatUninstalls_`, which are not cleared here.
    DetailPanel& panel(std::vector<PluginProduct> products) {
        library_.load(std::move(products));
        panel_ = std::make_unique<DetailPanel>(
            store(), UninstallRequests{[this](std::vector<PluginProduct> p) { uninstalled_.push_back(std::move(p)); },
                                       [this](const PluginProduct& p, const PluginInstance& f) {
                                           formatUninstalls_.emplace_back(p.id, f.path);
                                       }});
        // Shown at a known size, since the tests compare positions and line breaks that need a
        // real layout.
        panel_->resize(360, 900);
        panel_->show();
        return *panel_;
    }
    // Selects by product id; an empty set selects nothing. Deferred deletions are sent explicitly,
    // because findChild() could otherwise still find labels of the content being replaced.
    void select(std::set<std::string> ids) {
        store().setSelection(std::move(ids));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the old content goes later
        test::settle();                                                      // the new one is shown and laid out
    }
    // Null while the panel shows the placeholder or the multiple selection, hence the assertions
    // before its use. It reads `panel_`, so panel() must have been called.
    ProductDetail* detail() { return qobject_cast<ProductDetail*>(panel_->content()); }

    test::FakeProbes fakes_;
    test::TestLibrary library_;
    std::unique_ptr<DetailPanel> panel_;
    // One entry for each request, holding all the products of that request.
    std::vector<std::vector<PluginProduct>> uninstalled_;
    // Product id and file path of each request to uninstall a single file.
    std::vector<std::pair<std::string, std::string>> formatUninstalls_;
};

TEST_F(DetailPanelTest, NothingOneOrSeveralProductsSelected) {
    // The expected sizes rest on files of 1 KB each: two of Synth and one of Verb give "3 files ·
    // 3 KB", and Synth alone gives "2 files · 2 KB".
    const PluginProduct synth =
        product("Synth", "Acme", {file("/L/Synth.vst3"), file("/L/Synth.clap", PluginFormat::clap)});
    const PluginProduct verb = product("Verb", "Zed", {file("/L/Verb.vst3")});
    DetailPanel& p = panel({synth, verb});

    EXPECT_EQ(p.shown(), "placeholder");
    auto* placeholder = p.findChild<EmptyStateView*>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->title(), "No selection");
    EXPECT_EQ(placeholder->description(), "Select a plugin to see its formats, versions and paths.");

    select({synth.id, verb.id});
    ASSERT_EQ(p.shown(), "multiple");
    auto* several = qobject_cast<MultipleSelection*>(p.content());
    ASSERT_NE(several, nullptr);
    EXPECT_EQ(several->title(), "2 plugins selected");
    EXPECT_EQ(several->summary(), "3 files · 3 KB"); // files and sizes of both products
    EXPECT_EQ(several->findChildren<QPushButton*>().size(), 1);
    several->uninstallButton()->click();
    ASSERT_EQ(uninstalled_.size(), 1u);
    // One click makes a single request with both products, not one request for each.
    EXPECT_EQ(uninstalled_[0], (std::vector<PluginProduct>{synth, verb}));

    select({synth.id});
    ASSERT_EQ(p.shown(), "product");
    ASSERT_NE(detail(), nullptr);
    EXPECT_EQ(p.findChild<QLabel*>("productName")->text(), "Synth");
    EXPECT_EQ(p.findChild<QLabel*>("productVendor")->text(), "Acme");
    EXPECT_EQ(p.findChild<QLabel*>("productSummary")->text(), "2 files · 2 KB");
    EXPECT_EQ(p.findChild<QLabel*>("installedFormats")->text(), "Installed formats");
    ASSERT_EQ(detail()->cards().size(), 2u);
    EXPECT_EQ(detail()->cards()[1]->instance().path, "/L/Synth.clap"); // in the product's order
    detail()->uninstallButton()->click();
    // The request for the multiple selection is still in the list, so this one is the second.
    ASSERT_EQ(uninstalled_.size(), 2u);
    EXPECT_EQ(uninstalled_[1], (std::vector<PluginProduct>{synth}));

    // A test's progress redraws the controls in place: the detail (and where it is scrolled) stays.
    ProductDetail* before = detail();
    // The probe goes to the fake runner. Comparing the pointer is enough to notice a rebuild, as a
    // new detail would be another object while the old one still exists.
    store().probe(synth.instances[0]);
    test::settle();
    EXPECT_EQ(detail(), before);
}

TEST_F(DetailPanelTest, ButtonsOfEachCard) {
    // What one card should offer; the cards come in the order of the case's files.
    struct Card {
        bool probe;
        bool uninstall;
        const char* badgeTip; ///< the tooltip of a badge that is not a button
    };
    struct Case {
        const char* name;
        std::vector<PluginInstance> files;
        std::vector<Card> cards;
    };
    PluginInstance broken = file("/L/Broken.clap", PluginFormat::clap);
    broken.issues = {PluginIssue::missingExecutable};
    // A card has its own uninstall button only when the product has more than one file; a lone
    // file leaves that to the product's button. The probe button depends on the file itself: VST2,
    // AAX, a missing executable and, on the fixture's Intel machine, an ARM file are refused with
    // a reason. So a VST3 beside a VST2 gives {true, true} and {false, true}, while the VST2 alone
    // gives {false, false}.
    const Case cases[] = {
        {"one file", {file("/L/A.vst3")}, {{true, false, nullptr}}},
        {"two files",
         {file("/L/A.vst3"), file("/L/A.clap", PluginFormat::clap)},
         {{true, true, nullptr}, {true, true, nullptr}}},
        {"a VST2 file",
         {file("/L/A.vst3"), file("/L/A.so", PluginFormat::vst2)},
         {{true, true, nullptr}, {false, true, "VST2 testing isn't available yet"}}},
        {"a VST2 file alone",
         {file("/L/A.so", PluginFormat::vst2)},
         {{false, false, "VST2 testing isn't available yet"}}},
        {"an AAX file and an ARM file on Intel",
         {file("/L/A.aaxplugin", PluginFormat::aax), file("/L/A.vst3", PluginFormat::vst3, ArchClass::arm)},
         {{false, true, "AAX plugins only open in Pro Tools"},
          {false, true, "This plugin doesn't run on an Intel Mac"}}},
        {"a file without its executable", {broken}, {{false, false, "Missing executable: the plugin can't load"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PluginProduct p = product("A", "V", c.files);
        // Loads this case's library and builds a new panel, so no card of the previous case is
        // left.
        panel({p});
        select({p.id});
        ASSERT_NE(detail(), nullptr);
        const std::vector<InstanceCard*> cards = detail()->cards();
        // Has to stop the test on a mismatch, as the loop indexes both lists with the same `i`.
        ASSERT_EQ(cards.size(), c.cards.size());
        for (size_t i = 0; i < cards.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(cards[i]->probeButton() != nullptr, c.cards[i].probe);
            EXPECT_EQ(cards[i]->uninstallButton() != nullptr, c.cards[i].uninstall);
            // A refused file's badge is only the badge: nothing to click, the reason as its tooltip.
            EXPECT_EQ(cards[i]->badge()->button() == nullptr, c.cards[i].badgeTip != nullptr);
            if (c.cards[i].badgeTip) {
                EXPECT_EQ(cards[i]->badge()->toolTip(), c.cards[i].badgeTip);
            }
        }
        // The list is filled across cases, so it is emptied before this case's click.
        formatUninstalls_.clear();
        // Only cards of two-file products have the button. The second one is clicked because a
        // request wrongly tied to the first file would then show a different path.
        if (cards.size() == 2) {
            cards[1]->uninstallButton()->click();
            EXPECT_EQ(formatUninstalls_, (std::vector<std::pair<std::string, std::string>>{{p.id, c.files[1].path}}));
        }
    }
}

TEST_F(DetailPanelTest, NoticesInTheirOrder) {
    // Two files of one product earn all three notices: versions 1.2 and 1.3 differ, both are VST3,
    // and both are Intel only. They differ in scope, one for the system and one for the user.
    PluginInstance a = file("/L/A.vst3", PluginFormat::vst3, ArchClass::intel);
    a.version = "1.2";
    PluginInstance b = file("/U/A.vst3", PluginFormat::vst3, ArchClass::intel, InstallScope::user);
    b.version = "1.3";
    // One file cannot differ from or duplicate another, so this product should have no notices.
    PluginInstance c = file("/L/C.clap", PluginFormat::clap);
    c.version = "1.2";
    const PluginProduct warned = product("A", "V", {a, b});
    const PluginProduct calm = product("C", "V", {c});
    panel({warned, calm});

    select({warned.id});
    ASSERT_NE(detail(), nullptr);
    std::vector<std::pair<QString, QString>> notices;
    // Symbols and texts are gathered into one list, so the comparison covers number and order as
    // well.
    for (Notice* n : detail()->notices()) notices.emplace_back(n->symbol(), n->text());
    EXPECT_EQ(notices, (std::vector<std::pair<QString, QString>>{
                           {"arrow.triangle.branch",
                            "The formats have different versions (1.2, 1.3): they probably weren't all updated."},
                           {"square.on.square",
                            "The same format is installed more than once: your DAW might load the wrong one."},
                           {"cpu", "Intel only: on Apple Silicon it only loads in a DAW running under Rosetta."}}));
    for (Notice* n : detail()->notices()) EXPECT_EQ(n->tint(), Icons::Tint::orange);

    select({calm.id});
    ASSERT_NE(detail(), nullptr);
    EXPECT_TRUE(detail()->notices().empty());
}

TEST_F(DetailPanelTest, PropertiesIssuesAndPathOfACard) {
    // One file has every row filled and the other almost none. The long name is there for the
    // narrow widths further down, where the path has to be cut.
    PluginInstance full =
        file("/Library/Audio/Plug-Ins/VST3/Some Rather Long Product Name, With A Subtitle Of Its Own.vst3");
    full.version = "1.0";
    full.versionSource = VersionSource::receipt;
    full.buildVersion = "1001";
    full.architectures = {CPUArch::arm64, CPUArch::x86_64};
    full.signature = SignatureKind::developerID;
    full.teamID = "ABCDE12345";
    full.bundleID = "com.acme.synth";
    // Noon UTC falls on March 5 in time zones from UTC-12 to just short of UTC+12, so the expected
    // day rarely depends on the machine.
    full.modified = *Dates::parseISO8601("2026-03-05T12:00:00Z");
    full.symlinkTarget = "/Volumes/Plugins/Synth.vst3";
    // Sizes count in decimal units: 1,500,000 bytes read "1.5 MB".
    full.sizeBytes = 1'500'000;
    full.issues = {PluginIssue::missingVersion};
    PluginInstance bare = file("/L/Bare.clap", PluginFormat::clap, ArchClass::unknown, InstallScope::user);
    bare.signature = SignatureKind::unsigned_;
    bare.issues = {PluginIssue::brokenSymlink};
    const PluginProduct p = product("Synth", "Acme", {full, bare});
    panel({p});
    select({p.id});
    ASSERT_NE(detail(), nullptr);
    const std::vector<InstanceCard*> cards = detail()->cards();
    ASSERT_EQ(cards.size(), 2u);

    using Rows = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(cards[0]->rows(), (Rows{{"Architectures", "arm64 + x86_64"},
                                      {"Build", "1001"},
                                      {"Size", "1.5 MB"},
                                      {"Location", "System"},
                                      {"Signature", "Signed · ABCDE12345"},
                                      {"Bundle ID", "com.acme.synth"},
                                      {"Modified", "Mar 5, 2026"},
                                      {"Linked to", "/Volumes/Plugins/Synth.vst3"}}));
    // Rows without a value are left out, such as build, bundle ID and date here. Architectures
    // stays and shows a dash.
    EXPECT_EQ(cards[1]->rows(),
              (Rows{{"Architectures", "—"}, {"Size", "1 KB"}, {"Location", "User"}, {"Signature", "Unsigned"}}));
    // value() is the whole text, while text() is what the label displays, with its line breaks or
    // cuts. The suffix comes from the receipt as version source.
    EXPECT_EQ(cards[0]->findChild<ValueLabel*>("versionText")->value(), "1.0 (from the installer)");
    // A narrow inspector breaks the version over two lines rather than cutting its words.
    panel_->resize(300, 900);
    QCoreApplication::processEvents();
    const QString version = cards[0]->findChild<ValueLabel*>("versionText")->text();
    // Removing the breaks must give back the whole value, so nothing was cut. Equal counts of "\n"
    // and " \n" then mean that every break follows a space and none falls inside a word.
    EXPECT_EQ(QString(version).remove('\n'), "1.0 (from the installer)");
    EXPECT_EQ(version.count('\n'), version.count(" \n")) << version.toStdString();
    // Back to the first width, which the side-by-side check of the buttons below relies on.
    panel_->resize(360, 900);
    EXPECT_EQ(cards[1]->findChild<ValueLabel*>("versionText")->value(), "Unknown version");

    // Issues, a blocking one in red.
    std::vector<std::pair<QString, int>> issues;
    // Goes card by card, so the issue of the first file comes before that of the second. The tint
    // is read from a property of the line.
    for (InstanceCard* card : cards)
        for (QWidget* line : card->findChildren<QWidget*>("issue"))
            issues.emplace_back(line->findChild<QLabel*>("issueText")->text(), line->property("tint").toInt());
    EXPECT_EQ(issues,
              (std::vector<std::pair<QString, int>>{{"No version declared in the metadata", int(Icons::Tint::orange)},
                                                    {"Broken symbolic link", int(Icons::Tint::red)}}));

    // Values are selectable and cut in the middle to the width they get; the whole value is the tooltip.
    auto* path = cards[0]->findChild<ValueLabel*>("path");
    EXPECT_TRUE(path->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(path->toolTip(), QString::fromStdString(full.path));
    // Both buttons side by side while they fit, else one under the other.
    auto* actions = cards[0]->findChild<ActionRow*>();
    ASSERT_NE(actions, nullptr);
    EXPECT_FALSE(actions->isStacked());
    EXPECT_EQ(cards[0]->probeButton()->y(), cards[0]->uninstallButton()->y());
    // Too narrow for both buttons in a row, so they stack and the path no longer fits.
    panel_->resize(200, 900);
    // Gives the event loop time to lay the panel out again before positions are read.
    QTest::qWait(50);
    EXPECT_TRUE(actions->isStacked());
    EXPECT_GT(cards[0]->uninstallButton()->y(), cards[0]->probeButton()->y());
    // The stacked button still has a height; the smaller space has not squeezed it to nothing.
    EXPECT_GT(cards[0]->probeButton()->height(), 0);
    EXPECT_TRUE(path->isElided());
    // The displayed path is split at its line break: the first line keeps the start of the path,
    // the second holds the ellipsis (U+2026) and still ends with the file's name.
    const QStringList lines = path->text().split('\n');
    EXPECT_EQ(lines.size(), 2); // at most two lines
    EXPECT_TRUE(lines[0].startsWith("/Library/"));
    EXPECT_TRUE(lines[1].contains(QChar(0x2026)) && lines[1].endsWith("Own.vst3")) << lines[1].toStdString();
    // The values in the rows keep to the same rule as the path: whatever the width shows, the
    // tooltip is the whole value.
    for (ValueLabel* value : cards[0]->findChildren<ValueLabel*>("rowValue")) {
        EXPECT_EQ(value->toolTip(), value->value());
        EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

// Writes two pictures for people to look at. The test checks that they could be saved, not how
// they look.
TEST_F(DetailPanelTest, PicturesOfTheInspector) {
    // A product with a bit of everything: a tested file, one open now, one the tests refuse, a broken duplicate.
    PluginInstance vst3 = file("/Library/Audio/Plug-Ins/VST3/Nebula Synth.vst3");
    vst3.version = "2.1";
    vst3.buildVersion = "2100.4";
    vst3.architectures = {CPUArch::arm64, CPUArch::x86_64};
    vst3.signature = SignatureKind::developerID;
    vst3.teamID = "ACME123456";
    vst3.bundleID = "com.acme.nebula.vst3";
    vst3.modified = *Dates::parseISO8601("2026-03-05T12:00:00Z");
    vst3.sizeBytes = 48'200'000;
    PluginInstance clap = file("/Library/Audio/Plug-Ins/CLAP/Nebula Synth.clap", PluginFormat::clap);
    clap.version = "2.0";
    clap.versionSource = VersionSource::receipt;
    clap.architectures = {CPUArch::arm64, CPUArch::x86_64};
    PluginInstance vst2 = file("/Library/Audio/Plug-Ins/VST/Nebula Synth.vst", PluginFormat::vst2, ArchClass::intel);
    vst2.version = "2.1";
    vst2.architectures = {CPUArch::x86_64};
    PluginInstance link = file("/Users/me/Library/Audio/Plug-Ins/VST3/Nebula Synth.vst3", PluginFormat::vst3,
                               ArchClass::unknown, InstallScope::user);
    link.symlinkTarget = "/Volumes/Old Disk/Plug-Ins/Nebula Synth.vst3";
    link.issues = {PluginIssue::brokenSymlink};
    const PluginProduct nebula = product("Nebula Synth", "Acme Audio", {vst3, clap, vst2, link});
    DetailPanel& p = panel({nebula});
    // QPixmap::save() does not create folders, so this one must exist first. MVNL_ARTEFACTS has to
    // be a string literal, as it is joined to the file names at compile time.
    fs::create_directories(MVNL_ARTEFACTS);
    // Taken before any selection, so it shows the placeholder.
    EXPECT_TRUE(p.grab().save(MVNL_ARTEFACTS "/inspector-empty.png"));

    // This result carries the file's own modification date; the one for the CLAP file is given
    // none.
    ProbeResult heard = test::result(ProbeResult::Outcome::opened, ProbeResult::Sound::heard, vst3.modified);
    ProbeResult playing = test::result(ProbeResult::Outcome::opened, ProbeResult::Sound::notPlayed);
    // Results and the active probe are set before the selection, so the detail has them from the
    // start. The CLAP file has both a result and a probe in the open phase.
    store().setProbeResults({{vst3.path, heard}, {clap.path, playing}});
    store().setActiveProbes({{clap.path, ProbePhase::open}});
    select({nebula.id});
    // Taller than the usual 900 so that more of the four cards gets into the picture.
    p.resize(360, 1500);
    QTest::qWait(50);
    EXPECT_TRUE(p.grab().save(MVNL_ARTEFACTS "/inspector-detail.png"));
}

// panel() is not called here, so `panel_` is null and detail() must not be used. select() still
// works, because it only changes the store, which the view shares.
TEST_F(DetailPanelTest, TheWindowsInspectorHandsUninstallsToTheWindow) {
    const PluginProduct p =
        product("Synth", "Acme", {file("/L/Synth.vst3"), file("/L/Synth.clap", PluginFormat::clap)});
    library_.load({p});
    // Declared before the view that refers to it, so it is destroyed after the view.
    NoUpdater updater;
    ContentView view(store(), updater);
    view.resize(1300, 800);
    auto* inspector = qobject_cast<DetailPanel*>(view.inspector());
    ASSERT_NE(inspector, nullptr);
    select({p.id});
    auto* shown = inspector->findChild<ProductDetail*>();
    ASSERT_NE(shown, nullptr);
    shown->cards()[1]->uninstallButton()->click();
    // The click on a single file's button has to reach the window, which answers with its
    // uninstall sheet.
    ASSERT_NE(view.uninstallSheet(), nullptr);
    // Dismisses the sheet before the view goes away.
    view.uninstallSheet()->reject();
}

} // namespace
} // namespace morvanel
