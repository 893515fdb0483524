// The answer lines of the administrator scripts ("OK <i>", "FAIL <i> <message>"), read back from a shell whose
// output carries tool messages and file names: reading must return without fault, no message holds a line
// feed, and reading the same text cut into lines one by one gives the same answers.
#include "MorvanelCore/Removal/PrivilegedScript.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace morvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto answers = PrivilegedScript::parse(output);
    PrivilegedScript::Answers byLine;
    for (size_t start = 0; start < output.size();) {
        const size_t end = std::min(output.find('\n', start), output.size());
        for (auto& [number, message] : PrivilegedScript::parse(output.substr(start, end - start)))
            byLine[number] = message;
        start = end + 1;
    }
    if (byLine != answers) std::abort();
    for (const auto& [number, message] : answers)
        if (message && message->find('\n') != std::string::npos) std::abort();
    return 0;
}
