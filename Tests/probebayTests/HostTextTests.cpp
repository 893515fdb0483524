#include "HostText.h"
#include "ReportChannel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace morvanel::probebay {
namespace {

TEST(HostText, PlaceholderIsReplacedEverywhereInOnePass) {
    const HostText::Table table = {
        {"Twice %@", "%@ and %@"},
        {"Dropped %@", "No value here"},
    };
    EXPECT_EQ(HostText::lookUp(&table, "Twice %@", "x"), "x and x");
    EXPECT_EQ(HostText::lookUp(&table, "Dropped %@", "x"), "No value here");
    // A value holding the placeholder is not expanded again.
    EXPECT_EQ(HostText::lookUp(&table, "Twice %@", "%@"), "%@ and %@");
    // No table, or no entry: the key is the text.
    EXPECT_EQ(HostText::lookUp(nullptr, "The library doesn't load: %@", "e"), "The library doesn't load: e");
    EXPECT_EQ(HostText::lookUp(&table, "Plugin exception: %@", "r"), "Plugin exception: r");
    // An argument that is not UTF-8 counts as empty.
    EXPECT_EQ(HostText::lookUp(nullptr, "Test · %@", "caf\xe9"), "Test · ");
    EXPECT_EQ(HostText::lookUp(nullptr, "Test · %@", "\xed\xa0\x80"), "Test · "); // an encoded surrogate
    EXPECT_EQ(HostText::lookUp(nullptr, "Test · %@", "Zürich"), "Test · Zürich");
}

TEST(HostText, LanguagesChooseTheirTable) {
    ASSERT_NE(HostText::tableFor("de"), nullptr);
    EXPECT_EQ(HostText::tableFor("de_DE.UTF-8"), HostText::tableFor("de"));
    EXPECT_EQ(HostText::tableFor("de-AT"), HostText::tableFor("de"));
    EXPECT_EQ(HostText::tableFor("en"), nullptr);
    EXPECT_EQ(HostText::tableFor("tlh"), nullptr);
    EXPECT_EQ(HostText::tableFor(""), nullptr);
}

TEST(HostText, TheLanguageIsTheChosenOneElseTheFirstTheHostCarries) {
    struct Case {
        std::map<std::string, std::optional<std::string>> environment; // none: unset
        std::string language;
    };
    const std::vector<Case> cases = {
        {{{"MVNL_LANGUAGE", "tlh"}, {"LANG", "de_DE.UTF-8"}}, "tlh"},
        {{{"MVNL_LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, ""}, // set, though empty: no table, English
        {{{"LANGUAGE", "fr:de_AT:en"}}, "de_AT"},
        {{{"LANGUAGE", "fr:en_GB:de"}}, "en_GB"},
        {{{"LANGUAGE", "fr"}, {"LANG", "de_DE.UTF-8"}}, "en"},
        {{{"LC_ALL", "de_CH.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "de_CH.UTF-8"},
        {{{"LANG", "C"}}, "en"},
        {{}, "en"},
    };
    const std::vector<std::string> names = {"MVNL_LANGUAGE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& name : names) {
        const char* value = std::getenv(name.c_str());
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    const auto apply = [&](const std::map<std::string, std::optional<std::string>>& environment) {
        for (const auto& name : names) {
            const auto found = environment.find(name);
            if (found != environment.end() && found->second) {
                ::setenv(name.c_str(), found->second->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    };
    for (const auto& [environment, language] : cases) {
        apply(environment);
        EXPECT_EQ(HostText::preferredLanguage(), language) << testing::PrintToString(environment);
    }
    apply(saved);
}

TEST(HostText, EveryTranslationKeepsThePlaceholdersOfItsKey) {
    for (const auto& [language, table] : HostText::tables()) {
        for (const auto& [key, text] : table) {
            SCOPED_TRACE(language + ": " + key);
            EXPECT_EQ(key.find("%@") != std::string::npos, text.find("%@") != std::string::npos);
        }
    }
}

TEST(ReportLine, ControlCharactersBecomeSpaces) {
    EXPECT_EQ(reportLine("LOADED Synth"), "LOADED Synth\n");
    EXPECT_EQ(reportLine("LOADED a\nKIND effect"), "LOADED a KIND effect\n");
    EXPECT_EQ(reportLine(std::string("FAIL a\r\tb\x7f"
                                     "c\0d",
                                     13)),
              "FAIL a  b c d\n");
    EXPECT_EQ(reportLine("LOADED x\xc2\x85y"), "LOADED x y\n"); // U+0085, the next-line control
    EXPECT_EQ(reportLine("LOADED Zürich · 5"), "LOADED Zürich · 5\n");
    EXPECT_EQ(reportLine(""), "\n");
}

TEST(ReportLine, LongLinesAreCutToOneAtomicWrite) {
    const std::string line = reportLine("FAIL " + std::string(10000, 'a'));
    EXPECT_EQ(line.size(), 4096u);
    EXPECT_EQ(line.back(), '\n');
    // A cut never splits a character: after "FAIL", byte 4095 is the second byte of an "é".
    std::string accents = "FAIL";
    for (int i = 0; i < 2500; ++i) {
        accents += "\xc3\xa9";
    }
    const std::string cut = reportLine(accents);
    EXPECT_EQ(cut.size(), 4095u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xc3\xa9\n");
}

} // namespace
} // namespace morvanel::probebay
