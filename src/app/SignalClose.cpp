/*
 * Turns SIGTERM, SIGINT and SIGHUP into a window close through the event loop. OnSignal writes the
 * signal number as one byte into a pipe, and a socket notifier on the pipe's read end drains it
 * and closes the window.
 */
#include "app/SignalClose.h"

#include <QSocketNotifier>
#include <QWidget>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals = {SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalSeen = 0;

// Only async-signal-safe calls here.
void OnSignal(int number)
{
    // signalSeen is never cleared, so any later signal restores the default actions and raises
    // itself again, ending the program.
    if (signalSeen != 0) {
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (const int each : kSignals)
            sigaction(each, &fallback, nullptr);
        raise(number);
        return;
    }
    signalSeen = 1;
    // errno is saved because write may change it under the interrupted code.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool CloseOnSignals(QWidget& window)
{
    // Non-blocking, so neither the handler's write nor the drain loop can block.
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    notifier->setObjectName(QStringLiteral("signalNotifier"));
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        unsigned char byte = 0;
        // Reads until the non-blocking pipe is empty, so any number of queued bytes lead to one
        // close.
        while (read(signalPipe[0], &byte, 1) == 1) {
        }
        window.close();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        if (sigaction(number, &action, nullptr) != 0)
            return false;
    return true;
}
