/*
 * Signs real images and a whole plug-in bundle, damages one thing at a time and compares the
 * verifier's answer word for word, with "valid" standing for no failure. The bundle test works on
 * copies of one bundle that is signed once for the suite, so its cases cannot affect each other.
 * The other two tests sign a thin arm64 image into a temporary folder with chosen hash types, page
 * sizes and blobs, and sign it again before each new kind of damage. Because whole messages are
 * compared, rewording a failure means changing the expected text here too.
 */
#include "MorvanelCore/Platform/CodeSignatureVerifier.h"

#include "MorvanelCore/MachO/MachOReader.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/SignedBundle.h"
#include "TestSupport/TestSigner.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace morvanel;
using test::MachOFixtures;
using test::SignatureOptions;
using test::TestSigner;
namespace fs = std::filesystem;

namespace {

/// Flips one byte of a file in place.
void flipByte(const fs::path& path, size_t offset) {
    // The size check ends only this helper, since a fatal assertion returns from the function it
    // stands in. The caller goes on with the file unchanged, but the test is already marked as
    // failed.
    std::string bytes = test::readFile(path);
    ASSERT_LT(offset, bytes.size()) << path;
    // XOR with a non-zero constant changes the byte whatever it held, so the damage is never a
    // no-op: '1' (0x31) becomes 0x6B. The file keeps its length.
    bytes[offset] = char(bytes[offset] ^ 0x5A);
    test::writeFile(path, bytes);
}

/// Where the arm64 slice of a universal file begins.
uint64_t arm64Offset(const fs::path& path) {
    const auto slices = MachOReader::fatSlices(path.string());
    // A file without a readable slice table gives an empty list here, so the loop does not run and
    // the answer is 0.
    for (const FatSlice& slice : slices.value_or(std::vector<FatSlice>{}))
        if (slice.cpuType == 0x0100000C) return slice.offset;
    return 0;
}

// An empty optional means the code was accepted; the failure text is passed on as it is. This lets
// a table hold both outcomes in one string column.
std::string verdict(const fs::path& path) {
    return CodeSignatureVerifier::failure(path.string()).value_or("valid");
}

// The suite's shared state is one signed bundle, which is the source of each copy and so must not
// be changed itself. A test that wants to damage something asks for a copy first.
class SignedBundleVerification : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        test::SignedBundle::build(*dir_ / "Synth.vst3");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    /// A fresh copy of the signed bundle.
    fs::path copy(const std::string& name) {
        // Each copy gets a folder of its own, so that the bundle can keep the name Synth.vst3 it
        // was built under.
        const fs::path target = *dir_ / name / "Synth.vst3";
        fs::create_directories(target.parent_path());
        // Links must arrive as links. If they were followed, Resources/Default would become an
        // ordinary file and even the untouched copy would be reported as "sealed as a link".
        fs::copy(*dir_ / "Synth.vst3", target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return target;
    }
    static test::TempDir* dir_;
};

test::TempDir* SignedBundleVerification::dir_ = nullptr;

} // namespace

// Each case changes a fresh copy in one way and expects the message for exactly that spot. Two
// cases change something and still expect "valid": removing a file sealed as optional, and adding
// one that the seal leaves out.
TEST_F(SignedBundleVerification, EveryPartOfTheBundleIsChecked) {
    const std::string main = "Contents/MacOS/Synth";
    const std::string helper = "Contents/Frameworks/Helper.framework/Versions/A/Helper";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* expected; // "valid", or the failure
    };
    // Slice 0 is the x86_64 image, which starts at 0x1000, and slice 1 the arm64 one. Adding 0x20
    // skips the 32-byte Mach-O header and lands in the first load command, hence page 0. Special
    // slot 1 binds Info.plist and slot 3 the resource seal. Failures in nested code carry the
    // framework's path in front.
    const std::vector<Case> cases{
        {"untouched", [](const fs::path&) {}, "valid"},
        {"arm64 code page", [&](const fs::path& b) { flipByte(b / main, arm64Offset(b / main) + 0x20); },
         "MacOS/Synth: slice 1: code directory 0: page 0 does not match its hash"},
        {"x86_64 code page", [&](const fs::path& b) { flipByte(b / main, 0x1000 + 0x20); },
         "MacOS/Synth: slice 0: code directory 0: page 0 does not match its hash"},
        {"bytes after the last slice",
         [&](const fs::path& b) { test::writeFile(b / main, test::readFile(b / main) + "x"); },
         "MacOS/Synth: bytes follow the last slice"},
        {"Info.plist",
         [](const fs::path& b) {
             // The search aims at the version text. Were it missing, find would give npos, which
             // flipByte's size check rejects.
             flipByte(b / "Contents/Info.plist", test::readFile(b / "Contents/Info.plist").find("1.2.0"));
         },
         "MacOS/Synth: slice 0: code directory 0: special slot 1 does not match its hash"},
        {"resource seal", [](const fs::path& b) { flipByte(b / "Contents/_CodeSignature/CodeResources", 200); },
         "MacOS/Synth: slice 0: code directory 0: special slot 3 does not match its hash"},
        {"seal removed", [](const fs::path& b) { fs::remove(b / "Contents/_CodeSignature/CodeResources"); },
         "the bundle has no resource seal"},
        {"sealed resource", [](const fs::path& b) { flipByte(b / "Contents/Resources/preset.txt", 2); },
         "“Resources/preset.txt” was modified"},
        {"resource added", [](const fs::path& b) { test::writeFile(b / "Contents/Resources/new.txt", "x"); },
         "“Resources/new.txt” was added"},
        {"resource removed", [](const fs::path& b) { fs::remove(b / "Contents/Resources/preset.txt"); },
         "“Resources/preset.txt” is missing"},
        {"optional localisation removed",
         [](const fs::path& b) { fs::remove(b / "Contents/Resources/en.lproj/Localizable.strings"); }, "valid"},
        {"optional localisation changed",
         [](const fs::path& b) { flipByte(b / "Contents/Resources/en.lproj/Localizable.strings", 1); },
         "“Resources/en.lproj/Localizable.strings” was modified"},
        {"omitted file added", [](const fs::path& b) { test::writeFile(b / "Contents/Resources/.DS_Store", "x"); },
         "valid"},
        {"link retargeted",
         [](const fs::path& b) {
             // The old link has to go first, because creating a link over an existing name fails.
             // The new target exists in the same folder, so the link still resolves and only its
             // destination differs from the seal.
             fs::remove(b / "Contents/Resources/Default");
             fs::create_symlink("en.lproj", b / "Contents/Resources/Default");
         },
         "“Resources/Default” leads elsewhere than sealed"},
        {"link replaced by its file",
         [](const fs::path& b) {
             fs::remove(b / "Contents/Resources/Default");
             test::writeFile(b / "Contents/Resources/Default", "volume = 0.8\n");
         },
         "“Resources/Default” is sealed as a link"},
        {"framework resource",
         [](const fs::path& b) {
             flipByte(b / "Contents/Frameworks/Helper.framework/Versions/A/Resources/strings.txt", 0);
         },
         "Frameworks/Helper.framework: “Resources/strings.txt” was modified"},
        {"framework code", [&](const fs::path& b) { flipByte(b / helper, arm64Offset(b / helper) + 0x30); },
         "Frameworks/Helper.framework: Helper: slice 1: code directory 0: page 0 does not match its hash"},
        {"framework replaced by another signed one",
         [&](const fs::path& b) {
             // The replacement is sound in itself: it is bound to the framework's own Info.plist
             // and seal, and only its identifier differs. Just the outer bundle's seal can
             // therefore tell that it is other code.
             test::SigningIdentity other;
             other.identifier = "com.foobar.helper";
             SignatureOptions options;
             options.infoPlist = b / "Contents/Frameworks/Helper.framework/Versions/A/Resources/Info.plist";
             options.resourceSeal = b / "Contents/Frameworks/Helper.framework/Versions/A/_CodeSignature/CodeResources";
             // The image is signed beside the bundle, not in it, since an extra file inside could
             // be reported before the replacement is.
             const auto thin = b.parent_path() / "helper-arm64";
             TestSigner::sign(MachOFixtures::thinArm64(), thin, other, options);
             // Without overwrite options copy_file refuses an existing target, so the old helper
             // is removed first.
             fs::remove(b / helper);
             fs::copy_file(thin, b / helper);
         },
         "“Frameworks/Helper.framework” is not the nested code that was sealed"},
        {"item beside Contents", [](const fs::path& b) { test::writeFile(b / "README", "x"); },
         "“README” lies outside Contents"},
        {"main executable missing", [&](const fs::path& b) { fs::remove(b / main); },
         "MacOS/Synth: not a regular file"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The index names the folder; the case's readable name goes to the trace that accompanies
        // a failed check.
        const fs::path bundle = copy("case" + std::to_string(i));
        cases[i].change(bundle);
        EXPECT_EQ(verdict(bundle), cases[i].expected);
    }
}

TEST(CodeSignatureVerifier, HashTypesPageSizesAndAlternates) {
    test::TempDir dir;
    // A case that gives only hash types takes the defaults: pages of 1 << 12 = 4096 bytes, listed
    // directory hashes and a valid result. A shift of 14 makes pages of 16384 bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> hashTypes;
        int pageShift = 12;
        bool listCDHashes = true;
        const char* expected = "valid";
    };
    const std::vector<Case> cases{
        {"SHA-1", {1}},
        {"SHA-256", {2}},
        {"truncated SHA-256", {3}},
        {"SHA-384", {4}},
        {"16 KiB pages, the last one cut at the code limit", {2}, 14},
        {"SHA-1 with a SHA-256 alternate", {1, 2}},
        {"three directories", {2, 4, 1}},
        {"alternate the CMS signature does not list",
         {1, 2},
         12,
         false,
         "the CMS signature does not list the alternate code directories"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignatureOptions options;
        options.hashTypes = c.hashTypes;
        options.pageShift = c.pageShift;
        options.listCDHashes = c.listCDHashes;
        const auto path = dir / "signed";
        // Signing starts from the untouched fixture, so the byte flipped in the previous round
        // does not carry over.
        TestSigner::sign(MachOFixtures::thinArm64(), path, {}, options);
        EXPECT_EQ(verdict(path), c.expected);
        // The damage check below proves something only for an image that was valid before it.
        if (std::string(c.expected) != "valid") continue;
        // Each directory's pages are checked: the last page of the code too.
        const auto size = fs::file_size(path);
        const std::string bytes = test::readFile(path);
        // Offset 0x3010 lies in page 3 with 4 KiB pages and in page 0 with 16 KiB pages; a shorter
        // file is hit at 0x100 instead. The message depends on that, so only "not valid" is
        // expected.
        flipByte(path, 0x3000 + 0x10 < size ? 0x3000 + 0x10 : 0x100);
        EXPECT_NE(verdict(path), "valid");
    }
}

TEST(CodeSignatureVerifier, SignaturesAndBlobs) {
    test::TempDir dir;
    const auto path = dir / "signed";
    // A failed search is reported here, because callers add to the result: npos + 2 wraps round to
    // 1, an offset flipByte would accept.
    auto find = [&](const std::string& needle) {
        const auto at = test::readFile(path).find(needle);
        EXPECT_NE(at, std::string::npos) << needle;
        return at;
    };

    // The linker's own ad hoc signature, and one of the test signer's without certificates.
    EXPECT_EQ(verdict(MachOFixtures::thinArm64()), "valid");
    test::SigningIdentity adHoc;
    adHoc.withCertificates = false;
    TestSigner::sign(MachOFixtures::thinArm64(), path, adHoc);
    EXPECT_EQ(verdict(path), "valid");
    EXPECT_EQ(verdict(MachOFixtures::thinX86_64()), "the code is not signed");
    EXPECT_EQ(verdict(dir / "missing"), "nothing is there");

    // A certificate signature: its CMS bytes and the identifier it covers.
    TestSigner::sign(MachOFixtures::thinArm64(), path);
    EXPECT_EQ(verdict(path), "valid");
    // The identifier is part of the code directory, which the CMS signature covers, so the change
    // shows up there and not as a page hash mismatch.
    flipByte(path, find("com.foobar.synth") + 2);
    EXPECT_EQ(verdict(path), "the CMS signature does not match the code directory");
    TestSigner::sign(MachOFixtures::thinArm64(), path);
    // The signature value ends the CMS blob, which ends its wrapper.
    const size_t wrapper = find(std::string("\xFA\xDE\x0B\x01", 4));
    const std::string bytes = test::readFile(path);
    // The wrapper's length is a big-endian 32-bit number at offset 4. Only its two low bytes are
    // read, which holds for lengths below 65536: 0x12 and 0x34 give 4660. The casts to uint8_t
    // keep bytes above 0x7F from turning negative.
    const size_t length = size_t(uint8_t(bytes[wrapper + 6])) << 8 | uint8_t(bytes[wrapper + 7]);
    flipByte(path, wrapper + length - 1);
    EXPECT_EQ(verdict(path), "the CMS signature does not match the code directory");
    // A certificate that chains to no trusted root still verifies: trust is not checked here.
    TestSigner::sign(MachOFixtures::thinArm64(), path);
    flipByte(path, find("Throw-away Test Root") + 3);
    EXPECT_EQ(verdict(path), "valid");

    // An entitlements blob is bound to its slot.
    SignatureOptions options;
    options.entitlements = "<plist><dict><key>entitled</key><true/></dict></plist>";
    TestSigner::sign(MachOFixtures::thinArm64(), path, {}, options);
    EXPECT_EQ(verdict(path), "valid");
    // The flip leaves the blob's length alone, so its structure still reads well and only the hash
    // in slot 5 can disagree.
    flipByte(path, find("entitled"));
    EXPECT_EQ(verdict(path), "code directory 0: special slot 5 does not match its hash");

    // A plain file cannot bind an Info.plist or a seal it does not have.
    test::writeFile(dir / "Info.plist", test::SignedBundle::infoPlist("x", "y"));
    SignatureOptions bound;
    // The signer records the plist's hash in slot 1, but a single file has no bundle around it in
    // which the verifier could find that plist.
    bound.infoPlist = dir / "Info.plist";
    TestSigner::sign(MachOFixtures::thinArm64(), path, {}, bound);
    EXPECT_EQ(verdict(path), "code directory 0: special slot 1 holds a hash for nothing that can be checked");
}
