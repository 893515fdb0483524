// Interactive runs of the real probebay with the test CLAP instrument (a 0.5 sine from its first note), on an X
// server of the test's own; the ones with sound play to a private JACK server with its dummy driver.

#include "AudioTestSupport.h"
#include "CloseWindows.h"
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

    /// An interactive test of a CLAP instrument; its lines are read as they come.
    std::unique_ptr<LiveProbe> start(const std::string& plugin = TEST_INSTRUMENT) {
        return std::make_unique<LiveProbe>(std::vector<std::string>{"clap", plugin},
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

    /// Closes the host's window as a user does, once it is there (the host shows it just after "EDITOR").
    bool closeHostWindow() const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (morvanel::test::askWindowsToClose(display_, ::getpid()) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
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
    JackRun startOnJack(unsigned sampleRate = 48000, const std::string& plugin = TEST_INSTRUMENT,
                        unsigned clientTimeoutMs = 30000) {
        JackRun run;
        run.server = morvanel::test::JackServer::start(sampleRate, clientTimeoutMs);
        if (!run.server) return run;
        run.keys = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "mvnl-keys");
        run.keys->openVirtualPort("keys");
        saveSetup(R"({"midiSource" : "all", "outputDeviceUID" : "jack:system"})");
        run.probe = start(plugin);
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

/// A client of the test's own on the running server, to look at its graph. What it reads comes from the
/// server's shared memory, so it answers at once even while the server waits for a client that has gone.
class GraphView {
public:
    GraphView() {
        jack_status_t status{};
        client_ = jack_client_open("mvnl-check", JackNoStartServer, &status);
    }
    ~GraphView() {
        if (client_) jack_client_close(client_);
    }
    GraphView(const GraphView&) = delete;
    GraphView& operator=(const GraphView&) = delete;

    /// The host's ports: those of its output client ("Morvanel") and of its MIDI inputs.
    std::vector<std::string> hostPorts() const {
        std::vector<std::string> names;
        if (!client_) return {"(no client)"};
        if (const char** ports = jack_get_ports(client_, "^Morvanel", nullptr, 0)) {
            for (const char** port = ports; *port; ++port) names.emplace_back(*port);
            jack_free(ports);
        }
        return names;
    }

    /// The audio ports of the host's output client that are connected to the system's playback.
    int playbackConnections() const {
        if (!client_) return -1;
        int connected = 0;
        if (const char** ports =
                jack_get_ports(client_, "^Morvanel[^:]*:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
            for (const char** port = ports; *port; ++port) {
                if (const char** peers = jack_port_get_all_connections(client_, jack_port_by_name(client_, *port))) {
                    for (const char** peer = peers; *peer; ++peer)
                        connected += std::string(*peer).starts_with("system:playback_") ? 1 : 0;
                    jack_free(peers);
                }
            }
            jack_free(ports);
        }
        return connected;
    }

private:
    jack_client_t* client_ = nullptr;
};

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
    const GraphView graph;
    EXPECT_EQ(graph.playbackConnections(), 2);       // both channels play to the saved device
    EXPECT_EQ(probe->nextLine(300ms), std::nullopt); // each once per run
    EXPECT_TRUE(probe->running());

    // The user closes the window: the host leaves the server before it ends, so that the server does not wait
    // for a client that has gone (a whole client timeout, in which every other client of the server waits too).
    ASSERT_TRUE(closeHostWindow());
    EXPECT_EQ(probe->end(30s), ChildProcess::Exit::exited(0)) << errors();
    EXPECT_EQ(graph.hostPorts(), std::vector<std::string>{});
}

TEST_F(JackProbeAudioTest, AnOutputThatDoesNotOpenReportsNoAudioAndNothingMore) {
    // The server runs at another rate than the host's 48000 Hz: the saved device is there but does not open.
    const auto run = startOnJack(44100);
    if (!run.server) GTEST_SKIP() << "jackd is not installed";
    auto& keys = *run.keys;
    auto& probe = run.probe;
    EXPECT_EQ(probe->nextLine(30s), "NOAUDIO") << errors(); // the verdict's sound: no audio output
    const std::vector<unsigned char> note{0x90, 60, 100};
    for (int i = 0; i < 10; ++i) {
        keys.sendMessage(&note);
        EXPECT_EQ(probe->nextLine(100ms), std::nullopt);
    }
    EXPECT_EQ(GraphView().playbackConnections(), 0);
    EXPECT_TRUE(probe->running()); // the window stays open
}

TEST_F(JackProbeAudioTest, AnInstrumentStuckInItsRenderStillEndsWhenTheWindowCloses) {
    // The server drops the stuck client after its usual half second, as a user's server does, and goes on.
    const auto run = startOnJack(48000, TEST_STUCK_INSTRUMENT, 500);
    if (!run.server) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(closeHostWindow());
    EXPECT_EQ(run.probe->end(30s), ChildProcess::Exit::exited(0)) << errors();
}

} // namespace
} // namespace morvanel::probebay
