#pragma once

#include <QString>

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace morvanel {

/// One value put into a sentence: a text as it is, a whole number written in the user's locale.
class TextValue {
public:
    TextValue(const char* text) : text_(text) {}
    TextValue(std::string text) : text_(std::move(text)) {}
    TextValue(std::string_view text) : text_(text) {}
    TextValue(const QString& text) : text_(text.toStdString()) {}
    template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) TextValue(Number number)
        : text_(number_(static_cast<long long>(number))) {}

    const std::string& text() const { return text_; }

private:
    static std::string number_(long long number);
    std::string text_;
};

/// A sentence the user reads: looked up by its English text, with "%@" and "%lld" replaced by `values` in one
/// left-to-right pass (an inserted value is never searched again).
QString localized(std::string_view english, std::initializer_list<TextValue> values = {});

/// A whole number in the user's locale ("1,234" in English).
QString localizedNumber(long long number);

} // namespace morvanel
