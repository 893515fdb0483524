#pragma once

#include "MorvanelCore/Update/UpdateManifest.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvanel {

/// A private key that is not 32 raw bytes of an Ed25519 key, or a signing operation that failed.
struct UpdateKeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The signed message of a manifest, its Ed25519 check and the archive's digest; and the publisher's signing
/// operations. Keys are the 32-byte raw forms; signatures travel as standard base64. Stateless.
struct UpdateSignature {
    /// Line 2 of every signed message, and the identifier the application in an update must declare.
    static constexpr const char* bundleID = "com.bramleyfold.Morvanel";
    /// Line 1 of every signed message.
    static constexpr const char* formatTag = "morvanel-update/1";
    /// The digest of a file is computed in chunks of this size.
    static constexpr size_t kChunkBytes = 1024 * 1024;

    /// The eight lines (tag, bundle identifier, version, build, size, lower-case sha256, minimum system,
    /// SHA-256 of the notes) joined by line feeds, as UTF-8 bytes.
    static std::string message(const UpdateManifest& manifest);
    /// Whether `signature` is a valid Ed25519 signature of `message(manifest)` under `publicKey`. Never throws.
    static bool verify(const UpdateManifest& manifest, const std::vector<uint8_t>& publicKey);
    /// The SHA-256 of the file's contents as 64 lowercase hexadecimal digits, read in 1 MiB chunks. Throws
    /// std::filesystem::filesystem_error when the file can't be opened or read.
    static std::string sha256(const std::filesystem::path& file);
    /// The manifest with `sha256` in lower case and `signature` set. Throws UpdateKeyError for a bad key.
    static UpdateManifest sign(const UpdateManifest& manifest, const std::vector<uint8_t>& privateKey);
    /// A newly generated private key.
    static std::vector<uint8_t> newPrivateKey();
    /// The public key of a private key. Throws UpdateKeyError for a bad key.
    static std::vector<uint8_t> publicKey(const std::vector<uint8_t>& privateKey);

    /// SHA-256 of bytes in memory, lowercase hexadecimal.
    static std::string sha256Hex(std::string_view bytes);
};

} // namespace morvanel
