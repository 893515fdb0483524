#include "Morvanel/Views/App/MorvanelApp.h"

#include "Morvanel/Views/Window/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace morvanel {

MorvanelApp::MorvanelApp() : appDelegate_(std::make_unique<AppDelegate>()), store_(std::make_unique<LibraryStore>()) {}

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

    MorvanelApp app;
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&app] { app.appDelegate().applicationWillTerminate(); });
    if (parser.isSet(screenshot)) app.takeScreenshotAfterScan(parser.value(screenshot));
    app.window().show();
    QTimer::singleShot(0, &application, [&app] { app.appDelegate().applicationDidFinishLaunching(); });
    return QApplication::exec();
}

} // namespace morvanel
