// The instrument side of the host without live audio: the handshake, the offline test and an empty strip.

#include "Audio/InstrumentAudio.h"
#include "Audio/Decibels.h"
#include "Audio/ReadConfig.h"
#include "Host.h"

#include <QWidget>

#include <fmt/format.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace morvanel::probebay {

namespace {

RenderHook gRender = nullptr;

constexpr std::uint32_t kOfflineBlocks = 60;
constexpr std::uint32_t kOfflineFrames = 512;
constexpr float kSoundThreshold = 0.00001f;
constexpr std::size_t kMaxConfigBytes = 1 << 20;

} // namespace

void declareInstrument() {
    gInstrument = true;
    sendLine("INSTRUMENT");
    if (gCheckOnly || readConfig()) {
        return;
    }
    sendLine("NEEDCONFIG");
    // One answer line ("GO"); its text is not looked at. The end of input lets the host go on as well.
    char answer[16];
    std::size_t got = 0;
    while (got < sizeof answer - 1) {
        const ssize_t n = ::read(STDIN_FILENO, answer + got, 1);
        if (n <= 0 || answer[got] == '\n') {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
}

void setInstrumentRender(RenderHook hook) {
    gRender = hook;
}

RenderHook instrumentRender() {
    return gRender;
}

QWidget* makeInstrumentStrip(int width, QWidget* parent) {
    auto* strip = new QWidget(parent);
    strip->setObjectName("instrumentStrip");
    strip->resize(width, kStripHeight);
    return strip;
}

void startInstrumentAudio() {
    if (!gRender) {
        sendLine("NOAUDIO");
    }
}

void runOfflineTest() {
    if (!gRender) {
        sendLine("NOAUDIO");
        endProcess(0);
    }
    std::vector<float> left(kOfflineFrames, 0.0f);
    std::vector<float> right(kOfflineFrames, 0.0f);
    const MidiMessage note{0x90, 60, 100};
    float peak = 0.0f;
    for (std::uint32_t block = 0; block < kOfflineBlocks; ++block) {
        gRender(left.data(), right.data(), kOfflineFrames, block == 0 ? &note : nullptr, block == 0 ? 1 : 0);
        for (std::uint32_t i = 0; i < kOfflineFrames; ++i) {
            // A NaN sample never raises the peak; an infinite one does.
            for (const float sample : {left[i], right[i]}) {
                if (std::fabs(sample) > peak) {
                    peak = std::fabs(sample);
                }
            }
        }
    }
    sendLine("NOTE");
    if (peak > kSoundThreshold) {
        sendLine("SOUND " + decibels(peak));
    }
    endProcess(0);
}

void writeMidi(MidiMessage) {}

} // namespace morvanel::probebay
