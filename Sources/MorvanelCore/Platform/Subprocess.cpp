#include "MorvanelCore/Platform/Subprocess.h"

#include "MorvanelCore/Platform/ChildProcess.h"
#include "MorvanelCore/Support/Unicode.h"

namespace morvanel {
namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return out;
}

} // namespace

std::vector<std::string> Subprocess::lines(const std::string& executable, const std::vector<std::string>& arguments) {
    ChildProcess::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.input = ChildProcess::Stream::inherit();
    const auto done = ChildProcess::run(options);
    if (!done) return {};
    return splitLines(Unicode::lossyUTF8(done->output));
}

} // namespace morvanel
