/*
 * Turns verdicts, leftovers and formats into the sentences the cleanup rows show. Each method
 * works from its arguments alone and keeps no state, so the caller decides when a text is out of
 * date. An absent optional means there is nothing to warn about, and callers use that to leave the
 * line out.
 */
#include "Morvanel/Views/Sheets/Cleanup/CleanupTexts.h"

#include "Morvanel/Model/Text/Texts.h"

#include <QStringList>

namespace morvanel {
namespace {

// Keeps the order given and drops no duplicates, so the caller's list decides what is named and
// how often.
QString labels(const std::vector<PluginFormat>& formats) {
    QStringList out;
    for (PluginFormat format : formats) out << QString::fromStdString(label(format));
    return out.join(QStringLiteral(", "));
}

} // namespace

// Each verdict other than ready gives a text, whether or not the product can be chosen. The switch
// has no default, so a compiler can point out a verdict added later; the return after it covers
// values outside the enum.
std::optional<QString> CleanupTexts::warning(const CleanupCandidate& candidate) {
    using Verdict = CleanupCandidate::Verdict;
    switch (candidate.verdict) {
    case Verdict::ready: return std::nullopt;
    case Verdict::keepsOlderVersion: return localized("An older version than the one removed would remain");
    case Verdict::keepsIntelOnly: return localized("Only Intel would remain: this Mac needs Rosetta for it");
    case Verdict::losesFormat:
        // Names the formats that would be lost, not all the removed ones.
        return localized("The %@ format would disappear: the DAW that uses it would no longer see the plugin",
                         {labels(candidate.lostFormats())});
    case Verdict::nothingToKeep: return localized("No format would remain");
    case Verdict::keptIsBroken: return localized("The remaining format is damaged");
    case Verdict::keptFailedTest: return failedTestWarning(candidate);
    case Verdict::removesLastFormat: return localized("It has no other formats: it would disappear completely");
    }
    return std::nullopt;
}

// Expects at least one failed kept file, as the verdict implies; with an empty list the sentence
// would name no format.
QString CleanupTexts::failedTestWarning(const CleanupCandidate& candidate) {
    std::vector<PluginFormat> formats;
    for (const PluginInstance& file : candidate.failedKept) formats.push_back(file.format);
    // Singular or plural follows the number of files. One failed file gives "doesn't open" and
    // "the only format"; two give both labels joined by a comma, and the plural sentence.
    if (candidate.failedKept.size() == 1)
        return localized("%@ doesn't open in the test: you might remove the only format that works", {labels(formats)});
    return localized("%@ don't open in the test: you might remove the only formats that work", {labels(formats)});
}

QString CleanupTexts::leftoverDescription(const AAXLeftover& leftover) {
    switch (leftover.kind.is) {
    case AAXLeftover::Kind::Case::link:
        // A link without a target is one that leads nowhere, so the missing value itself selects
        // the text.
        if (leftover.kind.target) return localized("Link to %@", {*leftover.kind.target});
        return localized("Broken link");
    case AAXLeftover::Kind::Case::component: return localized("AAX plugin component");
    case AAXLeftover::Kind::Case::emptyFolder: return localized("Empty folder");
    }
    return {};
}

// Names two blockers at most to keep the line short, and counts the rest. With five blockers it
// shows the first two file names and "3 more"; with two it shows both and no count.
std::optional<QString> CleanupTexts::leftoverWarning(const std::vector<PluginInstance>& blockers) {
    if (blockers.empty()) return std::nullopt;
    QStringList first;
    for (std::size_t i = 0; i < blockers.size() && i < 2; ++i) first << QString::fromStdString(blockers[i].fileName);
    const QString names = first.join(QStringLiteral(", "));
    // Signed and 64 bits wide to fit the %lld placeholder, and so that n - 2 is not worked out in
    // an unsigned type.
    const auto n = static_cast<long long>(blockers.size());
    if (n == 1) return localized("May be needed by %@: select it to remove this", {names});
    if (n == 2) return localized("May be needed by %@: select them to remove this", {names});
    // Reached only with three or more blockers, so the count is at least 1.
    return localized("May be needed by %@ and %lld more: select them to remove this", {names, n - 2});
}

// Gives an empty string for formats without a hint, so a caller has to allow for having nothing to
// show.
QString CleanupTexts::hostsHint(PluginFormat format) {
    // Lists of product names stay as they are in every language; only the sentences are translated.
    switch (format) {
    case PluginFormat::vst3:
        return QStringLiteral("Studio One / Studio Pro, Cubase, Ableton Live, Reaper, Bitwig, FL Studio");
    case PluginFormat::vst2: return localized("Old standard, still read by Studio One / Studio Pro and other DAWs");
    case PluginFormat::audioUnit:
        return QStringLiteral("Logic Pro, GarageBand, MainStage, Studio One / Studio Pro, Ableton Live");
    case PluginFormat::clap: return QStringLiteral("Studio One / Studio Pro, Bitwig, Reaper, FL Studio");
    case PluginFormat::aax: return localized("Pro Tools (the only format it reads)");
    case PluginFormat::lv2: return QStringLiteral("Ardour, Reaper");
    case PluginFormat::rtas: return localized("Old versions of Pro Tools");
    case PluginFormat::mas: return QStringLiteral("Digital Performer");
    case PluginFormat::wpapi:
    case PluginFormat::hal: return {};
    }
    return {};
}

} // namespace morvanel
