/*
 * Writes installer receipts, a property list with an optional bill of materials beside it, into
 * temporary folders and checks what ReceiptIndex reads from them. The ReceiptsFolder fixture mixes
 * good receipts with ones that must be left out; its tests load the folder and then ask for the
 * owners of paths. Other tests build an index from Receipt values, or call readReceipt with a
 * substitute lister to control the listed lines. Paths are compared by key, so case and Unicode
 * composition do not matter, but raw bytes and a trailing slash do.
 */
#include "MorvanelCore/Catalogue/ReceiptIndex.h"

#include "TestSupport/BomWriter.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <sys/stat.h>

#include <unordered_set>

namespace morvanel {
namespace {

using test::BomWriter;
namespace fs = std::filesystem;

/// Seconds from 1970 to 2001, the epoch of property-list dates.
constexpr int64_t kPlistEpoch = 978307200;

enum class PlistForm { xml, binary };

/// Writes a property list whose top level is `root` (taken over and freed).
void writePlist(const fs::path& file, plist_t root, PlistForm form) {
    char* data = nullptr;
    uint32_t length = 0;
    if (form == PlistForm::xml) {
        plist_to_xml(root, &data, &length);
        test::writeFile(file, std::string(data, length));
        plist_to_xml_free(data);
    } else {
        plist_to_bin(root, &data, &length);
        // The length is passed because binary data contains zero bytes, at which a string made
        // from the pointer alone would end.
        test::writeFile(file, std::string(data, length));
        plist_to_bin_free(data);
    }
    // Frees the whole tree, so a caller must build a new one for each file, as the loops below do.
    plist_free(root);
}

// A null argument leaves its key out, which differs from an empty string. The dictionary takes
// over the nodes set in it, and the caller owns the dictionary.
plist_t receiptPlist(const char* id, const char* version = nullptr, const char* prefix = nullptr) {
    plist_t dict = plist_new_dict();
    if (id) plist_dict_set_item(dict, "PackageIdentifier", plist_new_string(id));
    if (version) plist_dict_set_item(dict, "PackageVersion", plist_new_string(version));
    if (prefix) plist_dict_set_item(dict, "InstallPrefixPath", plist_new_string(prefix));
    return dict;
}

// Puts ./Library below base as base/Library; lines without the leading ./, such as the lone dot
// for the top folder, are dropped.
std::vector<std::string> under(const std::string& base, const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.starts_with("./")) out.push_back(base + "/" + line.substr(2));
    return out;
}

// The literal is split because a hex escape takes in every hex digit that follows, and the c of
// code is one.
const std::string kSynthNFC = "Synth \xC3\x9Cn\xC3\xAF"
                              "code.vst3"; // "Synth Ünïcode.vst3", composed
const std::string kSynthNFD = "Synth U\xCC\x88ni\xCC\x88"
                              "code.vst3"; // the same, decomposed

// Each test gets a newly written folder in which just three receipts are to be loaded: synth, apps
// and nobom. The rest fail in different ways, such as an Apple identifier, an identifier that is a
// number, a top level that is no dictionary, or text that breaks off.
class ReceiptsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = (tmp / "root").string();
        receipts = tmp / "root/var/db/receipts";
        fs::create_directories(receipts);

        writePlist(receipts / "com.apple.pkg.Foo.plist", receiptPlist("com.apple.pkg.Foo"), PlistForm::xml);
        BomWriter::writeFile(receipts / "com.apple.pkg.Foo.bom", {"System/Library/Foo"});

        plist_t synth = receiptPlist("com.vendor.synth", "1.2.0 (build 7)");
        // The date counts from 2001, so it stands for 978307200 + 700000000 = 1678307200 seconds
        // since 1970.
        plist_dict_set_item(synth, "InstallDate", plist_new_date(700000000, 0));
        writePlist(receipts / "com.vendor.synth.plist", synth, PlistForm::xml);
        BomWriter::writeFile(receipts / "com.vendor.synth.bom", synthPaths);

        writePlist(receipts / "com.vendor.apps.plist", receiptPlist("com.vendor.apps", nullptr, "/Applications/"),
                   PlistForm::binary);
        BomWriter::writeFile(receipts / "com.vendor.apps.bom", {"Synth.app/Contents"});

        plist_t nobom = receiptPlist("com.vendor.nobom", "2");
        plist_dict_set_item(nobom, "InstallDate", plist_new_string("yesterday"));
        writePlist(receipts / "com.vendor.nobom.plist", nobom, PlistForm::binary);

        // Starts without an identifier so that a number can take its place. The bill of materials
        // beside it is sound, so only the identifier can keep this receipt out.
        plist_t numeric = receiptPlist(nullptr, "1");
        plist_dict_set_item(numeric, "PackageIdentifier", plist_new_uint(42));
        writePlist(receipts / "com.vendor.numeric.plist", numeric, PlistForm::xml);
        BomWriter::writeFile(receipts / "com.vendor.numeric.bom", {"Library/Numeric"});

        writePlist(receipts / "com.vendor.array.plist", plist_new_array(), PlistForm::xml);
        test::writeFile(receipts / "com.vendor.garbage.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
        test::writeFile(receipts / "notes.txt", "not a receipt");
        test::writeFile(receipts / "com.vendor.upper.PLIST", "");
        // An ordinary open for reading on a pipe without a writer waits until one appears, so a
        // loader that opened this entry like a regular file would hang the test.
        ASSERT_EQ(::mkfifo((receipts / "com.vendor.fifo.plist").c_str(), 0600), 0);
    }

    // The pointer leads into the index and is valid only while that lives; null means the receipt
    // was not loaded.
    const Receipt* find(const ReceiptIndex& index, const std::string& id) {
        for (const Receipt& r : index.receipts())
            if (r.id == id) return &r;
        return nullptr;
    }

    test::TempDir tmp;
    std::string root;
    fs::path receipts;
    const std::vector<std::string> synthPaths{"Library/Audio/Plug-Ins/VST3/" + kSynthNFC + "/Contents/Info.plist",
                                              "Library/Audio/Plug-Ins/Components/Synth.component"};
};

TEST_F(ReceiptsFolder, LoadsTheReadableNonAppleReceipts) {
    const ReceiptIndex index = ReceiptIndex::load(PathContext(root, tmp.path().string()));
    ASSERT_EQ(index.receipts().size(), 3u);

    const Receipt* synth = find(index, "com.vendor.synth");
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth->version, "1.2.0 (build 7)");
    ASSERT_TRUE(synth->installDate);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(synth->installDate->time_since_epoch()).count(),
              kPlistEpoch + 700000000);
    EXPECT_EQ(synth->paths, under(root, BomWriter::expectedLines(synthPaths)));

    const Receipt* apps = find(index, "com.vendor.apps");
    ASSERT_TRUE(apps);
    // The prefix's trailing slash must not double the separator, and the prefix folder itself is
    // not listed.
    EXPECT_EQ(apps->paths,
              (std::vector<std::string>{root + "/Applications/Synth.app", root + "/Applications/Synth.app/Contents"}));
    EXPECT_FALSE(apps->version);

    const Receipt* nobom = find(index, "com.vendor.nobom");
    ASSERT_TRUE(nobom);
    // A missing bill of materials costs the receipt its paths, not its place in the index.
    EXPECT_TRUE(nobom->paths.empty());
    EXPECT_EQ(nobom->version, "2");
    EXPECT_FALSE(nobom->installDate); // a string is not a date

    // In order of their file names, whatever order the folder lists them in.
    std::vector<std::string> order;
    for (const Receipt& r : index.receipts()) order.push_back(r.id);
    EXPECT_EQ(order, (std::vector<std::string>{"com.vendor.apps", "com.vendor.nobom", "com.vendor.synth"}));
}

TEST_F(ReceiptsFolder, OwnersComparesByPathKey) {
    const ReceiptIndex index = ReceiptIndex::load(PathContext(root, tmp.path().string()));
    const Receipt* synth = find(index, "com.vendor.synth");
    ASSERT_TRUE(synth);
    const std::string bundle = root + "/Library/Audio/Plug-Ins/VST3/" + kSynthNFC;
    const std::string lower = root + "/library/audio/plug-ins/vst3/synth \xC3\xBCn\xC3\xAF"
                                     "code.vst3";
    // The three spellings are as installed, in lower case, and decomposed. The bundle folder is
    // found although only a file inside it was given to the writer, because the bill of materials
    // lists parent folders too. The owner is compared by address, so it must point into the index.
    for (const std::string& asked : {bundle, lower, root + "/Library/Audio/Plug-Ins/VST3/" + kSynthNFD}) {
        const auto owners = index.owners(asked);
        ASSERT_EQ(owners.size(), 1u) << asked;
        EXPECT_EQ(owners[0], synth);
    }
    EXPECT_TRUE(index.owners(root + "/Library/Audio/Plug-Ins/VST3/Other.vst3").empty());
    EXPECT_TRUE(index.owners(root + "/System/Library/Foo").empty()); // Apple's own receipt is not read
    EXPECT_TRUE(ReceiptIndex::empty().owners(bundle).empty());
    EXPECT_TRUE(ReceiptIndex::empty().receipts().empty());
    EXPECT_EQ(&ReceiptIndex::empty(), &ReceiptIndex::empty());
}

// Receipt a lists one path in two spellings, so it is returned twice for it, once per listing;
// callers that want distinct owners must remove repeats themselves.
TEST(ReceiptIndex, OwnersInIndexOrderWithRepeats) {
    const Receipt a{"a", std::nullopt, std::nullopt, {"/Library", "/Library/A.vst3", "/library/a.VST3"}};
    const Receipt b{"b", "1", std::nullopt, {"/Library", "/Library/B.vst3"}};
    const ReceiptIndex index({a, b});
    const auto shared = index.owners("/LIBRARY");
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0]->id, "a");
    EXPECT_EQ(shared[1]->id, "b");
    const auto twice = index.owners("/Library/A.vst3");
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0], twice[1]);

    std::unordered_set<Receipt> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    Receipt changed = a;
    changed.paths.pop_back();
    EXPECT_NE(changed, a);
}

// Keys compared through their hashes: every spelling of a key finds the receipts listing any other spelling of it,
// and names that differ only in bytes that are not UTF-8 stay apart.
TEST(ReceiptIndex, OwnersAcrossCaseCompositionAndRawBytes) {
    const std::string nfc = "/Library/Plug-Ins/" + kSynthNFC;
    const std::string nfdUpper = "/LIBRARY/PLUG-INS/SYNTH U\xCC\x88NI\xCC\x88"
                                 "CODE.VST3";
    // The eight-letter path in a and the seven-letter one in c must stay apart although one begins
    // the other. The trailing slash in b is part of its key, so only a query with the slash finds
    // it. The bytes E8 and E9 differ and have no case to fold, while the letters around them still
    // match in either case.
    const Receipt a{"a", std::nullopt, std::nullopt, {nfc, "/Library/Raw\xE9", "/Library/ABCDEFGH"}};
    const Receipt b{"b", std::nullopt, std::nullopt, {"/Library/raw\xE8", nfdUpper, "/library/abcdefgh/"}};
    const Receipt c{"c", std::nullopt, std::nullopt, {"/library/raw\xE9", "/library/abcdefg"}};
    const ReceiptIndex index({a, b, c});
    // Joining the identifiers shows owners, order and repeats in one string: ab means a, then b,
    // once each.
    const auto ids = [&](std::string_view path) {
        std::string out;
        for (const Receipt* r : index.owners(path)) out += r->id;
        return out;
    };
    EXPECT_EQ(ids(nfc), "ab");
    EXPECT_EQ(ids("/library/plug-ins/" + kSynthNFD), "ab");
    EXPECT_EQ(ids("/LIBRARY/RAW\xE9"), "ac");
    EXPECT_EQ(ids("/Library/Raw\xE8"), "b");
    EXPECT_EQ(ids("/Library/Raw\xC3\xA9"), ""); // the UTF-8 letter is not the raw byte
    EXPECT_EQ(ids("/library/abcdefgh"), "a");
    EXPECT_EQ(ids("/library/abcdefgh/"), "b");
    EXPECT_EQ(ids("/Library/ABCDEFG"), "c");
    EXPECT_EQ(ids("/Library"), "");
}

// Read in process, the bill of materials must give the receipts exactly what its lines give through the seam.
TEST_F(ReceiptsFolder, InProcessReadingGivesWhatTheListedLinesGive) {
    BomWriter::writeFile(receipts / "com.vendor.deep.bom", {"Library/Audio/Plug-Ins/VST3/Deep.vst3/Contents/MacOS/x"});
    writePlist(receipts / "com.vendor.deep.plist", receiptPlist("com.vendor.deep", nullptr, "/"), PlistForm::xml);
    std::string damaged = BomWriter::bytes({"Library/Damaged.vst3"});
    // Cuts off the last 8 bytes so that the listing fails; the receipt must stay, with no paths,
    // by either route.
    damaged.resize(damaged.size() - 8);
    test::writeFile(receipts / "com.vendor.damaged.bom", damaged);
    writePlist(receipts / "com.vendor.damaged.plist", receiptPlist("com.vendor.damaged"), PlistForm::xml);

    const PathContext context(root, tmp.path().string());
    // These two assertions make sure the loads below take different routes; otherwise their equal
    // results would prove nothing.
    ASSERT_TRUE(BillOfMaterials::isInProcess(BillOfMaterials::inProcessLister()));
    const BomLister throughLines = [](const std::string& path) { return BillOfMaterials::pathLines(path); };
    ASSERT_FALSE(BillOfMaterials::isInProcess(throughLines));
    const ReceiptIndex inProcess = ReceiptIndex::load(context);
    const ReceiptIndex listed = ReceiptIndex::load(context, throughLines);
    EXPECT_EQ(inProcess.receipts(), listed.receipts());
    ASSERT_TRUE(find(inProcess, "com.vendor.damaged"));
    EXPECT_TRUE(find(inProcess, "com.vendor.damaged")->paths.empty());
    ASSERT_TRUE(find(inProcess, "com.vendor.deep"));
    // One path for each component from Library down to x: eight.
    EXPECT_EQ(find(inProcess, "com.vendor.deep")->paths.size(), 8u);
    EXPECT_EQ(inProcess.owners(root + "/library/audio/plug-ins/vst3/deep.vst3").size(), 1u);
}

TEST(ReceiptIndex, MissingReceiptsFolderGivesTheEmptyIndex) {
    test::TempDir tmp;
    EXPECT_TRUE(ReceiptIndex::load(PathContext((tmp / "nothing").string(), tmp.path().string())).receipts().empty());
}

/// A binary property list of `depth` arrays, each holding the next (two-byte references and offsets).
std::string nestedBinaryPlist(uint32_t depth) {
    // Appends the low n bytes of v, highest first, so 258 in two bytes becomes 1 and 2.
    auto be = [](std::string& s, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) s.push_back(char(v >> (8 * i)));
    };
    std::string s = "bplist00";
    // Level i refers to object i + 1, and the last is an empty array. Three bytes a level, one for
    // the last, two per offset, an 8-byte header and a 32-byte trailer make 5 × depth + 38 bytes.
    // Depth 2 gives objects at 8 and 11, the table at 12 and 48 bytes in all. Offsets and
    // references must fit in two bytes.
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(s.size());
        if (i + 1 < depth) {
            s.push_back(char(0xA1));
            be(s, i + 1, 2);
        } else {
            s.push_back(char(0xA0));
        }
    }
    const uint64_t table = s.size();
    for (uint64_t o : offsets) be(s, o, 2);
    s.append(6, '\0');
    s.push_back(2);
    s.push_back(2);
    be(s, depth, 8);
    be(s, 0, 8);
    be(s, table, 8);
    return s;
}

TEST(ReceiptIndex, DeeplyNestedOrOversizedPropertyListsAreLeftOut) {
    test::TempDir tmp;
    const fs::path dir = tmp / "var/db/receipts";
    const size_t cap = ReceiptIndex::kMaxPlistBytes;
    // As deep as fits the size limit, in both forms, and a binary one just past the limit.
    const std::string binary = nestedBinaryPlist(uint32_t((cap - 40) / 5));
    ASSERT_LE(binary.size(), cap);
    test::writeFile(dir / "deep.binary.plist", binary);
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // An opening and a closing tag take 7 + 8 = 15 bytes, and the 8 set aside are for the closing
    // plist tag.
    const size_t levels = (cap - xml.size() - 8) / 15;
    for (size_t i = 0; i < levels; ++i) xml += "<array>";
    for (size_t i = 0; i < levels; ++i) xml += "</array>";
    xml += "</plist>";
    ASSERT_LE(xml.size(), cap);
    test::writeFile(dir / "deep.xml.plist", xml);
    test::writeFile(dir / "big.plist", nestedBinaryPlist(uint32_t(cap / 5 + 100)));

    // A flat, well-formed receipt whose identifier alone fills the limit, so its size is the only
    // reason to leave it out.
    writePlist(dir / "big.dict.plist", receiptPlist(std::string(cap, 'x').c_str()), PlistForm::xml);
    writePlist(dir / "fine.plist", receiptPlist("fine"), PlistForm::xml);
    const ReceiptIndex index = ReceiptIndex::load(PathContext(tmp.path().string(), tmp.path().string()));
    ASSERT_EQ(index.receipts().size(), 1u);
    EXPECT_EQ(index.receipts()[0].id, "fine");
}

TEST(ReceiptIndex, InstallBaseAndLinesStayUnderTheRoot) {
    test::TempDir tmp;
    const std::string dir = tmp.path().string();
    // Only four lines survive. Those without ./, with a .. component, a zero byte or a line break,
    // or with nothing but dots and slashes are dropped. A name that merely begins with two dots,
    // as in ..b, is kept, and so are spaces at either end. The explicit length 5 is needed to
    // carry the zero byte into the string.
    const std::vector<std::string> lines{".",      "./Synth.app", "Synth.app", "./a/../../../etc/passwd",
                                         "./..",   "./a/..",      "./a/..b",   std::string("./a\0b", 5),
                                         "./x\ny", "./x\ry",      "./",        "./ spaced ",
                                         "././/.", "./b/./c"};
    std::string listedPath;
    // Stands in for reading a real file and records the path asked for, which shows that
    // pkg.v1.plist leads to pkg.v1.bom: only the last extension is replaced.
    const BomLister lister = [&](const std::string& path) {
        listedPath = path;
        return lines;
    };
    const std::vector<std::string> kept{"/Synth.app", "/a/..b", "/ spaced ", "/b/./c"};

    struct Case {
        const char* prefix; // nullptr: absent
        std::string systemRoot;
        std::string base;
    };
    // A prefix with a .. component or a line break is ignored as a whole, so ../../etc under /r
    // leaves the base /r, but the receipt is still read. Otherwise slashes at the ends are evened
    // out: //Applications/Sub// becomes /r/Applications/Sub.
    const std::vector<Case> cases{
        {nullptr, "", ""},
        {"/", "", ""},
        {"", "/tmp/root", "/tmp/root"},
        {"Applications", "", "/Applications"},
        {"//Applications/Sub//", "/r", "/r/Applications/Sub"},
        {"../../etc", "/r", "/r"},
        {"Applications/..", "", ""},
        {"App\nlications", "", ""},
        {"..foo", "", "/..foo"},
    };
    for (const Case& c : cases) {
        writePlist(tmp / "pkg.v1.plist", receiptPlist("pkg", nullptr, c.prefix), PlistForm::xml);
        const auto receipt = ReceiptIndex::readReceipt("pkg.v1.plist", dir, c.systemRoot, lister);
        ASSERT_TRUE(receipt) << (c.prefix ? c.prefix : "(none)");
        EXPECT_EQ(listedPath, dir + "/pkg.v1.bom");
        std::vector<std::string> expected;
        for (const std::string& k : kept) expected.push_back(c.base + k);
        EXPECT_EQ(receipt->paths, expected) << (c.prefix ? c.prefix : "(none)");
    }
}

} // namespace
} // namespace morvanel
