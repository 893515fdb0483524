#include "Morvanel/Views/Sidebar/FilterRow.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/Icons.h"

#include <QPainter>
#include <QRegularExpression>
#include <QStyleOption>

namespace morvanel {

FilterRow::FilterRow(const QString& title, int count, std::function<bool()> isOn, std::function<void(bool)> setOn,
                     QWidget* parent)
    : QAbstractButton(parent), count_(count), isOn_(std::move(isOn)), setOn_(std::move(setOn)) {
    setObjectName("filterRow");
    setText(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refresh();
    connect(this, &QAbstractButton::clicked, this, [this](bool on) { setOn_(on); });
}

void FilterRow::refresh() {
    const bool on = isOn_();
    if (isChecked() != on) setChecked(on);
    setAccessibleDescription(on ? localized("selected") : QString());
}

QSize FilterRow::sizeHint() const {
    return {160, fontMetrics().height() + 8};
}

void FilterRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        QColor hover = palette().color(QPalette::Highlight);
        hover.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hover);
        painter.drawRoundedRect(rect(), 5, 5);
    }
    const int icon = 14;
    const int y = (height() - icon) / 2;
    const QColor tint = Icons::color(isChecked() ? Icons::Tint::accent : Icons::Tint::tertiary, palette());
    painter.drawPixmap(
        6, y, Icons::pixmap(isChecked() ? "checkmark.circle.fill" : "circle", tint, icon, devicePixelRatioF()));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QString number = localizedNumber(count_);
    const int numberWidth = QFontMetrics(small).horizontalAdvance(number);
    const int left = 6 + icon + 8;
    const QRect titleRect(left, 0, width() - left - numberWidth - 4 - 8, height());
    painter.setPen(palette().color(QPalette::WindowText));
    // One line: a title that holds a line break shows its first line, cut, as a cell of the table does.
    QString title = text();
    if (const qsizetype end = title.indexOf(QRegularExpression("[\\n\\r\\x{2028}\\x{2029}]")); end >= 0)
        title = title.left(end) + QStringLiteral("…");
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width()));
    painter.setFont(small);
    painter.setPen(Icons::color(Icons::Tint::secondary, palette()));
    painter.drawText(QRect(width() - numberWidth - 8, 0, numberWidth, height()), Qt::AlignVCenter | Qt::AlignRight,
                     number);
}

} // namespace morvanel
