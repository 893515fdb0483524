/*
 * Checks the plug-in model through its values: the spelling and order of its enumerations, what a
 * product derives from its instances, equality and hashing, and the text given for byte counts.
 * Small builders fill in fixed names and paths, so a case states just the fields it turns on.
 * Several tests walk a table of inputs and expected results and trace the row, so a failure points
 * at its case. The hash test instead starts from one filled-in value and changes it in one way at
 * a time; a newly compared field needs a row there to be covered.
 */
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Support/Format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_set>

using namespace morvanel;

namespace {

// Kinds stay empty and the version absent unless given. Two calls with the same arguments give
// equal values, so a test that needs distinct instances must change a field itself.
PluginInstance instance(PluginFormat format, std::set<PluginKind> kinds = {},
                        std::optional<std::string> version = std::nullopt) {
    PluginInstance i;
    // The raw value, not the label, names the folder: audioUnit gives
    // "/Library/Audio/Plug-Ins/audioUnit/Synth".
    i.path = "/Library/Audio/Plug-Ins/" + std::string(rawValue(format)) + "/Synth";
    i.format = format;
    i.fileName = "Synth";
    i.kinds = std::move(kinds);
    i.version = std::move(version);
    return i;
}

// Id, name and vendor are the same for each product built here, so differences in a derived result
// come from the instances alone.
PluginProduct product(std::vector<PluginInstance> instances) {
    return PluginProduct{"acme/synth/x", "Synth", "Acme", std::move(instances)};
}

// The format is fixed at vst3 because the architecture summary is tested on archClass alone.
PluginInstance withArch(ArchClass a) {
    auto i = instance(PluginFormat::vst3);
    i.archClass = a;
    return i;
}

} // namespace

// Raw value and label are separate spellings: powerPC has the raw value "powerPC" and the label
// "ppc". Reading back takes raw values alone and minds case, so "Effect" and "ppc" both give
// nullopt. Changing a raw value would stop text written with the old one from being read.
TEST(PluginModel, EnumerationsKeepTheirRawValuesAndOrder) {
    const auto formats = allCases<PluginFormat>();
    // An assertion that ends the test, because front() and back() on an empty list would be
    // undefined behaviour.
    ASSERT_EQ(formats.size(), 10u);
    EXPECT_EQ(formats.front(), PluginFormat::vst3);
    EXPECT_EQ(formats.back(), PluginFormat::hal);
    EXPECT_EQ(rawValue(PluginFormat::audioUnit), "audioUnit");
    EXPECT_EQ(label(PluginFormat::audioUnit), "AU");
    EXPECT_EQ(fromRawValue<PluginKind>("effect"), PluginKind::effect);
    EXPECT_EQ(fromRawValue<PluginKind>("Effect"), std::nullopt);
    // The enumerator carries an underscore because unsigned is a C++ keyword; the raw value does
    // not.
    EXPECT_EQ(rawValue(SignatureKind::unsigned_), "unsigned");
    EXPECT_EQ(rawValue(CPUArch::powerPC), "powerPC");
    EXPECT_EQ(label(CPUArch::powerPC), "ppc");
    EXPECT_EQ(fromRawValue<CPUArch>("x86_64"), CPUArch::x86_64);
    EXPECT_EQ(fromRawValue<CPUArch>("ppc"), std::nullopt);
    EXPECT_EQ(label(SignatureKind::unknown), "Unknown");
    EXPECT_EQ(FormatCleanup::interchangeable.size(), 8u);
}

// The expected order is not alphabetical, which would put intel and legacy before universal.
// Reordering the enumerators would therefore show up here.
TEST(PluginModel, ArchClassSortsByPosition) {
    std::vector<ArchClass> v{ArchClass::unknown, ArchClass::universal, ArchClass::arm, ArchClass::legacy,
                             ArchClass::intel};
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<ArchClass>{ArchClass::arm, ArchClass::universal, ArchClass::intel, ArchClass::legacy,
                                         ArchClass::unknown}));
    EXPECT_TRUE(ArchClass::arm < ArchClass::universal);
    EXPECT_TRUE(ArchClass::unknown >= ArchClass::legacy);
}

TEST(PluginProduct, KindsNeedAnInterchangeableFormat) {
    using K = std::set<PluginKind>;
    // Each row pairs instances with the kinds expected. A hal instance alone gives nothing even
    // though it names a kind, yet beside a vst3 its effect counts. A vst3 that names no kind gives
    // unknown, while wpapi alone or no instances at all give an empty set. Kinds of several
    // instances are merged.
    const std::vector<std::pair<std::vector<PluginInstance>, K>> cases{
        {{instance(PluginFormat::vst3)}, {PluginKind::unknown}},
        {{instance(PluginFormat::hal, {PluginKind::effect})}, {}},
        {{instance(PluginFormat::vst3), instance(PluginFormat::hal, {PluginKind::effect})}, {PluginKind::effect}},
        {{instance(PluginFormat::wpapi)}, {}},
        {{instance(PluginFormat::clap, {PluginKind::instrument}), instance(PluginFormat::vst2, {PluginKind::effect})},
         {PluginKind::instrument, PluginKind::effect}},
        {{}, {}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(product(cases[n].first).kinds(), cases[n].second);
    }
}

TEST(PluginProduct, DistinctVersionsKeepTheFirstSpelling) {
    struct Case {
        // An absent version stands for an instance that states none; it neither enters the
        // distinct list nor makes a mismatch.
        std::vector<std::optional<std::string>> versions;
        std::vector<std::string> distinct;
        bool mismatch;
    };
    // Trailing zeros do not make a version different: "1.2" and "1.2.0" count as one, and
    // whichever comes first in the list is the spelling kept. A mismatch is expected just where
    // two distinct versions remain, as with "1.2" and "2.0".
    const std::vector<Case> cases{
        {{"1.2", "1.2.0", "2.0"}, {"1.2", "2.0"}, true},
        {{"1.2.0", "1.2"}, {"1.2.0"}, false},
        {{std::nullopt, std::nullopt}, {}, false},
        {{std::nullopt, "1.0", std::nullopt, "1"}, {"1.0"}, false},
        {{"beta", "final"}, {"beta"}, false}, // no numbers on either side: equivalent
        {{}, {}, false},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<PluginInstance> list;
        for (const auto& v : cases[n].versions) list.push_back(instance(PluginFormat::vst3, {}, v));
        // The static function and the member must agree on the same list, so both are held to one
        // expectation.
        EXPECT_EQ(PluginProduct::distinctVersions(list), cases[n].distinct);
        EXPECT_EQ(product(list).distinctVersions(), cases[n].distinct);
        EXPECT_EQ(product(list).hasVersionMismatch(), cases[n].mismatch);
    }
}

TEST(PluginProduct, FormatsSizesDuplicatesAndIssues) {
    // The clap comes first and twice, so the expected vst3, clap shows that formats() follows the
    // enumeration's order and drops repeats. The middle instance keeps its default size, which
    // adds nothing to 1000 + 24 = 1024.
    auto p = product({instance(PluginFormat::clap), instance(PluginFormat::vst3), instance(PluginFormat::clap)});
    p.instances[0].sizeBytes = 1000;
    p.instances[2].sizeBytes = 24;
    EXPECT_EQ(p.formats(), (std::vector<PluginFormat>{PluginFormat::vst3, PluginFormat::clap}));
    EXPECT_TRUE(p.hasDuplicateFormat());
    EXPECT_EQ(p.totalSize(), 1024);
    EXPECT_FALSE(p.hasIssues());
    p.instances[1].issues.push_back(PluginIssue::missingVersion); // not blocking, still an issue
    EXPECT_TRUE(p.hasIssues());

    const auto single = product({instance(PluginFormat::vst3), instance(PluginFormat::clap)});
    EXPECT_FALSE(single.hasDuplicateFormat());

    const auto empty = product({});
    EXPECT_EQ(empty.totalSize(), 0);
    EXPECT_TRUE(empty.formats().empty());

    // Two maximal sizes cannot be summed in int64_t, where signed overflow is undefined behaviour.
    // The total must stop at the maximum instead.
    auto huge = product({instance(PluginFormat::vst3), instance(PluginFormat::clap)});
    huge.instances[0].sizeBytes = huge.instances[1].sizeBytes = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(huge.totalSize(), std::numeric_limits<int64_t>::max());
}

TEST(PluginProduct, ArchSummary) {
    using A = ArchClass;
    // The two-element rows fix a precedence: intel over legacy, legacy over universal, universal
    // over arm, and arm over unknown. This is not the sort order of ArchClass, so taking the
    // smallest or largest value would fail some rows. An empty list gives unknown.
    const std::vector<std::pair<std::vector<A>, A>> cases{
        {{A::universal, A::arm}, A::universal},
        {{A::arm, A::intel}, A::intel},
        {{A::universal, A::legacy}, A::legacy},
        {{A::intel, A::legacy}, A::intel},
        {{A::arm, A::unknown}, A::arm},
        {{A::arm, A::arm}, A::arm},
        {{A::legacy}, A::legacy},
        {{A::unknown}, A::unknown},
        {{}, A::unknown},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<PluginInstance> list;
        for (const auto a : cases[n].first) list.push_back(withArch(a));
        EXPECT_EQ(PluginProduct::archSummary(list), cases[n].second);
    }
}

TEST(PluginModel, EqualValuesHashEqualAndEveryComparedFieldMovesTheHash) {
    // Optional fields and lists are filled in here so that the rows below that reset, clear or
    // shorten them really change something. Fields left at their defaults, such as scope and
    // loadableHere, need rows that set another value.
    PluginInstance base = instance(PluginFormat::vst3, {PluginKind::effect}, "1.0");
    base.declaredName = "Synth";
    base.bundleID = "com.acme.synth";
    base.buildVersion = "7";
    base.architectures = {CPUArch::arm64, CPUArch::x86_64};
    base.archClass = ArchClass::universal;
    base.signature = SignatureKind::developerID;
    base.teamID = "TEAM";
    // Folder and domain must hold different text, or the row that swaps them would leave the value
    // as it was.
    base.vendorEvidence = VendorEvidence{"Acme", "Acme", "Acme Inc", "Acme", "acme"};
    base.sizeBytes = 4096;
    base.modified = Date(std::chrono::seconds(1'700'000'000));
    base.issues = {PluginIssue::missingVersion};

    // Each row is applied to a fresh copy of base and must yield a value that no other row yields,
    // because the set below counts them. An absent declaredName and an empty one are separate rows
    // for that reason: they must not compare equal.
    const std::vector<std::pair<const char*, std::function<void(PluginInstance&)>>> changes = {
        {"path", [](PluginInstance& i) { i.path += "2"; }},
        {"format", [](PluginInstance& i) { i.format = PluginFormat::clap; }},
        {"scope", [](PluginInstance& i) { i.scope = InstallScope::user; }},
        {"fileName", [](PluginInstance& i) { i.fileName = "Other"; }},
        {"declaredName absent", [](PluginInstance& i) { i.declaredName.reset(); }},
        {"declaredName empty", [](PluginInstance& i) { i.declaredName = ""; }},
        {"bundleID", [](PluginInstance& i) { i.bundleID = "com.acme.other"; }},
        {"version", [](PluginInstance& i) { i.version = "1.1"; }},
        {"versionSource", [](PluginInstance& i) { i.versionSource = VersionSource::receipt; }},
        {"buildVersion", [](PluginInstance& i) { i.buildVersion.reset(); }},
        {"architectures order",
         [](PluginInstance& i) {
             // The same two architectures in reverse: their order is part of the value.
             i.architectures = {CPUArch::x86_64, CPUArch::arm64};
         }},
        {"architectures", [](PluginInstance& i) { i.architectures.pop_back(); }},
        {"archClass", [](PluginInstance& i) { i.archClass = ArchClass::arm; }},
        {"signature", [](PluginInstance& i) { i.signature = SignatureKind::adHoc; }},
        {"teamID", [](PluginInstance& i) { i.teamID = "OTHER"; }},
        {"vendorEvidence.declared", [](PluginInstance& i) { i.vendorEvidence.declared.reset(); }},
        {"vendorEvidence.folder", [](PluginInstance& i) { i.vendorEvidence.folder = "Other"; }},
        {"vendorEvidence.certificate", [](PluginInstance& i) { i.vendorEvidence.certificate.reset(); }},
        {"vendorEvidence.copyright", [](PluginInstance& i) { i.vendorEvidence.copyright = "Other"; }},
        {"vendorEvidence.domain", [](PluginInstance& i) { i.vendorEvidence.domain.reset(); }},
        {"vendorEvidence moved",
         [](PluginInstance& i) { std::swap(i.vendorEvidence.folder, i.vendorEvidence.domain); }},
        {"sizeBytes", [](PluginInstance& i) { i.sizeBytes += 1; }},
        {"modified", [](PluginInstance& i) { *i.modified += std::chrono::nanoseconds(1); }},
        {"modified absent", [](PluginInstance& i) { i.modified.reset(); }},
        {"symlinkTarget", [](PluginInstance& i) { i.symlinkTarget = "/elsewhere"; }},
        {"issues", [](PluginInstance& i) { i.issues.push_back(PluginIssue::brokenSymlink); }},
        {"kinds", [](PluginInstance& i) { i.kinds = {PluginKind::instrument}; }},
        {"kinds empty", [](PluginInstance& i) { i.kinds.clear(); }},
        {"loadableHere", [](PluginInstance& i) { i.loadableHere = false; }},
    };
    const std::hash<PluginInstance> hashOf;
    // Hashing a copy shows that the hash comes from the contents and not from an address.
    EXPECT_EQ(hashOf(base), hashOf(PluginInstance(base)));
    std::unordered_set<PluginInstance> instances{base};
    for (const auto& [name, change] : changes) {
        PluginInstance changed = base;
        change(changed);
        EXPECT_NE(changed, base) << name;
        // A hash may collide in general, so this is stricter than std::hash demands. It holds for
        // these fixed values and catches a field that equality compares but the hash leaves out.
        EXPECT_NE(hashOf(changed), hashOf(base)) << name;
        instances.insert(changed);
    }
    // The extra one is base. A smaller set would mean that two rows produced equal values.
    EXPECT_EQ(instances.size(), changes.size() + 1);
    EXPECT_EQ(std::hash<VendorEvidence>{}(base.vendorEvidence),
              std::hash<VendorEvidence>{}(VendorEvidence(base.vendorEvidence)));
    // All fields absent against the first one present but empty: presence itself has to enter the
    // hash.
    EXPECT_NE(std::hash<VendorEvidence>{}(VendorEvidence{}), std::hash<VendorEvidence>{}(VendorEvidence{""}));

    // This variable hides the product() builder for the rest of the test, so the value is spelled
    // out. Its two instances differ, otherwise swapping them would change nothing.
    const PluginProduct product{"acme/synth/x", "Synth", "Acme", {base, instance(PluginFormat::clap)}};
    // Swapping name and vendor keeps the same strings in other places, so a hash that ignored
    // which field a string belongs to would fail.
    const std::vector<std::pair<const char*, std::function<void(PluginProduct&)>>> productChanges = {
        {"id", [](PluginProduct& p) { p.id += "2"; }},
        {"name", [](PluginProduct& p) { p.name = "Other"; }},
        {"vendor", [](PluginProduct& p) { p.vendor = "Other"; }},
        {"name into vendor", [](PluginProduct& p) { std::swap(p.name, p.vendor); }},
        {"an instance's field", [](PluginProduct& p) { p.instances.back().sizeBytes = 1; }},
        {"instances order", [](PluginProduct& p) { std::swap(p.instances.front(), p.instances.back()); }},
        {"one instance fewer", [](PluginProduct& p) { p.instances.pop_back(); }},
    };
    const std::hash<PluginProduct> productHash;
    EXPECT_EQ(productHash(product), productHash(PluginProduct(product)));
    std::unordered_set<PluginProduct> products{product};
    for (const auto& [name, change] : productChanges) {
        PluginProduct changed = product;
        change(changed);
        EXPECT_NE(changed, product) << name;
        EXPECT_NE(productHash(changed), productHash(product)) << name;
        products.insert(changed);
    }
    EXPECT_EQ(products.size(), productChanges.size() + 1);
}

TEST(Format, BytesInDecimalFileSizeStyle) {
    // Units step by 1000. KB shows no decimals, MB at most one and GB upwards at most two, with
    // trailing zeros dropped: 1'200'000'000 is "1.2 GB". Halves round away from zero, so 1'250'000
    // gives "1.3 MB" and -1500 gives "-2 KB". The int64_t minimum has no positive counterpart in
    // that type, so its sign cannot simply be flipped.
    const std::vector<std::pair<int64_t, std::string>> cases{
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"}, // rounds up into the next unit
        {1'000'000, "1 MB"},
        {1'250'000, "1.3 MB"},
        {12'340'000, "12.3 MB"},
        {1'000'000'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {1'200'000'000, "1.2 GB"},
        {2'500'000'000'000, "2.5 TB"},
        {-1500, "-2 KB"},
        {std::numeric_limits<int64_t>::max(), "9.22 EB"},
        {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& [n, text] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Format::bytes(n), text);
    }
}
