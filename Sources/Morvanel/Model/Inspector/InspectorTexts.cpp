/*
 * Turns the facts about a plug-in's files, their test results and a restore into finished
 * sentences, symbols and colours. The functions keep no state between calls: they work from their
 * arguments, the default locale, the local time zone and, for a history item, a look at the disk.
 * A test's state takes one of two paths, a full line of text through `liveLine` or `resultLine`,
 * or a bare symbol through `ProbeBadge::status`; the two share their order of precedence, a
 * running test before a stored result and a failure before sound.
 */
#include "Morvanel/Model/Inspector/InspectorTexts.h"

#include "Morvanel/Model/Library/ArchTexts.h"
#include "Morvanel/Model/Sessions/EngineJob.h"
#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Platform/FileProbe.h"

#include <QDateTime>
#include <QLocale>

#include <filesystem>

namespace morvanel {

QString versionText(const PluginInstance& instance) {
    if (!instance.version) return localized("Unknown version");
    if (instance.versionSource == VersionSource::receipt)
        return localized("%@ (from the installer)", {*instance.version});
    return QString::fromStdString(*instance.version);
}

QString architecturesText(const PluginInstance& instance) {
    if (instance.architectures.empty()) return QStringLiteral("—");
    QStringList labels;
    for (CPUArch arch : instance.architectures) labels << QString::fromStdString(label(arch));
    return labels.join(QStringLiteral(" + "));
}

std::optional<QString> buildRowValue(const PluginInstance& instance) {
    // Compares the optionals themselves, so a build without a version counts as different: build
    // "512" with no version is shown, build "1.2" beside version "1.2" is not.
    if (!instance.buildVersion || instance.buildVersion == instance.version) return std::nullopt;
    return QString::fromStdString(*instance.buildVersion);
}

QString signatureText(const PluginInstance& instance) {
    QString text = QString::fromStdString(label(instance.signature));
    if (instance.teamID) text += QStringLiteral(" · ") + QString::fromStdString(*instance.teamID);
    return text;
}

namespace {

QDate localDay(Date date) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // The conversion gives local time, so the day is the user's: 23:30 UTC on March 5 is March 6
    // two hours further east.
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

/// The locale's short date tells whether the month comes before the day.
bool monthFirst(const QLocale& locale) {
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype month = shortFormat.indexOf(QLatin1Char('M'));
    const qsizetype dayAt = shortFormat.indexOf(QLatin1Char('d'));
    // "M/d/yy" has M at 0 and d at 2, so the month comes first; "dd/MM/yyyy" has them at 3 and 0.
    // A format that lacks either letter counts as day first.
    return month >= 0 && dayAt >= 0 && month < dayAt;
}

} // namespace

QString dayAndMonth(Date date) {
    const QLocale locale;
    return locale.toString(localDay(date), monthFirst(locale) ? QStringLiteral("MMM d") : QStringLiteral("d MMM"));
}

QString abbreviatedDate(Date date) {
    const QLocale locale;
    return locale.toString(localDay(date),
                           monthFirst(locale) ? QStringLiteral("MMM d, yyyy") : QStringLiteral("d MMM yyyy"));
}

std::vector<NoticeText> productNotices(const PluginProduct& product) {
    std::vector<NoticeText> out;
    const std::vector<std::string> versions = PluginProduct::distinctVersions(product.instances);
    if (versions.size() >= 2) {
        QStringList joined;
        for (const std::string& v : versions) joined << QString::fromStdString(v);
        out.push_back({"arrow.triangle.branch", Tint::orange,
                       localized("The formats have different versions (%@): they probably weren't all updated.",
                                 {joined.join(QStringLiteral(", "))})});
    }
    if (product.hasDuplicateFormat())
        out.push_back({"square.on.square", Tint::orange,
                       localized("The same format is installed more than once: your DAW might load the wrong one.")});
    // The files are summed up into one class before the lookup, so a product gets at most one
    // architecture notice.
    if (const auto explanation = ArchTexts::explanation(PluginProduct::archSummary(product.instances)))
        out.push_back({"cpu", Tint::orange, *explanation});
    return out;
}

namespace {

StatusLine liveLine(const std::optional<ProbeResult>& live) {
    using Sound = ProbeResult::Sound;
    // Until a sound verdict is stored, the line says no more than that the window is open.
    if (!live || !live->sound) return {localized("Open: close its window to finish the test"), "macwindow", Tint::blue};
    switch (*live->sound) {
    case Sound::heard:
        return {localized("It plays: close its window to finish the test"), "speaker.wave.2.fill", Tint::green};
    case Sound::silent:
        return {localized("No sound so far: try another note or preset"), "speaker.slash.fill", Tint::orange};
    case Sound::notPlayed:
        return {localized("Open: play from the test keyboard or your controller to check the audio"), "pianokeys",
                Tint::blue};
    case Sound::unavailable: return {localized("Open, but it has no audio output"), "speaker.slash.fill", Tint::orange};
    }
    return {};
}

StatusLine resultLine(const ProbeResult& result) {
    using Sound = ProbeResult::Sound;
    const QString date = dayAndMonth(result.date);
    // The fragment brings its own leading space and goes straight after a word: "Opens%@" becomes
    // "Opens with Rosetta" or stays "Opens".
    const QString rosetta = result.usedRosetta ? localized(" with Rosetta") : QString();
    // A failure is settled first, whatever sound was recorded. Its detail is a text of its own, so
    // Rosetta is added in brackets behind it instead of inside the sentence.
    if (result.outcome == ProbeResult::Outcome::failed) {
        QString text = result.detail ? QString::fromStdString(*result.detail) : localized("Doesn't open");
        if (result.usedRosetta) text += localized(" (with Rosetta)");
        text += QStringLiteral(" · ") + date;
        return {text, "xmark.circle.fill", Tint::red};
    }
    // A sound verdict outranks the `noEditor` outcome: a plug-in without a window that was heard
    // reads "Opens and plays".
    if (result.sound) {
        switch (*result.sound) {
        case Sound::heard:
            return {localized("Opens and plays%@ · %@", {rosetta, date}), "speaker.wave.2.fill", Tint::green};
        case Sound::silent:
            return {localized("Opens%@, but made no sound · %@", {rosetta, date}), "speaker.slash.fill", Tint::orange};
        case Sound::notPlayed:
            return {localized("Opens%@, audio not verified: notes played inside the plugin don't count · %@",
                              {rosetta, date}),
                    "pianokeys", Tint::secondary};
        case Sound::unavailable:
            return {localized("Opens%@, but has no audio output · %@", {rosetta, date}), "speaker.slash.fill",
                    Tint::orange};
        }
    }
    if (result.outcome == ProbeResult::Outcome::noEditor)
        return {localized("Loads%@, but has no window of its own · %@", {rosetta, date}), "checkmark.circle",
                Tint::green};
    return {localized("Opens correctly%@ · %@", {rosetta, date}), "checkmark.circle.fill", Tint::green};
}

} // namespace

std::optional<StatusLine> ProbeStatusLine::line(std::optional<ProbePhase> phase, const std::optional<ProbeResult>& live,
                                                const std::optional<ProbeResult>& current) {
    // An empty optional equals no phase, so without a running test both comparisons fail and the
    // stored result decides.
    if (phase == ProbePhase::opening) return StatusLine{localized("Opening…"), "hourglass", Tint::secondary};
    if (phase == ProbePhase::open) return liveLine(live);
    if (!current) return std::nullopt;
    return resultLine(*current);
}

BadgeStatus ProbeBadge::status(std::optional<ProbePhase> phase, const std::optional<ProbeResult>& current) {
    using Sound = ProbeResult::Sound;
    if (phase == ProbePhase::open) return {false, "macwindow", Tint::blue};
    if (phase == ProbePhase::opening) return {true, {}, Tint::secondary};
    if (!current) return {false, "play.circle", Tint::secondary};
    if (current->outcome == ProbeResult::Outcome::failed) return {false, "xmark.circle.fill", Tint::red};
    if (current->sound == Sound::heard) return {false, "speaker.wave.2.fill", Tint::green};
    if (current->sound == Sound::silent || current->sound == Sound::unavailable)
        return {false, "speaker.slash.fill", Tint::orange};
    // What arrives here, `notPlayed` included, is judged by the outcome alone, which picks between
    // the outlined and the filled check mark.
    if (current->outcome == ProbeResult::Outcome::noEditor) return {false, "checkmark.circle", Tint::green};
    return {false, "checkmark.circle.fill", Tint::green};
}

QString historyItemState(const TrashedItem& item) {
    // The flag is tested first, so a restored item is never looked up in the Trash.
    if (item.restored) return localized("Restored");
    if (FileProbe::exists(item.trashPath)) return localized("In the Trash");
    return localized("Trash emptied");
}

QString restoreOutcome(const RestoreReport& report) {
    QString text =
        report.restored == 1 ? localized("1 item restored.") : localized("%lld items restored.", {report.restored});
    // Three failures after two restored items, the first at "/x/Foo.vst3/", read "2 items
    // restored. Failed: 3. Foo.vst3:" with that failure's message, then "(and 2 more)".
    if (!report.failures.empty()) {
        const OperationFailure& first = report.failures.front();
        std::string path = first.path;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // Needs the trimming above: the filename of "/x/Foo.vst3/" would be empty, while without
        // the slash it is "Foo.vst3".
        const std::string name = std::filesystem::path(path).filename().string();
        text +=
            localized(" Failed: %lld. %@: %@", {static_cast<long long>(report.failures.size()), name, first.message});
    }
    if (report.failures.size() > 1)
        text += localized(" (and %lld more)", {static_cast<long long>(report.failures.size() - 1)});
    return text;
}

QString restoreErrorOutcome(const EngineFailure& failure) {
    return failure.sentence("Password cancelled: you can restore again.", "Restore failed: %@");
}

} // namespace morvanel
