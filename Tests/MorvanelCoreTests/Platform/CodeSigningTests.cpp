/*
 * Compares what CodeSigning::read reports, namely the kind of signature, identifier, team,
 * certificates and failure reason, with fixtures whose signing is known. Intact files are read by
 * path. For damaged ones a good image is loaded into memory, layoutOf finds the parts of its
 * signature, and single fields are overwritten in a copy before it is read. The distinction that
 * matters throughout is between unsigned, which is a definite answer, and unknown, which has to
 * come with a reason.
 */
#include "MorvanelCore/Platform/CodeSigning.h"

#include "MorvanelCore/MachO/CPUArchs.h"
#include "MorvanelCore/MachO/MachOReader.h"
#include "MorvanelCore/Support/ByteReader.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSigner.h"
#include "TestSupport/TestSupport.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace morvanel {
namespace {

using test::MachOFixtures;
using test::TestSigner;

// Holds both the organisation and the team in its text, so a test can tell whether a team was read
// from the signature or picked out of this name.
const char* const kLeafSummary = "Developer ID Application: Foo Bar Ltd (ABCDE12345)";

std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
    const std::string s = test::readFile(path);
    return {s.begin(), s.end()};
}

// The default machine matches the thin arm64 image that the damage tests use.
SigningInformation readBytes(const std::vector<uint8_t>& bytes, CPUArch machine = CPUArch::arm64) {
    return CodeSigning::read(std::span<const uint8_t>(bytes), machine);
}

// For the signature's blobs, which store numbers big-endian: 0xFADE0C01 is written as FA DE 0C 01.
// Access through at() makes a wrong offset throw instead of writing outside the buffer.
void putBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (24 - 8 * i));
}
// For the Mach-O header and load commands, which are little-endian in these images: 100000
// (0x000186A0) is written as A0 86 01 00.
void putLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

/// Where the parts of a thin 64-bit little-endian image's signature lie, read independently of the code under test.
struct Layout {
    size_t codeSignatureCommand = 0; // offset of the LC_CODE_SIGNATURE command
    size_t signature = 0;            // the SuperBlob
    size_t codeDirectory = 0;
    size_t cms = 0; // the blob wrapper
};

// Expects an intact image, since the values read are used without checking that they were there. A
// part that is not found keeps offset 0.
Layout layoutOf(const std::vector<uint8_t>& bytes) {
    const ByteReader in(bytes.data(), bytes.size());
    Layout layout;
    // Load commands follow the 32-byte header, whose field at 16 counts them. Each begins with its
    // type and its size, and adding the size leads to the next.
    size_t at = 32;
    for (uint32_t i = 0, n = *in.u32le(16); i < n; ++i) {
        if (*in.u32le(at) == 0x1D) {
            layout.codeSignatureCommand = at;
            layout.signature = *in.u32le(at + 8);
        }
        at += *in.u32le(at + 4);
    }
    // A SuperBlob starts with magic, length and count, 12 bytes in all, followed by 8-byte entries
    // of slot and offset. Entry 1 therefore sits at signature + 20. The offsets count from the
    // SuperBlob, not from the file.
    for (uint32_t i = 0, n = *in.u32be(layout.signature + 8); i < n; ++i) {
        const size_t entry = layout.signature + 12 + 8 * i;
        const uint32_t slot = *in.u32be(entry), offset = *in.u32be(entry + 4);
        if (slot == 0) layout.codeDirectory = layout.signature + offset;
        if (slot == 0x10000) layout.cms = layout.signature + offset;
    }
    return layout;
}

TEST(CodeSigning, LinkerOutput) {
    const auto intel = CodeSigning::read(MachOFixtures::thinX86_64().string(), CPUArch::x86_64);
    EXPECT_EQ(intel.kind, SignatureKind::unsigned_) << intel.failure;
    EXPECT_FALSE(intel.identifier);

    // The machine asked for is deliberately not the image's own: a thin file has just one image,
    // so that one is read regardless.
    const auto arm = CodeSigning::read(MachOFixtures::thinArm64().string(), CPUArch::x86_64);
    EXPECT_EQ(arm.kind, SignatureKind::adHoc) << arm.failure;
    EXPECT_EQ(arm.identifier, "thin-arm64.bundle");
    EXPECT_FALSE(arm.teamIdentifier);
    EXPECT_TRUE(arm.isAdHocFlagSet());
    EXPECT_EQ(arm.certificateCount, 0u);
    EXPECT_FALSE(arm.leafSummary);
}

TEST(CodeSigning, CertificatesOfTheTestSigner) {
    const auto info = CodeSigning::read(MachOFixtures::developerSignedArm64().string());
    EXPECT_EQ(info.kind, SignatureKind::developerID) << info.failure;
    EXPECT_EQ(info.identifier, "com.foobar.synth");
    EXPECT_EQ(info.teamIdentifier, "ABCDE12345");
    EXPECT_EQ(info.certificateCount, 2u); // the leaf and its root
    EXPECT_EQ(info.leafSummary, kLeafSummary);
    EXPECT_EQ(info.leafOrganization, "Foo Bar Ltd");
    EXPECT_FALSE(info.isAdHocFlagSet());
    EXPECT_TRUE(info.failure.empty());
}

TEST(CodeSigning, AdHocSignatureMayCarryATeam) {
    test::TempDir dir;
    test::SigningIdentity identity;
    identity.withCertificates = false;
    TestSigner::sign(MachOFixtures::thinArm64(), dir / "adhoc", identity);
    const auto withTeam = CodeSigning::read((dir / "adhoc").string());
    EXPECT_EQ(withTeam.kind, SignatureKind::adHoc) << withTeam.failure;
    EXPECT_EQ(withTeam.teamIdentifier, "ABCDE12345");

    identity.withCertificates = true;
    // The certificates still carry ABCDE12345 in their summary. The team must nevertheless come
    // back empty, because it is taken from the code directory and not from the leaf's name.
    identity.teamIdentifier.clear();
    TestSigner::sign(MachOFixtures::thinArm64(), dir / "noteam", identity);
    const auto noTeam = CodeSigning::read((dir / "noteam").string());
    EXPECT_EQ(noTeam.kind, SignatureKind::developerID) << noTeam.failure;
    EXPECT_FALSE(noTeam.teamIdentifier);
    EXPECT_EQ(noTeam.leafSummary, kLeafSummary);
}

TEST(CodeSigning, UniversalFileReadsTheMachinesSliceElseTheFirst) {
    const auto universal = MachOFixtures::developerSignedUniversal().string();
    EXPECT_EQ(CodeSigning::read(universal, CPUArch::arm64).kind, SignatureKind::developerID);
    EXPECT_EQ(CodeSigning::read(universal, CPUArch::x86_64).kind, SignatureKind::unsigned_);
    EXPECT_EQ(CodeSigning::read(MachOFixtures::universal().string(), CPUArch::arm64).kind, SignatureKind::adHoc);

    // Neither slice is for a PowerPC machine: the first one is read, in either order of the table.
    auto bytes = bytesOf(universal);
    const auto slices = MachOReader::fatSlices(std::span<const uint8_t>(bytes), bytes.size());
    ASSERT_TRUE(slices && slices->size() == 2);
    // The order of the slices is read from the fixture and not assumed; the two expectations below
    // follow from it.
    const bool armFirst = CPUArchs::arch(slices->front().cpuType) == CPUArch::arm64;
    EXPECT_EQ(readBytes(bytes, CPUArch::powerPC).kind,
              armFirst ? SignatureKind::developerID : SignatureKind::unsigned_);
    // The table starts after the 8-byte header, so bytes 8 to 27 trade places with 28 to 47. The
    // images stay where they are, as each entry carries its own offset.
    std::swap_ranges(bytes.begin() + 8, bytes.begin() + 28, bytes.begin() + 28); // swap the 20-byte entries
    EXPECT_EQ(readBytes(bytes, CPUArch::powerPC).kind,
              armFirst ? SignatureKind::unsigned_ : SignatureKind::developerID);
}

TEST(CodeSigning, FilesThatAreNotCode) {
    test::TempDir dir;
    test::writeFile(dir / "text", "just some text, not an executable");
    test::writeFile(dir / "empty", "");
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // look at the file type first could hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(CodeSigning::read((dir / "text").string()).kind, SignatureKind::unsigned_);
    EXPECT_EQ(CodeSigning::read((dir / "empty").string()).kind, SignatureKind::unsigned_);
    // The last name is the temporary folder itself. Unlike the text and the empty file, these
    // three cannot be read as regular files, so nothing can be said about a signature.
    for (const char* name : {"missing", "fifo", "."}) {
        const auto info = CodeSigning::read((dir / name).string());
        EXPECT_EQ(info.kind, SignatureKind::unknown) << name;
        EXPECT_FALSE(info.failure.empty()) << name;
    }
}

TEST(CodeSigning, MalformedSignaturesAreUnknown) {
    const auto good = bytesOf(MachOFixtures::developerSignedArm64());
    const Layout l = layoutOf(good);
    // Offset 0 would mean layoutOf found nothing, and the cases below would then damage the Mach-O
    // header instead.
    ASSERT_NE(l.codeDirectory, 0u);
    ASSERT_NE(l.cms, 0u);

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* failure; // a part of the reported failure
    };
    // The offsets used are fields: 16 and 20 in the header are the number and total size of the
    // load commands; 8 and 12 in the signature command are the data's offset and size; 12 and 16
    // in the SuperBlob are the first entry's slot and offset; 20 and 48 in the code directory
    // place the identifier and team. "No code directory" relies on the first entry being slot 0,
    // which it renames.
    const std::vector<Case> cases{
        {"too many load commands", [](auto& b) { putLE32(b, 16, 100000); }, "load commands exceed"},
        {"load commands larger than the image", [](auto& b) { putLE32(b, 20, 0x00FFFFFF); }, "load commands"},
        {"load command of size 0", [](auto& b) { putLE32(b, 32 + 4, 0); }, "load command 0 extends"},
        {"signature past the end", [&](auto& b) { putLE32(b, l.codeSignatureCommand + 12, uint32_t(b.size())); },
         "past the end of the image"},
        {"signature offset past the end", [&](auto& b) { putLE32(b, l.codeSignatureCommand + 8, 0xFFFFFFF0); },
         "past the end of the image"},
        {"bad SuperBlob magic", [&](auto& b) { putBE32(b, l.signature, 0xDEADBEEF); }, "magic"},
        {"SuperBlob longer than its space", [&](auto& b) { putBE32(b, l.signature + 4, 0x7FFFFFFF); }, "length"},
        {"too many blobs", [&](auto& b) { putBE32(b, l.signature + 8, 0xFFFFFFFF); }, "blobs exceed"},
        {"blob offset past the signature", [&](auto& b) { putBE32(b, l.signature + 16, 0xFFFFFFF8); }, "past"},
        {"blob length past the signature", [&](auto& b) { putBE32(b, l.codeDirectory + 4, 0xFFFFFFFF); }, "past"},
        {"blob length below its header", [&](auto& b) { putBE32(b, l.codeDirectory + 4, 4); }, "past"},
        {"no code directory", [&](auto& b) { putBE32(b, l.signature + 12, 0x7777); }, "no code directory"},
        {"code directory magic", [&](auto& b) { putBE32(b, l.codeDirectory, 0xFADE0C01); }, "magic"},
        {"code directory cut short", [&](auto& b) { putBE32(b, l.codeDirectory + 4, 40); }, "cut short"},
        {"identifier outside", [&](auto& b) { putBE32(b, l.codeDirectory + 20, 0xFFFFFF00); }, "identifier"},
        {"identifier inside the header", [&](auto& b) { putBE32(b, l.codeDirectory + 20, 8); }, "identifier"},
        {"team outside", [&](auto& b) { putBE32(b, l.codeDirectory + 48, 0x7FFFFFFF); }, "team"},
        {"CMS wrapper magic", [&](auto& b) { putBE32(b, l.cms, 0xFADE0C00); }, "magic"},
        {"CMS not DER", [&](auto& b) { b.at(l.cms + 8) = 0x31; }, "CMS"},
        {"CMS cut inside its DER", [&](auto& b) { putBE32(b, l.cms + 4, 8 + 200); }, "CMS"},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        const auto info = readBytes(bytes);
        EXPECT_EQ(info.kind, SignatureKind::unknown) << c.name;
        // Only a fragment is looked for, so the rest of a message may change freely.
        EXPECT_NE(info.failure.find(c.failure), std::string::npos) << c.name << ": " << info.failure;
    }

    // Cut anywhere inside the load commands or the signature (even universal): unknown.
    const size_t commandsEnd = 32 + *ByteReader(good.data(), good.size()).u32le(20);
    // The first cut leaves the whole header and one byte more. Steps are 7 bytes within the load
    // commands and 61 after them, and the complete image is never among the cuts.
    for (size_t cut = 33; cut < good.size(); cut += (cut < commandsEnd ? 7 : 61)) {
        if (cut >= commandsEnd && cut < l.signature) continue; // code pages alone: the image stays readable
        const std::vector<uint8_t> bytes(good.begin(), good.begin() + cut);
        EXPECT_EQ(readBytes(bytes).kind, SignatureKind::unknown) << cut;
    }
}

TEST(CodeSigning, GarbledBytesNeverCrash) {
    // Random damage over the signature (and some over the header): any answer, no crash, and a failure reason
    // with every unknown.
    const auto good = bytesOf(MachOFixtures::developerSignedArm64());
    const Layout l = layoutOf(good);
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced with
    // the same standard library.
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        auto bytes = good;
        // Every fourth round aims at the first 601 bytes, the others at everything from the
        // signature to the end. Both bounds of the distribution are inclusive, hence size() - 1.
        const size_t from = round % 4 == 0 ? 0 : l.signature;
        std::uniform_int_distribution<size_t> where(from, round % 4 == 0 ? 600 : bytes.size() - 1);
        // Between 1 and 8 bytes are written: round 11 writes 4. A position may repeat or receive
        // the value it already had, so an image can stay intact and no particular kind may be
        // expected.
        for (int n = 0; n < 1 + round % 8; ++n) bytes[where(random)] = uint8_t(random());
        const auto info = readBytes(bytes);
        if (info.kind == SignatureKind::unknown) {
            EXPECT_FALSE(info.failure.empty());
        }
    }
}

} // namespace
} // namespace morvanel
