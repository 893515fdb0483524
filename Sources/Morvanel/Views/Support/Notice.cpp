/*
 * Lays out a tinted symbol and a wrapping text side by side and paints a faint rounded ground of
 * the same tint behind both.
 */
#include "Morvanel/Views/Support/Notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace morvanel {

Notice::Notice(const QString& symbol, Icons::Tint tint, const QString& text, QWidget* parent)
    : QWidget(parent), symbol_(symbol), tint_(tint) {
    QFont callout(font());
    // One point below the widget's font, but at least 6: a 10 point font gives 9, and a font sized
    // in pixels, whose point size reads as -1, gives 6.
    callout.setPointSizeF(std::max<qreal>(6, callout.pointSizeF() - 1));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setObjectName("noticeSymbol");
    // As high as a line of the text's font, so the symbol matches the first line.
    icon->setPixmap(
        Icons::pixmap(symbol, Icons::color(tint, palette()), QFontMetrics(callout).height(), devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    text_ = new QLabel(this);
    text_->setObjectName("noticeText");
    text_->setTextFormat(Qt::PlainText);
    text_->setText(text);
    text_->setWordWrap(true);
    // Its first line beside the symbol.
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setFont(callout);
    // Any width; the height its wrapped lines need at that width (a policy set anew loses that flag otherwise).
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    text_->setSizePolicy(policy);
    layout->addWidget(text_, 1);
}

QString Notice::text() const {
    return text_->text();
}

void Notice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Looked up at each paint, so the ground follows a changed palette.
    QColor ground = Icons::color(tint_, palette());
    ground.setAlphaF(0.1);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, ground);
}

} // namespace morvanel
