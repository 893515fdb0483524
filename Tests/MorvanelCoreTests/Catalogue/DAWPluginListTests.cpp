#include "MorvanelCore/Catalogue/DAWPluginList.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace morvanel;
using Kinds = std::set<PluginKind>;
constexpr auto instrument = PluginKind::instrument;
constexpr auto effect = PluginKind::effect;

namespace {

struct Home {
    test::TempDir dir;
    PathContext context{(dir / "root").string(), (dir / "home").string()};

    // Writes a list file at `rel` under the home's Application Support folder.
    void list(const std::string& rel, const std::string& body) const {
        test::writeFile(std::filesystem::path(context.home) / "Library/Application Support" / rel, document(body));
    }

    static std::string document(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginSettings>\n" + body + "</PluginSettings>\n";
    }
};

std::string section(const std::string& path, const std::string& category) {
    return "  <Section path=\"" + path + "\">\n    <ClassDescription name=\"x\" category=\"" + category +
           "\"/>\n  </Section>\n";
}

} // namespace

TEST(DAWPluginList, NoDAWFoldersGiveNothing) {
    Home home;
    EXPECT_TRUE(DAWPluginList::kinds(home.context).empty());
}

TEST(DAWPluginList, ListsOfBothDAWsAndEveryGenerationMerge) {
    Home home;
    home.list("Fender/Studio Pro 7/User/Plugins-x64.settings",
              section("/Library/Audio/Plug-Ins/VST3/Synth.vst3", "AudioSynth") +
                  // A decomposed name gets the composed, lower-case key.
                  section("/Users/me/Library/Audio/Plug-Ins/VST/A\xCC\x88mp.vst", "AudioEffect"));
    home.list("PreSonus/Studio One 5/x64/Plugins-a.settings",
              section("/Library/Audio/Plug-Ins/Components/SYNTH.vst3", "AudioEffect"));
    home.list("PreSonus/Studio One 6/Defaults/Plugins-b.settings",
              // Two class descriptions in one section; a section path with a trailing slash.
              "  <Section path=\"/Library/Audio/Plug-Ins/CLAP/Both.clap/\">\n"
              "    <ClassDescription category=\"AudioSynth\"/>\n"
              "    <ClassDescription category=\"AudioEffect\"/>\n"
              "  </Section>\n");
    home.list("PreSonus/Studio One/A/Plugins-.settings", section("/p/Plain.vst3", "AudioSynth"));
    const DAWPluginList::KindsMap expected{
        {"synth.vst3", Kinds{instrument, effect}},
        {"\xC3\xA4mp.vst", Kinds{effect}},
        {"both.clap", Kinds{instrument, effect}},
        {"plain.vst3", Kinds{instrument}},
    };
    EXPECT_EQ(DAWPluginList::kinds(home.context), expected);
}

TEST(DAWPluginList, IgnoresWhatIsNotAListEntry) {
    Home home;
    home.list("PreSonus/Studio One 6/A/Plugins-x.settings",
              "  <ClassDescription category=\"AudioSynth\"/>\n" // before any section
              "  <Section path=\"/p/Early.vst3\"/>\n"
              "  <Section name=\"no path\">\n"
              "    <ClassDescription category=\"AudioSynth\"/>\n" // after a section without path
              "  </Section>\n"
              // Element and attribute names in another case are other names: no section begins here.
              "  <section path=\"/p/CaseOfElement.vst3\"><ClassDescription category=\"AudioSynth\"/></section>\n"
              "  <Section Path=\"/p/CaseOfAttribute.vst3\"><ClassDescription category=\"AudioSynth\"/></Section>\n" +
                  section("/p/Lower.vst3", "audiosynth") + section("/p/Word.vst3", "Instrument") +
                  section("/p/Other.vst3", "MidiEffect") +
                  "  <Section path=\"/p/Bare.vst3\"><ClassDescription/><ClassDescription name=\"n\"/></Section>\n"
                  "  <Section path=\"/p/Kept.vst3\"/>\n"
                  "  <Other/>\n"
                  "  <ClassDescription category=\"AudioEffect\"/>\n"); // the section stays until the next one
    const std::string listed = section("/p/Wrong.vst3", "AudioSynth");
    home.list("PreSonus/Studio One 6/A/Plugins-x.Settings", listed);
    home.list("PreSonus/Studio One 6/A/plugins-x.settings", listed);
    home.list("PreSonus/Studio One 6/A/Plugins-x.settings.bak", listed);
    home.list("PreSonus/Studio One 6/Plugins-top.settings", listed);      // directly in the DAW folder
    home.list("PreSonus/Studio One 6/A/B/Plugins-deep.settings", listed); // one level too deep
    home.list("PreSonus/studio one 6/A/Plugins-case.settings", listed);   // folder prefix in another case
    home.list("PreSonus/My Studio One/A/Plugins-y.settings", listed);     // prefix not at the start
    home.list("Fender/Studio One 6/A/Plugins-z.settings", listed);        // the other DAW's prefix
    home.list("presonus/Studio One 6/A/Plugins-z.settings", listed);      // vendor folder in another case
    const DAWPluginList::KindsMap expected{{"kept.vst3", Kinds{effect}}};
    EXPECT_EQ(DAWPluginList::kinds(home.context), expected);
}

TEST(DAWPluginList, AListCutInTheMiddleKeepsWhatCameBefore) {
    const std::string whole =
        Home::document(section("/p/First.vst3", "AudioSynth") + section("/p/Second.vst3", "AudioEffect") +
                       section("/p/Third.vst3", "AudioSynth"));
    const auto cut = whole.find("/p/Second.vst3") + 4; // inside the second section's start tag
    const DAWPluginList::KindsMap first{{"first.vst3", Kinds{instrument}}};
    EXPECT_EQ(DAWPluginList::read(whole.substr(0, cut)), first);

    Home home;
    test::writeFile(std::filesystem::path(home.context.home) / "Library/Application Support/Fender/Studio Pro/A/"
                                                               "Plugins-cut.settings",
                    whole.substr(0, cut));
    // Malformed XML later in a file ends it there too.
    const std::string broken =
        Home::document(section("/p/Before.vst3", "AudioEffect") + "<a></b>" + section("/p/After.vst3", "AudioSynth"));
    test::writeFile(std::filesystem::path(home.context.home) / "Library/Application Support/Fender/Studio Pro/A/"
                                                               "Plugins-broken.settings",
                    broken);
    const DAWPluginList::KindsMap expected{{"first.vst3", Kinds{instrument}}, {"before.vst3", Kinds{effect}}};
    EXPECT_EQ(DAWPluginList::kinds(home.context), expected);
}

TEST(DAWPluginList, NeverExpandsEntitiesOrOpensSpecialFiles) {
    Home home;
    const auto folder = std::filesystem::path(home.context.home) / "Library/Application Support/PreSonus/Studio One/A";
    test::writeFile(folder / "secret.txt", "<Section path=\"/p/Leaked.vst3\"/>");
    // An external entity naming a file beside the list, and a nest of internal entities: the document type ends
    // the parse before either is used.
    const std::string withEntities =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE PluginSettings [\n"
        "  <!ENTITY ext SYSTEM \"" +
        (folder / "secret.txt").string() +
        "\">\n"
        "  <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
        "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        "  <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        "  <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
        "]>\n"
        "<PluginSettings>&ext;<Section path=\"/p/&d;.vst3\"><ClassDescription category=\"AudioSynth\"/></Section>"
        "</PluginSettings>\n";
    EXPECT_TRUE(DAWPluginList::read(withEntities).empty());
    test::writeFile(folder / "Plugins-entities.settings", withEntities);
    // A FIFO under a list's name is skipped, not waited on.
    ASSERT_EQ(::mkfifo((folder / "Plugins-fifo.settings").c_str(), 0644), 0);
    test::writeFile(folder / "Plugins-ok.settings", Home::document(section("/p/Ok.vst3", "AudioSynth")));
    const DAWPluginList::KindsMap expected{{"ok.vst3", Kinds{instrument}}};
    EXPECT_EQ(DAWPluginList::kinds(home.context), expected);
}
