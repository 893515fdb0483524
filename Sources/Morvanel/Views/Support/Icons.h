#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPalette;

namespace morvanel {

/// The symbols of the window, by their ids (which the models keep), drawn from small SVGs in the resources.
struct Icons {
    /// The colours a symbol or text is drawn in.
    enum class Tint { plain, accent, secondary, tertiary, red, orange, green, blue };

    /// Whether a symbol of that id exists.
    static bool has(const QString& symbol);
    /// The symbol in `tint`, at every size.
    static QIcon icon(const QString& symbol, Tint tint = Tint::plain);
    /// The symbol in `color`, `size` points square.
    static QPixmap pixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio = 1);
    /// The colour of a tint in `palette`.
    static QColor color(Tint tint, const QPalette& palette);
};

} // namespace morvanel
