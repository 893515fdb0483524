/*
 * Checks the short texts and small layout decisions of the library window: counted nouns,
 * architecture labels, the status line, how many badges fit, and the table's context menu. The
 * count, label and badge tests call plain functions with literal values. The status and menu tests
 * first load products into a `TestLibrary`, then pass its store, or rows and counts read from it,
 * to the code under test.
 */
#include "Morvanel/Model/Library/ArchTexts.h"
#include "Morvanel/Model/Library/BadgeFit.h"
#include "Morvanel/Model/Library/StatusSummary.h"
#include "Morvanel/Model/Library/TableMenu.h"
#include "Morvanel/Model/Text/Count.h"

#include "TestSupport/LibraryFixtures.h"

#include <gtest/gtest.h>

namespace morvanel {
namespace {

using test::file;
using test::product;

TEST(CountTest, OneIsSingularEveryOtherNumberPlural) {
    EXPECT_EQ(Count::plugins(1), "1 plugin");
    EXPECT_EQ(Count::plugins(0), "0 plugins");
    EXPECT_EQ(Count::files(1), "1 file");
    // Only exactly 1 is singular: -1 takes the plural, so the sign is not dropped before the
    // choice.
    EXPECT_EQ(Count::files(-1), "-1 files");
    EXPECT_EQ(Count::items(2), "2 items");
    // The comma holds only under a locale that groups thousands with one.
    EXPECT_EQ(Count::items(12345), "12,345 items"); // the user's locale
}

TEST(ArchTextsTest, FilterLabelsAndExplanations) {
    EXPECT_EQ(ArchTexts::filterLabel(ArchClass::universal), "Universal (ARM + Intel)");
    EXPECT_EQ(ArchTexts::filterLabel(ArchClass::arm), "ARM only");
    EXPECT_EQ(ArchTexts::filterLabel(ArchClass::unknown), "Undetermined");
    EXPECT_FALSE(ArchTexts::explanation(ArchClass::universal));
    EXPECT_FALSE(ArchTexts::explanation(ArchClass::arm));
    EXPECT_FALSE(ArchTexts::explanation(ArchClass::unknown));
    // Of the four classes checked here, only this one has an explanation; the other three return
    // nothing.
    EXPECT_EQ(ArchTexts::explanation(ArchClass::legacy), "PowerPC binary: it can't load on any modern Mac.");
}

TEST(StatusSummaryTest, CountsTheShownRowsFilesAndBytes) {
    test::TestLibrary library;
    std::vector<PluginProduct> products;
    for (int i = 0; i < 1500; ++i) {
        PluginInstance a = file("/L/P" + std::to_string(i) + ".vst3");
        PluginInstance b = file("/L/P" + std::to_string(i) + ".clap", PluginFormat::clap);
        // 3,000 files of 400,000 bytes make 1.2 GB, so the expected sizes count in decimal units.
        a.sizeBytes = b.sizeBytes = 400'000;
        products.push_back(product("P" + std::to_string(i), "V", {a, b}));
    }
    library.load(products);
    LibraryStore& store = library.store();
    struct Case {
        std::string search;
        std::set<PluginFormat> formats;
        std::set<std::string> selection;
        QString summary;
    };
    // "P1" matches P1, P10 to P19, P100 to P199 and P1000 to P1499: 1 + 10 + 100 + 500 = 611.
    // "P149" matches itself and P1490 to P1499, and the VST3 filter leaves one file for each of
    // the 11. The two selected products are hidden by that search but still counted.
    const std::vector<Case> cases = {
        {"", {}, {}, "1,500 plugins · 3,000 files · 1.2 GB"},
        {"", {}, {products[0].id}, "1,500 plugins · 3,000 files · 1.2 GB · 1 selected"},
        {"P149",
         {PluginFormat::vst3},
         {products[0].id, products[1].id},
         "11 plugins · 11 files · 4.4 MB · of 1,500 total · 2 selected"},
        {"P1", {}, {}, "611 plugins · 1,222 files · 488.8 MB · of 1,500 total"},
        {"nothing", {}, {}, "0 plugins · 0 files · Zero KB · of 1,500 total"},
    };
    // Each case sets search, formats and selection, so nothing carries over from the case before.
    for (const Case& c : cases) {
        store.setSearch(c.search);
        store.setFormats(c.formats);
        store.setSelection(c.selection);
        EXPECT_EQ(statusSummary(store.rows(), store.products().size(), store.selection().size()), c.summary)
            << c.search;
    }
    // With no products at all, shown and total are equal, so the "of … total" part is left out.
    EXPECT_EQ(statusSummary({}, 0, 0), "0 plugins · 0 files · Zero KB");
}

TEST(BadgeFitTest, ShowsAsManyBadgesAsFitWithTheRemainder) {
    // Width of the "+N" label, which is wider from two digits on.
    const auto plus = [](int left) { return left < 10 ? 12.0 : 18.0; };
    struct Case {
        std::vector<double> badges;
        double width;
        int shown;
    };
    // A remainder label needs room too: at 87, two badges and "+1" would take 88, so only one is
    // shown.
    const std::vector<Case> cases = {
        {{}, 100, 0},           {{30}, 30, 1}, {{30}, 10, 1}, // nothing fits: one badge all the same
        {{30, 30}, 63, 2},                                    // 30 + 3 + 30
        {{30, 30}, 62, 1},                                    // 30 + 3 + "+1"
        {{30, 30}, 20, 1},                                    // none fits: the last candidate
        {{30, 40, 50}, 126, 3},                               // 30 + 3 + 40 + 3 + 50
        {{30, 40, 50}, 125, 2},                               // 30 + 3 + 40 + 3 + "+1" = 88
        {{30, 40, 50}, 87, 1},                                // 30 + 3 + "+2" = 45
    };
    for (const Case& c : cases) EXPECT_EQ(fittingBadgeCount(c.badges, c.width, plus), c.shown) << c.width;
}

TEST(TableMenuTest, TargetsTitleAndPath) {
    test::TestLibrary library;
    const PluginProduct a = product("A", "V", {file("/L/A.component", PluginFormat::audioUnit), file("/L/A.vst3")});
    const PluginProduct b = product("B", "V", {file("/L/B.vst3")});
    const PluginProduct c = product("C", "V", {file("/L/C.vst3")});
    library.load({a, b, c});
    const std::set<std::string> threeSelected = {a.id, b.id, c.id};

    // A click outside the selection acts on the clicked row alone, one inside it on the whole
    // selection, and one on no row on nothing.
    EXPECT_EQ(TableMenu::idsForClick({a.id, b.id}, c.id), (std::set<std::string>{c.id}));
    EXPECT_EQ(TableMenu::idsForClick(threeSelected, b.id), threeSelected);
    EXPECT_TRUE(TableMenu::idsForClick(threeSelected, std::nullopt).empty());

    TableMenu three = TableMenu::forIds(library.store(), threeSelected);
    EXPECT_EQ(three.uninstallTitle, "Uninstall 3 Plugins…");
    // Stops the test here if the count is wrong, since the next check indexes the first target.
    ASSERT_EQ(three.targets.size(), 3u);
    EXPECT_EQ(three.targets[0].name, "A");
    EXPECT_EQ(three.path, "/L/A.component"); // the first file of the first target
    // An id the store doesn't hold yields no target, so the title loses its count and there is no
    // path.
    TableMenu none = TableMenu::forIds(library.store(), {"unknown"});
    EXPECT_EQ(none.uninstallTitle, "Uninstall…");
    EXPECT_TRUE(none.targets.empty());
    EXPECT_FALSE(none.path);
}

} // namespace
} // namespace morvanel
