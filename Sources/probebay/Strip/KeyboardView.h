#pragma once

#include "Audio/InstrumentSignals.h"
#include "Strip/KeyboardPlayer.h"

#include <QWidget>

namespace morvanel::probebay {

/// The strip's on-screen keyboard: two octaves, notes 48 to 71. Pressing a key plays its note; dragging moves
/// the note from key to key (the old note is released first) and off the keys releases it; only one on-screen
/// note sounds at a time. Main thread.
class KeyboardView : public QWidget {
    Q_OBJECT
public:
    KeyboardView(InstrumentSignals& signals, QWidget* parent);

    /// The note held by the mouse, -1 for none.
    int note() const { return player_.note(); }
    /// The note under a point of this view (Qt coordinates), -1 for none.
    int noteAt(QPointF point) const;
    /// Moves the held note to `note` (-1 releases it) and redraws when it changed.
    void play(int note);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    InstrumentSignals& signals_;
    KeyboardPlayer player_;
};

} // namespace morvanel::probebay
