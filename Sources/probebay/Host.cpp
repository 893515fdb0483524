#include "Host.h"

#include <unistd.h>

#include <thread>

namespace morvanel::probebay {

int gReport = -1;
bool gCheckOnly = false;
bool gKindOnly = false;
bool gInstrument = false;
std::string gPluginName;

namespace {

// Static initialisation runs on the main thread, before any plug-in code.
const std::thread::id gMainThread = std::this_thread::get_id();

// A line, line feed included, is never longer than what a pipe writes in one piece (PIPE_BUF), so lines of
// different threads never interleave.
constexpr std::size_t kMaxLineBytes = 4096;

} // namespace

bool isMainThread() {
    return std::this_thread::get_id() == gMainThread;
}

std::string reportLine(std::string_view text) {
    if (text.size() > kMaxLineBytes - 1) {
        std::size_t cut = kMaxLineBytes - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut; // never split a UTF-8 sequence
        }
        text = text.substr(0, cut);
    }
    std::string line;
    line.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            line += ' ';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control character (U+0080 to U+009F) in UTF-8.
            line += ' ';
            ++i;
        } else {
            line += static_cast<char>(byte);
        }
    }
    line += '\n';
    return line;
}

void sendLine(std::string_view text) {
    // Any thread but the audio and MIDI threads. One write per line, so lines of several threads never mix.
    const std::string line = reportLine(text);
    [[maybe_unused]] const auto written = ::write(gReport, line.data(), line.size());
}

void reportLoaded(std::string_view name) {
    gPluginName = std::string(name);
    sendLine(std::string("LOADED ") + gPluginName);
}

void fail(std::string_view text) {
    sendLine(std::string("FAIL ") + std::string(text));
    endProcess(1);
}

void endProcess(int code) {
    ::_exit(code);
}

} // namespace morvanel::probebay
