#pragma once

// Digests of the code-signature verifier: the four hash types a CodeDirectory may use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanel {

/// One digest algorithm of a CodeDirectory, by its type number.
class CodeDigest {
public:
    enum Type : uint8_t { sha1 = 1, sha256 = 2, sha256Truncated = 3, sha384 = 4 };

    /// The digest of a CodeDirectory hash type, or nullopt for an unknown type.
    static std::optional<CodeDigest> ofType(uint8_t type);
    static CodeDigest of(Type type) { return *ofType(type); }

    /// The length of a stored hash (20 for the truncated SHA-256).
    size_t size() const { return size_; }
    Type type() const { return type_; }

    /// The stored form of the digest of `bytes`.
    std::string hash(std::string_view bytes) const;
    /// The stored form of the digest of the regular file at `path` (not followed when it is a link), read in
    /// pieces; nullopt when it cannot be read.
    std::optional<std::string> hashFile(const std::string& path) const;

private:
    CodeDigest(Type type, size_t size) : type_(type), size_(size) {}
    Type type_;
    size_t size_;
};

} // namespace morvanel
