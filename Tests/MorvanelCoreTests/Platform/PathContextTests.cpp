#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/PathKey.h"
#include "MorvanelCore/Support/Unicode.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <unordered_set>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

struct TableRow {
    PluginFormat format;
    InstallScope scope;
    const char* relative; ///< below the root (system) or the home (user), without the leading "/"
    const char* extension;
};

// The scan's folders in the order it walks them.
constexpr TableRow kExpectedTable[] = {
    {PluginFormat::vst3, InstallScope::system, "Library/Audio/Plug-Ins/VST3", "vst3"},
    {PluginFormat::vst3, InstallScope::user, "Library/Audio/Plug-Ins/VST3", "vst3"},
    {PluginFormat::vst2, InstallScope::system, "Library/Audio/Plug-Ins/VST", "vst"},
    {PluginFormat::vst2, InstallScope::user, "Library/Audio/Plug-Ins/VST", "vst"},
    {PluginFormat::audioUnit, InstallScope::system, "Library/Audio/Plug-Ins/Components", "component"},
    {PluginFormat::audioUnit, InstallScope::user, "Library/Audio/Plug-Ins/Components", "component"},
    {PluginFormat::clap, InstallScope::system, "Library/Audio/Plug-Ins/CLAP", "clap"},
    {PluginFormat::clap, InstallScope::user, "Library/Audio/Plug-Ins/CLAP", "clap"},
    {PluginFormat::lv2, InstallScope::system, "Library/Audio/Plug-Ins/LV2", "lv2"},
    {PluginFormat::lv2, InstallScope::user, "Library/Audio/Plug-Ins/LV2", "lv2"},
    {PluginFormat::mas, InstallScope::system, "Library/Audio/Plug-Ins/MAS", "bundle"},
    {PluginFormat::mas, InstallScope::user, "Library/Audio/Plug-Ins/MAS", "bundle"},
    {PluginFormat::wpapi, InstallScope::system, "Library/Audio/Plug-Ins/WPAPI", "bundle"},
    {PluginFormat::wpapi, InstallScope::user, "Library/Audio/Plug-Ins/WPAPI", "bundle"},
    {PluginFormat::hal, InstallScope::system, "Library/Audio/Plug-Ins/HAL", "driver"},
    {PluginFormat::hal, InstallScope::user, "Library/Audio/Plug-Ins/HAL", "driver"},
    {PluginFormat::rtas, InstallScope::system, "Library/Audio/Plug-Ins/Digidesign", "dpm"},
    {PluginFormat::rtas, InstallScope::user, "Library/Audio/Plug-Ins/Digidesign", "dpm"},
    {PluginFormat::aax, InstallScope::system, "Library/Application Support/Avid/Audio/Plug-Ins", "aaxplugin"},
    {PluginFormat::aax, InstallScope::user, "Library/Application Support/Avid/Audio/Plug-Ins", "aaxplugin"},
    {PluginFormat::aax, InstallScope::system, "Library/Application Support/Avid/Audio/Unused Plug-Ins", "aaxplugin"},
    {PluginFormat::aax, InstallScope::user, "Library/Application Support/Avid/Audio/Unused Plug-Ins", "aaxplugin"},
    {PluginFormat::rtas, InstallScope::system, "Library/Application Support/Digidesign/Plug-Ins", "dpm"},
};

} // namespace

TEST(PathContext, BuildsEveryPathFromTheRootAndHome) {
    const PathContext context("/tmp/fake", "/tmp/no-such-home-for-morvanel");
    EXPECT_EQ(context.systemRoot, "/tmp/fake");
    EXPECT_EQ(context.home, "/tmp/no-such-home-for-morvanel"); // missing: kept as given
    EXPECT_EQ(context.sys("/Library/Preferences"), "/tmp/fake/Library/Preferences");
    EXPECT_EQ(context.user("Library/Preferences"), "/tmp/no-such-home-for-morvanel/Library/Preferences");
    EXPECT_EQ(context.appDataDirectory(), "/tmp/no-such-home-for-morvanel/Library/Application Support/Morvanel");
    EXPECT_EQ(context.receiptsDirectory(), "/tmp/fake/var/db/receipts");

    const auto table = context.formatLocations();
    ASSERT_EQ(table.size(), std::size(kExpectedTable));
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& row = kExpectedTable[i];
        const std::string base = row.scope == InstallScope::system ? "/tmp/fake" : "/tmp/no-such-home-for-morvanel";
        const PathContext::FormatLocation expected{row.format, base + "/" + row.relative, row.scope, {row.extension}};
        EXPECT_EQ(table[i], expected) << "entry " << i + 1 << " is " << table[i].path;
    }
    // Spelled out: the first entries, the AAX folders and the last one, which has no user twin.
    EXPECT_EQ(table.front().path, "/tmp/fake/Library/Audio/Plug-Ins/VST3");
    EXPECT_EQ(table[1].path, "/tmp/no-such-home-for-morvanel/Library/Audio/Plug-Ins/VST3");
    EXPECT_EQ(table[18].path, "/tmp/fake/Library/Application Support/Avid/Audio/Plug-Ins");
    EXPECT_EQ(table[21].path, "/tmp/no-such-home-for-morvanel/Library/Application Support/Avid/Audio/Unused Plug-Ins");
    EXPECT_EQ(table.back().path, "/tmp/fake/Library/Application Support/Digidesign/Plug-Ins");
    EXPECT_EQ(table.back().scope, InstallScope::system);

    // Each entry is distinct in value and (almost surely) in hash.
    std::unordered_set<PathContext::FormatLocation> distinct(table.begin(), table.end());
    EXPECT_EQ(distinct.size(), table.size());
}

TEST(PathContext, ResolvesTheHomeWhenItCan) {
    test::TempDir dir;
    fs::create_directories(dir / "real/home");
    fs::create_directory_symlink(dir / "real/home", dir / "linked-home");

    const PathContext linked((dir / "root").string(), (dir / "linked-home").string());
    EXPECT_EQ(linked.home, (dir / "real/home").string());
    EXPECT_EQ(linked.systemRoot, (dir / "root").string()); // never resolved, even when missing
    EXPECT_EQ(linked.formatLocations()[1].path, (dir / "real/home/Library/Audio/Plug-Ins/VST3").string());
    EXPECT_EQ(linked.appDataDirectory(), (dir / "real/home/Library/Application Support/Morvanel").string());

    const PathContext missing("", (dir / "gone").string());
    EXPECT_EQ(missing.home, (dir / "gone").string());

    // Equal contexts hash equally; the stored (resolved) home is what counts.
    const PathContext direct((dir / "root").string(), (dir / "real/home").string());
    EXPECT_EQ(linked, direct);
    EXPECT_EQ(std::hash<PathContext>()(linked), std::hash<PathContext>()(direct));
    EXPECT_NE(linked, missing);

    const PathContext live = PathContext::live();
    EXPECT_EQ(live.systemRoot, "");
    if (const char* home = std::getenv("HOME"); home && *home && fs::exists(home)) {
        EXPECT_EQ(live.home, fs::canonical(home).string());
    }
}

TEST(PathContext, LiveRootFromTheEnvironment) {
    const auto rootWith = [](const char* value) {
        const auto result = test::Unprivileged::runInChild([value] {
            if (value) {
                ::setenv(PathContext::kSystemRootVariable, value, 1);
            } else {
                ::unsetenv(PathContext::kSystemRootVariable);
            }
            return PathContext::live().systemRoot;
        });
        return result.finished() ? result.output : "failed: " + result.detail;
    };
    EXPECT_EQ(rootWith(nullptr), "");
    EXPECT_EQ(rootWith("/srv/demo/root//"), "/srv/demo/root");
    EXPECT_EQ(rootWith("relative/root"), "");
    EXPECT_EQ(rootWith(""), "");
}

// Without HOME in the environment the user database names the home folder.
TEST(PathContext, LiveHomeWithoutTheEnvironment) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user && user->pw_dir);
    const std::string expected = fs::exists(user->pw_dir) ? fs::canonical(user->pw_dir).string() : user->pw_dir;
    const auto result = test::Unprivileged::runInChild([] {
        ::unsetenv("HOME");
        return PathContext::live().home;
    });
    ASSERT_TRUE(result.finished()) << result.detail;
    EXPECT_EQ(result.output, expected);
}

TEST(PathKey, EqualForTheSameFileSpelledDifferently) {
    const std::string precomposed = "/Library/Caf\u00e9/Reverb.vst3";
    const std::string decomposed = "/Library/Cafe\u0301/Reverb.vst3";
    ASSERT_NE(precomposed, decomposed);
    EXPECT_EQ(PathKey::make(precomposed), PathKey::make(decomposed));
    EXPECT_EQ(PathKey::make("/LIBRARY/CAF\u00c9/REVERB.VST3"), PathKey::make(decomposed));
    EXPECT_EQ(PathKey::make(decomposed), "/library/caf\u00e9/reverb.vst3");
    EXPECT_NE(PathKey::make("/Library/Reverb.vst3"), PathKey::make("/Library/Reverb.vst"));
}

// A file name here may be any bytes: names that differ only in bytes that are not UTF-8 are different files,
// while case and composition around such bytes still fold.
TEST(PathKey, KeepsNamesThatAreNotUTF8Apart) {
    const std::string latin1 = "/Plug-Ins/Caf\xe9.vst3";     // "Café" in Latin-1
    const std::string other = "/Plug-Ins/Caf\xe8.vst3";      // "Cafè" in Latin-1
    const std::string replaced = "/Plug-Ins/Caf\uFFFD.vst3"; // the replacement character itself
    EXPECT_NE(PathKey::make(latin1), PathKey::make(other));
    EXPECT_NE(PathKey::make(latin1), PathKey::make(replaced));
    EXPECT_EQ(PathKey::make("/PLUG-INS/CAF\xe9.VST3"), PathKey::make(latin1));
    EXPECT_EQ(PathKey::make("/Cafe\u0301/\xff/Reverb"), PathKey::make("/CAF\u00c9/\xff/reverb"));
    for (const std::string& path : {latin1, other, std::string("\xc3"), std::string("a\xf0\x9f\x8e")})
        EXPECT_TRUE(Unicode::isValidUTF8(PathKey::make(path))) << path;
}

// The hash and the comparison skip building the key of an ASCII path: they must agree with the key itself, for
// lengths around the eight-byte steps they read in, for every letter's case and for text that is not ASCII.
TEST(PathKey, HashAndMatchAgreeWithTheKey) {
    std::vector<std::string> paths{"",
                                   "/",
                                   "@[`{AZaz",
                                   "/Library/Audio/Plug-Ins/VST3/Synth.vst3",
                                   "/LIBRARY/AUDIO/PLUG-INS/VST3/SYNTH.VST3",
                                   "/Library/Caf\u00e9/Reverb.vst3",
                                   "/LIBRARY/CAFE\u0301/REVERB.VST3",
                                   "/Plug-Ins/Caf\xe9.vst3",
                                   "/Plug-Ins/CAF\xe9.VST3",
                                   "/Plug-Ins/Caf\xe8.vst3",
                                   "\xc3"};
    std::string letters;
    for (char c = 'A'; c <= 'Z'; ++c) letters += c;
    for (size_t length = 1; length <= 17; ++length) paths.push_back(letters.substr(0, length));
    paths.push_back(letters + "[\\]^_`@" + letters);

    for (const std::string& path : paths) {
        const std::string key = PathKey::make(path);
        EXPECT_EQ(PathKey::hash(path), PathKey::hashOfKey(key)) << path;
        for (const std::string& other : paths)
            EXPECT_EQ(PathKey::matches(key, other), PathKey::make(other) == key) << path << " / " << other;
    }
    EXPECT_EQ(PathKey::hash("/Library/Caf\u00e9/Reverb.vst3"), PathKey::hash("/LIBRARY/CAFE\u0301/REVERB.VST3"));
    EXPECT_NE(PathKey::hash("/Plug-Ins/Caf\xe9.vst3"), PathKey::hash("/Plug-Ins/Caf\xe8.vst3"));
}
