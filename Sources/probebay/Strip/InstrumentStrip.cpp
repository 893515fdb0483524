#include "Strip/InstrumentStrip.h"

#include "HostState.h"
#include "HostText.h"
#include "Strip/InstrumentAudio.h"
#include "Strip/KeyboardView.h"
#include "Strip/LevelMeter.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace morvanel::probebay {

namespace {

// The strip's frames, given with y measured from its bottom edge as the layout describes them.
constexpr int kMargin = 8;
constexpr int kButtonY = 60, kButtonHeight = 22;
constexpr int kStatusY = 62, kStatusHeight = 16, kStatusRightSpace = 88;
constexpr int kMeterRight = 80, kMeterY = 64, kMeterWidth = 72, kMeterHeight = 12;
constexpr int kKeyboardY = 6, kKeyboardHeight = 50;

/// Qt's y of a frame at `y` from the bottom of the strip.
int fromTop(int y, int height) {
    return kStripHeight - y - height;
}

/// The small system font: the application's font at 11/13 of its size.
QFont smallFont() {
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    }
    return font;
}

} // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName("status");
    setFont(smallFont());
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colours.color(QPalette::PlaceholderText));
    setPalette(colours);
}

void StatusLine::setFullText(const QString& text) {
    fullText_ = text;
    elide();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void StatusLine::elide() {
    setText(fontMetrics().elidedText(fullText_, Qt::ElideRight, width()));
}

InstrumentStrip InstrumentStrip::make(int width, QWidget* parent, InstrumentSignals& signals) {
    PROBEBAY_MAIN_THREAD();
    InstrumentStrip strip;
    strip.view = new QWidget(parent);
    strip.view->setObjectName("instrumentStrip");
    strip.view->resize(width, kStripHeight);

    strip.testNote = new QPushButton(QString::fromStdString(T("Test Note")), strip.view);
    strip.testNote->setObjectName("testNote");
    strip.testNote->setFont(smallFont());
    strip.testNote->setFocusPolicy(Qt::NoFocus);
    const int buttonWidth = strip.testNote->sizeHint().width();
    strip.testNote->setGeometry(kMargin, fromTop(kButtonY, kButtonHeight), buttonWidth, kButtonHeight);
    QObject::connect(strip.testNote, &QPushButton::clicked, [&signals] { playTestNote(signals); });

    strip.status = new StatusLine(strip.view);
    const int statusX = kMargin + buttonWidth + kMargin;
    strip.status->setGeometry(statusX, fromTop(kStatusY, kStatusHeight), width - statusX - kStatusRightSpace,
                              kStatusHeight);
    strip.status->setFullText(QString::fromStdString(T("Starting audio…")));

    strip.level = new LevelMeter(strip.view);
    strip.level->setGeometry(width - kMeterRight, fromTop(kMeterY, kMeterHeight), kMeterWidth, kMeterHeight);

    strip.keyboard = new KeyboardView(signals, strip.view);
    strip.keyboard->setGeometry(kMargin, fromTop(kKeyboardY, kKeyboardHeight), width - 2 * kMargin, kKeyboardHeight);
    return strip;
}

void playTestNote(InstrumentSignals& signals) {
    PROBEBAY_MAIN_THREAD();
    sendNoteOn(signals, testNote);
    QTimer::singleShot(testNoteLengthMs, qApp, [&signals] { sendNoteOff(signals, testNote); });
}

} // namespace morvanel::probebay
