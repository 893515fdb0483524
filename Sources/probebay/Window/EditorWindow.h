#pragma once

#include <QWidget>

namespace morvanel::probebay {

/// The host's one window: the plug-in's editor and, for an instrument, the instrument strip along the bottom.
/// Closing it ends the test.
class EditorWindow : public QWidget {
    Q_OBJECT
public:
    EditorWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
};

/// The window made by `makeEditorHost`, or none yet.
EditorWindow* editorWindow();
/// The view holding the plug-in's editor (the container above the strip for an instrument), or none yet.
QWidget* editorContainer();
/// The instrument strip, or none.
QWidget* instrumentStrip();

namespace EditorGeometry {
/// Editor size used when the plug-in gives less than 1.
inline constexpr int kDefaultWidth = 640;
inline constexpr int kDefaultHeight = 400;
/// An instrument's window is never narrower than this.
inline constexpr int kMinInstrumentWidth = 460;
} // namespace EditorGeometry

} // namespace morvanel::probebay
