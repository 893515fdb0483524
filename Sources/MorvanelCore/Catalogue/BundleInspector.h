#pragma once

#include "MorvanelCore/Catalogue/ModuleInfo.h"
#include "MorvanelCore/Model/PluginInstance.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Platform/PathContext.h"

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// Turns one found plug-in path into a `PluginInstance`. The only code that reads the inside of a plug-in:
/// the link target, "Contents/Info.plist", the first bytes of the executable, "moduleinfo.json", Audio Unit
/// resource files and the code signature. Keeps no state, writes nothing and never fails: every problem
/// becomes an issue of the instance or an absent value. Reads are bounded and never open a FIFO or device.
/// Safe from many threads.
struct BundleInspector {
    /// What the code signature of an executable tells.
    struct SignatureReading {
        SignatureKind kind = SignatureKind::unknown;
        std::optional<std::string> teamID;
        std::optional<std::string> vendor; ///< from the signing certificate's summary

        bool operator==(const SignatureReading&) const = default;
    };

    /// Entries of "Contents/MacOS" (or an LV2 bundle's root) tried as the executable, in order.
    static constexpr size_t kMaxExecutableCandidates = 1024;
    /// Resource files of an Audio Unit read for their types.
    static constexpr size_t kMaxResourceFiles = 64;
    /// A larger resource file is skipped.
    static constexpr size_t kMaxResourceFileBytes = 16u * 1024 * 1024;
    /// The Audio Unit types looked for in resource files, in the order they are reported.
    static constexpr std::array<std::string_view, 5> legacyTypeCodes{"aumu", "aufx", "aumf", "aumi", "augn"};

    /// The instance for the plug-in at `path`, found in the plug-in folder `location`.
    static PluginInstance inspect(const std::string& path, const PathContext::FormatLocation& location);

    // The steps of `inspect`, each never failing.

    /// "Contents/Info.plist" of the bundle when it is a dictionary.
    static std::optional<PlistValue> readInfoPlist(const std::string& bundle);
    /// The executable of the plug-in at `bundle`: the file itself when it is not a bundle; else the file
    /// named by "CFBundleExecutable" in "Contents/MacOS" when it exists, else the first Mach-O file there in
    /// plain string order, and for LV2 the first at the bundle's root.
    static std::optional<std::string> locateExecutable(const std::string& bundle, bool isBundle,
                                                       const std::optional<PlistValue>& info, PluginFormat format);
    /// The module information of a VST3 bundle.
    static std::optional<ModuleInfo> readModuleInfo(const std::string& bundle) { return ModuleInfo::read(bundle); }
    /// The kinds named by a "moduleinfo.json" text.
    static std::set<PluginKind> moduleKinds(std::string_view text) { return ModuleInfo::kindsIn(text); }
    /// What the signature of `executable` tells; `unknown` without one.
    static SignatureReading readSignature(const std::optional<std::string>& executable);
    /// The kinds of the Audio Unit components ("aumu" is an instrument, any other type an effect); without
    /// component types, those of the legacy resource files of `bundle`.
    static std::set<PluginKind> audioUnitKinds(const std::vector<const PlistValue*>& components,
                                               const std::optional<std::string>& bundle);
    /// The Audio Unit type codes found in the ".rsrc" files of "Contents/Resources", in `legacyTypeCodes`
    /// order.
    static std::vector<std::string> legacyTypes(const std::optional<std::string>& bundle);
    /// The first folder below the plug-in folder when the plug-in lies at least one folder deeper; as
    /// spelled.
    static std::optional<std::string> folderVendor(const std::string& path, const std::string& locationPath);
    /// The latest modification date of the read path and, for a bundle, of its "Contents/Info.plist" and its
    /// executable (an installer may rewrite those without touching the bundle folder); nullopt when the read
    /// path's own attributes can't be read.
    static std::optional<Date> modificationDate(const std::string& readPath, bool isBundle,
                                                const std::optional<std::string>& executable);
};

} // namespace morvanel
