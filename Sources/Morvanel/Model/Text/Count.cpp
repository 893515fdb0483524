/*
 * Picks one of two sentences by whether n is exactly 1; `localized` translates it and writes any
 * other n in the user's locale.
 */
#include "Morvanel/Model/Text/Count.h"

#include "Morvanel/Model/Text/Texts.h"

namespace morvanel {

QString Count::plugins(long long n) {
    return n == 1 ? localized("1 plugin") : localized("%lld plugins", {n});
}

QString Count::files(long long n) {
    return n == 1 ? localized("1 file") : localized("%lld files", {n});
}

QString Count::items(long long n) {
    return n == 1 ? localized("1 item") : localized("%lld items", {n});
}

} // namespace morvanel
