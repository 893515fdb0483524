// The instrument side of the host: the audio-setup handshake, the strip's live audio to the saved output with
// MIDI input, the level timer with its "NOTE" and "SOUND" lines, and the offline test of a check run.

#include "Strip/InstrumentAudio.h"

#include "Audio/AudioOutput.h"
#include "Audio/LevelWatch.h"
#include "Audio/LiveAudio.h"
#include "Audio/RenderOutput.h"
#include "HostState.h"
#include "HostText.h"
#include "MorvanelCore/Support/ProbeLines.h"
#include "ReportChannel.h"
#include "Strip/InstrumentStrip.h"
#include "Strip/LevelMeter.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace morvanel::probebay {

namespace {

// Set once while loading, on the main thread, before any audio or MIDI thread exists.
RenderHook gRender = nullptr;

// Main thread only: the strip made last, the output playing to the device, the level timer and its bookkeeping.
InstrumentStrip gStrip;
AudioOutput* gOutput = nullptr; // made on first start; closed at an orderly end, never released
QPointer<QTimer> gMeterTimer;
LevelWatch gLevelWatch;

/// The answer to "NEEDCONFIG": read until a line feed, 15 bytes or the end of input; the text is not looked at.
void awaitAnswer() {
    char answer[16];
    std::size_t got = 0;
    while (got < sizeof answer - 1) {
        const ssize_t n = ::read(STDIN_FILENO, answer + got, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || answer[got] == '\n') {
            break;
        }
        ++got;
    }
}

void showStatus(const std::string& text) {
    if (gStrip.status) {
        gStrip.status->setFullText(QString::fromStdString(text));
    }
}

std::string translate(const std::string& key, const std::string& argument) {
    return T(key, argument);
}

/// One tick of the level timer (main thread).
void tickLevel() {
    PROBEBAY_MAIN_THREAD();
    const LevelTick tick = watchLevel(instrumentSignals(), gLevelWatch);
    if (gStrip.level) {
        gStrip.level->setValue(tick.meter);
    }
    if (!tick.line.empty()) {
        sendLine(tick.line);
    }
}

} // namespace

InstrumentSignals& instrumentSignals() {
    static InstrumentSignals signals;
    return signals;
}

void declareInstrument() {
    PROBEBAY_MAIN_THREAD();
    gInstrument = true;
    sendLine(ProbeLines::kInstrument);
    if (gCheckOnly || readConfig()) {
        return;
    }
    sendLine(ProbeLines::kNeedConfig);
    awaitAnswer();
}

void setInstrumentRender(RenderHook hook) {
    PROBEBAY_MAIN_THREAD();
    gRender = hook;
}

RenderHook instrumentRender() {
    return gRender;
}

QWidget* makeInstrumentStrip(int width, QWidget* parent) {
    PROBEBAY_MAIN_THREAD();
    gStrip = InstrumentStrip::make(width, parent, instrumentSignals());
    return gStrip.view;
}

const InstrumentStrip& currentInstrumentStrip() {
    return gStrip;
}

void startInstrumentAudio() {
    PROBEBAY_MAIN_THREAD();
    if (!gOutput) {
        gOutput = new AudioOutput(instrumentSignals());
    }
    const AudioStart start = startLiveAudio(*gOutput, gRender, readConfig());
    // Without a way to render the plug-in, or without an output to play it on, the test has no audio output: its
    // verdict says so instead of asking for notes that could not be heard.
    if (start.result == AudioStart::Result::noRenderHook || start.result == AudioStart::Result::outputDoesNotOpen) {
        sendLine(ProbeLines::kNoAudio);
    }
    showStatus(statusText(start, &translate));
    if (start.result != AudioStart::Result::playing) {
        return; // no level timer: neither "NOTE" nor "SOUND" will come
    }
    if (!gMeterTimer) {
        gMeterTimer = new QTimer(qApp);
        gMeterTimer->setObjectName("levelTimer");
        QObject::connect(gMeterTimer, &QTimer::timeout, &tickLevel);
    }
    gMeterTimer->start(LevelWatch::periodMs);
}

void runOfflineTest() {
    PROBEBAY_MAIN_THREAD();
    for (const std::string& line : offlineTestLines(gRender)) {
        sendLine(line);
    }
    endProcess(0);
}

void writeMidi(MidiMessage message) {
    const unsigned char bytes[3] = {message.status, message.data1, message.data2};
    connectMidi(bytes, sizeof bytes, instrumentSignals());
}

void closeInstrumentAudio() {
    PROBEBAY_MAIN_THREAD();
    if (!gOutput) {
        return;
    }
    // A render that never returns holds the stop: the run ends after a second all the same.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        endProcess(0);
    }).detach();
    if (gMeterTimer) {
        gMeterTimer->stop();
    }
    gOutput->close();
}

void resetInstrumentAudioForTests() {
    PROBEBAY_MAIN_THREAD();
    if (gMeterTimer) {
        gMeterTimer->stop();
    }
    if (gOutput) {
        gOutput->close();
    }
    gLevelWatch = LevelWatch();
    InstrumentSignals& signals = instrumentSignals();
    MidiMessage drained[MidiRing::capacity];
    signals.ring.take(drained, MidiRing::capacity);
    signals.notePlayed = false;
    signals.peak = 0.0f;
    gRender = nullptr;
}

} // namespace morvanel::probebay
