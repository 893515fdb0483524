#pragma once

#include "Morvanel/Model/Library/ProbePhase.h"
#include "MorvanelCore/Model/PluginInstance.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Removal/HistoryRecord.h"
#include "MorvanelCore/Removal/UninstallReport.h"
#include "MorvanelCore/Support/Date.h"
#include "MorvanelCore/Testing/ProbeResult.h"

#include <QString>

#include <optional>
#include <vector>

namespace morvanel {

struct EngineFailure;

/// The colours the inspector's texts and symbols are drawn in; the views map them to the palette.
enum class Tint { secondary, blue, green, orange, red };

/// The version line of a file's card: the bundle's version as it is, a receipt's marked as the installer's, or
/// "Unknown version".
QString versionText(const PluginInstance& instance);

/// The file's architectures joined by " + " in their order; "—" when there are none.
QString architecturesText(const PluginInstance& instance);

/// The value of the "Build" row: the build when it is set and differs from the version (also when there is no
/// version); none otherwise.
std::optional<QString> buildRowValue(const PluginInstance& instance);

/// The signature's label, then " · " and the team identifier when there is one.
QString signatureText(const PluginInstance& instance);

/// A date as day and abbreviated month only, in the order of the user's locale ("Mar 5" in English).
QString dayAndMonth(Date date);

/// A date with an abbreviated month and the year, without the time, in the order of the user's locale
/// ("Mar 5, 2026" in English).
QString abbreviatedDate(Date date);

/// A notice of the inspector: its symbol, colour and finished sentence.
struct NoticeText {
    QString symbol;
    Tint tint = Tint::orange;
    QString text;

    bool operator==(const NoticeText&) const = default;
};

/// What a product's detail warns of, in this order: its files have different versions, a format is installed
/// more than once, its architecture needs an explanation. Each only when it applies.
std::vector<NoticeText> productNotices(const PluginProduct& product);

/// One line of text under a file's badge, with its symbol and colour.
struct StatusLine {
    QString text;
    QString symbol;
    Tint tint = Tint::secondary;

    bool operator==(const StatusLine&) const = default;
};

/// What a file's status line says.
struct ProbeStatusLine {
    /// `phase`: the running test of the path, if any; `live`: the stored entry of the path, current or not (read
    /// only while the test is open); `current`: the stored result only while it still describes the file.
    static std::optional<StatusLine> line(std::optional<ProbePhase> phase, const std::optional<ProbeResult>& live,
                                          const std::optional<ProbeResult>& current);
};

/// The status shown beside a file's format badge: a symbol with its colour, or a spinning indicator.
struct BadgeStatus {
    bool spinning = false;
    QString symbol; ///< empty while spinning
    Tint tint = Tint::secondary;

    bool operator==(const BadgeStatus&) const = default;
};

struct ProbeBadge {
    static BadgeStatus status(std::optional<ProbePhase> phase, const std::optional<ProbeResult>& current);
};

/// The state of one removed item in the history: "Restored", "In the Trash" (anything at its trash path, a
/// dangling link included) or "Trash emptied".
QString historyItemState(const TrashedItem& item);

/// The sentence reporting a finished restore: the restored count, then the first failure and how many more.
QString restoreOutcome(const RestoreReport& report);

/// The sentence reporting a restore that ended with an error; a cancelled password is not shown as an error.
QString restoreErrorOutcome(const EngineFailure& failure);

} // namespace morvanel
