/*
 * Builds small plug-in libraries in memory and checks how their files get vendors, identities and
 * name keys, and how they are then grouped into products. File makes one PluginInstance through
 * chained setters, so the tables read as lists of files with their evidence. groupingCases feeds
 * two tests: one compares each row's exact products, the other pools all rows to show that input
 * order has no effect. A VendorDirectory is built from a whole library first, and single files are
 * then resolved against it.
 */
#include "MorvanelCore/Catalogue/ProductGrouper.h"
#include "MorvanelCore/Catalogue/VendorDirectory.h"
#include "MorvanelCore/Support/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace morvanel;

namespace {

/// A plug-in file built in place: the file name is the path's last component without its extension.
struct File {
    PluginInstance value;

    File(std::string path, PluginFormat format) {
        value.path = std::move(path);
        value.format = format;
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the
        // name. The next line cuts at the last dot only: Synth 1.2.vst3 would give Synth 1.2.
        auto name = value.path.substr(value.path.rfind('/') + 1);
        value.fileName = name.substr(0, name.rfind('.'));
    }
    // Setters return the object itself so that calls chain. When the chain starts from a
    // temporary, the reference dies with the full expression, so convert to PluginInstance within
    // it, as the tables do.
    File& declaredName(std::string s) {
        value.declaredName = std::move(s);
        return *this;
    }
    File& declared(std::string s) {
        value.vendorEvidence.declared = std::move(s);
        return *this;
    }
    File& folder(std::string s) {
        value.vendorEvidence.folder = std::move(s);
        return *this;
    }
    File& certificate(std::string s) {
        value.vendorEvidence.certificate = std::move(s);
        return *this;
    }
    File& copyright(std::string s) {
        value.vendorEvidence.copyright = std::move(s);
        return *this;
    }
    File& domain(std::string s) {
        value.vendorEvidence.domain = std::move(s);
        return *this;
    }
    File& team(std::string s) {
        value.teamID = std::move(s);
        return *this;
    }
    // Implicit, so that a chain can stand directly in a list of PluginInstance; the copy outlives
    // the temporary File.
    operator PluginInstance() const { return value; }
};

constexpr auto vst3 = PluginFormat::vst3;
constexpr auto au = PluginFormat::audioUnit;
constexpr auto aax = PluginFormat::aax;
constexpr auto clap = PluginFormat::clap;

struct Expected {
    std::string vendor;
    std::string name;
    std::vector<std::string> paths; ///< in the product's order
};

struct GroupingCase {
    std::string title;
    std::vector<PluginInstance> instances;
    std::vector<Expected> products; ///< in the list's order
};

// Compares positions as well as content, for the products and for the paths in each. A failed size
// check ends only this function, so the calling loop goes on with its next case.
void expectProducts(const std::vector<PluginProduct>& products, const std::vector<Expected>& expected) {
    ASSERT_EQ(products.size(), expected.size());
    for (size_t p = 0; p < products.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(products[p].vendor, expected[p].vendor);
        EXPECT_EQ(products[p].name, expected[p].name);
        std::vector<std::string> paths;
        for (const auto& i : products[p].instances) paths.push_back(i.path);
        EXPECT_EQ(paths, expected[p].paths);
    }
}

std::vector<GroupingCase> groupingCases() {
    // In the row about rank, two files have the folder text ACME and one declares Acme Audio; rank
    // is compared before count, so the single declared text wins. For Pad both texts have the same
    // rank and one file each, so Acme wins by string order.
    return {
        {"one product across formats by a shared domain; a namesake by another vendor stays apart",
         {File("/L/VST3/Space Echo.vst3", vst3).domain("acme"),
          File("/L/Components/Space Echo.component", au).domain("acme"),
          File("/L/VST3/Zork/Space Echo.vst3", vst3).domain("zork")},
         {{"Acme", "Space Echo", {"/L/Components/Space Echo.component", "/L/VST3/Space Echo.vst3"}},
          {"Zork", "Space Echo", {"/L/VST3/Zork/Space Echo.vst3"}}}},
        {"files without any evidence are never united and have no vendor",
         {File("/L/VST3/Reverb.vst3", vst3), File("/L/Components/Reverb.component", au)},
         {{"Unknown", "Reverb", {"/L/Components/Reverb.component"}}, {"Unknown", "Reverb", {"/L/VST3/Reverb.vst3"}}}},
        {"a chain of shared keys joins three files",
         {File("/L/VST3/Alpha.vst3", vst3).team("TEAM000001"),
          File("/L/CLAP/Alpha.clap", clap).declaredName("Gamma").team("TEAM000001").copyright("Zork"),
          File("/L/Components/Gamma.component", au).copyright("Zork")},
         {{"Zork", "Gamma", {"/L/Components/Gamma.component", "/L/CLAP/Alpha.clap", "/L/VST3/Alpha.vst3"}}}},
        {"a file name that begins with the vendor joins the bare name",
         {File("/L/VST3/AcmeVerb.vst3", vst3).declared("Acme"),
          File("/L/Components/Verb.component", au).declared("Acme")},
         {{"Acme", "AcmeVerb", {"/L/Components/Verb.component", "/L/VST3/AcmeVerb.vst3"}}}},
        {"one team unites different vendor texts; the better rank chooses the vendor whatever the counts",
         {File("/L/VST3/ACME/Synth.vst3", vst3).folder("ACME").team("TEAM000002"),
          File("/L/CLAP/ACME/Synth.clap", clap).folder("ACME").team("TEAM000002"),
          File("/L/Components/Synth.component", au).declared("Acme Audio").team("TEAM000002")},
         {{"Acme Audio",
           "Synth",
           {"/L/Components/Synth.component", "/L/CLAP/ACME/Synth.clap", "/L/VST3/ACME/Synth.vst3"}}}},
        {"among the best rank the most frequent vendor wins, ties to the first in string order",
         {File("/L/VST3/Lead.vst3", vst3).declared("Nova Labs").team("TEAM000003"),
          File("/L/CLAP/Lead.clap", clap).declared("Acme").team("TEAM000003"),
          File("/L/Components/Lead.component", au).declared("Nova Labs").team("TEAM000003"),
          File("/L/VST3/Pad.vst3", vst3).declared("Nova Labs").team("TEAM000004"),
          File("/L/CLAP/Pad.clap", clap).declared("Acme").team("TEAM000004")},
         {{"Nova Labs", "Lead", {"/L/Components/Lead.component", "/L/CLAP/Lead.clap", "/L/VST3/Lead.vst3"}},
          {"Acme", "Pad", {"/L/CLAP/Pad.clap", "/L/VST3/Pad.vst3"}}}},
        {"the declared name is the product's name; instances in label order, then path",
         {File("/L/VST3/B/SpaceEcho.vst3", vst3).declared("Acme Audio").declaredName("Space Echo"),
          File("/L/VST3/A/SpaceEcho.vst3", vst3).declared("Acme Audio"),
          File("/L/CLAP/SpaceEcho.clap", clap).declared("Acme Audio"),
          File("/L/Components/SpaceEcho.component", au).declared("Acme Audio"),
          File("/L/AAX/SpaceEcho.aaxplugin", aax).declared("Acme Audio")},
         {{"Acme Audio",
           "Space Echo",
           {"/L/AAX/SpaceEcho.aaxplugin", "/L/Components/SpaceEcho.component", "/L/CLAP/SpaceEcho.clap",
            "/L/VST3/A/SpaceEcho.vst3", "/L/VST3/B/SpaceEcho.vst3"}}}},
        {"names sort with digits as numbers, case aside",
         {File("/L/VST3/synth 10.vst3", vst3).declared("Acme"), File("/L/VST3/Synth 9.vst3", vst3).declared("Acme"),
          File("/L/VST3/alpha.vst3", vst3).declared("Acme")},
         {{"Acme", "alpha", {"/L/VST3/alpha.vst3"}},
          {"Acme", "Synth 9", {"/L/VST3/Synth 9.vst3"}},
          {"Acme", "synth 10", {"/L/VST3/synth 10.vst3"}}}},
        {"file names without a letter or number are never united through their empty key",
         {File("/L/VST3/+++.vst3", vst3).declared("Acme"), File("/L/CLAP/+++.clap", clap).declared("Acme"),
          File("/L/Components/---.component", au).declared("Acme")},
         {{"Acme", "---", {"/L/Components/---.component"}},
          {"Acme", "+++", {"/L/CLAP/+++.clap"}},
          {"Acme", "+++", {"/L/VST3/+++.vst3"}}}},
        {"an empty declared name is no name",
         {File("/L/VST3/Synth.vst3", vst3).declared("Acme").declaredName(""),
          File("/L/CLAP/Synth.clap", clap).declared("Acme").declaredName("Synth One")},
         {{"Acme", "Synth One", {"/L/CLAP/Synth.clap", "/L/VST3/Synth.vst3"}}}},
        {"no instances, no products", {}, {}},
    };
}

} // namespace

TEST(ProductGrouper, GroupsByNameKeyAndIdentity) {
    for (const auto& c : groupingCases()) {
        SCOPED_TRACE(c.title);
        expectProducts(ProductGrouper::group(c.instances), c.products);
    }
}

// Pooled into one library, the rows' files influence each other, so the expected lists of the
// table no longer apply. The first grouping serves as the reference instead, and every later order
// must equal it.
TEST(ProductGrouper, AnyInputOrderGivesTheSameProducts) {
    std::vector<PluginInstance> library;
    for (const auto& c : groupingCases())
        for (const auto& i : c.instances) library.push_back(i);
    // Spellings whose merge depends on the order of keys of one length.
    library.push_back(File("/M/VST3/Orbit.vst3", vst3).declared("Nova Audio"));
    // With 1, 2 and 3 files for Nova Audio, Nova Audio X and Nova Audio Y, both longer spellings
    // outnumber the short one. Which of them it ends up with must follow from the keys, not from
    // the order of the files.
    for (int n = 0; n < 2; ++n)
        library.push_back(File("/M/VST3/Orbit X" + std::to_string(n) + ".vst3", vst3).declared("Nova Audio X"));
    for (int n = 0; n < 3; ++n)
        library.push_back(File("/M/VST3/Orbit Y" + std::to_string(n) + ".vst3", vst3).declared("Nova Audio Y"));

    const auto reference = ProductGrouper::group(library);
    // The fixed seed repeats the same shuffles on each run, so a failing round can be reproduced.
    std::mt19937 random(8);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        std::shuffle(library.begin(), library.end(), random);
        EXPECT_EQ(ProductGrouper::group(library), reference);
    }
    std::reverse(library.begin(), library.end());
    EXPECT_EQ(ProductGrouper::group(library), reference);
}

// The identifier joins vendor key, name key and first instance path with slashes; the path's own
// leading slash makes the double one. The VST3 file is passed first, yet the AAX path is used,
// because instances are sorted by format label before the first is taken.
TEST(ProductGrouper, IdentifierJoinsVendorNameAndFirstPath) {
    const auto products = ProductGrouper::group({File("/L/VST3/Space Echo.vst3", vst3).declared("Acme Audio GmbH"),
                                                 File("/L/AAX/Space Echo.aaxplugin", aax).declared("Acme Audio GmbH"),
                                                 File("/L/VST3/Other.vst3", vst3)});
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0].id, "unknown/other//L/VST3/Other.vst3");
    EXPECT_EQ(products[1].id, "acmeaudiogmbh/spaceecho//L/AAX/Space Echo.aaxplugin");
}

// A tie goes to the text that sorts first, not to the one met first, so each list is also tried
// backwards.
TEST(ProductGrouper, MostFrequentIsIndependentOfOrder) {
    using V = std::vector<std::string>;
    // In the first row a and b occur twice each, and a wins by order. The two spellings of Café
    // count as separate texts; the decomposed one wins because its plain e, 0x65, is below 0xC3,
    // the first byte of the composed letter.
    const std::vector<std::pair<V, std::optional<std::string>>> cases{
        {{"b", "a", "b", "a"}, "a"},
        {{"a", "b", "a", "b"}, "a"},
        {{"B", "a"}, "B"}, // upper case sorts first
        {{"a", "b", "b"}, "b"},
        {{"Caf\u00E9", "Cafe\u0301"}, "Cafe\u0301"}, // compared exactly; equal in string order, byte order decides
        {{}, std::nullopt},
    };
    for (const auto& [texts, expected] : cases) {
        SCOPED_TRACE(texts.size());
        EXPECT_EQ(ProductGrouper::mostFrequent(texts), expected);
        auto reversed = texts;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(ProductGrouper::mostFrequent(reversed), expected);
    }
}

TEST(VendorDirectory, ChoosesTheBestEvidenceByRank) {
    struct Case {
        std::string title;
        std::vector<PluginInstance> library; ///< besides the subject
        PluginInstance subject;
        std::optional<std::string> vendor;
        int64_t rank;
    };
    // A function rather than one shared object, because the setters change the File they are
    // called on and evidence would pile up from row to row.
    const auto subject = [] { return File("/L/VST3/Synth.vst3", vst3); };
    const std::vector<Case> cases{
        {"declared", {}, subject().declared("Acme").folder("Folder").copyright("Zork"), "Acme", 0},
        {"folder", {}, subject().folder("Folder").copyright("Zork"), "Folder", 1},
        {"vendor known for the domain",
         {File("/L/CLAP/Other.clap", clap).domain("acme").declared("Acme Audio")},
         subject().domain("acme").copyright("Zork"),
         "Acme Audio",
         2},
        {"copyright", {}, subject().domain("acme").copyright("Zork").certificate("Acme Audio"), "Zork", 3},
        {"certificate that matches the domain",
         {},
         subject().domain("acme").certificate("Acme Audio"),
         "Acme Audio",
         4},
        {"certificate whose first four letters match the domain",
         {},
         subject().domain("acmeco").certificate("Acme Audio"),
         "Acme Audio",
         4},
        {"certificate that differs from the domain in its fourth letter",
         {},
         subject().domain("acmx").certificate("Acme Audio"),
         "Acmx",
         6},
        {"certificate without a domain", {}, subject().certificate("Acme Audio").team("TEAM000001"), "Acme Audio", 4},
        {"vendor known for the team",
         {File("/L/CLAP/Other.clap", clap).team("TEAM000001").declared("Zork Team")},
         subject().domain("zork").certificate("Acme Audio").team("TEAM000001"),
         "Zork Team",
         5},
        {"domain token beats a certificate that does not match it",
         {},
         subject().domain("zork").certificate("Acme Audio"),
         "Zork",
         6},
        {"domain token in title case", {}, subject().domain("blue-cat_audio"), "Blue Cat Audio", 6},
        {"domain token of mixed case", {}, subject().domain("mIXED_case-x"), "Mixed Case X", 6},
        // Words end at digits and punctuation too, not only at spaces; an apostrophe does not end one.
        {"domain token with digits", {}, subject().domain("4front_2nd-take"), "4Front 2Nd Take", 6},
        {"domain token with punctuation", {}, subject().domain("acme+o'neil"), "Acme+O'neil", 6},
        {"no evidence", {}, subject().team("TEAM000009"), std::nullopt, ResolvedInstance::noVendorRank},
        {"empty evidence is no evidence",
         {},
         subject().declared("").folder(""),
         std::nullopt,
         ResolvedInstance::noVendorRank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto library = c.library;
        library.push_back(c.subject);
        const auto resolved = VendorDirectory(library).resolve(c.subject);
        EXPECT_EQ(resolved.vendor, c.vendor);
        EXPECT_EQ(resolved.vendorRank, c.rank);
    }
}

// Vendor texts and names are compared as keys of lower-case letters and digits, while the team is
// kept as it is. In the second row the declared vendor and the domain both give acme, so the set
// holds one identity.
TEST(VendorDirectory, ResolvesIdentitiesAndNameKeys) {
    using S = std::set<std::string>;
    struct Case {
        PluginInstance subject;
        S identities;
        S nameKeys;
        std::string baseName;
    };
    // AcmeVerb VST3 loses the format word for its base name and then the vendor for its key, which
    // leaves verb. Neither cut may leave nothing: a file called VST3 keeps vst3, and Acme by Acme
    // keeps acme. A lone dash gives no identity and no key but stays as the base name.
    const std::vector<Case> cases{
        {File("/L/VST3/Acme/AcmeVerb VST3.vst3", vst3).folder("Acme").certificate("Acme Inc").team("TEAM000001"),
         {"acme", "acmeinc", "TEAM000001"},
         {"verb"},
         "AcmeVerb"},
        {File("/L/VST3/Space Echo.vst3", vst3).declared("Acme").declaredName("Acme Space Echo (AU)").domain("acme"),
         {"acme"},
         {"spaceecho"},
         "Space Echo"},
        {File("/L/VST3/VST3.vst3", vst3).declared("Acme"), {"acme"}, {"vst3"}, "VST3"},
        {File("/L/VST3/Acme.vst3", vst3).declared("Acme"), {"acme"}, {"acme"}, "Acme"},
        {File("/L/VST3/\u2014.vst3", vst3).declared("\u2014"), {}, {}, "\u2014"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject.path);
        const auto resolved = VendorDirectory({c.subject}).resolve(c.subject);
        EXPECT_EQ(resolved.identities, c.identities);
        EXPECT_EQ(resolved.nameKeys, c.nameKeys);
        EXPECT_EQ(resolved.baseName, c.baseName);
        EXPECT_EQ(resolved.declaredName, c.subject.declaredName);
    }
}

// A key that begins with a shorter one merges with it if the shorter has at least six characters:
// acmea stays apart from acmeaudio, acmeau does not. The more frequent spelling then serves both,
// and a tie of 2 against 2 leaves the shorter key's.
TEST(VendorDirectory, MergesSpellingsOfLongKeysOnly) {
    using Map = VendorDirectory::TextMap;
    // Turns each spelling and its count into that many files; n runs on across spellings, so the
    // paths stay distinct.
    const auto named = [](std::vector<std::pair<std::string, int>> spellings) {
        std::vector<PluginInstance> library;
        int n = 0;
        for (const auto& [name, count] : spellings)
            for (int k = 0; k < count; ++k)
                library.push_back(File("/L/VST3/P" + std::to_string(n++) + ".vst3", vst3).declared(name));
        return library;
    };
    // In the row with Acme Au, the short key has 1 file, so it ends with Acme Audio Labs, which
    // has 2, even though Acme Audio has 3. That fits a comparison by the key's own count, not by
    // the count of a spelling it has already taken over.
    const std::vector<std::pair<std::vector<PluginInstance>, Map>> cases{
        {named({{"Acme Audio", 2}, {"Acme Audio Labs", 1}}),
         {{"acmeaudio", "Acme Audio"}, {"acmeaudiolabs", "Acme Audio"}}},
        {named({{"Acme Audio", 2}, {"Acme Audio Labs", 5}}),
         {{"acmeaudio", "Acme Audio Labs"}, {"acmeaudiolabs", "Acme Audio Labs"}}},
        {named({{"Acme Audio", 2}, {"Acme Audio Labs", 2}}),
         {{"acmeaudio", "Acme Audio"}, {"acmeaudiolabs", "Acme Audio"}}},
        {named({{"Acme", 3}, {"Acme Audio", 1}}), {{"acme", "Acme"}, {"acmeaudio", "Acme Audio"}}},
        {named({{"Acmea", 3}, {"Acme Audio", 1}}), {{"acmea", "Acmea"}, {"acmeaudio", "Acme Audio"}}},
        {named({{"AcmeAu", 3}, {"Acme Audio", 1}}), {{"acmeau", "AcmeAu"}, {"acmeaudio", "AcmeAu"}}},
        {named({{"ACME AUDIO", 1}, {"Acme Audio", 2}, {"AcmeAudio", 1}}), {{"acmeaudio", "Acme Audio"}}},
        // Merges run from the shortest key up, each reading the spellings the earlier ones left.
        {named({{"Acme Au", 1}, {"Acme Audio", 3}, {"Acme Audio Labs", 2}}),
         {{"acmeau", "Acme Audio Labs"}, {"acmeaudio", "Acme Audio"}, {"acmeaudiolabs", "Acme Audio"}}},
        // Keys of one length merge in string order: X, then Y takes the short key.
        {named({{"Nova Audio", 1}, {"Nova Audio Y", 3}, {"Nova Audio X", 2}}),
         {{"novaaudio", "Nova Audio Y"}, {"novaaudiox", "Nova Audio X"}, {"novaaudioy", "Nova Audio Y"}}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        auto library = cases[n].first;
        EXPECT_EQ(VendorDirectory(library).spellingByKey(), cases[n].second);
        std::reverse(library.begin(), library.end());
        EXPECT_EQ(VendorDirectory(library).spellingByKey(), cases[n].second);
    }
}

TEST(VendorDirectory, MergedSpellingIsTheResolvedVendor) {
    const std::vector<PluginInstance> library{File("/L/VST3/Synth.vst3", vst3).declared("Acme Audio"),
                                              File("/L/CLAP/Synth.clap", clap).declared("Acme Audio"),
                                              File("/L/Components/Synth.component", au).declared("Acme Audio Labs")};
    const VendorDirectory directory(library);
    EXPECT_EQ(directory.resolve(library[2]).vendor, "Acme Audio");
    // The merged vendor's key has to be among the identities, since it is what this file shares
    // with the other two; without it the three would not form one product.
    EXPECT_TRUE(directory.resolve(library[2]).identities.count("acmeaudio"));
    const auto products = ProductGrouper::group(library);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].vendor, "Acme Audio");
}

// Domain acme has Acme twice by folder and Zork once by declaration, so frequency decides here and
// rank does not. TEAM000001 has one file for each, and the tie goes to Acme. D has only a
// certificate, which registers nothing, so its domain and team are absent from the maps.
TEST(VendorDirectory, MapsDomainsAndTeamsToTheirMostFrequentVendor) {
    const std::vector<PluginInstance> library{
        File("/L/VST3/A.vst3", vst3).declared("Zork").domain("acme").team("TEAM000001"),
        File("/L/VST3/B.vst3", vst3).folder("Acme").domain("acme").team("TEAM000001"),
        File("/L/VST3/C.vst3", vst3).folder("Acme").domain("acme"),
        File("/L/VST3/D.vst3", vst3).certificate("Other").domain("other").team("TEAM000002")};
    const VendorDirectory directory(library);
    EXPECT_EQ(directory.vendorByDomain(), (VendorDirectory::TextMap{{"acme", "Acme"}}));
    EXPECT_EQ(directory.vendorByTeam(), (VendorDirectory::TextMap{{"TEAM000001", "Acme"}}));
}

// Each neighbouring pair is checked with the compare function itself instead of a written-out
// order, so names that compare equal may stand either way round.
TEST(ProductGrouper, OrdersNamesAsTheLocalizedCompareDoes) {
    const std::vector<std::string> names{"Synth 9",    "synth 10",   "Synth 010",  "\u00C9clair",
                                         "eclair",     "Eclair",     "Zeta",       "\uFF5A\uFF45\uFF54\uFF41",
                                         "\u03A9mega", "\u00C4rger", "Apfel",      "\u65E5\u672C",
                                         "10",         "9",          "a-b",        "ab",
                                         "Bad\xFF",    "Bad",        "Cafe\u0301", "Caf\u00E9",
                                         "",           "  Pad",      "pad"};
    // The files carry no vendor evidence, so no two are united and there must be as many products
    // as names, even for the two spellings of Café.
    std::vector<PluginInstance> library;
    for (size_t n = 0; n < names.size(); ++n)
        library.push_back(File("/L/VST3/" + std::to_string(n) + ".vst3", vst3).declaredName(names[n]));
    std::mt19937 random(3);
    std::shuffle(library.begin(), library.end(), random);

    const auto products = ProductGrouper::group(library);
    ASSERT_EQ(products.size(), names.size());
    for (size_t p = 1; p < products.size(); ++p) {
        SCOPED_TRACE(products[p].name);
        EXPECT_LE(Unicode::localizedStandardCompare(products[p - 1].name, products[p].name), 0);
    }
}

// Four files for each of 2500 products make 10,000. Evidence is pooled across products in the
// whole library, yet each product must come out as it does from its own four files.
TEST(ProductGrouper, ALargeLibraryGroupsAsItsProductsDoAlone) {
    // Enough files and products to be resolved and built on several threads; each product alone is done on one.
    std::vector<std::vector<PluginInstance>> alone(2500);
    std::vector<PluginInstance> library;
    for (size_t p = 0; p < alone.size(); ++p) {
        const std::string name = "Product " + std::to_string(p);
        // The remainder keeps the vendor number to one digit, so no vendor key begins another, as
        // vendor1 would begin vendor10.
        const std::string vendor = "Vendor " + std::to_string(p % 7);
        // All products share the domain vendor. In the whole library it maps to Vendor 0, with 358
        // products against 357 for each other vendor; alone it maps to the product's own vendor.
        // The declared text has the best rank and decides the product's vendor both times.
        alone[p] = {File("/L/VST3/" + name + ".vst3", vst3).declared(vendor + " Audio").declaredName(name),
                    File("/L/Components/" + name + ".component", au).folder(vendor).domain("vendor"),
                    File("/L/CLAP/" + vendor + "/" + name + ".clap", clap).folder(vendor),
                    File("/L/AAX/" + name + ".aaxplugin", aax).certificate(vendor + " Audio Ltd").domain("vendor")};
        library.insert(library.end(), alone[p].begin(), alone[p].end());
    }
    std::mt19937 random(5);
    std::shuffle(library.begin(), library.end(), random);

    const auto products = ProductGrouper::group(library);
    ASSERT_EQ(products.size(), alone.size());
    for (const auto& product : products) {
        // Reads the number back from the name, 17 from Product 17, which relies on the declared
        // name being the product's name.
        const size_t p = std::stoul(product.name.substr(product.name.find(' ') + 1));
        SCOPED_TRACE(product.name);
        const auto expected = ProductGrouper::group(alone[p]);
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(product, expected.front());
    }
}

// After 20 rounds and the two extra texts, x and a stand at 21 and B at 20. Two more lift B to 22,
// and count then decides before string order.
TEST(ProductGrouper, MostFrequentOfALongList) {
    std::vector<std::string> texts;
    for (int n = 0; n < 20; ++n)
        for (const char* text : {"x", "B", "a"}) texts.push_back(text);
    texts.push_back("x");
    texts.push_back("a");
    EXPECT_EQ(ProductGrouper::mostFrequent(texts), "a"); // ties with "x"; "a" sorts first
    texts.push_back("B");
    texts.push_back("B");
    EXPECT_EQ(ProductGrouper::mostFrequent(texts), "B");
}
