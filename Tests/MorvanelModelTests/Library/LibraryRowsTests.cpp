/*
 * Checks how LibraryStore turns a loaded list of products into the rows on show, and how search,
 * filters, selection and sorting shape them. Format, architecture and scope filters drop single
 * files and with them products left empty, while kind, vendor, problem, mismatch and duplicate
 * filters judge the whole product. Search also looks at the whole product, even at files a filter
 * has dropped. Counts ignore all of this, and the selection keeps ids that are currently hidden.
 * The fixture tests share one sample library, loaded afresh for each test; the sorting tests use
 * their own data.
 */
#include "TestSupport/LibraryFixtures.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

using test::file;
using test::names;
using test::product;

/// A library with something for every filter:
///   Alpha  (Acme):  VST3 universal system + AU intel user, versions 1.2 / 1.3, instrument
///   Beta   (acme):  CLAP arm user, a placeholder-version issue, effect
///   Gamma  (Zed):   VST3 twice (system and user), both arm, effect
///   Driver (Zed):   HAL only (no kinds)
///   Broken (Bolt):  VST2 unknown arch, missing executable, bundle id com.bolt.broken
std::vector<PluginProduct> sampleLibrary() {
    // Many expectations rest on these exact values: a change to a format, scope, kind or issue
    // here shifts the totals in the counts test and the rows in the filter table.
    PluginInstance alphaVST3 = file("/Library/Audio/Plug-Ins/VST3/Alpha.vst3");
    alphaVST3.version = "1.2";
    alphaVST3.kinds = {PluginKind::instrument};
    PluginInstance alphaAU = file("/Users/me/Library/Audio/Plug-Ins/Components/Alpha.component",
                                  PluginFormat::audioUnit, ArchClass::intel, InstallScope::user);
    alphaAU.version = "1.3";
    PluginInstance beta =
        file("/Users/me/Library/Audio/Plug-Ins/CLAP/Beta.clap", PluginFormat::clap, ArchClass::arm, InstallScope::user);
    beta.issues = {PluginIssue::placeholderVersion};
    beta.kinds = {PluginKind::effect};
    PluginInstance gamma1 = file("/Library/Audio/Plug-Ins/VST3/Gamma.vst3", PluginFormat::vst3, ArchClass::arm);
    gamma1.kinds = {PluginKind::effect};
    // This copy has no kinds, yet Gamma still counts as an effect through the first one.
    PluginInstance gamma2 = file("/Users/me/Library/Audio/Plug-Ins/VST3/Gamma.vst3", PluginFormat::vst3, ArchClass::arm,
                                 InstallScope::user);
    PluginInstance driver = file("/Library/Audio/Plug-Ins/HAL/Driver.driver", PluginFormat::hal);
    PluginInstance broken = file("/Library/Audio/Plug-Ins/VST/Broken.vst", PluginFormat::vst2, ArchClass::unknown);
    // Unlike Beta's placeholder version, this issue is a blocking one, so the two products tell
    // "has a problem" apart from "cannot load".
    broken.issues = {PluginIssue::missingExecutable};
    broken.bundleID = "com.bolt.broken";
    // The products are listed in the order the rows are expected in, and tests index them by
    // position: 0 is Alpha, 4 is Gamma.
    return {
        product("Alpha", "Acme", {alphaVST3, alphaAU}),
        product("Beta", "acme", {beta}),
        product("Broken", "Bolt", {broken}),
        product("Driver", "Zed", {driver}),
        product("Gamma", "Zed", {gamma1, gamma2}),
    };
}

class LibraryRowsTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so filters, search and selection left by one
    // test do not reach the next.
    void SetUp() override { library.load(sampleLibrary()); }
    LibraryStore& store() { return library.store(); }
    test::TestLibrary library;
};

TEST_F(LibraryRowsTest, WithoutFiltersEveryProductHasARowWithAllItsFiles) {
    const auto rows = store().rows();
    EXPECT_EQ(names(rows), (std::vector<std::string>{"Alpha", "Beta", "Broken", "Driver", "Gamma"}));
    EXPECT_EQ(rows[0].instances.size(), 2u);
    EXPECT_EQ(rows[0].versionText(), "1.2 · 1.3");
    // Alpha has a universal file and an Intel one; the row takes the more limited of the two.
    EXPECT_EQ(rows[0].arch(), ArchClass::intel);
    EXPECT_EQ(rows[1].versionText(), "—");
    EXPECT_TRUE(rows[2].hasBlockingIssue());
    EXPECT_FALSE(rows[1].hasBlockingIssue()); // a placeholder version does not keep it from loading
    // Driver's file has no modification date, so the row answers with a fixed sentinel instead of
    // an empty value.
    EXPECT_EQ(rows[3].modified(), PluginRow::distantPast);
    EXPECT_FALSE(store().hasActiveFilters());
}

TEST_F(LibraryRowsTest, EachFilterKeepsItsProductsAndFiles) {
    struct Case {
        const char* what;
        std::function<void(LibraryStore&)> set;
        std::vector<std::string> rows;
        size_t alphaFiles; ///< files in Alpha's row, when it has one
    };
    const std::vector<Case> cases = {
        {"format AU", [](LibraryStore& s) { s.setFormats({PluginFormat::audioUnit}); }, {"Alpha"}, 1},
        {"formats VST3 or CLAP",
         [](LibraryStore& s) {
             // Values inside one filter are alternatives: a file passes if it is VST3 or CLAP.
             // Alpha stays with one file because its AU is dropped.
             s.setFormats({PluginFormat::vst3, PluginFormat::clap});
         },
         {"Alpha", "Beta", "Gamma"},
         1},
        {"kind instrument", [](LibraryStore& s) { s.setKinds({PluginKind::instrument}); }, {"Alpha"}, 2},
        {"kind unknown", [](LibraryStore& s) { s.setKinds({PluginKind::unknown}); }, {"Broken"}, 0},
        {"arch arm", [](LibraryStore& s) { s.setArchitectures({ArchClass::arm}); }, {"Beta", "Gamma"}, 0},
        {"arch intel", [](LibraryStore& s) { s.setArchitectures({ArchClass::intel}); }, {"Alpha"}, 1},
        {"scope user", [](LibraryStore& s) { s.setScopes({InstallScope::user}); }, {"Alpha", "Beta", "Gamma"}, 1},
        {"vendor acme", [](LibraryStore& s) { s.setVendors({"acme"}); }, {"Beta"}, 0},
        {"only problems", [](LibraryStore& s) { s.setOnlyProblems(true); }, {"Beta", "Broken"}, 0},
        {"only problems with VST3",
         [](LibraryStore& s) {
             // Different filters must all hold. Beta has a problem too, but its only file is a
             // CLAP, so the format filter leaves it without files and only Broken remains.
             s.setOnlyProblems(true);
             s.setFormats({PluginFormat::vst3, PluginFormat::vst2});
         },
         {"Broken"},
         0},
        {"only version mismatch", [](LibraryStore& s) { s.setOnlyVersionMismatch(true); }, {"Alpha"}, 2},
        {"only duplicates", [](LibraryStore& s) { s.setOnlyDuplicates(true); }, {"Gamma"}, 0},
        {"duplicates of user files",
         [](LibraryStore& s) {
             // Duplicates are judged on all of a product's files, before the scope filter: Gamma
             // stays although only one of its two VST3 files is in the user scope.
             s.setOnlyDuplicates(true);
             s.setScopes({InstallScope::user});
         },
         {"Gamma"},
         0},
    };
    for (const Case& c : cases) {
        // The setters change only their own filter, so without this reset each case would be
        // narrowed by the ones before it.
        store().clearFilters();
        c.set(store());
        EXPECT_TRUE(store().hasActiveFilters()) << c.what;
        const auto rows = store().rows();
        EXPECT_EQ(names(rows), c.rows) << c.what;
        // Zero means that Alpha is not expected. When it is, it comes first in library order, so
        // the front row is the one to measure.
        if (c.alphaFiles) {
            EXPECT_EQ(rows.front().instances.size(), c.alphaFiles) << c.what;
        }
    }
}

TEST_F(LibraryRowsTest, SearchTokensMatchAnyFieldOfAnyFile) {
    struct Case {
        std::string search;
        std::vector<std::string> rows;
    };
    // Matching ignores case, so "acme" finds both Acme and acme, whereas the vendor filter tells
    // them apart. A search made only of blanks has no tokens and therefore hides nothing.
    const std::vector<Case> cases = {
        {"", {"Alpha", "Beta", "Broken", "Driver", "Gamma"}},
        {"   ", {"Alpha", "Beta", "Broken", "Driver", "Gamma"}},
        {"ALPHA", {"Alpha"}},
        {"acme", {"Alpha", "Beta"}},
        {"gamma  zed", {"Gamma"}},           // two blanks: two tokens, each in its own field
        {"gamma\u3000zed\u00a0", {"Gamma"}}, // ideographic and no-break spaces split too
        {"gamma acme", {}},                  // every token must be found
        {"com.bolt", {"Broken"}},            // a bundle identifier
        {"components", {"Alpha"}},           // a path
        {"zed/", {}},                        // no token reaches across two fields
    };
    for (const Case& c : cases) {
        store().setSearch(c.search);
        EXPECT_EQ(names(store().rows()), c.rows) << c.search;
    }
    store().setSearch("beta");
    store().clearFilters();
    EXPECT_EQ(store().search(), "beta"); // clearing the filters keeps the search
    // The search is still "beta" here, so a search text does not count as an active filter.
    EXPECT_FALSE(store().hasActiveFilters());
}

// Search decides whether the product is shown, the format filter which of its files are. The row's
// version text then comes from the kept file alone: "1.2", not "1.2 · 1.3".
TEST_F(LibraryRowsTest, ATokenFoundOnlyInADroppedFileStillShowsTheProductWithItsKeptFiles) {
    store().setFormats({PluginFormat::vst3});
    store().setSearch("components"); // only in Alpha's AU path
    const auto rows = store().rows();
    ASSERT_EQ(names(rows), (std::vector<std::string>{"Alpha"}));
    ASSERT_EQ(rows[0].instances.size(), 1u);
    EXPECT_EQ(rows[0].instances[0]->format, PluginFormat::vst3);
    EXPECT_EQ(rows[0].versionText(), "1.2");
}

TEST_F(LibraryRowsTest, CountsAreOfTheWholeLibraryWhateverTheFilters) {
    // Kept as a lambda so that the same fourteen numbers can be read again after the filters
    // change.
    const auto counts = [this] {
        return std::vector<int>{
            store().count(PluginFormat::vst3), store().count(PluginFormat::audioUnit),
            store().count(PluginFormat::hal),  store().count(PluginKind::instrument),
            store().count(PluginKind::effect), store().count(PluginKind::unknown),
            store().count(ArchClass::arm),     store().count(ArchClass::intel),
            store().count(ArchClass::unknown), store().count(InstallScope::system),
            store().count(InstallScope::user), store().problemCount(),
            store().mismatchCount(),           store().duplicateCount(),
        };
    };
    // Products are counted, not files: the library has three VST3 files, but Alpha and Gamma make
    // 2. A product can count under both scopes, so system gives 4 and user 3 for five products.
    // Unknown kind is 1 for Broken; Driver, a HAL driver without kinds, is not included.
    const std::vector<int> expected = {2, 1, 1, 1, 2, 1, 2, 1, 1, 4, 3, 2, 1, 1};
    EXPECT_EQ(counts(), expected);
    store().setSearch("alpha");
    store().setFormats({PluginFormat::clap});
    store().setOnlyProblems(true);
    // Alpha matches the search but has no CLAP file, so nothing is shown; the counts must still be
    // the same as before.
    EXPECT_TRUE(store().rows().empty());
    EXPECT_EQ(counts(), expected);
}

TEST_F(LibraryRowsTest, VendorCountsKeepNamesThatDifferOnlyInCase) {
    const auto counts = store().vendorCounts();
    // Five products give four vendors, because Zed has two of them and the spellings of Acme are
    // kept apart.
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[2], (LibraryStore::VendorCount{"Bolt", 1}));
    EXPECT_EQ(counts[3], (LibraryStore::VendorCount{"Zed", 2}));
    // "Acme" and "acme" are two vendors; the order between them is not defined.
    EXPECT_EQ((std::set<std::string>{counts[0].name, counts[1].name}), (std::set<std::string>{"Acme", "acme"}));
    EXPECT_EQ(counts[0].count + counts[1].count, 2);
    store().setVendors({"Acme"});
    EXPECT_EQ(names(store().rows()), (std::vector<std::string>{"Alpha"}));
}

TEST_F(LibraryRowsTest, SelectedProductsAreTheShownOnesInLibraryOrder) {
    const auto products = store().products();
    // The ids are given out of library order and one belongs to no product, so the test shows that
    // neither the order nor the stray id reaches the result.
    store().setSelection({products[4].id, products[1].id, products[0].id, "no such product"});
    const auto selected = [this] {
        std::vector<std::string> out;
        for (const PluginProduct& p : store().selectedProducts()) out.push_back(p.name);
        // Checked on each call, so the count has to agree with the list under every search and
        // filter tried below.
        EXPECT_EQ(store().selectedCount(), out.size());
        return out;
    };
    EXPECT_EQ(selected(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    // What the search or a filter hides stays selected but is not among the products acted on.
    store().setSearch("beta");
    EXPECT_EQ(selected(), std::vector<std::string>{"Beta"});
    store().setSearch("");
    store().setFormats({PluginFormat::vst3}); // a file filter: Beta has no VST3
    EXPECT_EQ(selected(), (std::vector<std::string>{"Alpha", "Gamma"}));
    store().setFormats({});
    store().setVendors({"Zed"});
    EXPECT_EQ(selected(), std::vector<std::string>{"Gamma"});
    // All four ids are still held, including the unknown one and those hidden by the vendor
    // filter, which is why clearing that filter brings the three products back.
    EXPECT_EQ(store().selection().size(), 4u);
    store().setVendors({});
    EXPECT_EQ(selected(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
}

TEST_F(LibraryRowsTest, FilterSettersSignalOnlyOnAChange) {
    // The spies are attached after SetUp has loaded the library, so signals from loading are not
    // counted.
    QSignalSpy rows(&store(), &LibraryStore::rowsChanged);
    QSignalSpy filters(&store(), &LibraryStore::filtersChanged);
    store().setFormats({PluginFormat::vst3});
    store().setFormats({PluginFormat::vst3});
    store().setSearch("a");
    store().setSearch("a");
    store().clearFilters();
    store().clearFilters();
    // The first setFormats and the first clearFilters each signal a filter change; the search does
    // not. All three effective calls change the rows, which makes 3 below, and each repeated call
    // signals nothing.
    EXPECT_EQ(filters.count(), 2);
    EXPECT_EQ(rows.count(), 3);
}

TEST(LibrarySortTest, SortsByEachColumnWithTiesInLibraryOrder) {
    test::TestLibrary library;
    PluginInstance a = file("/L/Synth 10.vst3", PluginFormat::vst3, ArchClass::intel);
    a.version = "1.10";
    a.sizeBytes = 300;
    a.modified = Date(std::chrono::seconds(2000));
    PluginInstance b = file("/L/Synth 9.vst3", PluginFormat::vst3, ArchClass::arm);
    b.version = "1.9";
    b.sizeBytes = 100;
    // This product's two files add up to 100 bytes, the same as Synth 9 from "alpha", which sets
    // up the tie in the size cases.
    PluginInstance c1 = file("/L/synth 9.clap", PluginFormat::clap, ArchClass::universal);
    c1.version = "2.0";
    c1.sizeBytes = 50;
    c1.modified = Date(std::chrono::seconds(1000));
    PluginInstance c2 = file("/L/synth 9.vst3", PluginFormat::vst3, ArchClass::universal);
    c2.sizeBytes = 50;
    // Library order: a, b, c; "Synth 9" and "synth 9" are equal names in localized standard order.
    library.load(
        {product("Synth 10", "Beta", {a}), product("Synth 9", "alpha", {b}), product("synth 9", "Alpha", {c1, c2})});
    LibraryStore& store = library.store();
    using Column = SortComparator::Column;
    struct Case {
        SortOrder order;
        std::vector<std::string> vendors;
    };
    // Names compare digits as numbers, so 9 comes before 10. Descending order does not reverse
    // ties: "alpha" stays ahead of "Alpha" as in the library. By size those two tie at 100 against
    // 300, and adding the format count in descending order breaks the tie for "Alpha", which has
    // two formats against one.
    const std::vector<Case> cases = {
        {{{Column::name, true}}, {"alpha", "Alpha", "Beta"}},
        {{{Column::name, false}}, {"Beta", "alpha", "Alpha"}},
        {{{Column::vendor, true}}, {"alpha", "Alpha", "Beta"}},
        {{{Column::formatCount, true}}, {"Beta", "alpha", "Alpha"}},
        {{{Column::formatCount, false}}, {"Alpha", "Beta", "alpha"}},
        {{{Column::versionText, true}}, {"alpha", "Beta", "Alpha"}}, // 1.9 before 1.10 before 2.0
        {{{Column::arch, true}}, {"alpha", "Alpha", "Beta"}},        // ARM, universal, Intel
        {{{Column::size, true}}, {"alpha", "Alpha", "Beta"}},
        {{{Column::size, true}, {Column::formatCount, false}}, {"Alpha", "alpha", "Beta"}},
        {{{Column::modified, true}}, {"alpha", "Alpha", "Beta"}}, // no date sorts as the oldest
    };
    for (const Case& c : cases) {
        store.setSortOrder(c.order);
        std::vector<std::string> vendors;
        // Rows are told apart by vendor because two product names differ only in case; the three
        // vendor spellings are distinct.
        for (const PluginRow& row : store.rows()) vendors.push_back(row.vendor());
        EXPECT_EQ(vendors, c.vendors) << static_cast<int>(c.order.front().column) << c.order.front().ascending;
    }
}

TEST(LibrarySortTest, AHeaderClickLeadsAscendingAndASecondClickReverses) {
    using Column = SortComparator::Column;
    // Clicking a column that does not lead puts it in front, ascending, and keeps the earlier keys
    // as tie-breakers. Clicking the leading column only flips its direction.
    SortOrder order{{Column::name, true}};
    order = sortOrderAfterClick(order, Column::size);
    EXPECT_EQ(order, (SortOrder{{Column::size, true}, {Column::name, true}}));
    order = sortOrderAfterClick(order, Column::size);
    EXPECT_EQ(order, (SortOrder{{Column::size, false}, {Column::name, true}}));
    order = sortOrderAfterClick(order, Column::name);
    // Name moves from second place to the front instead of being added again, and size keeps its
    // descending direction behind it.
    EXPECT_EQ(order, (SortOrder{{Column::name, true}, {Column::size, false}}));
}

} // namespace
} // namespace morvanel
