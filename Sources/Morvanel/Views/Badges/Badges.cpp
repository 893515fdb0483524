/*
 * Measures and paints the small labels for plug-in formats and architecture classes. The static
 * painters take a palette and a base font instead of a widget, so the badge widgets here and a
 * caller with its own QPainter get the same picture. Format badges go through one chain: the badge
 * size feeds the fit count, and the fit count decides what is painted and what becomes "+k". The
 * widgets hold just their value and pass their own rectangle, palette and font to the painters.
 */
#include "Morvanel/Views/Badges/Badges.h"

#include "Morvanel/Model/Library/BadgeFit.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/Icons.h"
#include "Morvanel/Views/Support/PlainText.h"

#include <QPainter>
#include <QPainterPath>

namespace morvanel {
namespace {

constexpr int kSpacing = 3;
constexpr qreal kPadX = 5;
constexpr qreal kPadY = 1.5;
constexpr qreal kRadius = 4;

// The text colour at 9 % opacity, so the ground follows light and dark palettes. It is
// translucent: whatever lies beneath shows through.
QColor badgeFill(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.09);
    return c;
}

} // namespace

QString BadgePainter::remainder(int left) {
    return localized("+%lld", {left});
}

// Keeps the family of `base` but not its size, so badges stay the same size whatever font size the
// caller uses.
QFont BadgePainter::font(const QFont& base) {
    QFont f(base);
    f.setPointSizeF(10);
    f.setWeight(QFont::DemiBold);
    return f;
}

// Padding is added on both sides and the result is rounded to whole pixels: a text 22.3 wide gives
// 22.3 + 10 = 32.3, so 32. The height comes from the font's metrics and not from the label, so
// badges of one base font are equally high.
QSize BadgePainter::badgeSize(PluginFormat format, const QFont& base) {
    const QFontMetricsF m(font(base));
    const QString text = QString::fromStdString(label(format));
    return QSizeF(m.horizontalAdvance(text) + 2 * kPadX, m.height() + 2 * kPadY).toSize();
}

// Uses the rounded widths of badgeSize(), the same ones paint() advances by, so the count matches
// what is drawn. The callback measures "+k" for a given k because its width changes with the
// number of digits and the locale.
int BadgePainter::fitting(const std::vector<PluginFormat>& formats, int width, const QFont& base) {
    std::vector<double> widths;
    for (const PluginFormat f : formats) widths.push_back(badgeSize(f, base).width());
    const QFontMetricsF m(font(base));
    return fittingBadgeCount(
        widths, width, [&](int left) { return m.horizontalAdvance(remainder(left)); }, kSpacing);
}

int BadgePainter::paint(QPainter& painter, const QRect& rect, const std::vector<PluginFormat>& formats,
                        const QPalette& palette, const QFont& base, bool onSelection) {
    const int shown = fitting(formats, rect.width(), base);
    // The font, pen and render hint set below must not leak into what the caller draws next with
    // this painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font(base));
    const QFontMetricsF m(painter.font());
    qreal x = rect.left();
    for (int i = 0; i < shown; ++i) {
        const PluginFormat f = formats[static_cast<size_t>(i)];
        const QSize size = badgeSize(f, base);
        // QRect::center() rounds down for an even height; adding 0.5 centres the badge exactly
        // when the height is odd. In a rectangle 21 high at top 0 the centre is 10, so a badge 15
        // high starts at 10 - 7.5 + 0.5 = 3 and leaves 3 pixels above and below.
        const QRectF box(x, rect.center().y() - size.height() / 2.0 + 0.5, size.width(), size.height());
        QPainterPath path;
        path.addRoundedRect(box, kRadius, kRadius);
        // The opaque ground has to come before the translucent fill, or the selection's colour
        // would tint the badge.
        if (onSelection) painter.fillPath(path, palette.color(QPalette::Base));
        painter.fillPath(path, badgeFill(palette));
        painter.setPen(palette.color(QPalette::WindowText));
        painter.drawText(box, Qt::AlignCenter, QString::fromStdString(label(f)));
        x += size.width() + kSpacing;
    }
    // `x` already stands one spacing past the last badge, or at the left edge when none fits. With
    // 5 formats and 3 shown the text is "+2". The extra pixel of width keeps rounding from cutting
    // the text.
    if (shown < static_cast<int>(formats.size())) {
        painter.setPen(onSelection ? palette.color(QPalette::HighlightedText)
                                   : Icons::color(Icons::Tint::secondary, palette));
        const QString text = remainder(static_cast<int>(formats.size()) - shown);
        painter.drawText(QRectF(x, rect.top(), m.horizontalAdvance(text) + 1, rect.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    painter.restore();
    return shown;
}

// Keeps the order of `formats`; an empty list gives an empty string.
QString BadgePainter::labels(const std::vector<PluginFormat>& formats) {
    QStringList out;
    for (const PluginFormat f : formats) out << QString::fromStdString(label(f));
    return out.join(", ");
}

FormatBadge::FormatBadge(PluginFormat format, QWidget* parent) : QWidget(parent), format_(format) {
    setObjectName("formatBadge");
    setAccessibleName(QString::fromStdString(label(format)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FormatBadge::sizeHint() const {
    return BadgePainter::badgeSize(format_, font());
}

void FormatBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    BadgePainter::paint(painter, rect(), {format_}, palette(), font());
}

FormatBadges::FormatBadges(std::vector<PluginFormat> formats, QWidget* parent) : QWidget(parent) {
    setObjectName("formatBadges");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFormats(std::move(formats));
}

// The tooltip names the formats that "+k" hides. The size hint depends on the list, so the layout
// is told; update() is still needed for a new list that leaves the geometry as it was.
void FormatBadges::setFormats(std::vector<PluginFormat> formats) {
    formats_ = std::move(formats);
    setPlainToolTip(this, BadgePainter::labels(formats_));
    updateGeometry();
    update();
}

int FormatBadges::shownCount() const {
    return BadgePainter::fitting(formats_, width(), font());
}

// The width that shows the whole row, with spacing between badges but not after the last: 32 and
// 24 wide give 32 + 3 + 24 = 59. The height is taken from a fixed format, so an empty row is as
// high as a filled one.
QSize FormatBadges::sizeHint() const {
    int width = 0;
    for (size_t i = 0; i < formats_.size(); ++i)
        width += BadgePainter::badgeSize(formats_[i], font()).width() + (i ? kSpacing : 0);
    return {width, BadgePainter::badgeSize(PluginFormat::vst3, font()).height()};
}

// Allows a layout to squeeze the row down to no width, since paint() replaces what does not fit
// with "+k".
QSize FormatBadges::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void FormatBadges::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    BadgePainter::paint(painter, rect(), formats_, palette(), font());
}

ArchBadge::ArchBadge(ArchClass arch, QWidget* parent) : QWidget(parent), arch_(arch) {
    setObjectName("archBadge");
    setAccessibleName(QString::fromStdString(label(arch)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString ArchBadge::symbol(ArchClass arch) {
    switch (arch) {
    case ArchClass::universal: return "checkmark.seal.fill";
    case ArchClass::arm: return "cpu.fill";
    case ArchClass::intel: return "exclamationmark.circle.fill";
    case ArchClass::legacy: return "xmark.octagon.fill";
    case ArchClass::unknown: return "questionmark.circle";
    }
    // Reached just for a value outside the enumerators. Without a default case, compilers that
    // check switches can point out a newly added class here and in tint().
    return {};
}

QColor ArchBadge::tint(ArchClass arch, const QPalette& palette) {
    switch (arch) {
    case ArchClass::universal: return Icons::color(Icons::Tint::green, palette);
    case ArchClass::arm: return Icons::color(Icons::Tint::blue, palette);
    case ArchClass::intel: return Icons::color(Icons::Tint::orange, palette);
    case ArchClass::legacy: return Icons::color(Icons::Tint::red, palette);
    case ArchClass::unknown: return Icons::color(Icons::Tint::secondary, palette);
    }
    return {};
}

// Must use the same 0.9 font scale as paint(). The icon is counted at full text height though it
// is drawn 2 pixels smaller: at height 14 with a label 50 wide the hint is 68 and the drawing
// takes 12 + 4 + 50 = 66.
QSize ArchBadge::sizeHint() const {
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    const QFontMetrics m(f);
    return {m.height() + 4 + m.horizontalAdvance(QString::fromStdString(label(arch_))), m.height()};
}

void ArchBadge::paint(QPainter& painter, const QRect& rect, ArchClass arch, const QPalette& palette, const QFont& font,
                      bool onSelection) {
    QFont f = font;
    f.setPointSizeF(f.pointSizeF() * 0.9);
    const QFontMetrics m(f);
    const QColor color = tint(arch, palette);
    const int icon = m.height() - 2;
    const int top = rect.center().y() - icon / 2;
    painter.save();
    if (onSelection) {
        const int width = icon + 4 + m.horizontalAdvance(QString::fromStdString(label(arch)));
        QPainterPath ground;
        // The ground reaches 3 pixels beyond the content on both sides but stops at the right edge
        // of `rect`. Content 66 wide gets a ground of 72 when there is room; in a rectangle 60
        // wide it gets 63, which starts 3 to the left and ends at the edge.
        ground.addRoundedRect(QRectF(rect.left() - 3, rect.center().y() - m.height() / 2.0 - 1,
                                     std::min(width + 6, rect.width() + 3), m.height() + 2),
                              kRadius, kRadius);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ground, palette.color(QPalette::Base));
    }
    // The pixel ratio comes from the device being painted on, as this static method has no widget
    // to ask.
    painter.drawPixmap(rect.left(), top,
                       Icons::pixmap(symbol(arch), color, icon, painter.device()->devicePixelRatioF()));
    painter.setFont(f);
    painter.setPen(color);
    painter.drawText(QRect(rect.left() + icon + 4, rect.top(), rect.width() - icon - 4, rect.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(label(arch)));
    painter.restore();
}

void ArchBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), arch_, palette(), font());
}

} // namespace morvanel
