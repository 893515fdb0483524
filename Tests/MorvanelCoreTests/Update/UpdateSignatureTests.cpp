/*
 * Checks the signing of update manifests, the file digest and the Base64 form that signatures
 * travel in. The golden manifest joins fixed keys, notes and signature, and the tests either
 * verify it as it stands, sign it again or change one part and expect a refusal. Signing and
 * verifying meet in the message text, which is why that text is pinned byte for byte: a changed
 * separator or field order would make existing signatures fail. Digests are compared with known
 * values or with the in-memory hash.
 */
#include "MorvanelCore/Support/Base64.h"
#include "MorvanelCore/Update/UpdateSignature.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace morvanel;

namespace {

// Reads two digits at a time, so "9d61" becomes the bytes 0x9d and 0x61. A last unpaired digit
// would be dropped silently; the constants below have an even length.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The first test key of RFC 8032 (section 7.1, TEST 1). The signatures below were made with an independent
// implementation of Ed25519 (the RFC's own reference arithmetic), not with the library under test.
const std::vector<uint8_t> kSeed = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::vector<uint8_t> kPublic = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// Upper case on purpose, so that the tests can see the digest being lowered in the message and in
// the signed manifest.
const std::string kUpperSha = "E16E9E2C47CEF1D1FF41E49EB6A360E4E787CC4A7EF88C886C1AF65A916E56EF";
// The line break and the multi-byte dash show that notes can hold arbitrary text: the message
// carries their digest, not the text, so they can't add lines to it.
const std::string kNotes = "Faster scans.\nFewer crashes \xE2\x80\x94 and a fix.";
const std::string kSignature =
    "zkI/GTKVJFtRMGSmwIWrMpeAwI7HQp+/oLsQcgaCJcnDeLevI3WuHgKXGBK63R+PT0KWE0Mggg3UAftXgPZ3Bg==";
const std::string kSignatureWithoutNotes =
    "2E1oXbGZbscNQJACh0YIHP1ExfoO4+AsaYEnxcN+bVBFkLHtWMInM76DkBITadxm2wKVzzDH42DmV2ZFcCdiDw==";

// Returns a fresh manifest on each call, so a test can change its copy without touching the
// others.
UpdateManifest golden() {
    return UpdateManifest("1.5", 58, 123456, kUpperSha, "14.2", kNotes, kSignature);
}

} // namespace

TEST(UpdateSignature, GoldenKeyMessageAndSignature) {
    EXPECT_EQ(UpdateSignature::publicKey(kSeed), kPublic);
    // Eight parts joined by line breaks, with none at the end: a fixed tag, the bundle identifier,
    // version, build, size, the lowered file digest, the minimum system and the digest of the
    // notes.
    EXPECT_EQ(UpdateSignature::message(golden()),
              "morvanel-update/1\ncom.bramleyfold.Morvanel\n1.5\n58\n123456\n"
              "e16e9e2c47cef1d1ff41e49eb6a360e4e787cc4a7ef88c886c1af65a916e56ef\n14.2\n"
              "9ac9802a51fdb77c3e0472cd9d5af32e4f6817a95553baf1236d1379602a7a0f");
    EXPECT_TRUE(UpdateSignature::verify(golden(), kPublic));
    // Ed25519 is deterministic: signing again gives the independent implementation's bytes, with sha256 lowered.
    const UpdateManifest signed_ = UpdateSignature::sign(golden(), kSeed);
    EXPECT_EQ(signed_.signature, kSignature);
    EXPECT_EQ(signed_.sha256, "e16e9e2c47cef1d1ff41e49eb6a360e4e787cc4a7ef88c886c1af65a916e56ef");
    EXPECT_TRUE(UpdateSignature::verify(signed_, kPublic)); // made over the upper case, valid for the lower
}

TEST(UpdateSignature, AbsentNotesSignLikeEmptyNotes) {
    UpdateManifest absent = golden();
    // The two manifests differ in notes alone and share one signature. Absent notes therefore
    // can't be told from empty ones by the signature.
    absent.notes = std::nullopt;
    absent.signature = kSignatureWithoutNotes;
    UpdateManifest empty = absent;
    empty.notes = "";
    EXPECT_EQ(UpdateSignature::message(absent), UpdateSignature::message(empty));
    EXPECT_TRUE(UpdateSignature::verify(absent, kPublic));
    EXPECT_TRUE(UpdateSignature::verify(empty, kPublic));
    // Takes the text after the last line break, the notes digest, which here is the SHA-256 of
    // zero bytes.
    EXPECT_EQ(UpdateSignature::message(absent).substr(UpdateSignature::message(absent).rfind('\n') + 1),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(UpdateSignature, NegativeNumbersAreWrittenWithTheirSign) {
    const UpdateManifest m("2.0 beta", -3, 0, kUpperSha, "", std::nullopt,
                           "x/z1TdEqihc66VzDzFCsrCh1H/A0aGLnTb+hPKtUbH20eDpOjXZj+nRi6qpIWi2PR4vOWT2cJRG+u1pe5tPtBA==");
    // The line breaks around both numbers make the search match whole lines: -3 for build, then 0
    // for size.
    EXPECT_NE(UpdateSignature::message(m).find("\n-3\n0\n"), std::string::npos);
    EXPECT_TRUE(UpdateSignature::verify(m, kPublic));
}

TEST(UpdateSignature, AnyChangeOrMalformedPartFailsVerification) {
    // A valid key of the right length that doesn't belong to the signature, unlike the short and
    // long keys below.
    const auto otherKey = UpdateSignature::publicKey(UpdateSignature::newPrivateKey());
    std::vector<uint8_t> longKey = kPublic;
    longKey.push_back(0);
    const std::vector<uint8_t> shortKey(kPublic.begin(), kPublic.end() - 1);
    // Dropping one of the 64 signature bytes and encoding again gives well-formed Base64, so in
    // that case the length is what is wrong, not the spelling.
    auto sig63 = *Base64::decode(kSignature);
    sig63.pop_back();
    struct Case {
        const char* name;
        std::function<void(UpdateManifest&)> change;
        std::vector<uint8_t> key;
    };
    // Each case breaks one thing. The sha256 case turns the leading E into F, a different digit
    // and not just another letter case. The text cases matter because a lenient decoder would
    // still find the same 64 bytes: the line break, the blank and the missing == add or remove no
    // data, and the fourth character is a slash, which the URL alphabet writes as an underscore.
    const std::vector<Case> cases = {
        {"version", [](UpdateManifest& m) { m.version = "1.6"; }, kPublic},
        {"build", [](UpdateManifest& m) { m.build = 59; }, kPublic},
        {"size", [](UpdateManifest& m) { m.size = 123457; }, kPublic},
        {"sha256", [](UpdateManifest& m) { m.sha256[0] = 'F'; }, kPublic},
        {"minimumSystem", [](UpdateManifest& m) { m.minimumSystem = "14.1"; }, kPublic},
        {"notes", [](UpdateManifest& m) { m.notes = "Faster scans."; }, kPublic},
        {"notes absent", [](UpdateManifest& m) { m.notes = std::nullopt; }, kPublic},
        {"31-byte key", [](UpdateManifest&) {}, shortKey},
        {"33-byte key", [](UpdateManifest&) {}, longKey},
        {"empty key", [](UpdateManifest&) {}, {}},
        {"another key", [](UpdateManifest&) {}, otherKey},
        {"line break", [](UpdateManifest& m) { m.signature.insert(44, "\n"); }, kPublic},
        {"trailing space", [](UpdateManifest& m) { m.signature += " "; }, kPublic},
        {"no padding", [](UpdateManifest& m) { m.signature.resize(m.signature.size() - 2); }, kPublic},
        {"63 decoded bytes", [&](UpdateManifest& m) { m.signature = Base64::encode(sig63); }, kPublic},
        {"empty signature", [](UpdateManifest& m) { m.signature.clear(); }, kPublic},
        {"URL alphabet", [](UpdateManifest& m) { m.signature[3] = '_'; }, kPublic},
    };
    for (const Case& c : cases) {
        // Starting again from the golden manifest keeps one case's change out of the next.
        UpdateManifest m = golden();
        c.change(m);
        EXPECT_FALSE(UpdateSignature::verify(m, c.key)) << c.name;
    }
    UpdateManifest lowered = golden();
    lowered.sha256 = "e16e9e2c47cef1d1ff41e49eb6a360e4e787cc4a7ef88c886c1af65a916e56ef";
    EXPECT_TRUE(UpdateSignature::verify(lowered, kPublic)) << "the case of sha256 is not signed";
}

TEST(UpdateSignature, KeysAndSigningRoundTrip) {
    const auto key = UpdateSignature::newPrivateKey();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_NE(key, UpdateSignature::newPrivateKey());
    const auto pub = UpdateSignature::publicKey(key);
    ASSERT_EQ(pub.size(), 32u);
    const UpdateManifest m = UpdateSignature::sign(golden(), key);
    EXPECT_TRUE(UpdateSignature::verify(m, pub));
    // 64 bytes make 22 groups of up to three, and each group takes four characters: 22 * 4 = 88,
    // padding included.
    EXPECT_EQ(m.signature.size(), 88u);
    // A private key of the wrong length throws in both sign and publicKey, whereas verify answers
    // false for a wrong public key.
    EXPECT_THROW(UpdateSignature::sign(golden(), std::vector<uint8_t>(31, 1)), UpdateKeyError);
    EXPECT_THROW(UpdateSignature::publicKey(std::vector<uint8_t>(33, 1)), UpdateKeyError);
}

TEST(UpdateSignature, FileDigestInChunks) {
    test::TempDir dir;
    test::writeFile(dir / "empty", "");
    EXPECT_EQ(UpdateSignature::sha256(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Three full chunks and a remainder, so the reading loop has to go round several times and
    // hash a short last chunk.
    std::string big(3 * UpdateSignature::kChunkBytes + 12345, '\0');
    // i * 7 alone repeats every 256 bytes; the shifted term moves the pattern by one every 8192
    // bytes, so neighbouring stretches differ and a misplaced block has a chance to show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + (i >> 13));
    test::writeFile(dir / "big", big);
    EXPECT_EQ(UpdateSignature::sha256(dir / "big"), UpdateSignature::sha256Hex(big));
    // Unreadable paths throw instead of returning the digest of empty input, which a caller could
    // take for a real file's.
    EXPECT_THROW(UpdateSignature::sha256(dir / "missing"), std::filesystem::filesystem_error);
    EXPECT_THROW(UpdateSignature::sha256(dir.path()), std::filesystem::filesystem_error); // a folder
}

TEST(Base64, StrictStandardAlphabet) {
    EXPECT_EQ(Base64::encode({}), "");
    EXPECT_EQ(Base64::encode({'f'}), "Zg==");
    EXPECT_EQ(Base64::encode({'f', 'o'}), "Zm8=");
    // 0xfb and 0xff are chosen because their bits give the values 62 and 63, the + and / that set
    // the standard alphabet apart from the URL one.
    EXPECT_EQ(Base64::encode({'f', 'o', 'o', 0xfb, 0xff}), "Zm9v+/8=");
    EXPECT_EQ(Base64::decode("Zm9v+/8="), (std::vector<uint8_t>{'f', 'o', 'o', 0xfb, 0xff}));
    // Empty text decodes to an empty vector, a success, unlike the texts below, which give no
    // value.
    EXPECT_EQ(Base64::decode(""), std::vector<uint8_t>{});
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "=Zg=", "Zm9v\n", "Zm 9v", "Zm9v-_8=", "Zm9v+/8"})
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}
