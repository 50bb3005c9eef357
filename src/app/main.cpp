#include "Resources.h"
#include "RkVersion.h"
#include "about/AboutWindow.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/TraceFile.h"
#include "adapter/frmUSB.h"
#include "adapter/i2cdev/UdevHotplugSource.h"
#include "app/ArgumentText.h"
#include "app/Form2.h"
#include "app/QuitAfterShow.h"
#include "app/SignalClose.h"
#include "app/StartOptions.h"
#include "core/TerminalText.h"

#include <QApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Help and version need no window system: answered here, they work where
// no display can be reached.
bool AnsweredWithoutWindowSystem(int& argc, char* argv[])
{
    const QCoreApplication early(argc, argv);
    return AnswerHelpOrVersion(QCoreApplication::arguments());
}

// The exit status of a start with no window system to show the window on.
constexpr int kNoDisplayExit = 3;

// Why no window system answered, from what the environment names.
std::string NoDisplayReason()
{
    const auto value = [](const char* name) -> std::string {
        const char* text = std::getenv(name);
        return text ? text : "";
    };
    if (const std::string platform = value("QT_QPA_PLATFORM"); !platform.empty())
        return "QT_QPA_PLATFORM=" + platform + " cannot be started";
    std::string named;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        if (const std::string display = value(name); !display.empty())
            named += (named.empty() ? "" : " and ") + std::string(name) + "=" + display;
    }
    if (named.empty())
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return named + " cannot be reached";
}

// What Qt says while the window system starts: with no display it warns
// twice and then aborts, advising to reinstall the program. Held until the
// start has either worked, and is then passed on unchanged, or failed, and
// then gives way to one line that says what to use instead.
struct HeldMessage {
    QtMsgType type;
    const char* category;
    QString text;
};
std::vector<HeldMessage> heldMessages;
QtMessageHandler passOn = nullptr;

void PassOnHeldMessages()
{
    for (const auto& held : heldMessages)
        passOn(held.type, QMessageLogContext(nullptr, 0, nullptr, held.category), held.text);
    heldMessages.clear();
}

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        std::fprintf(stderr,
                     "rk9417ev: no display to show the window on (%s); use rk9417ctl for the registers from a "
                     "terminal, or QT_QPA_PLATFORM=offscreen for scripts\n",
                     TerminalText::Escape(NoDisplayReason()).c_str());
        std::fflush(stderr);
        // Qt would abort after this handler; the half-made application is
        // left as it is, with no destructor run over it.
        std::_Exit(kNoDisplayExit);
    }
    if (type == QtFatalMsg) {
        PassOnHeldMessages();
        passOn(type, context, text);
        return;
    }
    heldMessages.push_back({type, context.category, text});
}

void HoldStartMessages()
{
    passOn = qInstallMessageHandler(HoldStartMessage);
}

void PassOnStartMessages()
{
    qInstallMessageHandler(passOn);
    PassOnHeldMessages();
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

    HoldStartMessages();
    QApplication app(argc, argv);
    PassOnStartMessages();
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
    auto choice = ComponentRegistry::Create(options.adapter, UdevHotplugSource::OpenOrKernel);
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
    if (!CloseOnSignals(window))
        std::fprintf(stderr, "rk9417ev: cannot watch for SIGTERM, SIGINT and SIGHUP; they end the program at once\n");
    AttachAboutWindow(window);
    window.Load();
    if (options.quitAfterShow)
        new QuitAfterShow(window); // owned by the window
    window.show();
    return QApplication::exec();
}
