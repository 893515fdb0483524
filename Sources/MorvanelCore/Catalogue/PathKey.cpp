#include "MorvanelCore/Catalogue/PathKey.h"

#include "MorvanelCore/Support/Unicode.h"

namespace morvanel {

std::string PathKey::make(std::string_view path) {
    return Unicode::lowercased(Unicode::nfc(path));
}

} // namespace morvanel
