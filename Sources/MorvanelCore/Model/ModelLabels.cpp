// Display labels of the model's enumerations. Plain labels are the same in every language; the others go
// through the localisation lookup with the English text as the key.

#include "MorvanelCore/Model/ArchClass.h"
#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/InstallScope.h"
#include "MorvanelCore/Model/PluginFormat.h"
#include "MorvanelCore/Model/PluginIssue.h"
#include "MorvanelCore/Model/PluginKind.h"
#include "MorvanelCore/Model/SignatureKind.h"
#include "MorvanelCore/Support/Localization.h"

namespace morvanel {

// No case falls to a default, so a compiler that checks switches can point out a format added
// without a label. The empty text after the switch is reached only by a number cast to the
// enumeration that matches no case.
std::string label(PluginFormat value) {
    switch (value) {
    case PluginFormat::vst3: return "VST3";
    case PluginFormat::vst2: return "VST2";
    case PluginFormat::audioUnit: return "AU";
    case PluginFormat::clap: return "CLAP";
    case PluginFormat::aax: return "AAX";
    case PluginFormat::lv2: return "LV2";
    case PluginFormat::rtas: return "RTAS";
    case PluginFormat::mas: return "MAS";
    case PluginFormat::wpapi: return "WPAPI";
    case PluginFormat::hal: return "HAL";
    }
    return {};
}

std::string label(PluginKind value) {
    switch (value) {
    case PluginKind::instrument: return tr("Instruments");
    case PluginKind::effect: return tr("Effects");
    case PluginKind::unknown: return tr("Not recognized");
    }
    return {};
}

// Whatever is not system reads as "User", so a further scope would take that label silently,
// without the switch check the other labels have.
std::string label(InstallScope value) {
    return value == InstallScope::system ? tr("System") : tr("User");
}

std::string label(ArchClass value) {
    switch (value) {
    case ArchClass::universal: return "Universal";
    case ArchClass::arm: return "ARM";
    case ArchClass::intel: return "Intel";
    case ArchClass::legacy: return "PowerPC";
    case ArchClass::unknown: return tr("N/A");
    }
    return {};
}

// Lower positions come first. The numbers are written out here so that the order does not hang on
// how the enumeration is declared: ARM at 0, universal at 1, unknown at the end.
int sortPosition(ArchClass value) {
    switch (value) {
    case ArchClass::arm: return 0;
    case ArchClass::universal: return 1;
    case ArchClass::intel: return 2;
    case ArchClass::legacy: return 3;
    case ArchClass::unknown: return 4;
    }
    // A value outside the cases shares the last position with unknown.
    return 4;
}

std::string label(CPUArch value) {
    switch (value) {
    case CPUArch::arm64: return "arm64";
    case CPUArch::x86_64: return "x86_64";
    case CPUArch::i386: return "i386";
    case CPUArch::powerPC: return "ppc";
    // Architecture names are technical terms and stay untranslated; this catch-all is an ordinary
    // word and goes through the lookup.
    case CPUArch::other: return tr("other");
    }
    return {};
}

std::string label(SignatureKind value) {
    switch (value) {
    case SignatureKind::developerID: return tr("Signed");
    case SignatureKind::adHoc: return tr("Ad-hoc signature");
    case SignatureKind::unsigned_: return tr("Unsigned");
    case SignatureKind::unknown: {
        // Looked up under its own key; English falls back to "Unknown".
        const std::string text = tr("unknown-signature");
        // Getting the key itself back means that no translation was found, so it is replaced
        // before it can reach the display.
        return text == "unknown-signature" ? "Unknown" : text;
    }
    }
    return {};
}

std::string label(PluginIssue value) {
    switch (value) {
    case PluginIssue::missingExecutable: return tr("Missing executable: the plugin can't load");
    case PluginIssue::unreadableMetadata: return tr("Info.plist missing or unreadable");
    case PluginIssue::placeholderVersion: return tr("The metadata has a placeholder instead of the version");
    case PluginIssue::missingVersion: return tr("No version declared in the metadata");
    case PluginIssue::brokenSymlink: return tr("Broken symbolic link");
    }
    return {};
}

// The two version issues are left out because they concern only what the metadata says about the
// version. A new issue counts as not blocking until it is listed here.
bool isBlocking(PluginIssue value) {
    return value == PluginIssue::missingExecutable || value == PluginIssue::unreadableMetadata ||
           value == PluginIssue::brokenSymlink;
}

} // namespace morvanel
