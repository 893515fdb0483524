#include "MorvanelCore/Update/UpdateSignature.h"

#include "MorvanelCore/Support/Base64.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace morvanel {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string hex(const unsigned char* bytes, size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

PKey privateKeyOf(const std::vector<uint8_t>& raw) {
    if (raw.size() != kKeyBytes) throw UpdateKeyError("a private key is 32 bytes");
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    if (!key) throw UpdateKeyError("not an Ed25519 private key");
    return key;
}

// Closes the descriptor on every way out; an error while closing is ignored.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string UpdateSignature::sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hex(digest, sizeof digest);
}

std::string UpdateSignature::message(const UpdateManifest& m) {
    std::string out;
    out.reserve(256);
    out += formatTag;
    out += '\n';
    out += bundleID;
    out += '\n';
    out += m.version;
    out += '\n';
    out += std::to_string(m.build);
    out += '\n';
    out += std::to_string(m.size);
    out += '\n';
    out += asciiLower(m.sha256);
    out += '\n';
    out += m.minimumSystem;
    out += '\n';
    out += sha256Hex(m.notes ? *m.notes : std::string());
    return out;
}

bool UpdateSignature::verify(const UpdateManifest& manifest, const std::vector<uint8_t>& publicKey) {
    if (publicKey.size() != kKeyBytes) return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) return false;
    const auto signature = Base64::decode(manifest.signature);
    if (!signature || signature->size() != kSignatureBytes) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    const std::string text = message(manifest);
    return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

std::string UpdateSignature::sha256(const std::filesystem::path& file) {
    const auto fail = [&](const char* what) {
        throw std::filesystem::filesystem_error(what, file, std::error_code(errno, std::generic_category()));
    };
    Descriptor d{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (d.fd < 0) fail("can't open the file");
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        errno = ENOMEM;
        fail("can't start the digest");
    }
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkBytes]);
    for (;;) {
        const ssize_t n = ::read(d.fd, chunk.get(), kChunkBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("can't read the file");
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), chunk.get(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return hex(digest, length);
}

UpdateManifest UpdateSignature::sign(const UpdateManifest& manifest, const std::vector<uint8_t>& privateKey) {
    const PKey key = privateKeyOf(privateKey);
    UpdateManifest out = manifest;
    out.sha256 = asciiLower(out.sha256);
    const std::string text = message(out);
    MdCtx ctx(EVP_MD_CTX_new());
    std::vector<uint8_t> signature(kSignatureBytes);
    size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1)
        throw UpdateKeyError("signing failed");
    signature.resize(length);
    out.signature = Base64::encode(signature);
    return out;
}

std::vector<uint8_t> UpdateSignature::newPrivateKey() {
    std::vector<uint8_t> key(kKeyBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw UpdateKeyError("no random bytes");
    return key; // every 32 bytes are a valid Ed25519 seed
}

std::vector<uint8_t> UpdateSignature::publicKey(const std::vector<uint8_t>& privateKey) {
    const PKey key = privateKeyOf(privateKey);
    std::vector<uint8_t> out(kKeyBytes);
    size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != kKeyBytes)
        throw UpdateKeyError("no public key");
    return out;
}

} // namespace morvanel
