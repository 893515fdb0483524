#include "MorvanelCore/Support/Unicode.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

namespace morvanel {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool isASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

} // namespace

std::string Unicode::nfc(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    const std::string valid = lossyUTF8(text);
    if (U_FAILURE(status)) return valid;
    const icu::UnicodeString src = fromUTF8(valid);
    if (n->isNormalized(src, status) && U_SUCCESS(status)) return valid;
    status = U_ZERO_ERROR;
    const icu::UnicodeString out = n->normalize(src, status);
    return U_SUCCESS(status) ? toUTF8(out) : valid;
}

std::string Unicode::lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString s = fromUTF8(lossyUTF8(text));
    s.toLower(icu::Locale::getRoot());
    return toUTF8(s);
}

bool Unicode::plainLess(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return a < b;
    // Byte order of UTF-8 is code point order.
    return nfc(a) < nfc(b);
}

namespace {

/// The collator of localized standard order, made once, with the lock every use of it takes.
struct StandardCollator {
    std::unique_ptr<icu::Collator> collator;
    std::mutex mutex; // ICU collators are not safe for concurrent use through one instance

    static StandardCollator& shared() {
        static StandardCollator instance;
        return instance;
    }

private:
    StandardCollator() {
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale (no LANG) tailors upper case before lower case: use the root collation there.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX" || std::string_view(locale.getName()) == "c")
            locale = icu::Locale::getRoot();
        collator.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            collator.reset();
            return;
        }
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
};

} // namespace

int Unicode::localizedStandardCompare(std::string_view a, std::string_view b) {
    StandardCollator& shared = StandardCollator::shared();
    if (!shared.collator) return nfc(a).compare(nfc(b));
    UErrorCode status = U_ZERO_ERROR;
    std::lock_guard lock(shared.mutex);
    const auto r = shared.collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

namespace {

/// This thread's own copy of the shared collator (same locale and attributes), so that threads making sort keys
/// at the same time do not wait for one another; null when no copy can be made.
icu::Collator* threadCollator(StandardCollator& shared) {
    thread_local std::unique_ptr<icu::Collator> own;
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        std::lock_guard lock(shared.mutex);
        own.reset(shared.collator->clone());
    }
    return own.get();
}

std::string sortKey(const icu::Collator& collator, const icu::UnicodeString& s) {
    std::string key(64, '\0');
    int32_t length = collator.getSortKey(s, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(length));
        length = collator.getSortKey(s, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    key.resize(length > 0 ? static_cast<size_t>(length - 1) : 0); // without the closing zero byte
    return key;
}

} // namespace

std::string Unicode::localizedSortKey(std::string_view text) {
    StandardCollator& shared = StandardCollator::shared();
    if (!shared.collator) return nfc(text);
    const icu::UnicodeString s = fromUTF8(lossyUTF8(text));
    if (const icu::Collator* own = threadCollator(shared)) return sortKey(*own, s);
    std::lock_guard lock(shared.mutex);
    return sortKey(*shared.collator, s);
}

} // namespace morvanel
