// The editor window on an X server of the test's own (Xvfb, display chosen by the server itself, so tests can
// run in parallel).

#include "HostState.h"
#include "ReportChannel.h"
#include "Strip/InstrumentAudio.h"
#include "TestSupport/TestSupport.h"
#include "TestXServer.h"
#include "Window/EditorHost.h"
#include "Window/EditorWindow.h"

#include <QApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace morvanel::probebay {
namespace {

class EditorWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // One application on one server for the whole process; neither is ever torn down.
        const std::string display = test::testDisplay();
        if (display.empty() || application_) {
            return;
        }
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "probebayTests";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }

    void SetUp() override {
        if (!application_) {
            GTEST_SKIP() << "no X server (Xvfb) to open windows on";
        }
        gInstrument = false;
        gCheckOnly = false;
        gKindOnly = false;
        int channel[2];
        ASSERT_EQ(::pipe2(channel, O_CLOEXEC | O_NONBLOCK), 0);
        reader_ = channel[0];
        gReport = channel[1];
        ::setenv("HOME", home_.path().c_str(), 1);
    }

    void TearDown() override {
        if (reader_ >= 0) {
            ::close(reader_);
            ::close(gReport);
            gReport = -1;
        }
    }

    std::string report() {
        std::string text;
        char buffer[512];
        ssize_t got = 0;
        while ((got = ::read(reader_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    static QRect contentRect() { return QRect(QPoint(0, 0), editorWindow()->size()); }

    static inline QApplication* application_ = nullptr;
    int reader_ = -1;
    morvanel::test::TempDir home_;
};

TEST_F(EditorWindowTest, EffectOfZeroSizeOpensAtTheDefaultSize) {
    const EditorView view = makeEditorHost("Comp", 0, 0);
    ASSERT_NE(editorWindow(), nullptr);
    EXPECT_EQ(editorWindow()->size(), QSize(640, 400));
    EXPECT_EQ(editorContainer()->geometry(), QRect(0, 0, 640, 400));
    EXPECT_EQ(instrumentStrip(), nullptr);
    EXPECT_EQ(editorWindow()->windowTitle(), QString::fromUtf8("Test · Comp"));
    EXPECT_EQ(view.widget, editorContainer());
    EXPECT_NE(view.windowId, 0u);
    EXPECT_EQ(view.windowId, static_cast<std::uint64_t>(editorContainer()->winId())); // a real X11 window

    presentEditor(0, 0);
    EXPECT_EQ(report(), "EDITOR 0 0\n");
    EXPECT_TRUE(editorWindow()->isVisible());
    EXPECT_EQ(editorWindow()->size(), QSize(640, 400));
    EXPECT_EQ(editorWindow()->minimumSize(), editorWindow()->maximumSize()); // not resizable by the user
}

TEST_F(EditorWindowTest, InstrumentWindowsHoldTheStripBelowTheEditor) {
    struct Case {
        int width, height;
        QSize window;
        QRect editor;
    };
    const std::vector<Case> cases = {
        {300, 200, {460, 286}, {80, 0, 300, 200}},
        {301, 200, {460, 286}, {79, 0, 301, 200}}, // half a point to the left: whole pixels only
        {460, 100, {460, 186}, {0, 0, 460, 100}},
        {800, 600, {800, 686}, {0, 0, 800, 600}},
        {0, 0, {640, 486}, {0, 0, 640, 400}},
    };
    gInstrument = true;
    for (const auto& [width, height, window, editor] : cases) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        makeEditorHost("Synth", width, height);
        EXPECT_EQ(editorWindow()->size(), window);
        EXPECT_EQ(editorContainer()->geometry(), editor);
        ASSERT_NE(instrumentStrip(), nullptr);
        EXPECT_EQ(instrumentStrip()->geometry(), QRect(0, editor.height(), window.width(), 86));
    }
}

TEST_F(EditorWindowTest, ResizingFollowsThePlugin) {
    gInstrument = true;
    makeEditorHost("Synth", 300, 200);
    resizeEditorHost(301, 200);
    EXPECT_EQ(editorWindow()->size(), QSize(460, 286));
    EXPECT_EQ(editorContainer()->geometry(), QRect(79, 0, 301, 200));
    resizeEditorHost(800, 600);
    EXPECT_EQ(editorWindow()->size(), QSize(800, 686));
    EXPECT_EQ(editorContainer()->geometry(), QRect(0, 0, 800, 600));
    // The strip keeps its width and stays along the bottom edge.
    EXPECT_EQ(instrumentStrip()->geometry(), QRect(0, 600, 460, 86));
    resizeEditorHost(0, 300);
    resizeEditorHost(300, -1);
    EXPECT_EQ(editorWindow()->size(), QSize(800, 686));

    gInstrument = false;
    makeEditorHost("Comp", 200, 100);
    resizeEditorHost(500, 300);
    EXPECT_EQ(editorWindow()->size(), QSize(500, 300));
    EXPECT_EQ(editorContainer()->geometry(), QRect(0, 0, 500, 300));
}

TEST_F(EditorWindowTest, Titles) {
    makeEditorHost("", 10, 10);
    EXPECT_EQ(editorWindow()->windowTitle(), QString::fromUtf8("Test · "));
    makeEditorHost("caf\xe9", 10, 10);
    EXPECT_EQ(editorWindow()->windowTitle(), QString("Plugin Test"));
}

TEST_F(EditorWindowTest, InstrumentWithoutEditorGetsAKeyboardWindow) {
    gInstrument = true;
    gPluginName = "Piano";
    reportNoEditor();
    EXPECT_TRUE(report().starts_with("NOEDITOR\n"));
    ASSERT_NE(editorWindow(), nullptr);
    EXPECT_TRUE(editorWindow()->isVisible());
    EXPECT_EQ(editorWindow()->size(), QSize(460, 87));
    EXPECT_EQ(editorContainer()->geometry(), QRect(0, 0, 460, 1));
    EXPECT_EQ(instrumentStrip()->geometry(), QRect(0, 1, 460, 86));
    EXPECT_EQ(editorWindow()->windowTitle(), QString::fromUtf8("Test · Piano"));
}

using EditorWindowDeathTest = EditorWindowTest;

/// Watches, inside a death test's child, for any widget being shown: the child then ends at once with
/// `kShownExitCode`, so a run that must end unseen passes only when it exits 0 with nothing shown. A widget's show
/// event comes before anything reaches the X server; should the child still block on the connection it shares
/// with the parent, the alarm ends it by a signal, which fails the exit check as well.
class ShowWatch : public QObject {
public:
    static constexpr int kShownExitCode = 3;
    static constexpr unsigned kLimitSeconds = 20;

    ShowWatch() {
        QCoreApplication::instance()->installEventFilter(this);
        ::alarm(kLimitSeconds);
    }
    ~ShowWatch() override {
        ::alarm(0);
        QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType()) ::_exit(kShownExitCode);
        return false;
    }
};

TEST_F(EditorWindowDeathTest, ClosingTheWindowEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "fast");
    makeEditorHost("Comp", 100, 100);
    presentEditor(100, 100);
    EXPECT_EXIT(editorWindow()->close(), testing::ExitedWithCode(0), "");
}

TEST_F(EditorWindowDeathTest, CheckRunsEndWithoutShowingTheWindow) {
    GTEST_FLAG_SET(death_test_style, "fast");
    gCheckOnly = true;
    makeEditorHost("Comp", 10, 20);
    EXPECT_EXIT(
        {
            ShowWatch watch;
            presentEditor(10, 20);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(report(), "EDITOR 10 20\n");

    EXPECT_EXIT(
        {
            ShowWatch watch;
            reportNoEditor();
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(report(), "NOEDITOR\n");

    // An instrument without a render hook: its offline test reports that it can't be heard.
    gInstrument = true;
    makeEditorHost("Synth", 300, 200);
    EXPECT_EXIT(
        {
            ShowWatch watch;
            presentEditor(300, 200);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(report(), "EDITOR 300 200\nNOAUDIO\n");
}

} // namespace
} // namespace morvanel::probebay
