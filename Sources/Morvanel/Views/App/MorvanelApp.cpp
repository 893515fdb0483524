#include "Morvanel/Views/App/MorvanelApp.h"

#include "Morvanel/Model/App/TerminationSignals.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Model/Update/Updater.h"
#include "Morvanel/Views/Support/SheetPresentation.h"
#include "Morvanel/Views/Window/MainWindow.h"

#include "MorvanelCore/Platform/AudioHardware.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace morvanel {
namespace {

// What the audio libraries say while the devices are listed: nothing on the terminal, and in the application's
// log only when asked for (QT_LOGGING_RULES="morvanel.audio.debug=true").
Q_LOGGING_CATEGORY(audioLog, "morvanel.audio", QtInfoMsg)

} // namespace

MorvanelApp::MorvanelApp() : appDelegate_(std::make_unique<AppDelegate>()) {
    LibraryDependencies dependencies = LibraryDependencies::live();
    // A test that needs the audio setup brings the window, and with it the sheet, to the front.
    dependencies.activate = [this] { bringToFront(window_.get()); };
    store_ = std::make_unique<LibraryStore>(std::move(dependencies));
}

MorvanelApp::~MorvanelApp() = default;

MainWindow& MorvanelApp::window() {
    if (!window_) window_ = std::make_unique<MainWindow>(*store_, appDelegate_->updater());
    return *window_;
}

void MorvanelApp::takeScreenshotAfterScan(const QString& file) {
    auto* once = new QObject(store_.get());
    QObject::connect(store_.get(), &LibraryStore::isScanningChanged, once, [this, file, once] {
        if (store_->isScanning()) return;
        once->deleteLater();
        // Give the window a moment to lay out and paint the new rows.
        QTimer::singleShot(500, store_.get(), [this, file] {
            const bool saved = window().grab().save(file, "PNG");
            std::printf("rows %d\n", window().shownRowCount());
            std::fflush(stdout);
            QCoreApplication::exit(saved ? 0 : 1);
        });
    });
}

namespace {

// The "Software Update" alert: modal, returns when closed. The message may carry text from the update server
// (a version), so both labels show plain text.
void showUpdateAlert(QWidget* parent, const std::string& message) {
    QMessageBox box(parent);
    box.setObjectName("softwareUpdateAlert");
    box.setTextFormat(Qt::PlainText);
    box.setText(localized("Software Update"));
    box.setInformativeText(QString::fromStdString(message));
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel")) label->setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

} // namespace

int MorvanelApp::main(int argc, char** argv) {
    // Writing to a test host that has died must not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Morvanel");
    QApplication::setOrganizationDomain("bramleyfold.com");

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot(
        "screenshot", "After the first scan, saves a picture of the window to FILE, prints the rows shown and quits.",
        "FILE");
    parser.addOption(screenshot);
    parser.process(application);

    AudioHardware::setDiagnostics(
        [](const std::string& line) { qCDebug(audioLog).noquote() << QString::fromStdString(line); });
    // SIGTERM, SIGINT and SIGHUP quit normally, so the work done at quit also runs at logout.
    TerminationSignals quitSignals;
    MorvanelApp app;
    if (auto* updater = dynamic_cast<Updater*>(&app.appDelegate().updater()))
        updater->setPresenter([&app](const std::string& message) { showUpdateAlert(&app.window(), message); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&app] { app.appDelegate().applicationWillTerminate(); });
    if (parser.isSet(screenshot)) app.takeScreenshotAfterScan(parser.value(screenshot));
    app.window().show();
    QTimer::singleShot(0, &application, [&app] { app.appDelegate().applicationDidFinishLaunching(); });
    return QApplication::exec();
}

} // namespace morvanel
