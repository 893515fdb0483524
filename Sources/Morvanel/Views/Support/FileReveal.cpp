/*
 * Tries two ways of showing a file, one after the other, and raises an alert only when both fail.
 * The first is an asynchronous call on the session bus, so everything after it sits in a callback
 * that may run once the asking widget is gone. The desktop calls come in as functions, which keeps
 * the order of the fallbacks apart from them.
 */
#include "Morvanel/Views/Support/FileReveal.h"

#include "Morvanel/Model/Text/Texts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

namespace morvanel {

FileReveal::Backends FileReveal::Backends::live() {
    Backends backends;
    backends.showItem = [](const QUrl& file, std::function<void(bool)> done) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            // Here `done` runs before `showItem` returns; with a bus it runs later, from the event
            // loop. Callbacks must cope with both.
            done(false);
            return;
        }
        // The file manager's own interface, with the file's address as data: no shell, no command line.
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{file.toString()} << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             done(!finished->isError());
                         });
    };
    backends.openFolder = [](const QUrl& folder) { return QDesktopServices::openUrl(folder); };
    return backends;
}

void FileReveal::reveal(const std::string& path, QWidget* parent, const Backends& backends) {
    const QString file = QString::fromStdString(path);
    QPointer<QWidget> owner = parent;
    // `openFolder` is copied because `backends` is a reference, by default to a temporary that is
    // gone when a late reply arrives.
    backends.showItem(QUrl::fromLocalFile(file), [file, owner, openFolder = backends.openFolder](bool answered) {
        if (answered) return;
        if (openFolder && openFolder(QUrl::fromLocalFile(QFileInfo(file).absolutePath()))) return;
        if (!owner) return;
        auto* alert = new QMessageBox(owner->window());
        alert->setObjectName("revealAlert");
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setIcon(QMessageBox::Warning);
        alert->setTextFormat(Qt::PlainText);
        alert->setText(localized("Can't show the file"));
        alert->setInformativeText(localized("No file manager could show “%@”.", {file}));
        // The label is looked up by Qt's internal name, after setInformativeText has created it;
        // plain text keeps a path containing markup characters literal.
        if (auto* label = alert->findChild<QLabel*>("qt_msgbox_informativelabel")) label->setTextFormat(Qt::PlainText);
        alert->setStandardButtons(QMessageBox::Ok);
        alert->open();
    });
}

} // namespace morvanel
