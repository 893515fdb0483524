#pragma once

#include "Audio/InstrumentSignals.h"

#include <QLabel>

#include <string>

class QPushButton;

namespace morvanel::probebay {

class KeyboardView;
class LevelMeter;

/// The strip's status line: one line in the small font and the secondary text colour, cut at the tail (with an
/// ellipsis) when it does not fit.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent);

    const QString& fullText() const { return fullText_; }
    void setFullText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString fullText_;
};

/// The strip under an instrument's editor: the test note button, the status line, the level meter and the
/// on-screen keyboard. Main thread.
struct InstrumentStrip {
    QWidget* view = nullptr;
    QPushButton* testNote = nullptr;
    StatusLine* status = nullptr;
    LevelMeter* level = nullptr;
    KeyboardView* keyboard = nullptr;

    /// Builds the strip, `width` × 86, as a child of `parent`; the button and the keyboard write to `signals`.
    static InstrumentStrip make(int width, QWidget* parent, InstrumentSignals& signals);
};

/// The test note button's action (main thread): a note-on (0x90, 60, 100) now and its note-off 750 ms later.
/// Each press schedules its own note-off.
void playTestNote(InstrumentSignals& signals);

} // namespace morvanel::probebay
