// Choosing an Audio Unit component (four-character codes, the command line's triple, the bundle's Info.plist)
// and the run's end on a system whose component register is empty.

#include "AudioUnit/AudioComponentDescription.h"
#include "AudioUnit/AudioComponentRegistry.h"
#include "AudioUnit/MacRoman.h"
#include "CLAPTestSupport.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

namespace morvanel::probebay {
namespace {

// Covers the steps by which an Audio Unit component is chosen, from the smallest to the whole run.
// Text or a property list value becomes a 32-bit code, three codes become a description (from a
// colon-separated triple or from Info.plist), and a description serves as a pattern against
// registered components. The last test runs the probe on temporary bundles and expects each run to
// fail before a component opens. The helpers at the top build PlistValue objects by hand, while
// plistText writes whole XML documents for the tests that parse.
PlistValue plistValue(PlistValue::Type type) {
    PlistValue value;
    value.type = type;
    return value;
}

PlistValue plistInteger(std::int64_t number) {
    PlistValue value = plistValue(PlistValue::Type::integer);
    value.integer = number;
    return value;
}

PlistValue plistReal(double number) {
    PlistValue value = plistValue(PlistValue::Type::real);
    value.real = number;
    return value;
}

PlistValue plistString(std::string text) {
    PlistValue value = plistValue(PlistValue::Type::string);
    value.string = std::move(text);
    return value;
}

// The flag is kept in the integer field, so true also carries 1 there. PropertyListValues relies
// on this: fourCC must go by the type and give 0, not the 1 it would find in the field.
PlistValue plistBoolean(bool flag) {
    PlistValue value = plistValue(PlistValue::Type::boolean);
    value.integer = flag ? 1 : 0;
    return value;
}

// The first character lands in the highest byte: a, u, m, u are 0x61, 0x75, 0x6D, 0x75 and give
// 0x61756D75. Length counts after conversion to Mac OS Roman, so Ä123 passes with five UTF-8 bytes
// while ÄÄ fails with four. Any text that isn't exactly four such bytes gives 0.
TEST(FourCC, TextsOfFourMacRomanBytes) {
    // clang-format off
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"aumu", 0x61756D75},
        {"Mrvl", 0x4D72766C},
        {"    ", 0x20202020},
        {"\u00C4" "123", 0x80313233},      // Ä is one Mac OS Roman byte, 0x80
        {"\u00E9" "abc", 0x8E616263},      // é
        {"\u20AC" "abc", 0xDB616263},      // €
        {"\uF8FF" "abc", 0xF0616263},      // the Apple logo of the private use area
        {"\u02C7\u02C7\u02C7\u02C7", 0xFFFFFFFF},
        {"aum", 0},
        {"aumuu", 0},
        {"", 0},
        {"\u00C4\u00C4", 0},               // four UTF-8 bytes, two Mac OS Roman bytes
        {"\u65E5" "abc", 0},               // a character Mac OS Roman lacks
        {"e\u0301" "ab", 0},               // a combining accent Mac OS Roman lacks
        {"ab\377c", 0},                    // not UTF-8
        {"ab\303", 0},                     // cut in a sequence
    };
    // clang-format on
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(FourCC::fourCC(std::string_view(text)), code) << "text " << text;
    }
}

TEST(FourCC, PropertyListValues) {
    const auto code = [](const PlistValue& value) { return FourCC::fourCC(&value); };
    EXPECT_EQ(code(plistInteger(0x61756D75)), 0x61756D75u);
    EXPECT_EQ(code(plistInteger(-1)), 0xFFFFFFFFu);
    // 2^32 + 5 is 4294967301; dropping everything above bit 31 leaves 5.
    EXPECT_EQ(code(plistInteger((1ll << 32) + 5)), 5u) << "the low 32 bits";
    EXPECT_EQ(code(plistReal(12.9)), 12u);
    // Unlike the integer -1, which wraps to 0xFFFFFFFF, a negative real gives 0. C++ leaves the
    // direct conversion of -5.0 to an unsigned type undefined, so this pins down a defined result.
    EXPECT_EQ(code(plistReal(-5.0)), 0u);
    EXPECT_EQ(code(plistString("aufx")), 0x61756678u);
    EXPECT_EQ(code(plistString("auf")), 0u);
    EXPECT_EQ(code(plistBoolean(true)), 0u);
    EXPECT_EQ(code(plistValue(PlistValue::Type::dictionary)), 0u);
    EXPECT_EQ(FourCC::fourCC(nullptr), 0u);
}

// Decodes each byte to its character, writes that as UTF-8 by hand and expects encode to return
// the same byte. Two bytes sharing one character would fail for at least one of them.
TEST(MacRoman, EveryByteRoundTrips) {
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t point = MacRoman::character(static_cast<unsigned char>(byte));
        std::string utf8;
        if (point < 0x80) {
            // Built with a count because byte 0 must become a string of one zero character; a C
            // string would end up empty.
            utf8 = std::string(1, static_cast<char>(point));
        } else if (point < 0x800) {
            // For é, U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
            utf8 = {static_cast<char>(0xC0 | (point >> 6)), static_cast<char>(0x80 | (point & 0x3F))};
        } else {
            // For €, U+20AC: the top four bits give 0xE2, the middle six 0x82 and the low six
            // 0xAC. Three bytes are enough because no Mac OS Roman character lies above U+FFFF.
            utf8 = {static_cast<char>(0xE0 | (point >> 12)), static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (point & 0x3F))};
        }
        EXPECT_EQ(MacRoman::encode(utf8), std::string(1, static_cast<char>(byte))) << "byte " << byte;
    }
}

TEST(MacRoman, InvalidUTF8OrACharacterOutsideTheSetGivesNothing) {
    EXPECT_EQ(MacRoman::encode("Caf\xC3\xA9 \xE2\x82\xAC"), std::string("Caf\x8E \xDB"));
    // In order: an overlong form of U+0000, an encoded surrogate, a sequence cut short, a byte
    // UTF-8 never uses, and a valid character that Mac OS Roman lacks. One bad spot voids the
    // whole text: "ab" before the cut sequence isn't returned.
    for (const char* text : {"\xC0\x80", "\xED\xA0\x80", "ab\xE2\x82", "\xFF", "\xE4\xB8\xAD"})
        EXPECT_EQ(MacRoman::encode(text), std::nullopt) << text;
}

// A triple needs exactly two colons; any other number gives no description, even when the extra
// field is empty. A field of the wrong length isn't an error but becomes 0, so "::" gives three
// zeros.
TEST(AudioComponentDescription, Triples) {
    struct Case {
        std::string triple;
        std::optional<AudioComponentDescription> expected;
    };
    const std::vector<Case> cases = {
        {"aumu:Syn1:Mrvl", AudioComponentDescription{0x61756D75, 0x53796E31, 0x4D72766C}},
        {"aumu:Syn:Mrvl", AudioComponentDescription{0x61756D75, 0, 0x4D72766C}}, // a short subtype matches any
        {"::", AudioComponentDescription{}},
        {"aufx:\u00C4bcd:Mrvl", AudioComponentDescription{0x61756678, 0x80626364, 0x4D72766C}},
        {"aumu:Syn1", std::nullopt},
        {"aumu:Syn1:Mrvl:", std::nullopt},
        {"a:b:c:d", std::nullopt},
        {"aumu", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [triple, expected] : cases) {
        EXPECT_EQ(AudioComponentDescription::fromTriple(triple), expected) << "triple " << triple;
    }
}

// The argument goes inside the root dictionary after another pair, so it must consist of whole key
// and value pairs. An empty string leaves a valid list without AudioComponents.
std::string plistText(const std::string& components) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>Synth</string>" +
           components + "</dict></plist>\n";
}

TEST(AudioComponentDescription, TheFirstAudioComponentOfInfoPlist) {
    // The second entry has a different type and no other codes, so reading it instead of the first
    // would give {0x61756678, 0, 0}.
    const std::string two = "<key>AudioComponents</key><array>"
                            "<dict><key>type</key><string>aumu</string><key>subtype</key><string>Syn1</string>"
                            "<key>manufacturer</key><string>Mrvl</string></dict>"
                            "<dict><key>type</key><string>aufx</string></dict></array>";
    EXPECT_EQ(AudioComponentDescription::fromInfoPlist(plistText(two)),
              (AudioComponentDescription{0x61756D75, 0x53796E31, 0x4D72766C}));

    // A number is the code itself; a missing subtype is 0.
    const std::string number = "<key>AudioComponents</key><array><dict><key>type</key><integer>1635083896</integer>"
                               "<key>manufacturer</key><string>Mrvl</string></dict></array>";
    // 1635083896 is 0x61756678, the code of "aufx".
    EXPECT_EQ(AudioComponentDescription::fromInfoPlist(plistText(number)),
              (AudioComponentDescription{1635083896, 0, 0x4D72766C}));

    // The same in a binary property list.
    plist_t root = nullptr;
    // Both temporary strings live until the call returns, so the data pointer stays valid while
    // libplist parses.
    plist_from_memory(plistText(two).data(), static_cast<std::uint32_t>(plistText(two).size()), &root);
    ASSERT_NE(root, nullptr);
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    plist_free(root);
    ASSERT_NE(binary, nullptr);
    // A binary property list contains zero bytes, so the copy needs the explicit length. It is
    // made before the buffer that libplist allocated is freed.
    const std::string binaryText(binary, length);
    std::free(binary);
    EXPECT_EQ(AudioComponentDescription::fromInfoPlist(binaryText),
              (AudioComponentDescription{0x61756D75, 0x53796E31, 0x4D72766C}));

    // None of these yields a description: a missing key, an empty or wrong container, an entry
    // that isn't a dictionary, a root that isn't one, or unreadable text. The three-letter type
    // "aum" would leave all codes 0, a pattern that matches every component, so it must give
    // nothing as well.
    for (const std::string& none : {
             plistText(""),
             plistText("<key>AudioComponents</key><array/>"),
             plistText("<key>AudioComponents</key><dict/>"),
             plistText("<key>AudioComponents</key><array><string>aumu</string></array>"),
             plistText("<key>AudioComponents</key><array><dict><key>type</key><string>aum</string></dict></array>"),
             std::string("<plist version=\"1.0\"><array/></plist>"),
             // Refused before libplist sees it, which would abort handing such a text back.
             plistText("<key>AudioComponents</key><array><dict><key>type</key><string>au" + std::string(1, '\0') +
                       "mu</string></dict></array>"),
             std::string("not a property list"),
             std::string(),
         }) {
        EXPECT_EQ(AudioComponentDescription::fromInfoPlist(none), std::nullopt) << none;
    }
}

TEST(AudioComponentRegistry, MatchingTreatsZeroAsAnyAndThisSystemRegistersNothing) {
    const AudioComponentDescription synth{0x61756D75, 0x53796E31, 0x4D72766C};
    EXPECT_TRUE(AudioComponentRegistry::matches(synth, synth));
    EXPECT_TRUE(AudioComponentRegistry::matches({0x61756D75, 0, 0x4D72766C}, synth));
    EXPECT_TRUE(AudioComponentRegistry::matches({}, synth));
    EXPECT_FALSE(AudioComponentRegistry::matches({0x61756678, 0, 0}, synth));
    // Matching isn't symmetric: 0 means any only in the first argument, the pattern. In the second
    // it is an ordinary value, so Syn1 doesn't match it.
    EXPECT_FALSE(AudioComponentRegistry::matches(synth, {0x61756D75, 0, 0x4D72766C}));
    // The all-zero pattern accepts any component, so finding none shows that the register is
    // empty.
    EXPECT_EQ(AudioComponentRegistry::system().findFirst({}), std::nullopt);
}

TEST(AudioUnitLoader, EveryRunEndsBeforeAComponentOpens) {
    using Lines = std::vector<std::string>;
    morvanel::test::TempDir root;
    const auto bundle = root / "Synth.component";
    morvanel::test::writeFile(bundle / "Contents" / "Info.plist",
                              plistText("<key>AudioComponents</key><array><dict><key>type</key><string>aumu</string>"
                                        "<key>subtype</key><string>Syn1</string><key>manufacturer</key>"
                                        "<string>Mrvl</string></dict></array>"));
    // This bundle has an empty executable and no Info.plist, so only a triple on the command line
    // can describe its component.
    const auto bare = root / "Bare.component";
    morvanel::test::writeFile(bare / "Contents" / "MacOS" / "Bare", "");

    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::string notRegistered = "FAIL macOS hasn't registered this Audio Unit";
    // The two messages tell the stages apart: this one means no description was obtained, the
    // other that a description was found but no component matches it. A malformed triple such as
    // "aumu:Syn1" ends here even though the bundle declares a component, so there is no fallback
    // to Info.plist.
    const std::string noComponents = "FAIL The bundle doesn't declare its AudioComponents";
    const std::vector<Case> cases = {
        {{"--check", "au", bundle.string()}, notRegistered},
        {{"--kind", "au", bundle.string()}, notRegistered}, // a kind query runs as a check
        {{"au", bundle.string()}, notRegistered},
        {{"--check", "au", bare.string(), "aumu:Syn:Mrvl"}, notRegistered}, // the triple wins over the bundle
        {{"--check", "au", bare.string()}, noComponents},
        {{"--check", "au", bundle.string(), "aumu:Syn1"}, noComponents},
        {{"--check", "au", (root / "Missing.component").string()}, noComponents},
    };
    for (const auto& [arguments, line] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = test::runProbe(arguments, test::offscreen());
        // The whole output is compared, so any line besides the failure breaks the test.
        EXPECT_EQ(result.lines(), Lines{line});
        EXPECT_EQ(result.exitCode, 1);
    }
}

} // namespace
} // namespace morvanel::probebay
