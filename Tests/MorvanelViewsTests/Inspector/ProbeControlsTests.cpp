/*
 * Checks how an instance card's badge, status line and button follow the state of a probe. Each
 * test either clicks a control or puts results straight into the store, then compares what the
 * card shows. The fixture joins the fakes, the library store and one card: a click reaches the
 * store, the store starts a run in fakes_, and the events that the test sends through that run
 * come back to the card. An interactive probe passes through click, settled event and finish in
 * that order, and the controls look different at each stage.
 */
#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Views/Inspector/InstanceCard.h"
#include "Morvanel/Views/Inspector/ProbeControls.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

using test::file;
using test::result;
using Outcome = ProbeResult::Outcome;
using Sound = ProbeResult::Sound;

/// One card on a store whose tests are fakes the test drives.
class ProbeControlsTest : public testing::Test {
protected:
    // The lambda reaches fakes_ through this while library_ is being constructed. That works
    // because fakes_ is declared ahead of library_ and so exists by then; swapping the two members
    // would break it.
    ProbeControlsTest()
        : library_({}, [this](LibraryDependencies& d) {
              d.probeRunner = fakes_.runner();
              d.machine = [] { return CPUArch::arm64; };
              d.hostPath = [] { return std::string("/Apps/Morvanel.app/Contents/Helpers/host"); };
          }) {
        instance_ = file("/L/Verb.clap", PluginFormat::clap);
        // current() stamps its results with this same date, which makes them count as results of
        // this very file.
        instance_.modified = Dates::fromSeconds(1'650'000'000);
        card_ = std::make_unique<InstanceCard>(store(), instance_, std::function<void()>{});
        card_->resize(360, 400);
        // shown() reads the line with isVisible(), which in Qt is true only when the ancestors are
        // shown too, so without this call the status line would always read as empty.
        card_->show();
    }

    LibraryStore& store() { return library_.store(); }
    /// What the three controls show: the badge's symbol ("spinner" while it turns), the status line (empty when
    /// hidden), the button's title and whether it can be clicked.
    struct Shown {
        std::string badge, line, button;
        bool enabled = false;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() {
        const BadgeStatus& status = card_->badge()->status();
        ProbeStatusLineView* line = card_->statusLine();
        return {status.spinning ? "spinner" : status.symbol.toStdString(),
                line->isVisible() ? line->text().toStdString() : std::string(),
                card_->probeButton()->text().toStdString(), card_->probeButton()->isEnabled()};
    }
    ProbeResult current(Outcome outcome, std::optional<Sound> sound = std::nullopt) {
        return result(outcome, sound, instance_.modified);
    }

    test::FakeProbes fakes_;
    test::TestLibrary library_;
    PluginInstance instance_;
    std::unique_ptr<InstanceCard> card_;
};

TEST_F(ProbeControlsTest, ATestFromTheBadgeUntilItsWindowCloses) {
    EXPECT_EQ(shown(), (Shown{"play.circle", "", "Open to Test", true}));
    EXPECT_EQ(card_->badge()->button()->toolTip(), "Open the plugin to check that it works");
    EXPECT_EQ(card_->badge()->button()->accessibleName(), "Test CLAP");
    EXPECT_EQ(card_->probeButton()->toolTip(), "Open the plugin to check that it works");

    card_->badge()->button()->click();
    ASSERT_EQ(fakes_.runs.size(), 1u);
    EXPECT_EQ(shown(), (Shown{"spinner", "Opening…", "Open to Test", false}));
    card_->badge()->button()->click(); // still clickable, but the store starts nothing
    EXPECT_EQ(fakes_.runs.size(), 1u);

    // Settled is not the end of the probe: the plugin's window is still open, so the button
    // already says "Test Again" but stays disabled until finish() lets the store drop the active
    // probe.
    fakes_.runs[0]->send(ProbeEvent::settled(current(Outcome::opened)));
    ASSERT_TRUE(test::waitFor([&] { return shown().badge == "macwindow"; }));
    EXPECT_EQ(shown(), (Shown{"macwindow", "Open: close its window to finish the test", "Test Again", false}));

    fakes_.runs[0]->finish(current(Outcome::opened));
    ASSERT_TRUE(test::waitFor([&] { return store().activeProbes().empty(); }));
    // The line carries the day of the result, 1'700'000'000, and not the file's own date,
    // 1'650'000'000.
    const std::string date = dayAndMonth(Dates::fromSeconds(1'700'000'000)).toStdString();
    EXPECT_EQ(shown(), (Shown{"checkmark.circle.fill", "Opens correctly · " + date, "Test Again", true}));

    card_->probeButton()->click(); // the button starts a test too
    EXPECT_EQ(fakes_.runs.size(), 2u);
    EXPECT_EQ(shown().badge, "spinner");
}

TEST_F(ProbeControlsTest, AResultOfAnEarlierFileCountsAsNone) {
    ProbeResult stale = current(Outcome::opened);
    // The card's file has 1'650'000'000, so the dates don't match and the card looks just as it
    // does with no result at all, although the stored outcome is opened.
    stale.fileDate = Dates::fromSeconds(1'640'000'000); // the plug-in was updated since
    store().setProbeResults({{instance_.path, stale}});
    EXPECT_EQ(shown(), (Shown{"play.circle", "", "Open to Test", true}));
}

TEST_F(ProbeControlsTest, StatusLinesOfStoredResultsInTheirColours) {
    const std::string date = dayAndMonth(Dates::fromSeconds(1'700'000'000)).toStdString();
    struct Case {
        ProbeResult result;
        std::string text, symbol;
        Icons::Tint tint;
        // Kept apart from symbol because the two can differ: for Sound::notPlayed the line shows
        // "pianokeys" while the badge shows "checkmark.circle.fill".
        std::string badge;
    };
    // usedRosetta alters the wording in two ways: a failure gets "(with Rosetta)" after its
    // reason, while a heard sound reads "Opens and plays with Rosetta".
    ProbeResult rosetta = current(Outcome::failed);
    rosetta.usedRosetta = true;
    ProbeResult translatedHeard = current(Outcome::opened, Sound::heard);
    translatedHeard.usedRosetta = true;
    const Case cases[] = {
        {rosetta, "Crashes while loading (SIGSEGV) (with Rosetta) · " + date, "xmark.circle.fill", Icons::Tint::red,
         "xmark.circle.fill"},
        {translatedHeard, "Opens and plays with Rosetta · " + date, "speaker.wave.2.fill", Icons::Tint::green,
         "speaker.wave.2.fill"},
        {current(Outcome::opened, Sound::notPlayed),
         "Opens, audio not verified: notes played inside the plugin don't count · " + date, "pianokeys",
         Icons::Tint::secondary, "checkmark.circle.fill"},
        {current(Outcome::opened, Sound::silent), "Opens, but made no sound · " + date, "speaker.slash.fill",
         Icons::Tint::orange, "speaker.slash.fill"},
        {current(Outcome::noEditor), "Loads, but has no window of its own · " + date, "checkmark.circle",
         Icons::Tint::green, "checkmark.circle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One card serves all the cases, so each pass after the first also checks that the text,
        // colour and symbols of the case before are replaced.
        store().setProbeResults({{instance_.path, c.result}});
        ProbeStatusLineView* line = card_->statusLine();
        ASSERT_TRUE(line->isVisible());
        auto* text = line->findChild<QLabel*>("statusText");
        EXPECT_EQ(text->text().toStdString(), c.text);
        EXPECT_TRUE(text->wordWrap()); // it wraps rather than cuts
        EXPECT_EQ(text->palette().color(QPalette::WindowText), Icons::color(c.tint, line->palette()));
        EXPECT_EQ(line->findChild<QLabel*>("statusSymbol")->property("symbol").toString().toStdString(), c.symbol);
        EXPECT_EQ(card_->badge()->status().symbol.toStdString(), c.badge);
    }
}

TEST_F(ProbeControlsTest, AnInstrumentPlayedWhileItsWindowIsOpen) {
    card_->probeButton()->click();
    ASSERT_EQ(fakes_.runs.size(), 1u);
    // A single run sends three settled events, and each one replaces the line of the one before.
    // The outcome stays opened throughout, which is why the badge still shows "macwindow" at the
    // end.
    const std::pair<std::optional<Sound>, std::string> steps[] = {
        {Sound::notPlayed, "Open: play from the test keyboard or your controller to check the audio"},
        {Sound::silent, "No sound so far: try another note or preset"},
        {Sound::heard, "It plays: close its window to finish the test"},
    };
    for (const auto& [sound, text] : steps) {
        fakes_.runs[0]->send(ProbeEvent::settled(current(Outcome::opened, sound)));
        ASSERT_TRUE(test::waitFor([&] { return shown().line == text; })) << shown().line;
    }
    EXPECT_EQ(card_->badge()->status().symbol, "macwindow");
}

} // namespace
} // namespace morvanel
