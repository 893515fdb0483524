// Loose text from plug-ins, signatures and receipts goes through every text key: none may crash or hang.

#include "MorvanelCore/Catalogue/VendorText.h"
#include "MorvanelCore/Support/NameKey.h"
#include "MorvanelCore/Support/VersionText.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace morvanel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)VersionText::clean(text);
    (void)VersionText::isOlder(text, "1.2");
    (void)VersionText::equivalent(text, text);
    (void)VendorText::clean(text);
    (void)VendorText::fromCopyright(text);
    (void)VendorText::fromCertificateSummary(text);
    (void)VendorText::domainToken(text);
    const std::string key = NameKey::make(text);
    (void)NameKey::stripFormatSuffix(text);
    (void)NameKey::withoutVendorPrefix(key, {key.substr(0, key.size() / 2), "abc"});
    return 0;
}
