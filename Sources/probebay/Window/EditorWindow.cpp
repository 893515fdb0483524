#include "Window/EditorWindow.h"

#include "HostState.h"
#include "HostText.h"
#include "MorvanelCore/Support/ProbeLines.h"
#include "MorvanelCore/Support/Unicode.h"
#include "ReportChannel.h"
#include "Strip/InstrumentAudio.h"
#include "Window/EditorHost.h"
#include "Window/ParentActivation.h"
#include "Window/QuitKeyGrab.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdint>

namespace morvanel::probebay {

namespace {

// Main thread only. Kept for the life of the process; never released, also not when closed.
EditorWindow* gWindow = nullptr;
QWidget* gEditor = nullptr; // the view the plug-in's editor goes into
QWidget* gStrip = nullptr;  // instruments only

// Without a screen to measure, no side of an editor is made larger than this.
constexpr std::int64_t kMaxEditorSide = 1 << 14;

// The room a window may take: the available part of the primary screen (without panels), else a fixed bound.
QSize availableRoom() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableGeometry().size();
        if (room.width() > 0 && room.height() > 0) {
            return room;
        }
    }
    return QSize(static_cast<int>(kMaxEditorSide), static_cast<int>(kMaxEditorSide));
}

// The size the editor's view is given: what the plug-in asks for, bounded so that the whole window (and the strip
// of an instrument) fits the screen. A plug-in asking for more gets a view of the most there is room for; the
// "EDITOR" line still carries its own numbers.
QSize boundedEditorSize(std::int64_t width, std::int64_t height) {
    const QSize room = availableRoom();
    const std::int64_t roomHeight =
        gInstrument ? std::max<std::int64_t>(1, room.height() - kStripHeight) : room.height();
    return QSize(
        static_cast<int>(std::clamp<std::int64_t>(width, 1, std::min<std::int64_t>(room.width(), kMaxEditorSide))),
        static_cast<int>(std::clamp<std::int64_t>(height, 1, std::min(roomHeight, kMaxEditorSide))));
}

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
    // Quit Test works by keyboard also while the pointer rests on a plug-in's editor that takes keys.
    QuitKeyGrab::grab(gWindow);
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
    // There is no menu bar to hold it at start-up: Quit Test belongs to the editor window, the one window an
    // interactive run shows, and is made with it; check-only and kind runs show none and need none.
    auto* quit = new QAction(T("Quit Test").c_str(), this);
    quit->setObjectName("quitTest");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, [] { QCoreApplication::quit(); });
    addAction(quit);
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    // The window's close ends the test; nothing of the plug-in is closed or released first, only the host's own
    // audio connections.
    event->accept();
    ParentActivation::activateParent();
    closeInstrumentAudio();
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

EditorView makeEditorHost(std::string_view name, std::int64_t width, std::int64_t height) {
    PROBEBAY_MAIN_THREAD();
    const QSize editor = boundedEditorSize(width >= 1 ? width : EditorGeometry::kDefaultWidth,
                                           height >= 1 ? height : EditorGeometry::kDefaultHeight);
    const int w = editor.width();
    const int h = editor.height();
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

void resizeEditorHost(std::int64_t width, std::int64_t height) {
    PROBEBAY_MAIN_THREAD();
    if (!gWindow || width < 1 || height < 1) {
        return;
    }
    const QSize editor = boundedEditorSize(width, height);
    const int windowWidth = windowWidthFor(editor.width());
    gWindow->setFixedSize(windowWidth, windowHeightFor(editor.height()));
    placeEditor(windowWidth, editor.width(), editor.height());
}

void presentEditor(std::int64_t width, std::int64_t height) {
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
