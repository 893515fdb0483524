#include "TestSupport/TestSigner.h"

#include "TestSupport/TestSupport.h"

#include <cstdint>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <stdexcept>
#include <vector>

namespace morvanel::test {

namespace {

constexpr uint32_t kLoadCommandSegment64 = 0x19;
constexpr uint32_t kLoadCommandCodeSignature = 0x1D;
constexpr size_t kPageSize = 4096;
constexpr size_t kHashSize = 32;
constexpr size_t kCodeDirectoryHeaderSize = 88; // version 0x20400
constexpr uint32_t kSpecialSlots = 2;           // -1 Info.plist, -2 requirements
constexpr size_t kCmsReserve = 16384;

uint32_t le32(const std::string& b, size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("not a Mach-O file the test signer understands");
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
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
void putBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}
void putBE64(std::string& out, uint64_t v) {
    putBE32(out, uint32_t(v >> 32));
    putBE32(out, uint32_t(v));
}
std::string sha256(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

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

void addEntry(X509_NAME* name, const char* field, const std::string& value) {
    const auto* text = reinterpret_cast<const unsigned char*>(value.c_str());
    check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, text, -1, -1, 0) == 1, "name entry");
}

Cert newCertificate(EVP_PKEY* key, X509_NAME* subject, X509_NAME* issuer, EVP_PKEY* issuerKey, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_subject_name(cert.get(), subject);
    X509_set_issuer_name(cert.get(), issuer);
    X509_set_pubkey(cert.get(), key);
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "certificate signing");
    return cert;
}

/// A detached CMS signature over `content` by a throw-away leaf certificate issued by a throw-away root.
std::string cmsSignature(const std::string& content, const SigningIdentity& identity) {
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
    Cert leaf = newCertificate(leafKey.get(), leafName.get(), rootName.get(), rootKey.get(), 2);

    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> chain(sk_X509_new_null(),
                                                                     [](STACK_OF(X509) * s) { sk_X509_free(s); });
    sk_X509_push(chain.get(), root.get());
    std::unique_ptr<BIO, BioFree> data(BIO_new_mem_buf(content.data(), int(content.size())));
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        CMS_sign(leaf.get(), leafKey.get(), chain.get(), data.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    check(cms != nullptr, "CMS signing");
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    check(length > 0, "CMS encoding");
    std::string out(reinterpret_cast<const char*>(der), size_t(length));
    OPENSSL_free(der);
    return out;
}

} // namespace

void TestSigner::sign(const std::filesystem::path& input, const std::filesystem::path& output,
                      const SigningIdentity& identity) {
    std::string image = readFile(input);
    check(le32(image, 0) == 0xFEEDFACF, "input is not a thin 64-bit little-endian Mach-O file");
    const uint32_t commandCount = le32(image, 16);
    size_t at = 32, signatureCommand = 0, linkedit = 0;
    uint64_t textSize = 0;
    for (uint32_t i = 0; i < commandCount; ++i) {
        const uint32_t cmd = le32(image, at), size = le32(image, at + 4);
        check(size >= 8, "bad load command");
        if (cmd == kLoadCommandCodeSignature) signatureCommand = at;
        if (cmd == kLoadCommandSegment64) {
            const std::string name = image.substr(at + 8, 16).c_str();
            if (name == "__LINKEDIT") linkedit = at;
            if (name == "__TEXT") textSize = le64(image, at + 48);
        }
        at += size;
    }
    check(signatureCommand != 0 && linkedit != 0, "input has no code signature command or no __LINKEDIT");

    const uint32_t codeLimit = le32(image, signatureCommand + 8);
    image.resize(codeLimit);
    const bool hasTeam = !identity.teamIdentifier.empty();
    const uint32_t codeSlots = uint32_t((codeLimit + kPageSize - 1) / kPageSize);
    const uint32_t identOffset = kCodeDirectoryHeaderSize;
    const uint32_t teamOffset = hasTeam ? identOffset + uint32_t(identity.identifier.size()) + 1 : 0;
    const size_t stringsLength = identity.identifier.size() + 1 + (hasTeam ? identity.teamIdentifier.size() + 1 : 0);
    const uint32_t hashOffset = uint32_t(kCodeDirectoryHeaderSize + stringsLength + kSpecialSlots * kHashSize);
    const uint32_t directoryLength = hashOffset + codeSlots * uint32_t(kHashSize);
    const uint32_t requirementsLength = 12;
    const uint32_t indexLength = 12 + 3 * 8;
    const uint32_t reserved = (indexLength + directoryLength + requirementsLength + 8 + kCmsReserve + 15) & ~15u;

    // Final sizes go into the header before the pages are hashed.
    setLE32(image, signatureCommand + 12, reserved);
    const uint64_t linkeditOffset = le64(image, linkedit + 40);
    setLE64(image, linkedit + 48, codeLimit + reserved - linkeditOffset); // filesize
    setLE64(image, linkedit + 32, codeLimit + reserved - linkeditOffset); // vmsize

    std::string requirements;
    putBE32(requirements, 0xFADE0C01);
    putBE32(requirements, requirementsLength);
    putBE32(requirements, 0);

    std::string cd;
    putBE32(cd, 0xFADE0C02);
    putBE32(cd, directoryLength);
    putBE32(cd, 0x20400);
    putBE32(cd, identity.withCertificates ? 0 : 0x2); // flags
    putBE32(cd, hashOffset);
    putBE32(cd, identOffset);
    putBE32(cd, kSpecialSlots);
    putBE32(cd, codeSlots);
    putBE32(cd, codeLimit);
    cd.push_back(char(kHashSize));
    cd.push_back(char(2));  // SHA-256
    cd.push_back(char(0));  // platform
    cd.push_back(char(12)); // log2 page size
    putBE32(cd, 0);         // spare2
    putBE32(cd, 0);         // scatter offset
    putBE32(cd, teamOffset);
    putBE32(cd, 0); // spare3
    putBE64(cd, 0); // code limit 64
    putBE64(cd, 0); // executable segment base
    putBE64(cd, textSize);
    putBE64(cd, 0); // executable segment flags
    cd += identity.identifier + '\0';
    if (hasTeam) cd += identity.teamIdentifier + '\0';
    cd += sha256(requirements);         // slot -2
    cd += std::string(kHashSize, '\0'); // slot -1: no Info.plist
    for (uint32_t page = 0; page < codeSlots; ++page) cd += sha256(image.substr(size_t(page) * kPageSize, kPageSize));
    check(cd.size() == directoryLength, "code directory length");

    std::string wrapper;
    const std::string der = identity.withCertificates ? cmsSignature(cd, identity) : std::string();
    check(der.size() <= kCmsReserve, "CMS blob larger than reserved");
    putBE32(wrapper, 0xFADE0B01);
    putBE32(wrapper, uint32_t(8 + der.size()));
    wrapper += der;

    std::string signature;
    const uint32_t superLength = indexLength + directoryLength + requirementsLength + uint32_t(wrapper.size());
    putBE32(signature, 0xFADE0CC0);
    putBE32(signature, superLength);
    putBE32(signature, 3);
    putBE32(signature, 0);
    putBE32(signature, indexLength);
    putBE32(signature, 2);
    putBE32(signature, indexLength + directoryLength);
    putBE32(signature, 0x10000);
    putBE32(signature, indexLength + directoryLength + requirementsLength);
    signature += cd + requirements + wrapper;
    signature.resize(reserved, '\0');
    writeFile(output, image + signature);
    std::filesystem::permissions(output, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
}

} // namespace morvanel::test
