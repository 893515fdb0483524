#pragma once

// Pictures of sheets, saved among the test artefacts for a person to look at.

#include <QString>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <string>

namespace morvanel::test {

/// Lays `sheet` out, paints it and saves it as `name` (a PNG) among the artefacts.
inline bool saveShot(QWidget& sheet, const std::string& name) {
    std::filesystem::create_directories(MVNL_ARTEFACTS);
    QTest::qWait(50);
    return sheet.grab().save(QString::fromStdString((std::filesystem::path(MVNL_ARTEFACTS) / name).string()), "PNG");
}

} // namespace morvanel::test
