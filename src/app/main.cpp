#include "Resources.h"
#include "RkVersion.h"
#include "about/AboutWindow.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/TraceFile.h"
#include "adapter/UdevHotplugSource.h"
#include "adapter/frmUSB.h"
#include "app/ArgumentText.h"
#include "app/Form2.h"
#include "app/QuitAfterShow.h"
#include "app/StartOptions.h"
#include "core/TerminalText.h"

#include <QApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

namespace {

// Help and version need no window system: answered here, they work where
// no display can be reached.
bool AnsweredWithoutWindowSystem(int& argc, char* argv[])
{
    const QCoreApplication early(argc, argv);
    return AnswerHelpOrVersion(QCoreApplication::arguments());
}

} // namespace

int main(int argc, char* argv[])
{
    // A file size limit (ulimit -f) is a full disk to us: a write that
    // crosses it fails and is told, rather than killing the window.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication::setApplicationName(QStringLiteral("rk9417EV"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(RkVersion::kFileVersion));
    if (AnsweredWithoutWindowSystem(argc, argv))
        return 0;

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("rk9417ev"));
    QApplication::setWindowIcon(Resources::AppIcon());

    StartOptions options;
    int exitCode = 0;
    // argv as QApplication left it, without Qt's own options; decoded here
    // because QCoreApplication::arguments() would lose bytes of file names.
    if (!ParseStartOptions(ArgumentText::Decode(argc, argv), options, exitCode))
        return exitCode;

    // Opened before the adapter is touched, and declared before it so that
    // it outlives every transaction.
    TraceFile traceFile;
    if (!options.traceFile.empty()) {
        std::string reason;
        if (!traceFile.Open(options.traceFile, reason)) {
            std::fprintf(stderr, "rk9417ev: %s\n", TerminalText::Escape(reason).c_str());
            return 2;
        }
    }
    auto choice = ComponentRegistry::Create(options.adapter, UdevHotplugSource::Open);
    if (!choice.component) {
        std::fprintf(stderr, "rk9417ev: %s\n", TerminalText::Escape(choice.error).c_str());
        return 2;
    }
    frmUSB usb(std::move(choice.component));
    if (options.trace)
        usb.SetTrace(stderr);

    Form2 window(usb, options.settingsFile);
    if (traceFile.IsOpen())
        window.AttachBusLog(traceFile);
    window.SetInputFile(options.inputFile);
    AttachAboutWindow(window);
    window.Load();
    if (options.quitAfterShow)
        new QuitAfterShow(window); // owned by the window
    window.show();
    return QApplication::exec();
}
