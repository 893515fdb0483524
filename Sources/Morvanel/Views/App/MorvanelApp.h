#pragma once

#include "Morvanel/Model/App/AppDelegate.h"
#include "Morvanel/Model/Library/LibraryStore.h"

#include <QString>

#include <memory>

namespace morvanel {

class MainWindow;

/// The application: owns the delegate (and through it the updater) and the library store for the life of the
/// process, and the one main window.
class MorvanelApp {
public:
    /// The delegate first, then the store: empty, its files set, nothing read.
    MorvanelApp();
    ~MorvanelApp();

    AppDelegate& appDelegate() { return *appDelegate_; }
    LibraryStore& store() { return *store_; }
    /// The main window, made on first use.
    MainWindow& window();

    /// After the first scan ends: saves a picture of the window to `file` (PNG), prints "rows N" with the number of
    /// rows the window shows, and quits (status 1 when the picture could not be saved).
    void takeScreenshotAfterScan(const QString& file);

    /// The program's entry: runs the application's event loop with this type.
    static int main(int argc, char** argv);

private:
    std::unique_ptr<AppDelegate> appDelegate_;
    std::unique_ptr<LibraryStore> store_;
    std::unique_ptr<MainWindow> window_;
};

} // namespace morvanel
