#pragma once

// A test-only code signer: replaces the embedded signature of a thin 64-bit little-endian Mach-O file with a
// SuperBlob holding a CodeDirectory (identifier, team identifier, SHA-256 page hashes), an empty requirements
// set and a CMS signature made with a throw-away certificate chain (a root and the signing leaf).

#include <filesystem>
#include <string>

namespace morvanel::test {

/// Who the test signer claims to be.
struct SigningIdentity {
    std::string identifier = "com.foobar.synth";
    std::string teamIdentifier = "ABCDE12345"; ///< empty: no team identifier in the CodeDirectory
    std::string commonName = "Developer ID Application: Foo Bar Ltd (ABCDE12345)";
    std::string organizationalUnit = "ABCDE12345";
    std::string organization = "Foo Bar Ltd";
    bool withCertificates = true; ///< false: an empty CMS wrapper (ad-hoc)
};

struct TestSigner {
    /// Signs the thin Mach-O file `input` into `output` (may be the same path); throws std::runtime_error when
    /// `input` is not a thin 64-bit little-endian Mach-O file with a code signature load command.
    static void sign(const std::filesystem::path& input, const std::filesystem::path& output,
                     const SigningIdentity& identity = SigningIdentity());
};

} // namespace morvanel::test
