#include "Morvanel/Views/App/MorvanelApp.h"

#include "Morvanel/Views/Window/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <csignal>

namespace morvanel {

MorvanelApp::MorvanelApp() : appDelegate_(std::make_unique<AppDelegate>()), store_(std::make_unique<LibraryStore>()) {}

MorvanelApp::~MorvanelApp() = default;

MainWindow& MorvanelApp::window() {
    if (!window_) window_ = std::make_unique<MainWindow>(*store_, appDelegate_->updater());
    return *window_;
}

int MorvanelApp::main(int argc, char** argv) {
    // Writing to a test host that has died must not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Morvanel");
    QApplication::setOrganizationDomain("bramleyfold.com");

    MorvanelApp app;
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&app] { app.appDelegate().applicationWillTerminate(); });
    app.window().show();
    QTimer::singleShot(0, &application, [&app] { app.appDelegate().applicationDidFinishLaunching(); });
    QApplication::exec();
    return 0;
}

} // namespace morvanel
