/*
 * Looks a sentence up in the current language, then, outside macOS, swaps each macOS term in it.
 */
#include "Morvanel/Views/Support/PlatformNames.h"

#include "Morvanel/Model/Text/Texts.h"

#include <QKeySequence>

#include <utility>

namespace morvanel {

QString PlatformNames::text(std::string_view english) {
    QString sentence = localized(english);
#ifndef __APPLE__
    // The macOS name and what stands in for it here.
    const std::pair<QString, QString> standIns[] = {
        {QStringLiteral("Finder"), localized("File Manager")},
        {QStringLiteral("⌘R"), QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText)},
    };
    // Runs on the translated sentence, so a term is replaced only where the translation kept it in
    // this spelling.
    for (const auto& [macName, here] : standIns) sentence.replace(macName, here);
#endif
    return sentence;
}

} // namespace morvanel
