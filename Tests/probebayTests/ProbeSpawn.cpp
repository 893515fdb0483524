#include "ProbeSpawn.h"

#include <stdexcept>

namespace morvanel::probebay::test {

ChildProcess spawnProbe(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment, ChildProcess::Stream input,
                        ChildProcess::Stream output, ChildProcess::Stream errors) {
    ChildProcess::Options options;
    options.executable = PROBEBAY_PATH;
    options.arguments = arguments;
    for (const auto& [name, value] : environment) {
        options.environment[name] = value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
    options.input = std::move(input);
    options.output = std::move(output);
    options.errors = std::move(errors);
    std::string error;
    auto child = ChildProcess::start(options, &error);
    if (!child) {
        throw std::runtime_error("probebay does not start: " + error);
    }
    return std::move(*child);
}

} // namespace morvanel::probebay::test
