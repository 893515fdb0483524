/*
 * Checks how a file is shown to the user and how Mac wording is turned into this platform's.
 * Revealing runs against fake backends that record the URLs they get and give scripted answers, so
 * each fallback is reached without a real file manager: first the item, then its parent folder,
 * then an alert on the given window. The wording checks compare plain strings and need no window.
 */
#include "Morvanel/Views/Support/FileReveal.h"
#include "Morvanel/Views/Support/PlatformNames.h"

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

TEST(FileRevealTest, TheFileManagerThenTheFolderWithTheDefaultHandlerThenAnAlert) {
    QWidget window;
    window.show();
    // The markup and the ampersand would change the alert's text if it were read as rich text.
    // They also have to survive the way through a QUrl unchanged.
    const std::string path = "/L/Audio/Synth <b>1 & 2.vst3";
    const struct {
        bool answered;
        bool opened;
        bool folderAsked;
        bool alert;
    } cases[] = {
        {true, false, false, false}, // the file manager shows it
        {false, true, true, false},  // none answers: the folder opens
        {false, false, true, true},  // nothing can: the user is told
    };
    for (const auto& c : cases) {
        std::vector<QUrl> shown;
        std::vector<QUrl> folders;
        FileReveal::Backends backends;
        backends.showItem = [&](const QUrl& file, std::function<void(bool)> done) {
            shown.push_back(file);
            // Answers within the call, so the whole chain has run by the time reveal returns and
            // the checks need no waiting.
            done(c.answered);
        };
        backends.openFolder = [&](const QUrl& folder) {
            folders.push_back(folder);
            return c.opened;
        };
        FileReveal::reveal(path, &window, backends);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].toLocalFile().toStdString(), path);
        EXPECT_EQ(folders.size(), c.folderAsked ? 1u : 0u);
        if (c.folderAsked && !folders.empty()) EXPECT_EQ(folders[0].toLocalFile().toStdString(), "/L/Audio");
        auto* alert = window.findChild<QMessageBox*>("revealAlert");
        EXPECT_EQ(alert != nullptr, c.alert);
        if (alert) {
            EXPECT_TRUE(alert->isVisible());
            EXPECT_EQ(alert->informativeText(), "No file manager could show “/L/Audio/Synth <b>1 & 2.vst3”.");
            // The label is found by the object name Qt gives it inside QMessageBox.
            EXPECT_EQ(alert->findChild<QLabel*>("qt_msgbox_informativelabel")->textFormat(), Qt::PlainText);
            // The cases share one window, so an alert left behind would be found again by a case
            // that follows.
            delete alert;
        }
    }
}

TEST(PlatformNamesTest, MacProgramsAndKeysAreNamedAsThisPlatformNamesThem) {
    EXPECT_EQ(PlatformNames::text("Show in Finder"), "Show in File Manager");
    EXPECT_EQ(PlatformNames::text("Scan plugins again (⌘R)"),
              "Scan plugins again (" + QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText) + ")");
    // The literal pins down the result, which the line above derives from Qt's own key names.
    EXPECT_EQ(PlatformNames::text("Scan plugins again (⌘R)"), "Scan plugins again (Ctrl+R)");
    EXPECT_EQ(PlatformNames::text("Copy Path"), "Copy Path");
}

} // namespace
} // namespace morvanel
