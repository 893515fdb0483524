#include "Morvanel/Views/Support/ValueLabel.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/PlainText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

namespace morvanel {

ValueLabel::ValueLabel(const QString& value, QWidget* parent, int maxLines, Qt::TextElideMode cut)
    : QLabel(parent), value_(value), maxLines_(std::max(1, maxLines)), cut_(cut) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setPlainToolTip(this, value_);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(value_);
}

QString ValueLabel::shown(int width) const {
    const QFontMetrics metrics(font());
    if (width <= 0 || metrics.horizontalAdvance(value_) <= width) return value_;
    // Break the value where each line is full (a path has no spaces to break at); the last line is the rest of the
    // value, cut in its middle (or where the label cuts).
    QStringList lines;
    qsizetype start = 0;
    while (lines.size() < maxLines_ - 1 && start < value_.size()) {
        // One character at a time, a surrogate pair as one; a line holds at least one character.
        const auto step = [this](qsizetype at) {
            return value_[at].isHighSurrogate() && at + 1 < value_.size() ? 2 : 1;
        };
        qsizetype end = start + step(start);
        int used = metrics.horizontalAdvance(value_.mid(start, end - start));
        while (end < value_.size()) {
            const int next = metrics.horizontalAdvance(value_.mid(end, step(end)));
            if (used + next > width) break;
            used += next;
            end += step(end);
        }
        // A path reads better broken after a slash, words after a space, when one lies in the second half of the
        // line.
        if (end < value_.size()) {
            const qsizetype slash =
                std::max(value_.lastIndexOf(QLatin1Char('/'), end - 1), value_.lastIndexOf(QLatin1Char(' '), end - 1));
            if (slash >= start && slash + 1 - start > (end - start) / 2) end = slash + 1;
        }
        lines << value_.mid(start, end - start);
        start = end;
    }
    if (start < value_.size()) lines << metrics.elidedText(value_.mid(start), cut_, width);
    return lines.join(QLatin1Char('\n'));
}

void ValueLabel::refresh() {
    const QString text = shown(contentsRect().width());
    if (text != QLabel::text()) setText(text);
}

QSize ValueLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(value_) + 2, heightForWidth(-1)};
}

QSize ValueLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("…")) * 3, metrics.height()};
}

bool ValueLabel::hasHeightForWidth() const {
    return maxLines_ > 1;
}

int ValueLabel::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const int lines = width < 0 ? 1 : static_cast<int>(shown(width).count(QLatin1Char('\n'))) + 1;
    return lines * metrics.lineSpacing() - metrics.leading();
}

void ValueLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ValueLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        refresh();
        updateGeometry();
    }
}

void ValueLabel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && isElided() && hasSelectedText()) {
        QApplication::clipboard()->setText(value_);
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ValueLabel::contextMenuEvent(QContextMenuEvent* event) {
    // The selection of a cut value holds an ellipsis: the menu copies the whole value, or the selection of one
    // shown whole.
    QMenu menu(this);
    const QString copied = !isElided() && hasSelectedText() ? selectedText() : value_;
    menu.addAction(localized("Copy"), this, [copied] { QApplication::clipboard()->setText(copied); });
    menu.exec(event->globalPos());
}

} // namespace morvanel
