// What the application uses of the catalogue, written as the application calls it: this file compiles only while
// every call keeps its name, its arguments in their order and its result type.

#include "MorvanelCore/Catalogue/PluginScanner.h"
#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Catalogue/ScanResult.h"
#include "MorvanelCore/MachO/CPUArchs.h"
#include "MorvanelCore/Model/ArchClass.h"
#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/InstallScope.h"
#include "MorvanelCore/Model/PluginFormat.h"
#include "MorvanelCore/Model/PluginIssue.h"
#include "MorvanelCore/Model/PluginKind.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Model/SignatureKind.h"
#include "MorvanelCore/Model/VersionSource.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/Format.h"
#include "MorvanelCore/Testing/Scan.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace morvanel {
namespace {

// Expected is spelled out at each call while Actual is deduced through a const reference, so
// top-level const and references drop away: a member read through a const PluginInstance& still
// compares as plain std::string. A call that returns a value and one that returns a reference to
// it therefore look the same here.
template <typename Expected, typename Actual>
void is(const Actual&) {
    // std::is_same_v accepts no conversion, so an int where int64_t is expected stops the build
    // even though it would assign without complaint.
    static_assert(std::is_same_v<Expected, Actual>);
}

/// Never run: it only has to compile.
[[maybe_unused]] void everyCall(const PluginProduct& product, const PluginInstance& instance,
                                const std::vector<PluginInstance>& instances) {
    // The array's length is part of its type, so a change in the number of listed formats stops
    // the build here until the 10 is changed with it.
    is<std::array<PluginFormat, 10>>(allCases<PluginFormat>());
    is<std::string_view>(rawValue(PluginFormat::vst3)); // the format's id
    is<std::string>(label(PluginFormat::vst3));
    is<std::array<PluginKind, 3>>(allCases<PluginKind>());
    is<std::string>(label(PluginKind::instrument));
    is<std::array<InstallScope, 2>>(allCases<InstallScope>());
    is<std::string>(label(InstallScope::user));
    is<std::string>(label(ArchClass::arm));
    // Only the operator and its bool result are pinned; which of the two comes first is not looked
    // at.
    is<bool>(ArchClass::arm < ArchClass::universal);
    is<std::string>(label(CPUArch::arm64));
    is<CPUArch>(CPUArchs::machine());
    is<std::string>(label(SignatureKind::adHoc));
    is<bool>(isBlocking(PluginIssue::brokenSymlink));
    is<std::string>(label(PluginIssue::missingVersion));
    is<VersionSource>(instance.versionSource);

    is<std::string>(instance.path);
    is<PluginFormat>(instance.format);
    is<InstallScope>(instance.scope);
    is<std::string>(instance.fileName);
    is<std::optional<std::string>>(instance.bundleID);
    is<std::optional<std::string>>(instance.version);
    is<std::optional<std::string>>(instance.buildVersion);
    is<std::vector<CPUArch>>(instance.architectures);
    is<ArchClass>(instance.archClass);
    is<SignatureKind>(instance.signature);
    is<std::optional<std::string>>(instance.teamID);
    is<int64_t>(instance.sizeBytes);
    is<std::optional<Date>>(instance.modified);
    is<std::optional<std::string>>(instance.symlinkTarget);
    is<std::vector<PluginIssue>>(instance.issues);
    is<std::set<PluginKind>>(instance.kinds);

    is<std::string>(product.id);
    is<std::string>(product.name);
    is<std::string>(product.vendor);
    is<std::vector<PluginInstance>>(product.instances);
    is<std::vector<PluginFormat>>(product.formats());
    is<int64_t>(product.totalSize());
    is<std::set<PluginKind>>(product.kinds());
    is<bool>(product.hasIssues());
    is<bool>(product.hasDuplicateFormat());
    is<bool>(product.hasVersionMismatch());
    // Called on the class with a bare list of files, so a caller can summarise files without
    // having a product at hand.
    is<std::vector<std::string>>(PluginProduct::distinctVersions(instances));
    is<ArchClass>(PluginProduct::archSummary(instances));

    const PathContext context = PathContext::live();
    is<std::string>(context.home);
    is<std::string>(context.appDataDirectory());
    // A lambda taking two std::size_t must convert to Progress; the casts to void only keep
    // unused-parameter warnings quiet.
    const PluginScanner::Progress progress = [](std::size_t done, std::size_t total) { (void)done, (void)total; };
    const ScanResult result = scan(context, progress);
    is<std::vector<PluginProduct>>(result.products);
    is<ReceiptIndex>(result.receipts);
    is<double>(result.duration);
    is<ReceiptIndex>(ReceiptIndex::empty());
    is<bool>(FileProbe::exists(instance.path));
    is<bool>(FileProbe::needsAdmin(instance.path));
    // The braces give the argument the exact type int64_t; a bare 0 would be an int.
    is<std::string>(Format::bytes(int64_t{0}));
}

// Whole vectors are compared, so a missing, extra or moved case fails just as a changed text does.
TEST(CatalogueServicesTest, CasesAndLabelsComeInTheirOrder) {
    std::vector<std::string> formats;
    // Joining both texts in one entry, as in "AU/audioUnit", catches a label that ends up on the
    // wrong id. rawValue yields a std::string_view, which is copied into a std::string so that it
    // can be concatenated.
    for (const PluginFormat f : allCases<PluginFormat>()) formats.push_back(label(f) + "/" + std::string(rawValue(f)));
    EXPECT_EQ(formats, (std::vector<std::string>{"VST3/vst3", "VST2/vst2", "AU/audioUnit", "CLAP/clap", "AAX/aax",
                                                 "LV2/lv2", "RTAS/rtas", "MAS/mas", "WPAPI/wpapi", "HAL/hal"}));
    std::vector<std::string> kinds;
    for (const PluginKind k : allCases<PluginKind>()) kinds.push_back(label(k));
    EXPECT_EQ(kinds, (std::vector<std::string>{"Instruments", "Effects", "Not recognized"}));
    std::vector<std::string> arches;
    // This is the listing order, not the sort order: sorting rows by architecture puts ARM ahead
    // of universal.
    for (const ArchClass a : allCases<ArchClass>()) arches.push_back(label(a));
    EXPECT_EQ(arches, (std::vector<std::string>{"Universal", "ARM", "Intel", "PowerPC", "N/A"}));
}

} // namespace
} // namespace morvanel
