// The core's folders are layers: a source includes only from its own folder and the folders allowed below it, and
// nothing in the core includes Qt. The check reads the include lines of every source under a folder tree.

#include "TestSupport/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

/// Each folder of the core with the folders its sources may include from (its own included). Support comes first;
/// Removal and Update come after Testing: Removal builds on the catalogue and the result stores, Update only on
/// Support and Platform.
const std::map<std::string, std::set<std::string>>& allowedIncludes() {
    static const std::map<std::string, std::set<std::string>> table = [] {
        const std::vector<std::string> order = {"Support",   "Model",   "MachO",  "Platform",
                                                "Catalogue", "Testing", "Removal"};
        std::map<std::string, std::set<std::string>> out;
        for (size_t i = 0; i < order.size(); ++i)
            out[order[i]] = std::set<std::string>(order.begin(), order.begin() + i + 1);
        out["Update"] = {"Support", "Platform", "Update"};
        return out;
    }();
    return table;
}

/// One line per include that breaks the layers in the core tree at `root`: "<file>:<line>: <what>", the file
/// relative to `root`.
std::vector<std::string> layeringViolations(const fs::path& root) {
    static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]*)[>"])");
    static const std::regex coreInclude(R"(^MorvanelCore/([^/]+)/.+$)");
    static const std::regex qtInclude(R"(^(Qt[A-Za-z]*/.*|Q[A-Z][A-Za-z]*(\.h)?)$)");
    std::vector<std::string> out;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".c")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const fs::path relative = fs::relative(file, root);
        const std::string folder = relative.begin()->string();
        const auto allowed = allowedIncludes().find(folder);
        if (allowed == allowedIncludes().end() || std::distance(relative.begin(), relative.end()) < 2) {
            out.push_back(relative.string() + ":0: not in a folder of the layers");
            continue;
        }
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch include;
            if (!std::regex_search(line, include, includeLine)) continue;
            const std::string target = include[2];
            const std::string where = relative.string() + ":" + std::to_string(number) + ": ";
            if (include[1] == "<") {
                if (std::regex_match(target, qtInclude)) out.push_back(where + "includes Qt (" + target + ")");
                continue;
            }
            std::smatch core;
            if (!std::regex_match(target, core, coreInclude)) {
                out.push_back(where + "includes \"" + target + "\" by other than its full core path");
            } else if (!allowed->second.count(core[1])) {
                out.push_back(where + folder + " includes from " + core[1].str());
            }
        }
    }
    return out;
}

TEST(LayeringTest, AFixtureTreeShowsEveryKindOfBreak) {
    test::TempDir root;
    test::writeFile(root / "Support/Text.h", "#pragma once\n#include <string>\n");
    test::writeFile(root / "Model/Thing.h", "#include \"MorvanelCore/Support/Text.h\"\n");
    test::writeFile(root / "Catalogue/Scan.cpp", "#include \"MorvanelCore/Model/Thing.h\"\n"
                                                 "#include \"MorvanelCore/Platform/Files.h\"\n"
                                                 "  #  include \"MorvanelCore/Testing/Store.h\"\n");
    test::writeFile(root / "Platform/Files.h", "#include <QString>\n#include <QtCore/QDir>\n#include <queue>\n");
    test::writeFile(root / "Testing/Store.cpp", "#include \"Store.h\"\n#include \"MorvanelCore/Catalogue/Scan.h\"\n");
    test::writeFile(root / "Update/Fetch.cpp", "#include \"MorvanelCore/Platform/Files.h\"\n"
                                               "#include \"MorvanelCore/Catalogue/Scan.h\"\n");
    test::writeFile(root / "Removal/Plan.cpp", "#include \"MorvanelCore/Testing/Store.h\"\n"
                                               "#include \"MorvanelCore/Update/Fetch.h\"\n");
    test::writeFile(root / "Loose.h", "");
    test::writeFile(root / "Notes.txt", "#include \"MorvanelCore/Update/Fetch.h\"\n");

    EXPECT_THAT(layeringViolations(root.path()),
                testing::ElementsAre(
                    "Catalogue/Scan.cpp:3: Catalogue includes from Testing", "Loose.h:0: not in a folder of the layers",
                    "Platform/Files.h:1: includes Qt (QString)", "Platform/Files.h:2: includes Qt (QtCore/QDir)",
                    "Removal/Plan.cpp:2: Removal includes from Update",
                    "Testing/Store.cpp:1: includes \"Store.h\" by other "
                    "than its full core path",
                    "Update/Fetch.cpp:2: Update includes from Catalogue"));
}

TEST(LayeringTest, TheCoreIncludesOnlyDownwardAndNeverQt) {
    const fs::path core = MVNL_CORE_SOURCES;
    ASSERT_TRUE(fs::is_directory(core / "Support"));
    EXPECT_THAT(layeringViolations(core), testing::IsEmpty());
}

} // namespace
} // namespace morvanel
