#pragma once

#include "ModalCloser.h"
#include "NamedControls.h"
#include "PanelsIdle.h"
#include "SimWindow.h"
#include "app/Form2.h"
#include "panels/PanelSet.h"
#include "timed/TimedModes.h"

#include <QAction>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>

// A user's session with the main window as a list of steps, one a line of
// text, so that a test can state it in a table row and print it:
//   bit P N          click bit N of panel P (CO, CC, CV, IC)
//   type P TEXT      select all in P's value box and type TEXT
//   read P | read ID | public-read P | write P
//   refresh | file   click the Refresh Time or the Input by File box
//   period TEXT      type TEXT into the refresh-time box and press Enter
//   tick refresh | tick file   the mode's timer fires, when it would (enabled,
//                    with a period), once the mode's last tick has ended
//   input TEXT       the input data file now holds TEXT
//   pause MS         the user waits (nothing for a window that waits anyway)
//   ok               the user closes the failure box that is open, if any
//   exit             File > Exit
//   signal           SIGTERM to this process (CloseOnSignals must be on)
// The timers never fire by themselves: the steps say when. Failure boxes
// are closed as Boxes says, and all of them at the end; ticks, a new input
// data file and public Reads come while a box is open.
namespace WindowScript {

using Id = ChargerRegisters::Id;

// Until done() or the timeout, waking for every event rather than polling.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // so that a wait for events ends within a millisecond
    wake.start(1);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Swallows a window timer's own firings.
class TimerStopper : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Timer; }
};

class Run {
public:
    enum class Boxes {
        CloseAtOnce,      // as soon as one opens
        CloseBeforeInput, // when the user comes back to the window: before a
                          // step that clicks or types into it
        CloseOnOk,        // only at an ok step; the steps reach the window
                          // meanwhile, as a box that opens late lets them
    };

    // adapter as for --adapter; inline runs every transaction at once.
    Run(const QString& dir, const std::string& adapter, bool inlineBus, const QByteArray& settings = {})
        : dir_(dir), inline_(inlineBus)
    {
        QFile settingsFile(dir_.filePath(QStringLiteral("rk9417EV.ini")));
        if (!settingsFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        settingsFile.write(settings.isEmpty() ? QByteArray("[system]\nRefresh Time=1\n") : settings);
        settingsFile.close();
        SimWindow::Options options;
        options.busMode = inlineBus ? BusWorker::Mode::Inline : BusWorker::Mode::Thread;
        options.startUpWait = false;
        sim_ = SimWindow::Start(settingsFile.fileName().toStdString(), InputPath().toStdString(), adapter, options);
        if (!sim_)
            return;
        for (WindowTimer* timer : {&Window().Timed().ChargerTimeOut(), &Window().Timed().DataInput()})
            if (auto* countdown = timer->findChild<QTimer*>(QStringLiteral("countdown")))
                countdown->installEventFilter(&stopper_);
        sim_->window->show();
    }

    bool Started() const { return sim_ != nullptr; }
    void SetBoxes(Boxes boxes)
    {
        boxes_ = boxes;
        closer_.hold = boxes != Boxes::CloseAtOnce;
    }
    Form2& Window() { return *sim_->window; }
    SimWindow& Sim() { return *sim_; }
    ModalCloser& Closer() { return closer_; }
    QString InputPath() const { return dir_.filePath(QStringLiteral("rk9417InputData.txt")); }

    // False when the window refused the step (a busy panel's disabled
    // button) or the step is not understood.
    bool Do(const QString& step)
    {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString verb = words.value(0);
        const QString arg = words.value(1);
        if (boxes_ == Boxes::CloseBeforeInput && ReachesTheWindow(verb))
            closer_.CloseOpen(); // a box open now is in the user's way
        if (verb == QLatin1String("ok")) {
            closer_.CloseOne();
            return true;
        }
        if (verb == QLatin1String("bit"))
            return ClickBit(arg, words.value(2).toInt());
        if (verb == QLatin1String("type"))
            return Type(ValueBoxOf(arg), words.value(2));
        if (verb == QLatin1String("read"))
            return Press(arg == QLatin1String("ID") ? QStringLiteral("cmdReadId") : ButtonName("cmdRead", arg));
        if (verb == QLatin1String("write"))
            return Press(ButtonName("cmdWrite", arg));
        if (verb == QLatin1String("public-read"))
            return PublicRead(arg);
        if (verb == QLatin1String("refresh") || verb == QLatin1String("file")) {
            Named<QCheckBox>(Window(), verb == QLatin1String("refresh") ? "chkRefreshTime" : "chkInputFile")->click();
            return true;
        }
        if (verb == QLatin1String("period")) {
            auto* box = Named<QLineEdit>(Window(), "txtRefreshTime");
            Type(box, arg);
            QTest::keyClick(box, Qt::Key_Return);
            return true;
        }
        if (verb == QLatin1String("tick"))
            return Tick(arg == QLatin1String("refresh"));
        if (verb == QLatin1String("input"))
            return WriteInputFile(arg);
        if (verb == QLatin1String("pause")) {
            if (!inline_)
                QTest::qWait(arg.toInt());
            return true;
        }
        if (verb == QLatin1String("signal")) {
            exited_ = true;
            return ::kill(::getpid(), SIGTERM) == 0;
        }
        if (verb == QLatin1String("exit")) {
            exited_ = true;
            Named<QAction>(Window(), "mnuExit")->trigger();
            return true;
        }
        return false;
    }

    // Every action asked has ended (after exit: the adapter is closed).
    bool Settle(int timeoutMs = 20000)
    {
        const bool settled = WaitUntil(
            [this] {
                closer_.CloseOpen(); // the user is back and closes what is open
                const PanelContext& context = Window().Context();
                if (exited_) {
                    // A window that touched no register closed its adapter
                    // at once, and its bus log says nothing.
                    const QStringList seen = Transactions();
                    return context.actions.Idle() && context.boxes.Idle() &&
                           (seen.isEmpty() || seen.endsWith(QStringLiteral("adapter closed")));
                }
                return context.actions.Idle() && context.boxes.Idle() && PanelsIdle(Window().Panels()) &&
                       !Window().Timed().TickInFlight();
            },
            timeoutMs);
        if (exited_) {
            // The window ended the event loop, which no test runs: every
            // event loop started from now on would end at once, modal boxes
            // included, until the application's own loop has run.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
        return settled;
    }

    // The bus log's transactions in order, without the address, and the
    // adapter's closing.
    QStringList Transactions() const
    {
        QStringList seen;
        for (const QString& line : sim_->TraceLines()) {
            if (line.startsWith(QLatin1String("read-word")) || line.startsWith(QLatin1String("write-word")))
                seen << line.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') + line.section(QLatin1Char(' '), 2);
            else if (line == QLatin1String("adapter closed"))
                seen << line;
        }
        return seen;
    }

    // Everything the panels and the timed modes' controls show.
    QString Shown()
    {
        QStringList lines;
        PanelSet& panels = Window().Panels();
        for (const Id id : ChargerRegisters::kWriteOrder) {
            const RegisterPanel& panel = panels.Get(id);
            QString bits;
            for (int bit = 15; bit >= 0; --bit) {
                const BitButton* button = PanelControls::BitButtonAt(panel, bit);
                const QColor colour = button->BackColour();
                const QChar face = colour == BitColours::kSet     ? QLatin1Char('S')
                                   : colour == BitColours::kClear ? QLatin1Char('C')
                                                                  : QLatin1Char('u');
                bits += QString(button->isChecked() ? QStringLiteral("1") : QStringLiteral("0")) + face;
            }
            const QLabel* warning = PanelControls::WarningLabel(panel);
            lines << QStringLiteral("%1 box=%2 bits=%3 warning=%4")
                         .arg(PanelControls::Stem(panel), PanelControls::ValueBox(panel)->text(), bits,
                              warning && !warning->isHidden() ? warning->text() : QStringLiteral("-"));
        }
        for (const char* name : {"lblManufIdValue", "lblDevIdValue"})
            lines << QStringLiteral("%1=%2").arg(QLatin1String(name), Named<QLabel>(Window(), name)->text());
        lines << QStringLiteral("writeError=%1 refresh=%2 file=%3")
                     .arg(!Named<QLabel>(Window(), "lblWriteError")->isHidden())
                     .arg(Named<QCheckBox>(Window(), "chkRefreshTime")->isChecked())
                     .arg(Named<QCheckBox>(Window(), "chkInputFile")->isChecked());
        QStringList boxes;
        for (const ModalCloser::Seen& box : closer_.seen)
            boxes << box.text;
        lines << QStringLiteral("boxes=%1").arg(boxes.join(QLatin1Char(',')));
        return lines.join(QLatin1Char('\n'));
    }

    RegisterPanel& Panel(const QString& code) { return Window().Panels().Get(IdOf(code)); }

    static Id IdOf(const QString& code)
    {
        if (code == QLatin1String("CO"))
            return Id::ChargeOption;
        if (code == QLatin1String("CC"))
            return Id::ChargeCurrent;
        if (code == QLatin1String("CV"))
            return Id::ChargeVoltage;
        return Id::InputCurrent;
    }

private:
    // The steps a user makes on the window itself, which a modal box keeps
    // them from.
    static bool ReachesTheWindow(const QString& verb)
    {
        static const QStringList kVerbs{"bit", "type", "read", "write", "refresh", "file", "period", "exit"};
        return kVerbs.contains(verb);
    }

    QString ButtonName(const char* prefix, const QString& code)
    {
        return QLatin1String(prefix) + PanelControls::Stem(Panel(code));
    }

    QLineEdit* ValueBoxOf(const QString& code) { return PanelControls::ValueBox(Panel(code)); }

    bool ClickBit(const QString& code, int bit)
    {
        QTest::mouseClick(PanelControls::BitButtonAt(Panel(code), bit), Qt::LeftButton);
        return true;
    }

    static bool Type(QLineEdit* box, const QString& text)
    {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
        return true;
    }

    bool Press(const QString& name)
    {
        auto* button = Window().findChild<QPushButton*>(name);
        if (!button || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // A Read already waiting for the panel takes the place of a further one.
    bool PublicRead(const QString& code)
    {
        if (Panel(code).ReadWaiting())
            return false;
        switch (IdOf(code)) {
        case Id::ChargeOption:
            Window().ReadChargeOption();
            return true;
        case Id::ChargeCurrent:
            Window().ReadChargeCurrent();
            return true;
        case Id::ChargeVoltage:
            Window().ReadChargeVoltage();
            return true;
        default:
            return false;
        }
    }

    bool Tick(bool refresh)
    {
        TimedModes& timed = Window().Timed();
        WindowTimer& timer = refresh ? timed.ChargerTimeOut() : timed.DataInput();
        // A tick that comes due while the last one has not ended is skipped
        // by design; the step stands for a tick that is taken.
        if (!WaitUntil([&timed] { return !timed.TickInFlight(); }, 20000))
            return false;
        if (timer.Enabled() && timer.Period() > 0)
            emit timer.Tick();
        return true;
    }

    bool WriteInputFile(const QString& text)
    {
        QFile file(InputPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(text.toLatin1() + "\r\n");
        return true;
    }

    QDir dir_;
    bool inline_;
    bool exited_ = false;
    Boxes boxes_ = Boxes::CloseAtOnce;
    ModalCloser closer_;
    TimerStopper stopper_;
    std::unique_ptr<SimWindow> sim_;
};

} // namespace WindowScript
