/*
 * Builds translated sentences from English ones; numbers already became locale text when their
 * `TextValue` was made, so `Localization::format` receives only strings.
 */
#include "Morvanel/Model/Text/Texts.h"

#include "MorvanelCore/Support/Localization.h"

#include <QLocale>

#include <vector>

namespace morvanel {

std::string TextValue::number_(long long number) {
    return localizedNumber(number).toStdString();
}

QString localized(std::string_view english, std::initializer_list<TextValue> values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const TextValue& value : values) texts.push_back(value.text());
    return QString::fromStdString(Localization::format(english, texts));
}

QString localizedNumber(long long number) {
    // A default-constructed QLocale follows the application's default locale.
    return QLocale().toString(number);
}

} // namespace morvanel
