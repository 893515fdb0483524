// Writes the fuzz targets' seed inputs: small files shaped like the real thing, so that fuzzing starts deep
// inside each parser instead of at its first magic number. Usage: FuzzSeeds <folder>; each target's seeds go to
// <folder>/<Target>/. The checked-in seeds under Fuzz/Seeds were made by this program.

#include "MorvanelCore/Model/PluginKind.h"
#include "MorvanelCore/Support/Date.h"
#include "MorvanelCore/Testing/ProbeStore.h"
#include "TestSupport/BomWriter.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSigner.h"
#include "TestSupport/TestSupport.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

fs::path gOut;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = gOut / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<std::string> kBundlePaths = {
    "Library/Audio/Plug-Ins/VST3/Synth.vst3/Contents/Info.plist",
    "Library/Audio/Plug-Ins/VST3/Synth.vst3/Contents/MacOS/Synth",
    "Library/Audio/Plug-Ins/VST3/Synth.vst3/Contents/Resources/moduleinfo.json",
    "Library/Audio/Plug-Ins/Components/Synth.component/Contents/MacOS/Synth",
    "Library/Application Support/Foo Bar/Synth/Presets/Init.preset",
};

void bomSeeds() {
    seed("BomFuzzer", "plugin-receipt.bom", test::BomWriter::bytes(kBundlePaths));
    // Tiny pages: a tree of several leaves chained together, and an index page above them.
    test::BomWriter::Options paged;
    paged.pageSize = 256;
    paged.entriesPerPage = 2;
    seed("BomFuzzer", "paged-tree.bom", test::BomWriter::bytes(kBundlePaths, paged));
    seed("BomFuzzer", "empty.bom", test::BomWriter::bytes({}));
}

void machOSeeds() {
    using test::MachOFixtures;
    const std::vector<std::pair<std::string, fs::path>> images = {
        {"arm64-adhoc", MachOFixtures::thinArm64()},
        {"x86_64-unsigned", MachOFixtures::thinX86_64()},
        {"universal-adhoc", MachOFixtures::universal()},
        {"arm64-developer", MachOFixtures::developerSignedArm64()},
        {"universal-developer", MachOFixtures::developerSignedUniversal()},
    };
    for (const auto& [name, path] : images) {
        const std::string bytes = contents(path);
        seed("CodeSignatureFuzzer", name, bytes);
        seed("MachOFuzzer", name, bytes.substr(0, 4096)); // the header reader reads no further
    }
    // A team-less signature: the CodeDirectory without a team identifier.
    test::TempDir temp;
    test::SigningIdentity noTeam;
    noTeam.teamIdentifier.clear();
    test::TestSigner::sign(MachOFixtures::thinArm64(), temp / "no-team", noTeam);
    seed("CodeSignatureFuzzer", "arm64-no-team", contents(temp / "no-team"));
    seed("MachOFuzzer", "fat64-table",
         MachOFixtures::fatHeader({{0x0100000C, 0, 4096, 8192}, {0x01000007, 3, 16384, 8192}}, true));
}

std::string binaryPlist(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (!root) {
        std::fprintf(stderr, "FuzzSeeds: the XML seed does not parse\n");
        std::exit(1);
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string out(bytes, length);
    std::free(bytes); // this libplist hands out malloc memory
    plist_free(root);
    return out;
}

void plistSeeds() {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Synth</string>
	<key>CFBundleIdentifier</key>
	<string>com.foobar.synth</string>
	<key>CFBundleShortVersionString</key>
	<string>1.2.3</string>
	<key>CFBundleVersion</key>
	<string>$(CURRENT_PROJECT_VERSION)</string>
	<key>NSHumanReadableCopyright</key>
	<string>Copyright © 2024 Foo Bar Ltd. All rights reserved.</string>
	<key>AudioComponents</key>
	<array>
		<dict>
			<key>name</key>
			<string>Foo Bar: Synth</string>
			<key>type</key>
			<string>aumu</string>
			<key>version</key>
			<integer>65536</integer>
			<key>sandboxSafe</key>
			<true/>
			<key>resourceUsage</key>
			<dict>
				<key>network.client</key>
				<false/>
			</dict>
		</dict>
	</array>
	<key>LSMinimumSystemVersion</key>
	<real>10.13</real>
	<key>Icon</key>
	<data>AAECAwQ=</data>
	<key>Built</key>
	<date>2024-03-01T10:00:00Z</date>
</dict>
</plist>
)";
    seed("InfoPlistFuzzer", "info-xml.plist", xml);
    seed("InfoPlistFuzzer", "info-binary.plist", binaryPlist(xml));
    seed("InfoPlistFuzzer", "moduleinfo.json", R"({
  "Name": "Synth",
  "Version": "1.2.3",
  "Factory Info": { "Vendor": "Foo Bar Ltd", "URL": "https://foobar.example", "E-Mail": "", "Flags": { "Unicode": true } },
  "Compatibility": { "Classes": [ { "New": "0123456789ABCDEF0123456789ABCDEF", "Old": [ "FEDCBA9876543210FEDCBA9876543210" ] } ] },
  "Classes": [
    { "CID": "0123456789ABCDEF0123456789ABCDEF", "Category": "Audio Module Class", "Name": "Synth",
      "Vendor": "Foo Bar Ltd", "Version": "1.2.3", "SDKVersion": "VST 3.7.9",
      "Sub Categories": [ "Instrument", "Synth" ], "Class Flags": 0, "Cardinality": 2147483647, "Snd Flags": 0 },
    { "CID": "FEDCBA9876543210FEDCBA9876543210", "Category": "Component Controller Class", "Name": "SynthController",
      "Vendor": "Foo Bar Ltd", "Version": "1.2.3", "SDKVersion": "VST 3.7.9", "Sub Categories": [], "Class Flags": 0 }
  ]
}
)");
    seed("InfoPlistFuzzer", "receipt.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>PackageIdentifier</key>
	<string>com.foobar.pkg.synth</string>
	<key>PackageVersion</key>
	<string>1.2.3</string>
	<key>InstallDate</key>
	<date>2024-03-01T10:00:00Z</date>
	<key>InstallPrefixPath</key>
	<string>/</string>
</dict>
</plist>
)");
}

void dawListSeeds() {
    seed("DAWPluginListFuzzer", "plugins-x64.settings", R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginSettings>
  <Section path="/Library/Audio/Plug-Ins/VST3/Synth.vst3">
    <ClassDescription name="Synth" category="AudioSynth" subCategory="Instrument|Synth"/>
  </Section>
  <Section path="/Users/me/Library/Audio/Plug-Ins/CLAP/Both.clap/">
    <ClassDescription category="AudioSynth"/>
    <ClassDescription category="AudioEffect"/>
  </Section>
  <Section path="/Library/Audio/Plug-Ins/Components/Delay.component">
    <ClassDescription category="AudioEffect"/>
  </Section>
</PluginSettings>
)");
    seed("DAWPluginListFuzzer", "with-doctype.settings",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE PluginSettings [<!ELEMENT PluginSettings ANY>]>\n"
         "<PluginSettings><Section path=\"/p/A.vst3\"><ClassDescription category=\"AudioSynth\"/></Section>"
         "</PluginSettings>\n");
}

void storeSeeds() {
    ProbeStore::Results results;
    ProbeResult full;
    full.outcome = ProbeResult::Outcome::failed;
    full.detail = "Could not \"load\" /x";
    full.date = *Dates::parseISO8601("2024-03-01T12:34:56Z");
    full.usedRosetta = true;
    full.fileDate = *Dates::parseISO8601("2024-02-28T08:00:01Z");
    full.sound = ProbeResult::Sound::unavailable;
    full.kinds = std::set<PluginKind>{PluginKind::instrument, PluginKind::effect};
    results["/Users/me/Library/Audio/Plug-Ins/VST3/Synth.vst3"] = full;
    ProbeResult bare;
    bare.outcome = ProbeResult::Outcome::noEditor;
    bare.date = *Dates::parseISO8601("2024-03-01T12:34:56Z");
    results["/Library/Audio/Plug-Ins/CLAP/Bare.clap"] = bare;
    seed("ProbeStoreFuzzer", "probes.json", ProbeStore::encode(results));
    seed(
        "ProbeStoreFuzzer", "kinds-unescaped.json",
        R"({"/a/Kind.vst3":{"date":"2024-03-01T12:34:56Z","outcome":"opened","usedRosetta":false,"kinds":["effect"]}})");

    seed("AudioConfigFuzzer", "audio.json",
         "{\n  \"midiSource\" : \"alsa:Keystation 49 MIDI 1\",\n  \"outputDeviceUID\" : \"JACK:system\"\n}");
    seed("AudioConfigFuzzer", "all-sources.json", R"({"midiSource":"all","outputDeviceUID":null})");
}

void textSeeds() {
    seed("TextKeysFuzzer", "product-name", "FooBar Synth (VST3) x64 [Intel]");
    seed("TextKeysFuzzer", "copyright", "Copyright © 2019-2024 Foo Bar Ltd. All rights reserved.");
    seed("TextKeysFuzzer", "certificate", "Developer ID Application: Foo Bar GmbH & Co. KG (ABCDE12345)");
    seed("TextKeysFuzzer", "version", "v1.2.3b4 build 567");
    seed("TextKeysFuzzer", "combining", "Cafe\xcc\x81 Re\xcc\x81verb \xef\xac\x81lter");
}

// Transcripts as the host writes them; the first byte of each seed sets the piece size the reader gets.
void lineSeeds() {
    seed("ProbeLinesFuzzer", "instrument-check",
         std::string(1, '\x07') + "INSTRUMENT\nLOADED Test Synth\nEDITOR 320 180\nNOTE\nSOUND -6\n");
    seed("ProbeLinesFuzzer", "interactive-setup",
         std::string(1, '\x01') + "INSTRUMENT\nNEEDCONFIG\nLOADED Caf\xc3\xa9 Synth\nNOEDITOR\nNOAUDIO\n");
    seed("ProbeLinesFuzzer", "kinds", std::string(1, '\x03') + "KIND instrument\nKIND effect\nKIND other\n");
    seed("ProbeLinesFuzzer", "failure",
         std::string(1, '\x20') + "LOADED Test Effect\nFAIL The interface can't be created\n");
    seed("ProbeLinesFuzzer", "crash-mid-line",
         std::string(1, '\x02') + "LOADED Broken\r\nEDITOR 640 4\x80\nCRASH 11\nSOU");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: FuzzSeeds <folder>\n");
        return 2;
    }
    gOut = argv[1];
    bomSeeds();
    machOSeeds();
    plistSeeds();
    dawListSeeds();
    storeSeeds();
    textSeeds();
    lineSeeds();
    return 0;
}
