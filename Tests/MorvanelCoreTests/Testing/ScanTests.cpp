#include "MorvanelCore/Testing/ProbeStore.h"
#include "MorvanelCore/Testing/Scan.h"

#include "TestSupport/BomWriter.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <utility>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

using Kinds = std::set<PluginKind>;
constexpr auto instrument = PluginKind::instrument;
constexpr auto effect = PluginKind::effect;

const std::string kVST3 = "Library/Audio/Plug-Ins/VST3";
const std::string kVST = "Library/Audio/Plug-Ins/VST";
const std::string kComponents = "Library/Audio/Plug-Ins/Components";
const std::string kCLAP = "Library/Audio/Plug-Ins/CLAP";

/// A whole second, so that a date stored by the kind store (whole seconds) is exactly the file's date.
const Date kModified = Dates::fromSeconds(1700000000);

void writePlist(const fs::path& file, plist_t root) {
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &data, &length);
    test::writeFile(file, std::string(data, length));
    plist_to_xml_free(data);
    plist_free(root);
}

struct BundleInfo {
    std::string id;
    const char* version = nullptr;
    const char* audioUnitType = nullptr; ///< one "AudioComponents" entry of this type
};

void setModified(const fs::path& path, Date date) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// A fake system root and home.
struct Sandbox {
    test::TempDir dir;
    fs::path root = dir / "root";
    fs::path home = dir / "home";
    PathContext context() const { return PathContext(root.string(), home.string()); }

    Sandbox() {
        fs::create_directories(root);
        fs::create_directories(home);
    }

    /// A bundle with an Info.plist and a real executable, dated `kModified`; returns its path.
    std::string bundle(const std::string& folder, const std::string& name, const BundleInfo& info) const {
        const fs::path path = root / folder / name;
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(info.id.c_str()));
        plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string("Plugin"));
        if (info.version) plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(info.version));
        if (info.audioUnitType) {
            plist_t component = plist_new_dict();
            plist_dict_set_item(component, "type", plist_new_string(info.audioUnitType));
            plist_dict_set_item(component, "name", plist_new_string("Acme: Drum"));
            plist_t components = plist_new_array();
            plist_array_append_item(components, component);
            plist_dict_set_item(dict, "AudioComponents", components);
        }
        writePlist(path / "Contents/Info.plist", dict);
        fs::create_directories(path / "Contents/MacOS");
        fs::copy_file(test::MachOFixtures::thinArm64(), path / "Contents/MacOS/Plugin");
        for (const fs::path& dated : {path / "Contents/Info.plist", path / "Contents/MacOS/Plugin", path})
            setModified(dated, kModified);
        return path.string();
    }

    /// A receipt listing `paths` (relative to the root) with its bill of materials.
    void receipt(const std::string& id, const char* version, const std::vector<std::string>& paths) const {
        const fs::path folder = root / "var/db/receipts";
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "PackageIdentifier", plist_new_string(id.c_str()));
        if (version) plist_dict_set_item(dict, "PackageVersion", plist_new_string(version));
        writePlist(folder / (id + ".plist"), dict);
        test::BomWriter::writeFile(folder / (id + ".bom"), paths);
    }

    void dawList(const std::vector<std::pair<std::string, std::string>>& sections) const {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginSettings>\n";
        for (const auto& [path, category] : sections)
            xml += "  <Section path=\"" + path + "\">\n    <ClassDescription category=\"" + category +
                   "\"/>\n  </Section>\n";
        xml += "</PluginSettings>\n";
        test::writeFile(home / "Library/Application Support/PreSonus/Studio One 6/x64/Plugins-a.settings", xml);
    }
};

ProbeResult answer(std::optional<Date> fileDate, std::optional<Kinds> kinds) {
    ProbeResult result;
    result.outcome = ProbeResult::Outcome::noEditor;
    result.date = kModified;
    result.fileDate = fileDate;
    result.kinds = std::move(kinds);
    return result;
}

/// Every instance of the result by path; fails when a path is in two products.
std::map<std::string, PluginInstance> byPath(const ScanResult& result) {
    std::map<std::string, PluginInstance> out;
    for (const auto& product : result.products)
        for (const auto& instance : product.instances)
            EXPECT_TRUE(out.emplace(instance.path, instance).second) << instance.path << " in two products";
    return out;
}

/// What a progress callback saw: the values in order and whether any came from the thread that asked.
struct ProgressLog {
    std::thread::id caller = std::this_thread::get_id();
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> calls;
    bool onCaller = false;

    PluginScanner::Progress callback() {
        return [this](size_t done, size_t total) {
            std::lock_guard guard(lock);
            calls.emplace_back(done, total);
            onCaller = onCaller || std::this_thread::get_id() == caller;
        };
    }
};

} // namespace

TEST(Scan, FillsVersionsAndKindsFromReceiptsListsAndAnswers) {
    Sandbox box;
    const auto context = box.context();
    const std::string noVersion = box.bundle(kVST3, "NoVersion.vst3", {"com.acme.noversion"});
    const std::string versioned = box.bundle(kVST3, "Versioned.vst3", {"com.acme.versioned", "1.5.0"});
    const std::string drum = box.bundle(kComponents, "Drum.component", {"com.acme.drum", "1.0", "aumu"});
    const std::string verb = box.bundle(kCLAP, "Verb.clap", {"com.acme.verb", "1.0"});
    const std::string answered = box.bundle(kVST, "Answered.vst", {"com.acme.answered", "1.0"});
    const std::string stale = box.bundle(kVST, "Stale.vst", {"com.acme.stale"});
    const std::string spelled = box.bundle(kVST, "Spelled.vst", {"com.acme.spelled", "1.0"});

    // The placeholder receipt comes first by name and owns both unversioned bundles; only one of them has another
    // owner.
    box.receipt("com.acme.placeholder", "$(MARKETING_VERSION)", {kVST3 + "/NoVersion.vst3", kVST + "/Stale.vst"});
    box.receipt("com.acme.suite", " 2.1.0 build 7", {kVST3 + "/NoVersion.vst3", kVST3 + "/Versioned.vst3"});

    // The Audio Unit declares an instrument; the list's effect must not replace it.
    box.dawList({{"/Library/Audio/Plug-Ins/Components/Drum.component", "AudioEffect"},
                 {"/elsewhere/VERB.clap", "AudioEffect"}});

    ProbeStore::Results answers;
    answers[verb] = answer(kModified, Kinds{instrument}); // the DAW list comes first
    answers[answered] = answer(kModified, Kinds{instrument});
    answers[stale] = answer(kModified + std::chrono::seconds(2), Kinds{effect});
    answers[fs::path(spelled).replace_filename("spelled.vst").string()] = answer(kModified, Kinds{effect});
    ASSERT_TRUE(ProbeStore::kinds(context).save(answers));

    ProgressLog log;
    const ScanResult result = scan(context, log.callback());
    auto found = byPath(result);
    ASSERT_EQ(found.size(), 7u);

    EXPECT_EQ(found[noVersion].version, "2.1.0");
    EXPECT_EQ(found[noVersion].versionSource, VersionSource::receipt);
    EXPECT_EQ(found[stale].version, std::nullopt);
    EXPECT_EQ(found[stale].versionSource, VersionSource::bundle);
    EXPECT_EQ(found[versioned].version, "1.5.0");
    EXPECT_EQ(found[versioned].versionSource, VersionSource::bundle);
    // A version from a receipt leaves the inspector's issue about the bundle standing.
    EXPECT_EQ(found[noVersion].issues, found[stale].issues);
    EXPECT_FALSE(found[noVersion].issues.empty());

    EXPECT_EQ(found[drum].kinds, Kinds{instrument});
    EXPECT_EQ(found[verb].kinds, Kinds{effect});
    EXPECT_EQ(found[answered].kinds, Kinds{instrument});
    EXPECT_EQ(found[stale].kinds, Kinds{});
    EXPECT_EQ(found[spelled].kinds, Kinds{});

    EXPECT_EQ(result.receipts.receipts().size(), 2u);
    EXPECT_GT(result.duration, 0);

    std::vector<std::pair<size_t, size_t>> expected;
    for (size_t i = 1; i <= 7; ++i) expected.emplace_back(i, 7);
    EXPECT_EQ(log.calls, expected);
    EXPECT_FALSE(log.onCaller);
}

TEST(Scan, SeveralReceiptsWithVersionsTheFirstByFileNameGivesIt) {
    // Each unversioned plug-in is listed by two receipts with usable versions, written in either order: the
    // version must not depend on the order in which the receipts folder lists them.
    struct Case {
        std::string plugin;
        std::vector<std::pair<std::string, std::string>> receipts; ///< id and version, in the order written
        std::string version;
    };
    const std::vector<Case> cases{
        {"One.vst3", {{"com.acme.a1", "1.1"}, {"com.acme.b1", "1.2"}}, "1.1"},
        {"Two.vst3", {{"com.acme.b2", "2.2"}, {"com.acme.a2", "2.1"}}, "2.1"},
        {"Three.vst3", {{"com.acme.c3", "3.3"}, {"com.acme.bundle3", "3.1"}}, "3.1"},
        {"Four.vst3", {{"org.acme.four", "4.4"}, {"com.acme.four", "4.1"}}, "4.1"},
    };
    Sandbox box;
    std::map<std::string, std::string> paths;
    for (const Case& c : cases) {
        paths[c.plugin] = box.bundle(kVST3, c.plugin, {"com.acme." + c.plugin});
        for (const auto& [id, version] : c.receipts) box.receipt(id, version.c_str(), {kVST3 + "/" + c.plugin});
    }
    auto found = byPath(scan(box.context()));
    for (const Case& c : cases) {
        EXPECT_EQ(found[paths[c.plugin]].version, c.version) << c.plugin;
        EXPECT_EQ(found[paths[c.plugin]].versionSource, VersionSource::receipt) << c.plugin;
    }
}

TEST(Scan, ProgressCountsEveryInspectionInOrderOffTheCallingThread) {
    Sandbox box;
    for (int i = 0; i < 7; ++i) {
        box.bundle(kVST3, "Synth" + std::to_string(i) + ".vst3", {"com.acme.synth", "1.0"});
        // A plain file of each kind of folder the walk meets: found, but not a bundle.
        test::writeFile(box.root / kCLAP / ("Empty" + std::to_string(i) + ".clap"), "");
    }
    ProgressLog log;
    const ScanResult result = scan(box.context(), log.callback());
    EXPECT_EQ(byPath(result).size(), 14u);
    ASSERT_EQ(log.calls.size(), 14u);
    for (size_t i = 0; i < log.calls.size(); ++i) EXPECT_EQ(log.calls[i], std::make_pair(i + 1, size_t{14}));
    EXPECT_FALSE(log.onCaller);

    // Without a callback the scan finds the same.
    EXPECT_EQ(byPath(scan(box.context())).size(), 14u);
}

TEST(Scan, EmptyLibraryReportsNothingAndStillReadsReceipts) {
    Sandbox box;
    box.receipt("com.acme.synth", "1.0", {kVST3 + "/Gone.vst3"});
    ProgressLog log;
    const ScanResult result = scan(box.context(), log.callback());
    EXPECT_TRUE(result.products.empty());
    ASSERT_EQ(result.receipts.receipts().size(), 1u);
    EXPECT_EQ(result.receipts.receipts()[0].id, "com.acme.synth");
    EXPECT_EQ(result.receipts.owners((box.root / kVST3 / "Gone.vst3").string()).size(), 1u);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_GT(result.duration, 0);
}

TEST(Scan, DAWListsMatchByFileNameInEveryFolder) {
    Sandbox box;
    const std::string system = box.bundle(kVST3, "Synth.vst3", {"com.acme.synth", "1.0"});
    const fs::path user = box.home / kVST3 / "Synth.vst3";
    fs::create_directories(user.parent_path());
    fs::copy(system, user, fs::copy_options::recursive);
    box.dawList({{"/Library/Audio/Plug-Ins/VST3/synth.vst3", "AudioSynth"}});
    auto found = byPath(scan(box.context()));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[system].kinds, Kinds{instrument});
    EXPECT_EQ(found[user.string()].kinds, Kinds{instrument});
}

TEST(Scan, ReceiptVersionsAndDAWKindsReachEveryInstanceOfALargeLibrary) {
    // Enough plug-ins that the instances are shared out between threads in several parts: each one must get what
    // the receipt and the list say about it, and only that. Bare folders suffice: versions and kinds from outside
    // the bundle are found by path and by name alone.
    Sandbox box;
    constexpr int kCount = 1300;
    std::vector<std::string> inReceipt;
    std::vector<std::pair<std::string, std::string>> listed;
    for (int i = 0; i < kCount; ++i) {
        const std::string name = fmt::format("P{:04}.vst3", i);
        fs::create_directories(box.root / kVST3 / name);
        if (i % 3 != 0) inReceipt.push_back(kVST3 + "/" + name);
        if (i % 5 != 0) listed.emplace_back("/Library/Audio/Plug-Ins/VST3/" + name, "AudioSynth");
    }
    box.receipt("com.acme.bundle", "3.2 build 9", inReceipt);
    box.dawList(listed);

    auto found = byPath(scan(box.context()));
    ASSERT_EQ(found.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        const PluginInstance& instance = found[(box.root / kVST3 / fmt::format("P{:04}.vst3", i)).string()];
        EXPECT_EQ(instance.version, i % 3 ? std::optional<std::string>("3.2") : std::nullopt) << i;
        EXPECT_EQ(instance.kinds, i % 5 ? Kinds{instrument} : Kinds{}) << i;
    }
}

TEST(Scan, CurrentAnswerWithoutKindsLeavesKindsEmpty) {
    Sandbox box;
    const std::string synth = box.bundle(kVST3, "Synth.vst3", {"com.acme.synth", "1.0"});
    // Under a second apart counts as current.
    ASSERT_TRUE(ProbeStore::kinds(box.context()).save({{synth, answer(kModified, std::nullopt)}}));
    auto found = byPath(scan(box.context()));
    EXPECT_EQ(found[synth].kinds, Kinds{});
}

namespace {

void fifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

/// A tree of everything a scan can meet that is not what it should be.
void buildHostileTree(const Sandbox& box) {
    const fs::path vst3 = box.root / kVST3;
    const std::string macho = test::readFile(test::MachOFixtures::universal());

    fifo(vst3 / "Fifo.vst3");                          // a FIFO with a plug-in's name
    fifo(vst3 / "FifoPlist.vst3/Contents/Info.plist"); // a FIFO where the property list should be
    fifo(vst3 / "FifoExe.vst3/Contents/MacOS/Plugin"); // ... where the executable should be
    fifo(vst3 / "FifoModule.vst3/Contents/Resources/moduleinfo.json");
    fifo(box.root / kComponents / "FifoRsrc.component/Contents/Resources/Plugin.rsrc");
    test::writeFile(vst3 / "Garbage.vst3/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
    test::writeFile(vst3 / "Binary.vst3/Contents/Info.plist", "bplist00\xff\xff\xff\xff\x01\x02");
    test::writeFile(vst3 / "Array.vst3/Contents/Info.plist", "<plist><array><string>x</string></array></plist>");
    fs::create_directories(vst3 / "FolderPlist.vst3/Contents/Info.plist");
    test::writeFile(vst3 / "Truncated.vst3/Contents/MacOS/Plugin", macho.substr(0, 100));
    test::writeFile(vst3 / "FatCount.vst3/Contents/MacOS/Plugin",
                    test::MachOFixtures::fatHeader({{0x0100000c, 0, 4096, 1u << 30}}, false, 0x7fffffff));
    test::writeFile(vst3 / "HeaderOnly.vst3/Contents/MacOS/Plugin",
                    test::MachOFixtures::thinHeader(0x0100000c, 0, false));
    test::writeFile(vst3 / "Cut.vst3/Contents/MacOS/Plugin", macho.substr(0, macho.size() / 2));
    test::writeFile(vst3 / "BadModule.vst3/Contents/moduleinfo.json",
                    "{\"Name\": \"" + std::string(100000, '[') + "\"Sub Categories\": [\"Fx\"");
    fs::create_symlink("nowhere", vst3 / "Broken.vst3");
    fs::create_symlink("Loop.vst3", vst3 / "Loop.vst3");
    fs::create_symlink(".", vst3 / "Self"); // a linked folder: never entered
    test::writeFile(box.root / kVST / "Plain.vst", std::string(10, '\0'));

    const fs::path receipts = box.root / "var/db/receipts";
    test::writeFile(receipts / "garbage.plist", "not a property list at all");
    fifo(receipts / "fifo.plist");
    box.receipt("com.acme.badbom", "1.0", {});
    test::writeFile(receipts / "com.acme.badbom.bom", "BOMStore" + std::string(64, '\xff'));
    box.receipt("com.acme.fifobom", "1.0", {});
    fs::remove(receipts / "com.acme.fifobom.bom");
    fifo(receipts / "com.acme.fifobom.bom");
    box.receipt("com.acme.good", "3.0", {kVST3 + "/Truncated.vst3"});

    const fs::path presonus = box.home / "Library/Application Support/PreSonus/Studio One 6";
    fifo(presonus / "a/Plugins-fifo.settings");
    test::writeFile(presonus / "b/Plugins-bad.settings",
                    "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><PluginSettings><Section path=\"&a;\">");
    test::writeFile(box.home / "Library/Application Support/Morvanel/kinds.json", "{\"x\" : [");
}

} // namespace

TEST(Scan, HostileTreeFinishesAndLaterScansStillRun) {
    Sandbox box;
    buildHostileTree(box);
    const auto context = box.context();
    ProgressLog log;
    const ScanResult first = scan(context, log.callback());
    const auto found = byPath(first);
    EXPECT_EQ(found.size(), log.calls.size());
    EXPECT_EQ(found.size(), 17u);
    EXPECT_TRUE(found.count((box.root / kVST3 / "Fifo.vst3").string()));
    // The well-formed receipt is read beside the broken ones and still gives its version.
    EXPECT_EQ(found.at((box.root / kVST3 / "Truncated.vst3").string()).version, "3.0");

    // A second scan of the same tree gives the same catalogue, and a scan of a sound tree works as ever.
    EXPECT_EQ(byPath(scan(context)), found);
    Sandbox plain;
    const std::string synth = plain.bundle(kVST3, "Synth.vst3", {"com.acme.synth", "2.0"});
    const auto after = byPath(scan(plain.context()));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at(synth).version, "2.0");
}
