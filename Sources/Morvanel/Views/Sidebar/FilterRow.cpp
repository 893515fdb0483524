/*
 * Draws a checkable sidebar row by hand and keeps it in step with a filter that it reads and
 * writes through two callbacks. A click toggles the button and goes out through setOn_; refresh()
 * brings the state back in through isOn_, so the filter, not the row, decides what is checked. The
 * width functions and paintEvent() share the same insets and count font, so that the cut title,
 * the tooltip and the drawn text agree; a change to one has to reach the others.
 */
#include "Morvanel/Views/Sidebar/FilterRow.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/Icons.h"
#include "Morvanel/Views/Support/PlainText.h"

#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOption>

#include <cmath>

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
    // clicked comes from the user or click(), not from setChecked(), so refresh() can't write back
    // into the filter.
    connect(this, &QAbstractButton::clicked, this, [this](bool on) { setOn_(on); });
}

void FilterRow::refresh() {
    const bool on = isOn_();
    if (isChecked() != on) setChecked(on);
    setAccessibleDescription(on ? localized("selected") : QString());
}

namespace {

// The row's insets: the symbol 6 from the leading edge, the title 8 after it, the count 8 from the trailing edge
// and at least 4 after the title.
constexpr int kLead = 6;
constexpr int kIcon = 14;
constexpr int kAfterIcon = 8;
constexpr int kBeforeCount = 4;
constexpr int kTrail = 8;

} // namespace

QFont FilterRow::countFont() const {
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    return small;
}

int FilterRow::countWidth() const {
    return QFontMetrics(countFont()).horizontalAdvance(localizedNumber(count_));
}

QString FilterRow::titleLine() const {
    QString title = text();
    // A title of "Reverb", a line break and "Hall" becomes "Reverb…". That differs from text(), so
    // isElided() holds and the tooltip shows the whole title.
    if (const qsizetype end = title.indexOf(QRegularExpression("[\\n\\r\\x{2028}\\x{2029}]")); end >= 0)
        title = title.left(end) + QStringLiteral("…");
    return title;
}

QString FilterRow::shownTitle() const {
    // At a width of 160 and a count 14 wide this leaves 160 - 6 - 14 - 8 - 4 - 14 - 8 = 106 for
    // the title. In a very narrow row it falls below zero, which the max() lifts to 0.
    const int room = width() - kLead - kIcon - kAfterIcon - kBeforeCount - countWidth() - kTrail;
    return fontMetrics().elidedText(titleLine(), Qt::ElideRight, std::max(0, room));
}

int FilterRow::fullWidth() const {
    // Text widths are fractional: the rounded-up width, and a point more, is what eliding needs to keep it whole.
    const int title = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
    return kLead + kIcon + kAfterIcon + title + kBeforeCount + countWidth() + kTrail;
}

QSize FilterRow::sizeHint() const {
    return {160, fontMetrics().height() + 8};
}

void FilterRow::refreshToolTip() {
    setPlainToolTip(this, isElided() ? text() : QString());
}

void FilterRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    refreshToolTip();
}

void FilterRow::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // A new font can change what fits without any resize, so the tooltip is worked out here too.
    if (event->type() == QEvent::FontChange) refreshToolTip();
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
    // The keyboard's place in the list, once the keyboard has moved (not after a click).
    QStyleOption option;
    option.initFrom(this);
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 pen, so the whole stroke falls inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    }
    const int y = (height() - kIcon) / 2;
    const QColor tint = Icons::color(isChecked() ? Icons::Tint::accent : Icons::Tint::tertiary, palette());
    painter.drawPixmap(
        kLead, y, Icons::pixmap(isChecked() ? "checkmark.circle.fill" : "circle", tint, kIcon, devicePixelRatioF()));
    const int numberWidth = countWidth();
    const int left = kLead + kIcon + kAfterIcon;
    // The same width as the room in shownTitle(), which has already cut the text to fit.
    const QRect titleRect(left, 0, width() - left - numberWidth - kBeforeCount - kTrail, height());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownTitle());
    // Switched after the title is drawn; countWidth() measured the number in this smaller font.
    painter.setFont(countFont());
    painter.setPen(Icons::color(Icons::Tint::secondary, palette()));
    painter.drawText(QRect(width() - numberWidth - kTrail, 0, numberWidth, height()), Qt::AlignVCenter | Qt::AlignRight,
                     localizedNumber(count_));
}

} // namespace morvanel
