// How the window answers while its bus does not: a thread outside the window
// posts an event every few milliseconds, stamped with the time, and asks
// for a repaint of one label every few more; the delays until the event is
// delivered and until the label has painted are the window's answer time,
// painting included. Measured with nothing on the bus, with a Read of a bus
// that never answers (sim:stall) in flight, and with a refresh tick of that
// bus in flight and further ticks coming due; then the time from File >
// Exit, during such a Read, to the end of the window and its bus worker,
// which is all that main waits for before the process ends.
//   bench_stall [SECONDS] [ATTEMPT_MS]   (defaults 2 and 1000)
#include "adapter/ComponentRegistry.h"
#include "adapter/frmUSB.h"
#include "app/Form2.h"
#include "panels/PanelSet.h"
#include "timed/TimedModes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The event loop as the running window runs it (QTest::qWait sleeps
// between its rounds, which would add to every delay).
void RunEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double MsSince(Clock::time_point when)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - when).count();
}

struct Stamped : QEvent {
    static inline const auto kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    Stamped(Clock::time_point at, bool paint) : QEvent(kType), posted(at), repaint(paint) {}
    Clock::time_point posted;
    bool repaint;
};

// On the window's thread: takes the stamped events, and the label's paints.
class Receiver : public QObject {
public:
    explicit Receiver(QLabel& label) : label_(label) { label_.installEventFilter(this); }

    std::vector<double> events;
    std::vector<double> repaints;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != Stamped::kType)
            return QObject::event(event);
        const auto* stamped = static_cast<Stamped*>(event);
        if (!stamped->repaint) {
            events.push_back(MsSince(stamped->posted));
            return true;
        }
        repaintAskedAt_ = stamped->posted;
        waitingForPaint_ = true;
        label_.update();
        return true;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &label_ && event->type() == QEvent::Paint && waitingForPaint_) {
            waitingForPaint_ = false;
            repaints.push_back(MsSince(repaintAskedAt_));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel& label_;
    Clock::time_point repaintAskedAt_;
    bool waitingForPaint_ = false;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void Print(const char* what, const char* condition, const std::vector<double>& values)
{
    std::printf("%s, %s: n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms\n", what, condition, values.size(),
                Percentile(values, 0.5), Percentile(values, 0.99), Percentile(values, 1.0));
}

struct Window {
    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Form2> form;

    Window(const std::string& adapter, const QString& settings)
    {
        usb = std::make_unique<frmUSB>(ComponentRegistry::Create(adapter).component);
        form = std::make_unique<Form2>(*usb, settings.toStdString());
        form->SetStartUpWait([](float) {});
        form->Load();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("bench_stall: the window was never exposed, so its figures leave out painting");
        QTest::qWait(100);
    }

    QPushButton* Button(const char* name) const { return form->findChild<QPushButton*>(QString::fromLatin1(name)); }
};

// Posts from a thread of its own for the given time, while the window's
// event loop runs.
void Probe(Window& window, double seconds, const char* condition)
{
    Receiver receiver(*window.form->findChild<QLabel*>(QStringLiteral("Label60")));
    std::atomic<bool> done{false};
    std::thread prober([&] {
        for (int i = 0; !done; ++i) {
            QCoreApplication::postEvent(&receiver, new Stamped(Clock::now(), i % 4 == 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    RunEventLoop(static_cast<int>(seconds * 1000));
    done = true;
    prober.join();
    QCoreApplication::sendPostedEvents(&receiver);
    Print("posted event", condition, receiver.events);
    Print("repaint", condition, receiver.repaints);
}

double ExitDuringStalledRead(const std::string& adapter, const QString& settings)
{
    Window window(adapter, settings);
    QTest::mouseClick(window.Button("cmdReadChargeCurrent"), Qt::LeftButton);
    QTest::qWait(100); // the first attempt is on the bus
    const auto exitAt = Clock::now();
    window.form->findChild<QAction*>(QStringLiteral("mnuExit"))->trigger();
    window.form.reset(); // what main does once the event loop has returned
    window.usb.reset();
    return MsSince(exitAt);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const double seconds = args.size() > 1 ? args[1].toDouble() : 2.0;
    const int attemptMs = args.size() > 2 ? args[2].toInt() : 1000;
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("rk9417EV.ini"));
    const std::string stall = "sim:stall=" + std::to_string(attemptMs);

    {
        Window idle("sim", settings);
        Probe(idle, seconds, "no stall");
    }
    {
        Window stalled(stall, settings);
        QTest::mouseClick(stalled.Button("cmdReadChargeVoltage"), Qt::LeftButton);
        Probe(stalled, seconds, "stalled Read in flight");
        QTest::mouseClick(stalled.Button("cmdReadChargeVoltage"), Qt::LeftButton); // busy: asks nothing
    }
    {
        Window stalled(stall, settings);
        TimedModes& timed = stalled.form->Timed();
        timed.SetRefreshInterval(50); // further ticks come due, and are skipped
        stalled.form->findChild<QCheckBox*>(QStringLiteral("chkRefreshTime"))->click();
        QTest::qWait(100);
        Probe(stalled, seconds, "stalled refresh tick in flight");
    }
    std::printf("exit during a stalled Read: %.0f ms to the end of the window and its worker (one attempt: %d ms)\n",
                ExitDuringStalledRead(stall, settings), attemptMs);
    return 0;
}
