#include "Window/EditorWindow.h"

#include "HostState.h"
#include "HostText.h"
#include "MorvanelCore/Support/ProbeLines.h"
#include "MorvanelCore/Support/Unicode.h"
#include "ReportChannel.h"
#include "Strip/InstrumentAudio.h"
#include "Window/EditorHost.h"
#include "Window/ParentActivation.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

namespace morvanel::probebay {

namespace {

// Main thread only. Kept for the life of the process; never released, also not when closed.
EditorWindow* gWindow = nullptr;
QWidget* gEditor = nullptr; // the view the plug-in's editor goes into
QWidget* gStrip = nullptr;  // instruments only

int windowWidthFor(int width) {
    if (gInstrument && width <= EditorGeometry::kMinInstrumentWidth) {
        return EditorGeometry::kMinInstrumentWidth;
    }
    return width;
}

int windowHeightFor(int height) {
    return gInstrument ? height + kStripHeight : height;
}

// Qt's origin is the top left: the strip lies along the bottom edge, the editor right above it.
void placeEditor(int windowWidth, int width, int height) {
    gEditor->setGeometry((windowWidth - width) / 2, 0, width, height);
    if (gStrip) {
        gStrip->move(0, height);
    }
}

void showWindow() {
    if (const QScreen* screen = gWindow->screen()) {
        QRect frame = gWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        gWindow->move(frame.topLeft());
    }
    gWindow->show();
    gWindow->raise();
    gWindow->activateWindow();
}

} // namespace

EditorWindow::EditorWindow() : QWidget(nullptr, Qt::Window) {
    setObjectName("editorWindow");
    // Titled, closable, miniaturizable; not resizable by the user.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    auto* quit = new QAction(T("Quit Test").c_str(), this);
    quit->setObjectName("quitTest");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, [] { QCoreApplication::quit(); });
    addAction(quit);
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    // The window's close ends the test; nothing of the plug-in is closed or released first.
    event->accept();
    ParentActivation::activateParent();
    endProcess(0);
}

EditorWindow* editorWindow() {
    return gWindow;
}

QWidget* editorContainer() {
    return gEditor;
}

QWidget* instrumentStrip() {
    return gStrip;
}

EditorView makeEditorHost(std::string_view name, int width, int height) {
    PROBEBAY_MAIN_THREAD();
    const int w = width >= 1 ? width : EditorGeometry::kDefaultWidth;
    const int h = height >= 1 ? height : EditorGeometry::kDefaultHeight;
    const int windowWidth = windowWidthFor(w);
    const int windowHeight = windowHeightFor(h);

    gWindow = new EditorWindow();
    gWindow->setFixedSize(windowWidth, windowHeight);
    gWindow->setWindowTitle(
        QString::fromStdString(Unicode::isValidUTF8(name) ? T("Test · %@", name) : T("Plugin Test")));

    gEditor = new QWidget(gWindow);
    gEditor->setObjectName("editorContainer");
    gEditor->setAttribute(Qt::WA_NativeWindow);
    gStrip = nullptr;
    if (gInstrument) {
        gStrip = makeInstrumentStrip(windowWidth, gWindow);
        gStrip->setGeometry(0, h, windowWidth, kStripHeight);
    }
    placeEditor(windowWidth, w, h);
    return EditorView{gEditor, static_cast<std::uint64_t>(gEditor->winId())};
}

void resizeEditorHost(int width, int height) {
    PROBEBAY_MAIN_THREAD();
    if (!gWindow || width < 1 || height < 1) {
        return;
    }
    const int windowWidth = windowWidthFor(width);
    gWindow->setFixedSize(windowWidth, windowHeightFor(height));
    placeEditor(windowWidth, width, height);
}

void presentEditor(int width, int height) {
    PROBEBAY_MAIN_THREAD();
    sendLine(ProbeLines::line(ProbeLines::kEditor, std::to_string(width) + " " + std::to_string(height)));
    if (gCheckOnly) {
        if (gInstrument) {
            runOfflineTest();
        }
        endProcess(0);
    }
    showWindow();
    if (gInstrument) {
        startInstrumentAudio();
    }
}

void reportNoEditor() {
    PROBEBAY_MAIN_THREAD();
    sendLine(ProbeLines::kNoEditor);
    if (!gInstrument) {
        endProcess(0);
    }
    if (gCheckOnly) {
        runOfflineTest();
    }
    // An instrument without an editor still gets its keyboard: a window holding the strip alone.
    makeEditorHost(gPluginName, EditorGeometry::kMinInstrumentWidth, 1);
    showWindow();
    startInstrumentAudio();
}

} // namespace morvanel::probebay
