// Interactive runs of the real probebay with the test CLAP instrument (a 0.5 sine from its first note), on an X
// server of the test's own; the ones with sound play to a private JACK server with its dummy driver.

#include "AudioTestSupport.h"
#include "JackServer.h"
#include "LiveProbe.h"
#include "TestXServer.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <thread>

namespace morvanel::probebay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LiveProbe;
using test::TempFolder;

class ProbeAudioTest : public testing::Test {
protected:
    void SetUp() override {
        display_ = test::testDisplay();
        if (display_.empty()) GTEST_SKIP() << "no X server (Xvfb) to open windows on";
    }

    /// An interactive test of the CLAP instrument; its lines are read as they come.
    std::unique_ptr<LiveProbe> start() {
        return std::make_unique<LiveProbe>(std::vector<std::string>{"clap", TEST_INSTRUMENT},
                                           std::map<std::string, std::string>{{"DISPLAY", display_},
                                                                              {"QT_QPA_PLATFORM", "xcb"},
                                                                              {"WAYLAND_DISPLAY", ""},
                                                                              {"MVNL_LANGUAGE", "en"},
                                                                              {"HOME", home_.path.string()}},
                                           (home_.path / "errors.txt").string());
    }

    /// The next lines, each within `timeout`.
    static std::vector<std::string> lines(LiveProbe& probe, std::size_t count,
                                          std::chrono::milliseconds timeout = 30s) {
        std::vector<std::string> out;
        while (out.size() < count) {
            auto line = probe.nextLine(timeout);
            if (!line) break;
            out.push_back(*line);
        }
        return out;
    }

    std::string errors() const {
        std::ifstream file(home_.path / "errors.txt");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    /// Saves the audio setup the application would have saved in the home folder.
    void saveSetup(const std::string& json) const {
        test::writeFile(home_.path / "Library/Application Support/Morvanel/audio.json", json);
    }

    /// A private JACK server, a MIDI keyboard on it and the host that plays it.
    struct JackRun {
        std::unique_ptr<morvanel::test::JackServer> server; ///< none when jackd is not installed
        std::unique_ptr<RtMidiOut> keys;
        std::unique_ptr<LiveProbe> probe;
    };

    /// Starts a JACK server at `sampleRate` with a MIDI keyboard on it, saves a setup that plays every MIDI
    /// source to its playback, and starts the host up to its editor. Nothing else when jackd is not installed.
    JackRun startOnJack(unsigned sampleRate = 48000) {
        JackRun run;
        run.server = morvanel::test::JackServer::start(sampleRate);
        if (!run.server) return run;
        run.keys = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "mvnl-keys");
        run.keys->openVirtualPort("keys");
        saveSetup(R"({"midiSource" : "all", "outputDeviceUID" : "jack:system"})");
        run.probe = start();
        EXPECT_EQ(lines(*run.probe, 3), (std::vector<std::string>{"INSTRUMENT", "LOADED Test Synth", "EDITOR 320 180"}))
            << errors();
        return run;
    }

    std::string display_;
    TempFolder home_{"mvnl-home"};
};

TEST_F(ProbeAudioTest, WithoutASetupTheHostAsksAndGoesOnAfterOneLine) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answered" : "input closed");
        auto probe = start();
        EXPECT_EQ(lines(*probe, 2), (std::vector<std::string>{"INSTRUMENT", "NEEDCONFIG"})) << errors();
        EXPECT_EQ(probe->nextLine(500ms), std::nullopt); // waits for the answer
        if (answers)
            probe->answer("GO\n");
        else
            probe->closeInput(); // the application is gone: the host goes on just the same
        EXPECT_EQ(lines(*probe, 2), (std::vector<std::string>{"LOADED Test Synth", "EDITOR 320 180"})) << errors();
        // Still no setup: the strip says so, and nothing more is reported.
        EXPECT_EQ(probe->nextLine(500ms), std::nullopt);
        EXPECT_TRUE(probe->running());
    }
}

/// The JACK audio ports of the host's output client ("Morvanel") that are connected to the system's playback.
int playbackConnections() {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("mvnl-check", JackNoStartServer, &status);
    if (client == nullptr) return -1;
    int connected = 0;
    if (const char** ports = jack_get_ports(client, "^Morvanel[^:]*:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (const char** port = ports; *port; ++port) {
            if (const char** peers = jack_port_get_all_connections(client, jack_port_by_name(client, *port))) {
                for (const char** peer = peers; *peer; ++peer)
                    connected += std::string(*peer).starts_with("system:playback_") ? 1 : 0;
                jack_free(peers);
            }
        }
        jack_free(ports);
    }
    jack_client_close(client);
    return connected;
}

using JackProbeAudioTest = ProbeAudioTest;

TEST_F(JackProbeAudioTest, ASavedSetupPlaysToItsDeviceAndAMidiNoteGivesNoteThenSound) {
    const auto run = startOnJack();
    if (!run.server) GTEST_SKIP() << "jackd is not installed";
    auto& keys = *run.keys;
    auto& probe = run.probe;
    // Nothing is heard before a note; the host connects to the MIDI source at a later cycle of the server, so
    // the test plays its note until the host reports it.
    const std::vector<unsigned char> note{0x90, 60, 100};
    std::optional<std::string> line;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!line && std::chrono::steady_clock::now() < deadline) {
        keys.sendMessage(&note);
        line = probe->nextLine(100ms);
    }
    EXPECT_EQ(line, "NOTE") << errors();
    EXPECT_EQ(probe->nextLine(10s), "SOUND -6") << errors();
    EXPECT_EQ(playbackConnections(), 2);             // both channels play to the saved device
    EXPECT_EQ(probe->nextLine(300ms), std::nullopt); // each once per run
    EXPECT_TRUE(probe->running());
}

TEST_F(JackProbeAudioTest, AnOutputThatDoesNotOpenChangesOnlyTheStatusLine) {
    // The server runs at another rate than the host's 48000 Hz: the saved device is there but does not open.
    const auto run = startOnJack(44100);
    if (!run.server) GTEST_SKIP() << "jackd is not installed";
    auto& keys = *run.keys;
    auto& probe = run.probe;
    const std::vector<unsigned char> note{0x90, 60, 100};
    for (int i = 0; i < 10; ++i) {
        keys.sendMessage(&note);
        EXPECT_EQ(probe->nextLine(100ms), std::nullopt);
    }
    EXPECT_EQ(playbackConnections(), 0);
    EXPECT_TRUE(probe->running()); // the window stays open
}

} // namespace
} // namespace morvanel::probebay
