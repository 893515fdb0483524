#include "ProbeSpawn.h"

extern char** environ;

namespace morvanel::probebay::test {

pid_t spawnProbe(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 const posix_spawn_file_actions_t& actions) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (const auto equals = text.find('='); equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : environment) {
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) {
        envText.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> argText{PROBEBAY_PATH};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    pid_t child = -1;
    if (posix_spawn(&child, PROBEBAY_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    return child;
}

} // namespace morvanel::probebay::test
