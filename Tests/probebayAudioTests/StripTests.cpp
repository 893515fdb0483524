// The instrument strip in-process on an offscreen screen: its layout and texts, the keyboard and the test note
// writing to the ring, and the live audio it starts (against a private JACK server for the tests named Jack*).

#include "HostState.h"
#include "JackServer.h"
#include "ReportChannel.h"
#include "Strip/InstrumentAudio.h"
#include "Strip/InstrumentStrip.h"
#include "Strip/KeyboardView.h"
#include "Strip/LevelMeter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace morvanel::probebay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A 1000 Hz sine at 0.5 from the first note-on it receives (audio thread).
std::atomic<bool> gSineSounding{false};
void sine(float* left, float* right, std::uint32_t frames, const MidiMessage* messages, std::uint32_t count) {
    static std::uint64_t phase = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if ((messages[i].status & 0xf0) == 0x90 && messages[i].data2 > 0) gSineSounding = true;
    for (std::uint32_t i = 0; i < frames; ++i, ++phase)
        left[i] = right[i] = gSineSounding ? 0.5f * std::sin(2.0 * M_PI * 1000.0 * double(phase) / 48000.0) : 0.0f;
}

class StripTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QApplication::instance()) return;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("MVNL_LANGUAGE", "en", 1);
        static int argc = 1;
        static char name[] = "probebayAudioTests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv); // one for the process, never torn down
    }

    void SetUp() override {
        gInstrument = true;
        gCheckOnly = false;
        resetInstrumentAudioForTests();
        gSineSounding = false;
        int channel[2];
        ASSERT_EQ(::pipe2(channel, O_CLOEXEC | O_NONBLOCK), 0);
        reader_ = channel[0];
        gReport = channel[1];
        std::string name = (fs::temp_directory_path() / "mvnl-strip-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        home_ = name;
        ::setenv("HOME", home_.c_str(), 1);
        window_ = std::make_unique<QWidget>();
    }

    void TearDown() override {
        resetInstrumentAudioForTests();
        window_.reset();
        ::close(reader_);
        ::close(gReport);
        gReport = -1;
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    void saveSetup(const std::string& json) const {
        const fs::path file = home_ / "Library/Application Support/Morvanel/audio.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << json;
    }

    /// The report lines sent since the last call.
    std::string report() {
        char buffer[512];
        ssize_t got = 0;
        while ((got = ::read(reader_, buffer, sizeof buffer)) > 0) sent_.append(buffer, static_cast<std::size_t>(got));
        return std::exchange(sent_, {});
    }

    /// Runs the event loop until `done` or `timeout`; returns `done()`.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    static std::vector<std::array<int, 3>> taken() {
        MidiMessage out[64];
        const auto n = instrumentSignals().ring.take(out, 64);
        std::vector<std::array<int, 3>> messages;
        for (std::uint32_t i = 0; i < n; ++i) messages.push_back({out[i].status, out[i].data1, out[i].data2});
        return messages;
    }

    const InstrumentStrip& makeStrip(int width = 460) {
        makeInstrumentStrip(width, window_.get());
        return currentInstrumentStrip();
    }

    static QString status() { return currentInstrumentStrip().status->fullText(); }

    int reader_ = -1;
    std::string sent_;
    fs::path home_;
    std::unique_ptr<QWidget> window_;
};

TEST_F(StripTest, LayoutAndFirstTexts) {
    const InstrumentStrip& strip = makeStrip(460);
    EXPECT_EQ(strip.view->size(), QSize(460, 86));
    EXPECT_EQ(strip.testNote->text(), "Test Note");
    const int buttonWidth = strip.testNote->width();
    EXPECT_GT(buttonWidth, 0);
    // Frames measured from the bottom of the strip become Qt's from the top: y = 86 - y - height.
    EXPECT_EQ(strip.testNote->geometry(), QRect(8, 4, buttonWidth, 22));
    const int statusX = 8 + buttonWidth + 8;
    EXPECT_EQ(strip.status->geometry(), QRect(statusX, 8, 460 - statusX - 88, 16));
    EXPECT_EQ(status(), QString::fromUtf8("Starting audio…"));
    EXPECT_EQ(strip.level->geometry(), QRect(380, 10, 72, 12));
    EXPECT_EQ(strip.level->value(), 0.0);
    EXPECT_EQ(strip.keyboard->geometry(), QRect(8, 30, 444, 50));
    EXPECT_EQ(strip.keyboard->note(), -1);

    // A status longer than its line is cut at the tail; the whole text is kept.
    const QString longText(200, QChar('x'));
    strip.status->setFullText(longText);
    EXPECT_EQ(strip.status->fullText(), longText);
    EXPECT_TRUE(strip.status->text().endsWith(QChar(0x2026)));
}

TEST_F(StripTest, TheKeyboardPlaysOneNoteAtATime) {
    const InstrumentStrip& strip = makeStrip(460);
    KeyboardView* keyboard = strip.keyboard;
    const double kw = keyboard->width() / 14.0;
    auto send = [keyboard](QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent event(type, at, keyboard->mapToGlobal(at), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(keyboard, &event);
    };
    // The top row is on the black keys; the row under them (y 30 of 50) is on the white keys.
    EXPECT_EQ(keyboard->noteAt({kw - 2, 0}), 49);
    EXPECT_EQ(keyboard->noteAt({kw - 2, 30}), 48);
    // The left half of the boundary between white keys 0 and 1, at the top: the black key (note 49).
    send(QEvent::MouseButtonPress, {kw - 2, 2});
    EXPECT_EQ(keyboard->note(), 49);
    send(QEvent::MouseMove, {kw - 1, 3});                            // still the same key: nothing new
    send(QEvent::MouseMove, {kw * 0.5, 45});                         // down to white key 0 (note 48)
    send(QEvent::MouseMove, {kw * 1.5, 45});                         // across to note 50
    send(QEvent::MouseMove, {-50, 45});                              // off the keys
    send(QEvent::MouseButtonPress, {kw * 2.5, 45}, Qt::RightButton); // another button plays nothing
    EXPECT_EQ(keyboard->note(), -1);
    send(QEvent::MouseButtonPress, {kw * 7.5, 45});
    send(QEvent::MouseButtonRelease, {kw * 7.5, 45}, Qt::RightButton); // nor releases the held note
    EXPECT_EQ(keyboard->note(), 60);
    send(QEvent::MouseButtonRelease, {kw * 7.5, 45});
    EXPECT_EQ(keyboard->note(), -1);
    EXPECT_EQ(taken(), (std::vector<std::array<int, 3>>{{0x90, 49, 100},
                                                        {0x80, 49, 0},
                                                        {0x90, 48, 100},
                                                        {0x80, 48, 0},
                                                        {0x90, 50, 100},
                                                        {0x80, 50, 0},
                                                        {0x90, 60, 100},
                                                        {0x80, 60, 0}}));
    EXPECT_TRUE(instrumentSignals().notePlayed.load());
}

TEST_F(StripTest, EachTestNoteGetsItsOwnNoteOff750msLater) {
    const InstrumentStrip& strip = makeStrip(460);
    using Clock = std::chrono::steady_clock;
    // Each message is checked when it shows up, so a busy machine that delays the second press past the first
    // note-off still gives a fair account.
    int ons = 0;
    std::vector<Clock::time_point> offs;
    auto collect = [&ons, &offs] {
        for (const auto& message : taken()) {
            if (message[0] == 0x90) {
                EXPECT_EQ(message, (std::array<int, 3>{0x90, 60, 100}));
                ++ons;
            } else {
                EXPECT_EQ(message, (std::array<int, 3>{0x80, 60, 0}));
                offs.push_back(Clock::now());
            }
        }
        return offs.size() >= 2;
    };
    const auto firstPress = Clock::now();
    strip.testNote->click();
    runUntil(
        [&] {
            collect();
            return false;
        },
        400ms);
    const auto secondPress = Clock::now();
    strip.testNote->click();
    EXPECT_TRUE(instrumentSignals().notePlayed.load());
    runUntil(collect, 5s);
    EXPECT_EQ(ons, 2);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_GE(offs[0] - firstPress, 745ms);
    EXPECT_GE(offs[1] - secondPress, 745ms);
    EXPECT_LT(offs[0], secondPress + 745ms); // the first press's note-off does not wait for the second
}

TEST_F(StripTest, WithoutAHookOrASetupNothingStarts) {
    makeStrip();
    saveSetup("{}");
    startInstrumentAudio();
    EXPECT_EQ(report(), "NOAUDIO\n");
    EXPECT_EQ(status(), "This plugin has no usable audio output");

    setInstrumentRender(&sine);
    fs::remove_all(home_ / "Library");
    startInstrumentAudio();
    EXPECT_EQ(status(), "Audio isn't set up: no sound");
    currentInstrumentStrip().testNote->click();
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(report(), ""); // no level timer: no "NOTE"
}

class JackStripTest : public StripTest {
protected:
    /// Starts the test's JACK server; false when jackd is not installed. The server outlives the live audio,
    /// which `TearDown` stops first.
    bool startServer(unsigned sampleRate = 48000) {
        server_ = morvanel::test::JackServer::start(sampleRate);
        return server_ != nullptr;
    }

private:
    std::unique_ptr<morvanel::test::JackServer> server_;
};

TEST_F(JackStripTest, TheTestNoteSoundsOnTheSavedOutput) {
    if (!startServer()) GTEST_SKIP() << "jackd is not installed";
    const InstrumentStrip& strip = makeStrip();
    setInstrumentRender(&sine);
    saveSetup(R"({"midiSource" : "none", "outputDeviceUID" : "jack:system"})");
    startInstrumentAudio();
    EXPECT_EQ(status(), QString::fromUtf8("system · on-screen keyboard only"));
    runUntil([] { return false; }, 150ms);
    EXPECT_EQ(report(), ""); // sound only after a note
    strip.testNote->click();
    std::string lines;
    runUntil([&] { return (lines += report()).find("SOUND") != std::string::npos; }, 10s);
    EXPECT_EQ(lines, "NOTE\nSOUND -6\n");
    // The meter shows the square root of each tick's peak: about 0.707 for the sine at 0.5.
    EXPECT_TRUE(runUntil([&] { return std::fabs(strip.level->value() - std::sqrt(0.5)) < 0.02; }, 2s))
        << strip.level->value();
}

/// MIDI sources of this machine outside JACK (an ALSA sequencer's "Midi Through", where there is one).
int otherMidiSources() {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    int count = 0;
    for (const auto api : apis) {
        if (api == RtMidi::UNIX_JACK || api == RtMidi::RTMIDI_DUMMY) continue;
        try {
            count += static_cast<int>(RtMidiIn(api, "mvnl-count").getPortCount());
        } catch (const std::exception&) {
        }
    }
    return count;
}

TEST_F(JackStripTest, TheStatusNamesTheConnectedMidiSources) {
    if (!startServer()) GTEST_SKIP() << "jackd is not installed";
    RtMidiOut keys(RtMidi::UNIX_JACK, "mvnl-keys");
    keys.openVirtualPort("keys");
    makeStrip();
    const int sources = 1 + otherMidiSources();
    const std::string all =
        "system · " + (sources == 1 ? std::string("1 MIDI source") : std::to_string(sources) + " MIDI sources");
    const std::pair<std::string, std::string> cases[] = {
        {R"({"outputDeviceUID" : "jack:system"})", all}, // "all" when not a text
        {R"({"midiSource" : "12345", "outputDeviceUID" : "jack:none such"})", "system · on-screen keyboard only"},
        {R"({"midiSource" : "all", "outputDeviceUID" : 7})", all},
    };
    for (const auto& [setup, text] : cases) {
        SCOPED_TRACE(setup);
        resetInstrumentAudioForTests();
        setInstrumentRender(&sine);
        saveSetup(setup);
        startInstrumentAudio();
        EXPECT_EQ(status(), QString::fromStdString(text));
    }
}

TEST_F(JackStripTest, AnOutputThatDoesNotOpenSaysSoAndReportsNoAudio) {
    if (!startServer(44100)) // not the host's rate
        GTEST_SKIP() << "jackd is not installed";
    const InstrumentStrip& strip = makeStrip();
    setInstrumentRender(&sine);
    saveSetup(R"({"midiSource" : "none", "outputDeviceUID" : "jack:system"})");
    startInstrumentAudio();
    EXPECT_EQ(status(), "The audio output doesn't open");
    EXPECT_EQ(report(), "NOAUDIO\n"); // the verdict: no audio output, not notes that went unheard
    strip.testNote->click();
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(report(), ""); // no level timer, so however many notes: no "NOTE"
    EXPECT_EQ(strip.level->value(), 0.0);
}

} // namespace
} // namespace morvanel::probebay
