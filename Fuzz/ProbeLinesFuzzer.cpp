// The client's reader of the test host's report channel: bytes cut into lines in pieces of any size, each line
// split by the protocol and read into a transcript, then a verdict for every way the host can end. Whatever the
// pieces, the lines are the same; every line is valid UTF-8 without a line feed, and the buffer stays bounded.

#include "MorvanelCore/Support/ProbeLines.h"
#include "MorvanelCore/Support/Unicode.h"
#include "MorvanelCore/Testing/ProbeLineBuffer.h"
#include "MorvanelCore/Testing/ProbeTranscript.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace morvanel;

namespace {

std::vector<std::string> linesOf(std::string_view bytes, size_t piece) {
    ProbeLineBuffer buffer;
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        buffer.append(bytes.substr(at, piece), [&lines](std::string_view line) { lines.emplace_back(line); });
        if (buffer.pending().size() > ProbeLineBuffer::maxLineBytes) std::abort();
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the size of the pieces the rest arrives in.
    const size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<std::string> lines = linesOf(bytes, piece);
    if (linesOf(bytes, bytes.size() + 1) != lines) std::abort();

    ProbeTranscript transcript;
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos || !Unicode::isValidUTF8(line)) std::abort();
        if (const auto split = ProbeLines::split(line)) {
            if (split->keyword.empty() || split->keyword.find(' ') != std::string_view::npos) std::abort();
            if (split->argument && split->argument->empty()) std::abort();
        }
        (void)transcript.read(line);
    }
    (void)transcript.sound();
    for (const ProbeExit exit : {ProbeExit::code(0), ProbeExit::code(1), ProbeExit::code(139), ProbeExit::signal(11),
                                 ProbeExit::signal(9), ProbeExit::timedOut()}) {
        const auto [outcome, sentence] = transcript.verdict(exit, 60.0);
        if (outcome == ProbeResult::Outcome::failed && !sentence) std::abort();
    }
    return 0;
}
