/*
 * Writes Mach-O code signatures and bundle resource seals without the platform's own tools, using
 * OpenSSL for digests, certificates and CMS. Sealing lists a bundle's files with their hashes and
 * returns the path of the list; signing then takes that list and the Info.plist and stores their
 * hashes in the executable's code directories beside one hash per page. Reading a code directory
 * hash back from a signed file is what lets an outer seal refer to nested code, so nested code has
 * to be signed first. Failures surface as exceptions.
 */
#include "TestSupport/TestSigner.h"

#include "TestSupport/TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <stdexcept>
#include <vector>

namespace morvanel::test {

namespace {

constexpr uint32_t kLoadCommandSegment64 = 0x19;
constexpr uint32_t kLoadCommandCodeSignature = 0x1D;
constexpr size_t kCodeDirectoryHeaderSize = 88; // version 0x20400
// Room kept for the CMS blob, whose length is unknown when the header is fixed. The header is
// hashed into the signature, so the total size cannot be adjusted afterwards.
constexpr size_t kCmsReserve = 16384;

// Throws when the four bytes run past the end, which is how truncated files and load commands that
// lead outside the file are caught. Going through uint8_t stops bytes of 0x80 and above from being
// sign-extended into the higher bits.
uint32_t le32(const std::string& b, size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("not a Mach-O file the test signer understands");
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
// Overwrites in place with no bounds check, so the buffer must already hold four bytes at this
// position.
void setLE32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
void setLE64(std::string& b, size_t at, uint64_t v) {
    setLE32(b, at, uint32_t(v));
    setLE32(b, at + 4, uint32_t(v >> 32));
}
uint64_t le64(const std::string& b, size_t at) {
    return le32(b, at) | uint64_t(le32(b, at + 4)) << 32;
}
// Signature blobs are big-endian, unlike the Mach-O header around them. These helpers append, so
// the order of the calls is the field layout.
void putBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}
void putBE64(std::string& out, uint64_t v) {
    putBE32(out, uint32_t(v >> 32));
    putBE32(out, uint32_t(v));
}
// Must agree with what digest returns, as directory lengths are computed from it before any hash
// exists. Any type other than 2 and 4 counts as 20 bytes.
size_t hashSize(uint8_t type) {
    return type == 4 ? 48 : type == 2 ? 32 : 20;
}

// Cuts the result to hashSize, which matters for type 3: it is computed as SHA-256 and keeps the
// first 20 of its 32 bytes.
std::string digest(uint8_t type, const std::string& data) {
    const EVP_MD* md = type == 1 ? EVP_sha1() : type == 4 ? EVP_sha384() : EVP_sha256();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1)
        throw std::runtime_error("test signer: digest failed");
    return std::string(reinterpret_cast<const char*>(out), hashSize(type));
}

// These deleters give the OpenSSL handles a single owner, so they are released when a failed check
// throws halfway through.
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test signer: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

// The value is read up to its first NUL because its length is passed as -1. The second -1 appends
// the entry, so the order of calls is the order in the name.
void addEntry(X509_NAME* name, const char* field, const std::string& value) {
    const auto* text = reinterpret_cast<const unsigned char*>(value.c_str());
    check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, text, -1, -1, 0) == 1, "name entry");
}

// Issues a certificate for key, signed with issuerKey; passing the same key and name for both
// sides makes it self-signed. OpenSSL copies the names, so the caller keeps ownership of them.
Cert newCertificate(EVP_PKEY* key, X509_NAME* subject, X509_NAME* issuer, EVP_PKEY* issuerKey, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until a day from now, in seconds relative to the current time.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_subject_name(cert.get(), subject);
    X509_set_issuer_name(cert.get(), issuer);
    X509_set_pubkey(cert.get(), key);
    // Signing comes last because the signature covers every field set above.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "certificate signing");
    return cert;
}

std::string base64(const std::string& bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. A 20-byte hash needs 4 * 7 + 1 = 29, and the resize below drops the NUL to leave 28.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

/// A detached CMS signature over `content` by a throw-away leaf certificate issued by a throw-away root.
std::string cmsSignature(const std::string& content, const SigningIdentity& identity,
                         const std::vector<std::string>& cdhashes) {
    Key rootKey = newKey(), leafKey = newKey();
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> rootName(X509_NAME_new(), X509_NAME_free);
    addEntry(rootName.get(), "CN", "Throw-away Test Root");
    addEntry(rootName.get(), "O", "Test Authority");
    Cert root = newCertificate(rootKey.get(), rootName.get(), rootName.get(), rootKey.get(), 1);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> leafName(X509_NAME_new(), X509_NAME_free);
    addEntry(leafName.get(), "UID", identity.organizationalUnit);
    addEntry(leafName.get(), "CN", identity.commonName);
    addEntry(leafName.get(), "OU", identity.organizationalUnit);
    addEntry(leafName.get(), "O", identity.organization);
    addEntry(leafName.get(), "C", "US");
    // Root and leaf share the same issuer name, so their serials must differ: CMS identifies the
    // signer by issuer and serial number.
    Cert leaf = newCertificate(leafKey.get(), leafName.get(), rootName.get(), rootKey.get(), 2);

    // The stack's deleter frees just the stack, not the certificates in it, since root still owns
    // its certificate.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> chain(sk_X509_new_null(),
                                                                     [](STACK_OF(X509) * s) { sk_X509_free(s); });
    sk_X509_push(chain.get(), root.get());
    std::unique_ptr<BIO, BioFree> data(BIO_new_mem_buf(content.data(), int(content.size())));
    // CMS_PARTIAL holds back the signature until CMS_final, leaving time to add a signed
    // attribute. CMS_BINARY prevents line-ending translation, which would change the digest of the
    // binary content, and CMS_DETACHED leaves the content out of the message.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_PARTIAL;
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(CMS_sign(leaf.get(), leafKey.get(), chain.get(), nullptr, flags));
    check(cms != nullptr, "CMS signing");
    if (!cdhashes.empty()) {
        // The list of every CodeDirectory's hash, as a property list in a signed attribute.
        std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "\t<key>cdhashes</key>\n\t<array>\n";
        for (const auto& h : cdhashes) plist += "\t\t<data>" + base64(h) + "</data>\n";
        plist += "\t</array>\n</dict>\n</plist>\n";
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113635.100.9.1", 1);
        check(CMS_signed_add1_attr_by_OBJ(signer, oid, V_ASN1_OCTET_STRING, plist.data(), int(plist.size())) == 1,
              "CMS attribute");
        // The attribute call made its own copy of the identifier, so this one is still ours to
        // free.
        ASN1_OBJECT_free(oid);
    }
    check(CMS_final(cms.get(), data.get(), nullptr, flags) == 1, "CMS final");
    // Starting from null makes the encoder allocate the buffer, which has to be released with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    check(length > 0, "CMS encoding");
    std::string out(reinterpret_cast<const char*>(der), size_t(length));
    OPENSSL_free(der);
    return out;
}

} // namespace

// Computes the full size of the signature first, writes it into the Mach-O header, hashes the
// pages and lastly assembles the blobs. Moving the header changes after the hashing would
// invalidate the hash of the page they fall in.
void TestSigner::sign(const std::filesystem::path& input, const std::filesystem::path& output,
                      const SigningIdentity& identity, const SignatureOptions& options) {
    std::string image = readFile(input);
    check(le32(image, 0) == 0xFEEDFACF, "input is not a thin 64-bit little-endian Mach-O file");
    // The first type gives the primary directory in slot 0; up to four more take the alternate
    // slots 0x1000 to 0x1003.
    check(!options.hashTypes.empty() && options.hashTypes.size() <= 5, "one to five hash types");
    const uint32_t commandCount = le32(image, 16);
    // Load commands begin after the 32-byte header, so an offset of 0 can stand for a command that
    // was not found.
    size_t at = 32, signatureCommand = 0, linkedit = 0;
    uint64_t textSize = 0;
    for (uint32_t i = 0; i < commandCount; ++i) {
        const uint32_t cmd = le32(image, at), size = le32(image, at + 4);
        // A command includes its own 8-byte type and size, so anything smaller is malformed, and a
        // size of 0 would leave the loop on the same command.
        check(size >= 8, "bad load command");
        if (cmd == kLoadCommandCodeSignature) signatureCommand = at;
        if (cmd == kLoadCommandSegment64) {
            // Segment names fill 16 bytes padded with NULs; going through c_str drops the padding
            // so that the comparisons work.
            const std::string name = image.substr(at + 8, 16).c_str();
            if (name == "__LINKEDIT") linkedit = at;
            if (name == "__TEXT") textSize = le64(image, at + 48);
        }
        at += size;
    }
    check(signatureCommand != 0 && linkedit != 0, "input has no code signature command or no __LINKEDIT");

    // The existing signature's file offset becomes the end of the signed code. Whatever lies from
    // there on is cut off and replaced, so the input's signature data has to be the last thing in
    // the file.
    const uint32_t codeLimit = le32(image, signatureCommand + 8);
    image.resize(codeLimit);
    const bool hasTeam = !identity.teamIdentifier.empty();
    const size_t pageSize = size_t(1) << options.pageShift;
    // Rounds up so that a partial last page gets a slot: with 4096-byte pages, a limit of 10000
    // gives 3 slots, the last covering 1808 bytes.
    const uint32_t codeSlots = uint32_t((codeLimit + pageSize - 1) / pageSize);
    const uint32_t specialSlots = options.entitlements.empty() ? 3 : 5; // -1 Info.plist, -2 requirements, -3 seal
    const uint32_t identOffset = kCodeDirectoryHeaderSize;
    // Offset 0 means no team. For the 17-character identifier com.foobar.helper the team name
    // starts at 88 + 17 + 1 = 106, after the terminating NUL.
    const uint32_t teamOffset = hasTeam ? identOffset + uint32_t(identity.identifier.size()) + 1 : 0;
    const size_t stringsLength = identity.identifier.size() + 1 + (hasTeam ? identity.teamIdentifier.size() + 1 : 0);
    auto directoryLength = [&](uint8_t type) {
        return uint32_t(kCodeDirectoryHeaderSize + stringsLength + (specialSlots + codeSlots) * hashSize(type));
    };

    // An empty requirement set: magic, total length 12 and a count of 0. It is present in every
    // signature, so slot -2 holds a real hash.
    std::string requirements;
    putBE32(requirements, 0xFADE0C01);
    putBE32(requirements, 12);
    putBE32(requirements, 0);
    std::string entitlements;
    if (!options.entitlements.empty()) {
        // The 8-byte header counts towards the stored length, and the hash in slot -5 covers it
        // along with the text.
        putBE32(entitlements, 0xFADE7171);
        putBE32(entitlements, uint32_t(8 + options.entitlements.size()));
        entitlements += options.entitlements;
    }

    // The fixed two are the requirements and the CMS wrapper. One hash type without entitlements
    // gives 3 blobs and an index of 12 + 3 * 8 = 36 bytes.
    const uint32_t blobCount = 2 + uint32_t(options.hashTypes.size()) + (entitlements.empty() ? 0 : 1);
    const uint32_t indexLength = 12 + blobCount * 8;
    uint32_t directoriesLength = 0;
    for (uint8_t type : options.hashTypes) directoriesLength += directoryLength(type);
    const uint32_t fixedLength = indexLength + directoriesLength + uint32_t(requirements.size() + entitlements.size());
    // Adds the wrapper's 8-byte header and the CMS room, then rounds up to a multiple of 16: a
    // fixedLength of 1001 gives 17393, which becomes 17408.
    const uint32_t reserved = (fixedLength + 8 + kCmsReserve + 15) & ~15u;

    // Final sizes go into the header before the pages are hashed.
    setLE32(image, signatureCommand + 12, reserved);
    // __LINKEDIT must reach the end of the reserved area. With a limit of 50000, 17408 reserved
    // and the segment at 49152, its new size is 18256.
    const uint64_t linkeditOffset = le64(image, linkedit + 40);
    setLE64(image, linkedit + 48, codeLimit + reserved - linkeditOffset); // filesize
    setLE64(image, linkedit + 32, codeLimit + reserved - linkeditOffset); // vmsize

    // An empty path and an empty file both end up as an empty string here, and either one gives a
    // zero-filled slot below.
    const std::string infoPlist = options.infoPlist.empty() ? std::string() : readFile(options.infoPlist);
    const std::string seal = options.resourceSeal.empty() ? std::string() : readFile(options.resourceSeal);
    std::vector<std::string> directories, cdhashes;
    for (uint8_t type : options.hashTypes) {
        const size_t size = hashSize(type);
        std::string cd;
        putBE32(cd, 0xFADE0C02);
        putBE32(cd, directoryLength(type));
        putBE32(cd, 0x20400);
        putBE32(cd, identity.withCertificates ? 0 : 0x2); // flags
        // Points at the hash of page 0, not at the start of the hashes. Special slot -k sits k
        // hashes before this offset, which is why those slots are appended from the highest number
        // down to -1.
        putBE32(cd, uint32_t(kCodeDirectoryHeaderSize + stringsLength + specialSlots * size));
        putBE32(cd, identOffset);
        putBE32(cd, specialSlots);
        putBE32(cd, codeSlots);
        putBE32(cd, codeLimit);
        cd.push_back(char(size));
        cd.push_back(char(type));
        cd.push_back(char(0)); // platform
        cd.push_back(char(options.pageShift));
        putBE32(cd, 0); // spare2
        putBE32(cd, 0); // scatter offset
        putBE32(cd, teamOffset);
        putBE32(cd, 0); // spare3
        putBE64(cd, 0); // code limit 64
        putBE64(cd, 0); // executable segment base
        putBE64(cd, textSize);
        putBE64(cd, 0); // executable segment flags
        cd += identity.identifier + '\0';
        if (hasTeam) cd += identity.teamIdentifier + '\0';
        if (specialSlots == 5) {
            cd += digest(type, entitlements); // slot -5
            cd += std::string(size, '\0');    // slot -4
        }
        cd += seal.empty() ? std::string(size, '\0') : digest(type, seal);           // slot -3
        cd += digest(type, requirements);                                            // slot -2
        cd += infoPlist.empty() ? std::string(size, '\0') : digest(type, infoPlist); // slot -1
        // The image ends at codeLimit, so the signature does not hash itself. The last substr is
        // cut at the end of the image, and a short page is hashed without padding.
        for (uint32_t page = 0; page < codeSlots; ++page)
            cd += digest(type, image.substr(size_t(page) * pageSize, pageSize));
        // The length was already written into the directory and used for the reserved size, so a
        // field added above without updating the header size is caught here.
        check(cd.size() == directoryLength(type), "code directory length");
        // Code directory hashes are cut to 20 bytes whatever the hash type; cdhash does the same
        // when reading them back.
        cdhashes.push_back(digest(type, cd).substr(0, 20));
        directories.push_back(std::move(cd));
    }

    std::string wrapper;
    // The CMS message signs the first directory. Further ones are tied to it through the signed
    // hash list, if listCDHashes asks for it. Without certificates the wrapper is just its 8-byte
    // header.
    const std::string der =
        identity.withCertificates
            ? cmsSignature(directories.front(), identity,
                           directories.size() > 1 && options.listCDHashes ? cdhashes : std::vector<std::string>())
            : std::string();
    check(der.size() <= kCmsReserve, "CMS blob larger than reserved");
    putBE32(wrapper, 0xFADE0B01);
    putBE32(wrapper, uint32_t(8 + der.size()));
    wrapper += der;

    std::string index, blobs;
    // Offsets count from the start of the signature and must be taken before the blob is appended.
    // With a 36-byte index and a 300-byte first directory, the blobs start at 36, 336 and, after
    // the 12-byte requirements, 348.
    auto addBlob = [&](uint32_t slot, const std::string& blob) {
        putBE32(index, slot);
        putBE32(index, uint32_t(indexLength + blobs.size()));
        blobs += blob;
    };
    addBlob(0, directories.front());
    addBlob(2, requirements);
    if (!entitlements.empty()) addBlob(5, entitlements);
    for (size_t i = 1; i < directories.size(); ++i) addBlob(uint32_t(0x1000 + i - 1), directories[i]);
    addBlob(0x10000, wrapper);

    std::string signature;
    putBE32(signature, 0xFADE0CC0);
    putBE32(signature, uint32_t(indexLength + blobs.size()));
    putBE32(signature, blobCount);
    signature += index + blobs;
    // Zeros fill the file up to the size promised in the load command, while the length written
    // above counts just the index and blobs.
    signature.resize(reserved, '\0');
    writeFile(output, image + signature);
    std::filesystem::permissions(output, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
}

// Returns the 20-byte hash of the primary code directory of a thin file, or of the arm64 slice of
// a universal one. Throws when there is no such slice or no signature.
std::string TestSigner::cdhash(const std::filesystem::path& path) {
    const std::string file = readFile(path);
    auto be32 = [&](size_t at) {
        check(at + 4 <= file.size(), "cdhash: file cut short");
        return uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
               uint32_t(uint8_t(file[at + 2])) << 8 | uint32_t(uint8_t(file[at + 3]));
    };
    size_t base = 0;
    if (be32(0) == 0xCAFEBABE) {
        bool found = false;
        // Universal headers are big-endian, with 20-byte entries from offset 8 and the slice's
        // file offset 8 bytes into each: the second entry starts at 28 and its offset is at 36.
        for (uint32_t i = 0, n = be32(4); i < n && !found; ++i)
            if (be32(8 + 20 * i) == 0x0100000C) {
                base = be32(8 + 20 * i + 8);
                found = true;
            }
        check(found, "cdhash: no arm64 slice");
    }
    const uint32_t commandCount = le32(file, base + 16);
    size_t at = base + 32;
    for (uint32_t i = 0; i < commandCount; ++i) {
        if (le32(file, at) == kLoadCommandCodeSignature) {
            // The load command's offset is relative to the slice, so base has to be added for
            // universal files.
            const size_t signature = base + le32(file, at + 8);
            for (uint32_t b = 0, count = be32(signature + 8); b < count; ++b)
                if (be32(signature + 12 + 8 * b) == 0) {
                    const size_t cd = signature + be32(signature + 12 + 8 * b + 4);
                    // Byte 37 of the directory is the hash type, after nine 32-bit fields and the
                    // hash size byte that sign writes.
                    const uint8_t type = uint8_t(file[cd + 37]);
                    return digest(type, file.substr(cd, be32(cd + 4))).substr(0, 20);
                }
        }
        at += le32(file, at + 4);
    }
    throw std::runtime_error("cdhash: not signed");
}

namespace {

// Fixed text copied into every seal. Nothing here parses it: sealEntries decides by its own
// conditions, so a changed rule needs a matching change there.
const char* const kStandardRules = R"(	<key>rules2</key>
	<dict>
		<key>.*\.dSYM($|/)</key>
		<dict><key>weight</key><real>11</real></dict>
		<key>^(.*/)?\.DS_Store$</key>
		<dict><key>omit</key><true/><key>weight</key><real>2000</real></dict>
		<key>^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/(Automator|Spotlight|LoginItems))/</key>
		<dict><key>nested</key><true/><key>weight</key><real>10</real></dict>
		<key>^.*</key>
		<true/>
		<key>^Info\.plist$</key>
		<dict><key>omit</key><true/><key>weight</key><real>20</real></dict>
		<key>^PkgInfo$</key>
		<dict><key>omit</key><true/><key>weight</key><real>20</real></dict>
		<key>^Resources/</key>
		<dict><key>weight</key><real>20</real></dict>
		<key>^Resources/.*\.lproj/</key>
		<dict><key>optional</key><true/><key>weight</key><real>1000</real></dict>
		<key>^Resources/.*\.lproj/locversion.plist$</key>
		<dict><key>omit</key><true/><key>weight</key><real>1100</real></dict>
		<key>^Resources/Base\.lproj/</key>
		<dict><key>weight</key><real>1010</real></dict>
		<key>^[^/]+$</key>
		<dict><key>nested</key><true/><key>weight</key><real>10</real></dict>
		<key>^embedded\.provisionprofile$</key>
		<dict><key>weight</key><real>20</real></dict>
		<key>^version\.plist$</key>
		<dict><key>weight</key><real>20</real></dict>
	</dict>
)";

// Appends one entry per file, link or nested bundle under folder, recursing into plain folders.
// Keys are relative to root at any depth.
void sealEntries(const std::filesystem::path& root, const std::filesystem::path& folder,
                 const std::string& mainExecutable, std::string& out) {
    std::vector<std::filesystem::path> items;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) items.push_back(entry.path());
    // Directory iteration has no defined order; sorting makes the seal the same from run to run.
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
        const std::string relative = item.lexically_relative(root).string();
        const std::string name = item.filename().string();
        // The seal cannot list itself or the main executable, whose signature will contain the
        // seal's hash. Info.plist is covered by its own slot in the code directory. Apart from
        // .DS_Store, these names match just at the root.
        if (relative == "_CodeSignature" || relative == mainExecutable || relative == "Info.plist" ||
            relative == "PkgInfo" || name == ".DS_Store")
            continue;
        // Looks at the link itself, so a link to a folder is recorded by its target and not
        // walked.
        const auto status = std::filesystem::symlink_status(item);
        const bool nestedPlace = relative.rfind("Frameworks/", 0) == 0 || relative.rfind("PlugIns/", 0) == 0 ||
                                 relative.rfind("MacOS/", 0) == 0;
        std::string entry;
        if (std::filesystem::is_symlink(status)) {
            entry = "<dict><key>symlink</key><string>" + xmlEscaped(std::filesystem::read_symlink(item).string()) +
                    "</string></dict>";
        } else if (std::filesystem::is_directory(status)) {
            // Both conditions are needed: Frameworks/Helper.framework becomes a single entry,
            // while Resources/en.lproj has an extension but lies elsewhere, so its files are
            // listed one by one.
            if (!(nestedPlace && item.has_extension())) {
                sealEntries(root, item, mainExecutable, out);
                continue;
            }
            // A nested bundle: sealed by its main executable's code directory hash.
            std::filesystem::path executable;
            const auto versions = item / "Versions/Current";
            // The executable must be named after the bundle without its extension:
            // Helper.framework leads to Versions/Current/Helper. It must already be signed, or
            // cdhash throws.
            executable =
                std::filesystem::exists(versions) ? versions / item.stem() : item / "Contents/MacOS" / item.stem();
            entry = "<dict><key>cdhash</key><data>" + base64(TestSigner::cdhash(executable)) +
                    "</data><key>requirement</key><string>cdhash H\"00\"</string></dict>";
        } else if (nestedPlace && relative.rfind("MacOS/", 0) == 0) {
            // Further files in MacOS are sealed as code, so each has to be a signed Mach-O file.
            entry = "<dict><key>cdhash</key><data>" + base64(TestSigner::cdhash(item)) + "</data></dict>";
        } else {
            const std::string bytes = readFile(item);
            entry = "<dict><key>hash</key><data>" + base64(digest(1, bytes)) + "</data><key>hash2</key><data>" +
                    base64(digest(2, bytes)) + "</data>";
            if (relative.find(".lproj/") != std::string::npos) entry += "<key>optional</key><true/>";
            entry += "</dict>";
        }
        out += "\t\t<key>" + xmlEscaped(relative) + "</key>\n\t\t" + entry + "\n";
    }
}

} // namespace

// Call this once the resources and nested code are final and before signing the main executable,
// passing the returned path as its resourceSeal. An earlier seal in the folder is skipped by the
// walk and then replaced.
std::filesystem::path TestSigner::sealBundle(const std::filesystem::path& root, const std::string& mainExecutable) {
    std::string files2;
    sealEntries(root, root, mainExecutable, files2);
    const std::string plist =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n") +
        "\t<key>files</key>\n\t<dict/>\n\t<key>files2</key>\n\t<dict>\n" + files2 +
        "\t</dict>\n\t<key>rules</key>\n\t<dict/>\n" + kStandardRules + "</dict>\n</plist>\n";
    const auto path = root / "_CodeSignature/CodeResources";
    writeFile(path, plist);
    return path;
}

} // namespace morvanel::test
