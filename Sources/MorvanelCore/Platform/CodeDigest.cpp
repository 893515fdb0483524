/*
 * Computes the hashes a code directory stores, over bytes in memory or over a file. ofType ties
 * each type number to a stored length, and both hash functions cut the digest to that length. They
 * share one OpenSSL context per thread, so one hash must be finished before the same thread starts
 * another. On failure hash gives an empty string and hashFile gives nullopt.
 */
#include "MorvanelCore/Platform/CodeDigest.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {

namespace {

const EVP_MD* algorithm(CodeDigest::Type type) {
    // Fetched once: an implicit fetch on every page would cost more than hashing it.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
    switch (type) {
    case CodeDigest::sha1: return sha1;
    // The truncated type runs full SHA-256; the cut to 20 bytes happens when the caller keeps
    // size_ bytes.
    case CodeDigest::sha256:
    case CodeDigest::sha256Truncated: return sha256;
    case CodeDigest::sha384: return sha384;
    }
    return nullptr;
}

struct ContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

/// One digest context per thread, reused for every hash it makes.
EVP_MD_CTX* threadContext() {
    // Freed when the thread ends. It is null when the allocation failed, which both callers test.
    thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    return context.get();
}

} // namespace

std::optional<CodeDigest> CodeDigest::ofType(uint8_t type) {
    switch (type) {
    case sha1: return CodeDigest(sha1, 20);
    case sha256: return CodeDigest(sha256, 32);
    case sha256Truncated: return CodeDigest(sha256Truncated, 20);
    case sha384: return CodeDigest(sha384, 48);
    default: return std::nullopt;
    }
}

std::string CodeDigest::hash(std::string_view bytes) const {
    EVP_MD_CTX* context = threadContext();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Initialising resets the context, so whatever an abandoned hash left in it is dropped. The
    // length test keeps the copy below from reading past the digest.
    if (!context || EVP_DigestInit_ex2(context, algorithm(type_), nullptr) != 1 ||
        EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context, digest, &length) != 1 || length < size_)
        return std::string(); // never equal to a stored hash
    return std::string(reinterpret_cast<const char*>(digest), size_);
}

std::optional<std::string> CodeDigest::hashFile(const std::string& path) const {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer
    // when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asked of the open descriptor, so the answer is about the very file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    EVP_MD_CTX* context = threadContext();
    if (!context || EVP_DigestInit_ex2(context, algorithm(type_), nullptr) != 1) return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); // only a hint: larger read-ahead where it is not cached
    // Pieces small enough to stay in the processor's cache between the read and the hash.
    constexpr size_t kReadBytes = 256u << 10;
    thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kReadBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // Only the n bytes just read are hashed, because the buffer is never cleared.
        if (EVP_DigestUpdate(context, buffer.get(), size_t(n)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1 || length < size_) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), size_);
}

} // namespace morvanel
