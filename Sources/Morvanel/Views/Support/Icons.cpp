/*
 * Turns SVG resources into icons and pixmaps by replacing the word currentColor in their bytes
 * with a colour's name before rendering. Each symbol's bytes are read once into a shared cache and
 * coloured in a copy. An icon keeps only its symbol and tint and looks the colour up at each
 * paint, so it follows palette changes; a pixmap has its colour and size fixed when made.
 */
#include "Morvanel/Views/Support/Icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

// The symbols are compiled into this static library: their resource must be registered by hand.
static void registerSymbols() {
    // Q_INIT_RESOURCE must not be used inside a namespace, so this helper stands before
    // `morvanel`.
    Q_INIT_RESOURCE(Symbols);
}

namespace morvanel {
namespace {

QByteArray svgOf(const QString& symbol) {
    static QHash<QString, QByteArray> cache;
    // The static initialiser registers the resource once, before the first file is opened.
    static const bool registered = (registerSymbols(), true);
    (void)registered;
    auto found = cache.find(symbol);
    if (found == cache.end()) {
        QFile file(":/symbols/" + symbol + ".svg");
        // A symbol that can't be opened is cached as empty bytes, so `has` answers false for it
        // without trying the file again.
        found = cache.insert(symbol, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return *found;
}

/// Draws the symbol afresh at the size asked for, in a tint looked up when it is drawn.
class SymbolEngine final : public QIconEngine {
public:
    SymbolEngine(QString symbol, Icons::Tint tint) : symbol_(std::move(symbol)), tint_(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = Icons::color(tint_, QApplication::palette());
        if (mode == QIcon::Disabled) color = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
        const QByteArray svg = svgOf(symbol_);
        QSvgRenderer renderer(QByteArray(svg).replace("currentColor", color.name().toLatin1()));
        // The colour's name has no alpha: a translucent tint (the secondary text colour) is drawn through opacity.
        painter->save();
        painter->setOpacity(painter->opacity() * color.alphaF());
        renderer.render(painter, rect);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // A new pixmap's content is undefined, so it is cleared before the symbol is drawn over
        // it.
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }
    QIconEngine* clone() const override { return new SymbolEngine(symbol_, tint_); }

private:
    QString symbol_;
    Icons::Tint tint_;
};

} // namespace

bool Icons::has(const QString& symbol) {
    return !svgOf(symbol).isEmpty();
}

QIcon Icons::icon(const QString& symbol, Tint tint) {
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolEngine(symbol, tint));
}

QPixmap Icons::pixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio) {
    // Size 16 at a ratio of 1.5 gives 24 pixels. The ratio is set on the pixmap only after
    // drawing, so that the painter's coordinates are still whole pixels; set earlier, the 24-unit
    // square would be scaled again and cut off.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap out(pixels, pixels);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    QSvgRenderer renderer(QByteArray(svgOf(symbol)).replace("currentColor", color.name().toLatin1()));
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

QColor Icons::color(Tint tint, const QPalette& palette) {
    switch (tint) {
    case Tint::plain: return palette.color(QPalette::WindowText);
    case Tint::accent: return palette.color(QPalette::Highlight);
    case Tint::secondary: return palette.color(QPalette::PlaceholderText);
    case Tint::tertiary: {
        QColor c = palette.color(QPalette::PlaceholderText);
        // This replaces the palette colour's own alpha rather than multiplying it.
        c.setAlphaF(0.55);
        return c;
    }
    case Tint::red: return QColor(0xd7, 0x3a, 0x31);
    case Tint::orange: return QColor(0xe0, 0x7b, 0x00);
    case Tint::green: return QColor(0x2f, 0x9e, 0x44);
    case Tint::blue: return QColor(0x1f, 0x6f, 0xd6);
    }
    return palette.color(QPalette::WindowText);
}

} // namespace morvanel
