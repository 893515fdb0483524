// probebay: loads one plug-in per run and reports on the standard output it was started with.

#include "CrashHandler.h"
#include "Formats.h"
#include "HostState.h"
#include "HostText.h"
#include "ParentWatch.h"
#include "ReportChannel.h"
#include "Strip/InstrumentAudio.h"
#include "Window/ParentActivation.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

using namespace morvanel::probebay;

namespace {

constexpr const char* kUsage =
    "usage: probebay [--check|--kind] au|vst3|clap|vst2 <path> [type:subtype:manufacturer]\n";

// Qt gives up (no display, for instance) with a fatal message and an abort; that is no crash of the plug-in.
void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
    if (type == QtFatalMsg) {
        fail(text.toStdString());
    }
}

} // namespace

int main(int argc, char** argv) {
    // The report channel: the original standard output, not inherited by anything the plug-in starts. From here on
    // whatever the plug-in or a library prints goes to standard error.
    gReport = openReportChannel();
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // No standard error: what is printed goes nowhere, and never into the report channel.
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(nothing, STDOUT_FILENO);
        if (nothing > STDERR_FILENO) {
            ::close(nothing);
        }
    }

    int first = 1;
    if (argc > 1) {
        const std::string option = argv[1];
        if (option == "--check") {
            gCheckOnly = true;
            first = 2;
        } else if (option == "--kind") {
            gCheckOnly = true;
            gKindOnly = true;
            first = 2;
        }
    }
    if (argc - first < 2) {
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kUsage, std::char_traits<char>::length(kUsage));
        endProcess(2);
    }
    const std::string format = argv[first];
    const std::string path = argv[first + 1];
    std::optional<std::string> triple;
    if (argc - first >= 3) {
        triple = argv[first + 2];
    }

    CrashHandler::install();
    // A format word the host can't serve fails before any window system is touched.
    if (!isSupportedFormat(format)) {
        fail(T("Unsupported format: %@", format));
    }
    qInstallMessageHandler(onQtMessage);

    // Qt sees no argument of ours: a plug-in path must never read as a Qt option.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (gKindOnly) {
        application = std::make_unique<QCoreApplication>(qtArgc, qtArgv); // no display needed
    } else {
        application = std::make_unique<QApplication>(qtArgc, qtArgv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // Quit Test and any other orderly end: the program that started the host comes forward, the host ends.
    QObject::connect(application.get(), &QCoreApplication::aboutToQuit, [] {
        ParentActivation::activateParent();
        closeInstrumentAudio();
        endProcess(0);
    });

    ParentWatch::follow();

    QTimer::singleShot(0, [format, path, triple] {
        try {
            dispatchFormat(format, path, triple);
        } catch (...) {
            CrashHandler::failWithCurrentException();
        }
    });
    QCoreApplication::exec();
    endProcess(0);
}
