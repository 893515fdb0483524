#include "Strip/KeyboardView.h"

#include "HostState.h"
#include "Strip/KeyboardGeometry.h"

#include <QMouseEvent>
#include <QPainter>

namespace morvanel::probebay {

namespace {

QRectF toQt(const KeyRect& rect, double viewHeight) {
    const KeyRect flipped = rect.flipped(viewHeight);
    return {flipped.x, flipped.y, flipped.width, flipped.height};
}

} // namespace

KeyboardView::KeyboardView(InstrumentSignals& signals, QWidget* parent) : QWidget(parent), signals_(signals) {
    setObjectName("keyboard");
}

int KeyboardView::noteAt(QPointF point) const {
    const KeyboardGeometry geometry{static_cast<double>(width()), static_cast<double>(height())};
    return geometry.noteAtFromTop(point.x(), point.y());
}

void KeyboardView::play(int note) {
    PROBEBAY_MAIN_THREAD();
    if (player_.play(note, signals_)) {
        update();
    }
}

void KeyboardView::paintEvent(QPaintEvent*) {
    const KeyboardGeometry geometry{static_cast<double>(width()), static_cast<double>(height())};
    const QColor accent = palette().color(QPalette::Highlight);
    QPainter painter(this);
    for (int i = 0; i < KeyboardGeometry::whiteKeyCount; ++i) {
        const bool held = KeyboardGeometry::whiteKeyNote(i) == note();
        painter.fillRect(toQt(geometry.whiteRect(i), height()), held ? accent : QColor(Qt::white));
    }
    for (int i = 0; i < KeyboardGeometry::whiteKeyCount; ++i) {
        if (const auto black = geometry.blackRectAfter(i)) {
            const bool held = KeyboardGeometry::blackKeyNote(i) == note();
            painter.fillRect(toQt(*black, height()), held ? accent : QColor(Qt::black));
        }
    }
}

// Only the primary button plays: another button's press or release neither starts nor ends a note.
void KeyboardView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) play(noteAt(event->position()));
}

void KeyboardView::mouseMoveEvent(QMouseEvent* event) {
    // Without mouse tracking, Qt only reports moves while a button is held: a drag.
    if (event->buttons() & Qt::LeftButton) play(noteAt(event->position()));
}

void KeyboardView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) play(-1);
}

} // namespace morvanel::probebay
