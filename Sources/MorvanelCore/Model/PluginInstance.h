#pragma once

#include "MorvanelCore/Model/ArchClass.h"
#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/InstallScope.h"
#include "MorvanelCore/Model/PluginFormat.h"
#include "MorvanelCore/Model/PluginIssue.h"
#include "MorvanelCore/Model/PluginKind.h"
#include "MorvanelCore/Model/SignatureKind.h"
#include "MorvanelCore/Model/VendorEvidence.h"
#include "MorvanelCore/Model/VersionSource.h"
#include "MorvanelCore/Support/Date.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvanel {

/// One installed plug-in file or bundle of one format, identified by its path.
/// Fields in declaration order, which is also the order of equality.
struct PluginInstance {
    std::string path; ///< absolute path under which it was found (for a link, the link itself)
    PluginFormat format = PluginFormat::vst3;
    InstallScope scope = InstallScope::system;
    std::string fileName; ///< last path component without its extension
    std::optional<std::string> declaredName;
    std::optional<std::string> bundleID;
    std::optional<std::string> version; ///< cleaned
    VersionSource versionSource = VersionSource::bundle;
    std::optional<std::string> buildVersion; ///< cleaned
    std::vector<CPUArch> architectures;      ///< each once
    ArchClass archClass = ArchClass::unknown;
    SignatureKind signature = SignatureKind::unknown;
    std::optional<std::string> teamID;
    VendorEvidence vendorEvidence;
    int64_t sizeBytes = 0;        ///< allocated size on disk; of the target for a link that resolves
    std::optional<Date> modified; ///< when inspected; of the target for a link that resolves
    std::optional<std::string> symlinkTarget;
    std::vector<PluginIssue> issues; ///< in the order found
    std::set<PluginKind> kinds;
    /// Holds code that the test host can load on this system (the platform's rule, read by the inspector); a
    /// plug-in built elsewhere, or a value not read from a file, counts as loadable.
    bool loadableHere = true;

    const std::string& id() const { return path; }
    bool operator==(const PluginInstance&) const = default;
};

} // namespace morvanel

/// Hashes every field that equality compares.
template <>
struct std::hash<morvanel::PluginInstance> {
    size_t operator()(const morvanel::PluginInstance& instance) const noexcept;
};
