// Writes the fuzz targets' seed inputs: small files shaped like the real thing, so that fuzzing starts deep
// inside each parser instead of at its first magic number. Usage: FuzzSeeds <folder>; each target's seeds go to
// <folder>/<Target>/. The checked-in seeds under Fuzz/Seeds were made by this program.

#include "FileTree.h"
#include "MorvanelCore/Model/PluginKind.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Support/Date.h"
#include "MorvanelCore/Support/UUID.h"
#include "MorvanelCore/Testing/ProbeStore.h"
#include "MorvanelCore/Update/UpdateSignature.h"
#include "TestSupport/BomWriter.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/SignedBundle.h"
#include "TestSupport/TestSigner.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/ZipWriter.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// Bundles as the verifier reads them: a thin arm64 executable signed by the test signer (with certificates, and
// ad hoc), binding its Info.plist and a resource seal over a file, a localisation and a link.
void verifierSeeds() {
    for (const bool certificates : {true, false}) {
        test::TempDir dir;
        const fs::path contents = dir / "Synth.vst3/Contents";
        test::writeFile(contents / "Info.plist", test::SignedBundle::infoPlist("Synth", "com.foobar.synth"));
        test::writeFile(contents / "Resources/preset.txt", "volume = 0.8\n");
        test::writeFile(contents / "Resources/en.lproj/Localizable.strings", "\"Hello\" = \"Hello\";\n");
        fs::create_symlink("preset.txt", contents / "Resources/Default");
        test::SignatureOptions options;
        options.infoPlist = contents / "Info.plist";
        options.resourceSeal = test::TestSigner::sealBundle(contents, "MacOS/Synth");
        test::SigningIdentity identity;
        identity.withCertificates = certificates;
        fs::create_directories(contents / "MacOS");
        test::TestSigner::sign(test::MachOFixtures::thinArm64(), contents / "MacOS/Synth", identity, options);
        seed("SignatureVerifierFuzzer", certificates ? "signed-bundle" : "adhoc-bundle",
             fuzz::packTree(fuzz::filesOf(dir / "Synth.vst3")));
    }
}

void historySeeds() {
    TrashedItem trashed;
    trashed.originalPath = "/Library/Audio/Plug-Ins/VST3/Synth.vst3";
    trashed.trashPath = "/home/me/.local/share/Trash/files/Synth.vst3";
    trashed.sizeBytes = 12'345'678;
    trashed.ownerUID = 0;
    trashed.ownerGID = 80;
    TrashedItem reduced = trashed;
    reduced.originalPath = "/Users/me/Library/Audio/Plug-Ins/Components/Caf\u00e9 \"Synth\".component";
    reduced.trashPath = "/Library/Application Support/Morvanel/Staging/1/Caf\u00e9 \"Synth\".component";
    reduced.ownerUID = 501;
    reduced.ownerGID = 20;
    reduced.restored = true;
    reduced.reducedSize = 4'096;
    HistoryRecord removal;
    removal.id = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    removal.date = *Dates::parseISO8601("2024-03-01T12:34:56Z");
    removal.title = "Uninstalled Synth";
    removal.items = {trashed, reduced};
    HistoryRecord empty;
    empty.id = *UUID::parse("00000000-0000-4000-8000-000000000001");
    empty.date = *Dates::parseISO8601("2023-12-31T23:59:59Z");
    empty.title = "Removed the Intel part of 0 plugins";
    seed("HistoryFuzzer", "history.json", HistoryStore::encode({removal, empty}));
    seed("HistoryFuzzer", "empty.json", HistoryStore::encode({}));
}

void manifestSeeds() {
    const UpdateManifest full("1.5", 58, 123'456'789,
                              "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "14.2",
                              "Faster scans.\nFixes the \"Restart Now\" button.", "");
    seed("UpdateManifestFuzzer", "latest.json", UpdateSignature::sign(full, std::vector<uint8_t>(32, 7)).encode());
    seed("UpdateManifestFuzzer", "no-notes.json",
         R"({"signature":"AAAA","minimumSystem":"14","sha256":"00","size":0,"build":-1,"version":"2.0 beta 3",)"
         R"("notes":null,"extra":[1,{"a":true}]})");
}

// The zip `bytes` with the uncompressed size of the member `name` declared as `size` everywhere it is written: its
// local header, its data descriptor and its central directory entry.
std::string declaringSize(std::string bytes, const std::string& name, uint32_t size) {
    const auto read32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const auto write32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xff);
    };
    const auto nameAt = [&](size_t at) { return bytes.compare(at, name.size(), name) == 0; };
    std::optional<uint32_t> old;
    for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
        const uint32_t signature = read32(at);
        if (signature == 0x04034b50 && nameAt(at + 30)) {
            old = read32(at + 22);
            write32(at + 22, size);
        } else if (signature == 0x08074b50 && old && read32(at + 12) == *old) {
            write32(at + 12, size);
        } else if (signature == 0x02014b50 && nameAt(at + 46)) {
            write32(at + 24, size);
        }
    }
    return bytes;
}

// Update archives: a small application bundle (folders, modes, a link, a read-only file) and a member of
// repetitive text that deflates to little, so that a changed size field reaches the data checks.
void zipSeeds() {
    test::TempDir dir;
    test::writeAppBundle(dir / "Morvanel.app", "com.bramleyfold.Morvanel", "58", "#!/bin/sh\nexit 0\n");
    std::vector<test::ZipEntry> entries = test::zipEntriesOf(dir / "Morvanel.app");
    test::writeZip(dir / "app.zip", entries);
    seed("ZipExtractorFuzzer", "app.zip", contents(dir / "app.zip"));
    std::string text;
    while (text.size() < 300'000) text += "all work and no play ";
    test::writeZip(dir / "big.zip", {{test::ZipEntry::Type::folder, "Morvanel.app/", "", 0755},
                                     {test::ZipEntry::Type::file, "Morvanel.app/big.txt", text, 0644},
                                     {test::ZipEntry::Type::link, "Morvanel.app/up", "big.txt", 0777}});
    seed("ZipExtractorFuzzer", "big-member.zip", contents(dir / "big.zip"));
    seed("ZipExtractorFuzzer", "stored-short.zip", test::zipWithDeclaredSize("Morvanel.app/a", "abc", 3));
    // A finding kept: a member whose data runs far past its declared size (the disk writer took only that much,
    // without saying why, and the extraction threw).
    while (text.size() < (1u << 20)) text += text;
    test::writeZip(dir / "overlong.zip", {{test::ZipEntry::Type::file, "Morvanel.app/big.txt", text, 0644}});
    seed("ZipExtractorFuzzer", "overlong-member.zip",
         declaringSize(contents(dir / "overlong.zip"), "Morvanel.app/big.txt", 10));
}

// What the administrator scripts print: answers, tool messages between them, carriage returns, broken lines.
void answerSeeds() {
    seed("PrivilegedAnswersFuzzer", "stage",
         "OK 0\nmv: cannot move '/Library/Audio/Plug-Ins/VST3/A.vst3' to '/tmp/s/1/A.vst3': Permission denied\n"
         "FAIL 1 mv: cannot move '/Library/Audio/Plug-Ins/VST3/A.vst3': Permission denied\nOK 2\r\n");
    seed("PrivilegedAnswersFuzzer", "restore",
         "FAIL 0\nOK 1\n  OK   3 \nFAIL 4 the destination is still taken\nOK -1\nOK 99999999999999999999\nFAIL\nOK 2");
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
    verifierSeeds();
    historySeeds();
    manifestSeeds();
    zipSeeds();
    answerSeeds();
    return 0;
}
