#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanel {

/// What the update server offers in "latest.json": the version, the build, the archive's size and digest, the
/// lowest system it runs on, release notes, and the publisher's signature over the other fields.
struct UpdateManifest {
    std::string version;              ///< shown to users, never compared
    int64_t build = 0;                ///< offered only when above the running build
    int64_t size = 0;                 ///< the exact byte size of the archive
    std::string sha256;               ///< the archive's digest as hexadecimal text
    std::string minimumSystem;        ///< dotted numbers ("14", "14.2", "14.2.1")
    std::optional<std::string> notes; ///< release notes; the only optional field
    std::string signature;            ///< Ed25519 signature of the signed message, standard base64

    UpdateManifest() = default;
    UpdateManifest(std::string version, int64_t build, int64_t size, std::string sha256, std::string minimumSystem,
                   std::optional<std::string> notes, std::string signature);

    bool operator==(const UpdateManifest&) const = default;

    /// The manifest of a latest.json document. "build" and "size" must be JSON integers within the signed
    /// 64-bit range, the others JSON strings; "notes" may be missing or null. Unknown keys are ignored, the
    /// order of the keys does not matter. nullopt when a required key is missing or of another type, or when
    /// the text is not one JSON object; `error` then says which.
    static std::optional<UpdateManifest> decode(std::string_view json, std::string* error = nullptr);

    /// The JSON text of the manifest, keys in field order, "notes" left out when absent.
    std::string encode() const;
};

} // namespace morvanel
