/*
 * Checks the wording, symbols and tints that the inspector functions build from plugin files,
 * products, probe results and restore reports. The tests set up a value or a table of cases, call
 * the text function and compare what it returns. The probe tests share the result() helper, whose
 * fixed date yields the "Mar 5" ending of the status lines. Expected texts are in US English, and
 * Qt's default locale is shared by the whole process, so the two tests that switch it put US
 * English back before they check the foreign string.
 */
#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Model/Sessions/EngineJob.h"

#include "MorvanelCore/Platform/PrivilegedRunner.h"
#include "TestSupport/LibraryFixtures.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace morvanel {
namespace {

using Outcome = ProbeResult::Outcome;
using Sound = ProbeResult::Sound;

// The installer suffix depends on versionSource, but only when there is a version to attach it to.
TEST(InspectorTexts, VersionText) {
    PluginInstance bundle = test::file("/Library/Audio/Plug-Ins/VST3/A.vst3");
    bundle.version = "2.4.1";
    EXPECT_EQ(versionText(bundle), "2.4.1");

    PluginInstance receipt = bundle;
    receipt.version = "1.0";
    receipt.versionSource = VersionSource::receipt;
    EXPECT_EQ(versionText(receipt), "1.0 (from the installer)");

    // The source still says receipt here, yet no suffix may follow "Unknown version".
    PluginInstance none = bundle;
    none.version.reset();
    none.versionSource = VersionSource::receipt;
    EXPECT_EQ(versionText(none), "Unknown version");
}

TEST(InspectorTexts, ArchitecturesKeepTheirOrder) {
    PluginInstance f = test::file("/Library/Audio/Plug-Ins/VST3/A.vst3");
    f.architectures = {CPUArch::arm64, CPUArch::x86_64};
    EXPECT_EQ(architecturesText(f), "arm64 + x86_64");
    // This list is not in alphabetical order, so sorting the architectures before joining them
    // would fail here.
    f.architectures = {CPUArch::x86_64, CPUArch::i386, CPUArch::powerPC};
    EXPECT_EQ(architecturesText(f), "x86_64 + i386 + ppc");
    // An empty list gives a dash rather than an empty string.
    f.architectures = {};
    EXPECT_EQ(architecturesText(f), "—");
}

// The build number earns a row only when it exists and differs from the version. A missing version
// counts as different, so build "77" alone is shown.
TEST(InspectorTexts, BuildRowOnlyWhenItAddsSomething) {
    struct Case {
        std::optional<std::string> version, build, shown;
    };
    const Case cases[] = {
        {"1.2", "1.2", std::nullopt}, // equal to the version
        {"1.2", "1234", "1234"},      // differs
        {std::nullopt, "77", "77"},   // no version at all
        {"1.2", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        PluginInstance f = test::file("/Library/Audio/Plug-Ins/VST3/A.vst3");
        f.version = c.version;
        f.buildVersion = c.build;
        const auto row = buildRowValue(f);
        // The build number labels a failure, with "-" standing for a case that has none.
        EXPECT_EQ(row.has_value(), c.shown.has_value()) << c.build.value_or("-");
        // EXPECT_EQ does not stop the test, so both optionals are checked again before they are
        // dereferenced.
        if (row && c.shown) {
            EXPECT_EQ(row->toStdString(), *c.shown);
        }
    }
}

TEST(InspectorTexts, SignatureLine) {
    PluginInstance f = test::file("/Library/Audio/Plug-Ins/VST3/A.vst3");
    f.signature = SignatureKind::developerID;
    f.teamID = "ABCDE12345";
    EXPECT_EQ(signatureText(f), "Signed · ABCDE12345");
    // A developer signature without a team must drop the separator too, not leave "Signed · "
    // behind. The team stays cleared for the two kinds that follow.
    f.teamID.reset();
    EXPECT_EQ(signatureText(f), "Signed");
    f.signature = SignatureKind::adHoc;
    EXPECT_EQ(signatureText(f), "Ad-hoc signature");
    f.signature = SignatureKind::unsigned_;
    EXPECT_EQ(signatureText(f), "Unsigned");
}

// Builds a probe result for the status and badge tables. A sound of nullopt means that nothing is
// recorded about audio, which the texts treat differently from Sound::notPlayed.
ProbeResult result(Outcome outcome, std::optional<Sound> sound = std::nullopt, bool rosetta = false,
                   std::optional<std::string> detail = std::nullopt) {
    ProbeResult r;
    r.outcome = outcome;
    r.sound = sound;
    r.usedRosetta = rosetta;
    r.detail = std::move(detail);
    // The parser returns an optional that is dereferenced unchecked, so the literal must stay
    // valid ISO 8601. Noon UTC is still March 5 in time zones less than twelve hours ahead of UTC.
    r.date = *Dates::parseISO8601("2026-03-05T12:00:00Z");
    return r;
}

// The locale decides the order as well as the month's name: US English puts the month first,
// French the day.
TEST(InspectorTexts, DayAndAbbreviatedMonthInTheLocale) {
    const Date date = *Dates::parseISO8601("2026-03-05T12:00:00Z");
    EXPECT_EQ(dayAndMonth(date), "Mar 5");
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QString french = dayAndMonth(date);
    // The default locale outlives this test, so it is put back before the check; otherwise later
    // tests that expect "Mar 5" would get French dates.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(french.startsWith("5 ")) << french.toStdString();
}

TEST(InspectorTexts, AbbreviatedDateHasNoTime) {
    const Date date = *Dates::parseISO8601("2026-03-05T12:00:00Z");
    EXPECT_EQ(abbreviatedDate(date), "Mar 5, 2026");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = abbreviatedDate(date);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the day at the start and the year at the end are fixed; the spelling of the month
    // between them is left open. Ending in the year also rules out a time after it.
    EXPECT_TRUE(german.startsWith("5 ") && german.endsWith(" 2026")) << german.toStdString();
}

TEST(InspectorTexts, NoticesOfAProduct) {
    // Builds one file of a product; the defaults make it a universal VST3, so each case names only
    // what matters to it.
    const auto with = [](const char* path, std::optional<std::string> version, PluginFormat format = PluginFormat::vst3,
                         ArchClass arch = ArchClass::universal) {
        PluginInstance f = test::file(path, format, arch);
        f.version = std::move(version);
        return f;
    };
    const std::string versions = "The formats have different versions (1.2, 1.3): they probably weren't all updated.";
    const std::string twice = "The same format is installed more than once: your DAW might load the wrong one.";
    const std::string intel = "Intel only: on Apple Silicon it only loads in a DAW running under Rosetta.";
    struct Case {
        const char* name;
        std::vector<PluginInstance> files;
        std::vector<std::pair<std::string, std::string>> notices; // symbol, text
    };
    // Versions are compared by meaning, so "1.2" and "1.2.0" raise no notice while 1.2 and 1.3 do.
    // Two VST3 files count as duplicates although they sit in different folders, /a and /b. The
    // last case triggers all three conditions and so fixes their order: versions, duplicates,
    // Intel only.
    const Case cases[] = {
        {"one version written two ways",
         {with("/a/S.vst3", "1.2"), with("/a/S.clap", "1.2.0", PluginFormat::clap)},
         {}},
        {"two versions",
         {with("/a/S.vst3", "1.2"), with("/a/S.clap", "1.3", PluginFormat::clap)},
         {{"arrow.triangle.branch", versions}}},
        {"two VST3 files", {with("/a/S.vst3", "1.2"), with("/b/S.vst3", "1.2")}, {{"square.on.square", twice}}},
        {"Intel only",
         {with("/a/S.vst3", "1", PluginFormat::vst3, ArchClass::intel),
          with("/a/S.clap", "1", PluginFormat::clap, ArchClass::intel)},
         {{"cpu", intel}}},
        {"all three, in order",
         {with("/a/S.vst3", "1.2", PluginFormat::vst3, ArchClass::intel),
          with("/b/S.vst3", "1.3", PluginFormat::vst3, ArchClass::intel)},
         {{"arrow.triangle.branch", versions}, {"square.on.square", twice}, {"cpu", intel}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        // Every notice is orange whatever its kind, so the tint is checked here and left out of
        // the table.
        for (const NoticeText& n : productNotices(test::product("S", "V", c.files))) {
            EXPECT_EQ(n.tint, Tint::orange) << c.name;
            got.emplace_back(n.symbol.toStdString(), n.text.toStdString());
        }
        // Comparing the whole list also catches a surplus notice, which matters for the first
        // case, where none is expected.
        EXPECT_EQ(got, c.notices) << c.name;
    }
}

TEST(InspectorTexts, StatusLineWhileATestRuns) {
    struct Case {
        ProbePhase phase;
        std::optional<ProbeResult> live;
        StatusLine expected;
    };
    // While opening, the live result is ignored: the first row already has Sound::heard and still
    // shows the hourglass. Once open, the recorded sound picks the line, and both no live result
    // and a result without a sound fall back to the plain "Open" text.
    const Case cases[] = {
        {ProbePhase::opening, result(Outcome::opened, Sound::heard), {"Opening…", "hourglass", Tint::secondary}},
        {ProbePhase::open, std::nullopt, {"Open: close its window to finish the test", "macwindow", Tint::blue}},
        {ProbePhase::open,
         result(Outcome::opened),
         {"Open: close its window to finish the test", "macwindow", Tint::blue}},
        {ProbePhase::open,
         result(Outcome::opened, Sound::heard),
         {"It plays: close its window to finish the test", "speaker.wave.2.fill", Tint::green}},
        {ProbePhase::open,
         result(Outcome::opened, Sound::silent),
         {"No sound so far: try another note or preset", "speaker.slash.fill", Tint::orange}},
        {ProbePhase::open,
         result(Outcome::opened, Sound::notPlayed),
         {"Open: play from the test keyboard or your controller to check the audio", "pianokeys", Tint::blue}},
        {ProbePhase::open,
         result(Outcome::noEditor, Sound::unavailable),
         {"Open, but it has no audio output", "speaker.slash.fill", Tint::orange}},
    };
    for (const Case& c : cases) {
        // The stored current result plays no part while a test runs.
        const auto line = ProbeStatusLine::line(c.phase, c.live, result(Outcome::failed));
        // ASSERT leaves the test at once, which keeps the next line from dereferencing an empty
        // optional.
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, c.expected) << line->text.toStdString();
    }
}

TEST(InspectorTexts, StatusLineOfTheLastResult) {
    struct Case {
        ProbeResult current;
        StatusLine expected;
    };
    // A failure's own detail replaces the general "Doesn't open", and Rosetta is then added in
    // parentheses instead of being worked into the sentence. For the other outcomes a recorded
    // sound decides the text; without one, the outcome alone does.
    const Case cases[] = {
        {result(Outcome::failed, std::nullopt, true, "Crashed while loading"),
         {"Crashed while loading (with Rosetta) · Mar 5", "xmark.circle.fill", Tint::red}},
        {result(Outcome::failed), {"Doesn't open · Mar 5", "xmark.circle.fill", Tint::red}},
        {result(Outcome::opened, Sound::heard, true),
         {"Opens and plays with Rosetta · Mar 5", "speaker.wave.2.fill", Tint::green}},
        {result(Outcome::opened, Sound::silent),
         {"Opens, but made no sound · Mar 5", "speaker.slash.fill", Tint::orange}},
        {result(Outcome::opened, Sound::notPlayed),
         {"Opens, audio not verified: notes played inside the plugin don't count · Mar 5", "pianokeys",
          Tint::secondary}},
        {result(Outcome::noEditor, Sound::unavailable, true),
         {"Opens with Rosetta, but has no audio output · Mar 5", "speaker.slash.fill", Tint::orange}},
        {result(Outcome::noEditor), {"Loads, but has no window of its own · Mar 5", "checkmark.circle", Tint::green}},
        {result(Outcome::opened), {"Opens correctly · Mar 5", "checkmark.circle.fill", Tint::green}},
        {result(Outcome::opened, std::nullopt, true),
         {"Opens correctly with Rosetta · Mar 5", "checkmark.circle.fill", Tint::green}},
    };
    for (const Case& c : cases) {
        // With no phase, the live result has no say: it claims the plugin was heard in every case,
        // yet the line must follow c.current.
        const auto line = ProbeStatusLine::line(std::nullopt, result(Outcome::opened, Sound::heard), c.current);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, c.expected) << line->text.toStdString();
    }
    // A leftover live result is not enough for a line when there is neither a running test nor a
    // current result.
    EXPECT_FALSE(ProbeStatusLine::line(std::nullopt, result(Outcome::opened), std::nullopt).has_value());
}

TEST(InspectorTexts, BadgeStatusFirstMatchWins) {
    struct Case {
        std::optional<ProbePhase> phase;
        std::optional<ProbeResult> current;
        BadgeStatus expected;
    };
    // The order of precedence is a running phase, then a failed outcome, then the sound, then the
    // outcome. That is why a failed result stays red even with Sound::heard. Sound::notPlayed
    // decides nothing here and leaves the outcome's check mark, unlike the status line, which
    // shows piano keys for it.
    const Case cases[] = {
        {ProbePhase::open, result(Outcome::failed), {false, "macwindow", Tint::blue}},
        {ProbePhase::opening, result(Outcome::failed), {true, {}, Tint::secondary}},
        {std::nullopt, std::nullopt, {false, "play.circle", Tint::secondary}},
        {std::nullopt, result(Outcome::failed, Sound::heard), {false, "xmark.circle.fill", Tint::red}},
        {std::nullopt, result(Outcome::noEditor, Sound::heard), {false, "speaker.wave.2.fill", Tint::green}},
        {std::nullopt, result(Outcome::opened, Sound::silent), {false, "speaker.slash.fill", Tint::orange}},
        {std::nullopt, result(Outcome::opened, Sound::unavailable), {false, "speaker.slash.fill", Tint::orange}},
        {std::nullopt, result(Outcome::noEditor, Sound::notPlayed), {false, "checkmark.circle", Tint::green}},
        {std::nullopt, result(Outcome::noEditor), {false, "checkmark.circle", Tint::green}},
        {std::nullopt, result(Outcome::opened, Sound::notPlayed), {false, "checkmark.circle.fill", Tint::green}},
        {std::nullopt, result(Outcome::opened), {false, "checkmark.circle.fill", Tint::green}},
    };
    // The cases have no names, so the row number tells which one failed.
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(ProbeBadge::status(c.phase, c.current), c.expected) << "row " << row;
        ++row;
    }
}

TEST(InspectorTexts, HistoryItemStates) {
    test::TempDir dir;
    const std::filesystem::path kept = dir / "kept.vst3";
    // The temporary stream closes at the end of this statement, so the file exists before its
    // state is asked for.
    std::ofstream(kept) << "x";
    const std::filesystem::path dangling = dir / "dangling.vst3";
    // The link's target is never created. An existence check that follows links would report this
    // item as gone, while the link itself is still in the Trash.
    std::filesystem::create_symlink(dir / "gone", dangling);

    TrashedItem item;
    item.originalPath = "/Library/Audio/Plug-Ins/VST3/A.vst3";
    item.trashPath = kept.string();
    EXPECT_EQ(historyItemState(item), "In the Trash");
    item.trashPath = dangling.string();
    EXPECT_EQ(historyItemState(item), "In the Trash");
    item.trashPath = (dir / "emptied.vst3").string();
    EXPECT_EQ(historyItemState(item), "Trash emptied");
    // Restored takes precedence over the disk: the path set next points to a file that still
    // exists.
    item.restored = true;
    item.trashPath = kept.string();
    EXPECT_EQ(historyItemState(item), "Restored");
}

TEST(InspectorTexts, RestoreOutcomes) {
    const OperationFailure first{"/Library/Audio/Plug-Ins/VST3/A.vst3", "Something is already there."};
    // The trailing slash is deliberate input: the expected text names "A.component", whereas
    // std::filesystem::path::filename() would give an empty name for such a path.
    const OperationFailure second{"/Library/Audio/Plug-Ins/Components/A.component/", "Not in the Trash."};
    const OperationFailure third{"/x/B.clap", "Move failed."};
    struct Case {
        RestoreReport report;
        const char* expected;
    };
    // Only the first failure is spelled out and the rest are counted, so three failures give "(and
    // 2 more)". The singular is for exactly 1; zero takes the plural.
    const Case cases[] = {
        {{1, {}}, "1 item restored."},
        {{3, {}}, "3 items restored."},
        {{0, {}}, "0 items restored."},
        {{1, {first}}, "1 item restored. Failed: 1. A.vst3: Something is already there."},
        {{1, {first, second}}, "1 item restored. Failed: 2. A.vst3: Something is already there. (and 1 more)"},
        {{0, {second, first, third}}, "0 items restored. Failed: 3. A.component: Not in the Trash. (and 2 more)"},
        {{1234, {}}, "1,234 items restored."},
    };
    for (const Case& c : cases) EXPECT_EQ(restoreOutcome(c.report), c.expected);
}

TEST(InspectorTexts, RestoreErrors) {
    // Cancelling the password prompt has a text of its own that invites another try; the other
    // errors put their message after "Restore failed: ".
    EXPECT_EQ(restoreErrorOutcome(EngineFailure::of(PrivilegedError::cancelled())),
              "Password cancelled: you can restore again.");
    EXPECT_EQ(restoreErrorOutcome(EngineFailure::of(PrivilegedError::failed("mv: permission denied"))),
              "Restore failed: mv: permission denied");
    EXPECT_EQ(restoreErrorOutcome(EngineFailure::of(std::runtime_error("The history could not be read."))),
              "Restore failed: The history could not be read.");
}

} // namespace
} // namespace morvanel
