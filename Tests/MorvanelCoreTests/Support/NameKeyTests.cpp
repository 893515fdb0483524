#include "MorvanelCore/Catalogue/VendorText.h"
#include "MorvanelCore/Support/NameKey.h"
#include "MorvanelCore/Support/VersionText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace morvanel;

TEST(NameKey, FoldsCaseDiacriticsAndWidth) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\u00DCmlaut-Synth 2", "umlautsynth2"},  // composed
        {"U\u0308mlaut-Synth 2", "umlautsynth2"}, // decomposed
        {"CAF\u00C9 Caf\u00E9 cafe\u0301", "cafecafecafe"},
        {"\uFF33\uFF59\uFF4E\uFF54\uFF48\u3000\uFF12", "synth2"}, // full-width letters, digit and space
        {"\uFF8A\uFF9F\uFF9D", "\u30CF\u30F3"},                   // half-width katakana, sound mark dropped
        {"Stra\u00DFe", "strasse"},
        {"\u0130stanbul", "istanbul"},
        {"Acme Audio\u2122 (x64)", "acmeaudiox64"},
        {"\u2014", ""}, // punctuation only
        {"", ""},
        {"\u0663\u00BD", "\u0663\u00BD"}, // numbers of any script stay
        {"\xFF"
         "abc",
         "abc"}, // invalid UTF-8 is repaired, not kept
    };
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NameKey::make(text), key);
    }
}

TEST(NameKey, StripsFormatTagsThatStandApart) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Synth VST3", "Synth"},
        {"Synth (AU)", "Synth"},
        {"Synth x64 VST", "Synth"},
        {"Synth_64bit", "Synth"},
        {"Synth VST Plugin", "Synth"},
        {"Synth-VST2", "Synth"},
        {"Synth.clap", "Synth"},
        {"Synth [AAX]", "Synth"},
        {"Synth 64-bit", "Synth"},
        {"Synth - 64 Bit Plug-in", "Synth"},
        {"Synth vst3 ", "Synth"},
        {"SynthVST3", "Synth"}, // case boundary: lower-case letter, then the tag in capitals
        {"SynthAU", "Synth"},
        {"SynthX64", "Synth"},
        {"Caf\u00E9VST3", "Caf\u00E9"},   // a lower-case letter, composed
        {"Cafe\u0301VST3", "Cafe\u0301"}, // or decomposed, as file systems may store it
        {"VST3", "VST3"},                 // nothing but a tag
        {"(AU)", "(AU)"},
        {"Synth", "Synth"},
    };
    for (const auto& [name, stripped] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(NameKey::stripFormatSuffix(name), stripped);
    }
}

TEST(NameKey, KeepsNamesThatMerelyEndInATagsLetters) {
    // Cutting these would merge different products of one vendor, and removing one would take the other's
    // files.
    for (const std::string name :
         {"Plateau", "Tau", "Bijou", "Lavst", "Chorus64bit", "SYNTHVST3", "Synthau", "SynthAu", "Synth2VST"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(NameKey::stripFormatSuffix(name), name);
    }
    // The same names still lose a tag that stands apart.
    EXPECT_EQ(NameKey::stripFormatSuffix("Plateau VST3"), "Plateau");
    EXPECT_EQ(NameKey::stripFormatSuffix("Tau (AU)"), "Tau");
}

TEST(NameKey, AHostileRunOfTagsIsCutOnlySoFar) {
    // Each cut is a search of the whole name; a declared name of thousands of tags would make it quadratic.
    const auto tagged = [](int count) {
        std::string name = "Synth";
        for (int n = 0; n < count; ++n) name += " VST";
        return name;
    };
    EXPECT_EQ(NameKey::stripFormatSuffix(tagged(NameKey::kMaxStrippedTags)), "Synth");
    EXPECT_EQ(NameKey::stripFormatSuffix(tagged(5000)), tagged(5000 - NameKey::kMaxStrippedTags));
}

TEST(NameKey, RemovesTheLongestVendorPrefix) {
    struct Case {
        std::string key;
        std::vector<std::string> vendors;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"acmesynth", {"ac", "acme"}, "synth"},
        {"acmesynth", {"acm", "acme"}, "synth"}, // longest first
        {"acmesynth", {"acme", "acm"}, "synth"},
        {"acme", {"acme"}, "acme"},     // never the whole key
        {"absynth", {"ab"}, "absynth"}, // two characters never strip
        {"absynth", {"a", "ab"}, "absynth"},
        {"synth", {"acme"}, "synth"},
        {"synth", {}, "synth"},
        {"\u00FCbersynth", {"u\u0308ber"}, "synth"}, // canonically equal characters match
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(NameKey::withoutVendorPrefix(c.key, c.vendors), c.expected);
    }
}

TEST(NameKey, TextKeysAreSafeFromManyThreads) {
    // The scan inspects plug-ins concurrently; the keys share only constant tables.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < 200; ++n) {
                if (NameKey::make("U\u0308mlaut-Synth 2") != "umlautsynth2") ++wrong;
                if (NameKey::stripFormatSuffix("Synth x64 VST") != "Synth") ++wrong;
                if (NameKey::stripFormatSuffix("Plateau") != "Plateau") ++wrong;
                if (VendorText::fromCopyright("(c) 2020 by Foo Bar, all rights reserved") != "Foo Bar") ++wrong;
                if (VersionText::clean("Version 2.1.0 (build 45)").value != "2.1.0") ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(NameKey, ASCIIKeysAgreeWithTheGeneralFold) {
    // A trailing "é" sends the same text through the general fold, where it becomes "e".
    std::string all;
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    for (const std::string& text : {all, std::string("Acme Audio (x64) VST3"), std::string("\r\n_-.")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NameKey::make(text) + "e", NameKey::make(text + "\u00E9"));
    }
    EXPECT_EQ(NameKey::make(all), "0123456789abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
}
