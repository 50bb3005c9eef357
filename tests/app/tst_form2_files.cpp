#include "FileSizeLimit.h"
#include "ModalCloser.h"
#include "NamedControls.h"
#include "PanelsIdle.h"
#include "SimWindow.h"
#include "adapter/TraceFile.h"
#include "app/Form2.h"
#include "app/RegisterValuesSaver.h"
#include "panels/PanelSet.h"
#include "timed/TimedModes.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using PanelControls::BitButtonAt;
using PanelControls::ValueBox;

using ChargerRegisters::Id;

// The files of the main window over the simulated charger: the register
// values File > Save Register Values writes and Input by File reads back,
// and the bus log of --trace-file.
class TestForm2Files : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<SimWindow> sim_;
    QStringList proposed_;

    QString PathOf(const QString& name) const { return dir_.filePath(name); }
    RegisterPanel& Panel(Id id) { return sim_->window->Panels().Get(id); }

    // Answers the save dialog with path, noting what was proposed.
    void ChooseOnSave(const QString& path)
    {
        sim_->window->Saver().SetChooser([this, path](QWidget*, const QString& proposed) {
            proposed_ << proposed;
            return path;
        });
    }

    QAction* SaveAction() { return sim_->window->findChild<QAction*>(QStringLiteral("mnuSaveRegisterValues")); }

    // The commands and words written since the last call, "cmd=0x14 data=0x0800".
    QStringList TakeWrites()
    {
        const QStringList writes = sim_->Writes();
        sim_->ForgetWrites();
        return writes;
    }

    void TypeAndWrite(Id id, const QString& text)
    {
        ValueBox(Panel(id))->setText(text);
        Panel(id).Write();
        Settle();
    }

    // The window's transactions are answered in their turn: wait for them.
    void Settle() { QTRY_VERIFY(PanelsIdle(sim_->window->Panels())); }

private slots:
    void init()
    {
        proposed_.clear();
        sim_ = SimWindow::Start(PathOf(QStringLiteral("rk9417EV.ini")).toStdString(),
                                QFile::encodeName(PathOf(QStringLiteral("input/rk9417InputData.txt"))).toStdString());
        QVERIFY(sim_);
    }
    void cleanup() { sim_.reset(); }

    void fileMenuHasSaveAboveExit()
    {
        auto* menu = sim_->window->findChild<QMenu*>(QStringLiteral("mnuFile"));
        QVERIFY(menu);
        const auto actions = menu->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0], SaveAction());
        QCOMPARE(actions[0]->text(), QStringLiteral("&Save Register Values\u2026"));
        QCOMPARE(actions[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->objectName(), QStringLiteral("mnuExit"));
        QCOMPARE(actions[2]->text(), QStringLiteral("Exit"));
    }

    // What the bit buttons show is saved, even where the value box says
    // otherwise, and Input by File writes exactly those words back.
    void saveThenInputByFileWritesWhatThePanelsShowed()
    {
        QTest::mouseClick(BitButtonAt(Panel(Id::ChargeOption), 0), Qt::LeftButton); // 7905
        ValueBox(Panel(Id::ChargeOption))->setText(QStringLiteral("1234"));         // typed, not written
        TypeAndWrite(Id::ChargeCurrent, QStringLiteral("99999"));                   // shows all sixteen bits
        TypeAndWrite(Id::ChargeVoltage, QStringLiteral("20000"));                   // above the limit
        const QString saved = PathOf(QStringLiteral("saved.txt"));
        ChooseOnSave(saved);

        SaveAction()->trigger();

        QCOMPARE(proposed_, QStringList{PathOf(QStringLiteral("input/rk9417InputData.txt"))});
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("7905,65535,20000,4096\r\n"));

        // Other values on the panels, then the saved file read back.
        TypeAndWrite(Id::ChargeCurrent, QStringLiteral("2048"));
        TypeAndWrite(Id::ChargeOption, QStringLiteral("0000"));
        TakeWrites();
        sim_->window->SetInputFile(QFile::encodeName(saved).toStdString());
        Named<QCheckBox>(*sim_->window, "chkInputFile")->click();
        QStringList writes;
        QTRY_VERIFY_WITH_TIMEOUT((writes += TakeWrites()).size() >= 4, 5000);
        Named<QCheckBox>(*sim_->window, "chkInputFile")->click();
        QCOMPARE(writes.mid(0, 4), (QStringList{"cmd=0x12 data=0x7905", "cmd=0x14 data=0xFFFF", "cmd=0x15 data=0x4E20",
                                                "cmd=0x3F data=0x1000"}));
        QCOMPARE(ValueBox(Panel(Id::ChargeOption))->text(), QStringLiteral("7905"));
        QCOMPARE(Panel(Id::ChargeOption).ButtonsToValue(), 0x7905);
        QCOMPARE(Panel(Id::ChargeVoltage).ButtonsToValue(), 20000);
        QCOMPARE(Panel(Id::InputCurrent).ButtonsToValue(), 4096);
    }

    void nextSaveProposesTheLastFile()
    {
        const QString saved = PathOf(QStringLiteral("again.txt"));
        ChooseOnSave(saved);
        SaveAction()->trigger();
        SaveAction()->trigger();
        QCOMPARE(proposed_.size(), 2);
        QCOMPARE(proposed_[1], saved);
    }

    void ctrlSSaves()
    {
        const QString saved = PathOf(QStringLiteral("keyed.txt"));
        ChooseOnSave(saved);
        sim_->window->show();
        QVERIFY(QTest::qWaitForWindowActive(sim_->window.get()));
        QTest::keyClick(sim_->window.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(proposed_.size(), 1);
        QVERIFY(QFile::exists(saved));
    }

    void cancelWritesNothing()
    {
        ChooseOnSave(QString());
        ModalCloser closer;
        SaveAction()->trigger();
        QCOMPARE(proposed_.size(), 1);
        QVERIFY(closer.seen.isEmpty());
        QVERIFY(!QFile::exists(PathOf(QStringLiteral("input/rk9417InputData.txt"))));
    }

    void failedSaveIsShownAndLeavesTheFile()
    {
        ChooseOnSave(PathOf(QStringLiteral("missing/saved.txt")));
        ModalCloser closer;
        SaveAction()->trigger();
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY2(closer.seen[0].text.startsWith(QStringLiteral("The register values were not saved: ")),
                 qPrintable(closer.seen[0].text));
        QVERIFY(closer.seen[0].okOnly);
        QVERIFY(!QFile::exists(PathOf(QStringLiteral("missing"))));
    }

    // The window's transactions reach the bus log as they reach --trace.
    void windowTransactionsReachTheLog()
    {
        const QString path = PathOf(QStringLiteral("bus.log"));
        TraceFile log;
        std::string reason;
        QVERIFY2(log.Open(QFile::encodeName(path).toStdString(), reason), reason.c_str());
        sim_->usb->SetTraceFile(&log);
        sim_->window->findChild<QPushButton*>(QStringLiteral("cmdReadChargeCurrent"))->click();
        Settle();
        TypeAndWrite(Id::ChargeCurrent, QStringLiteral("2048"));
        sim_->usb->SetTraceFile(nullptr);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:"
                                                     "\\d\\d (\\S+ addr=\\S+ cmd=\\S+ data=\\S+ status=\\S+)$"));
        QStringList bare;
        for (const auto& line : lines) {
            const auto match = form.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            bare << match.captured(1);
        }
        QCOMPARE(bare, (QStringList{"read-word addr=0x12 cmd=0x14 data=0x0000 status=0",
                                    "write-word addr=0x12 cmd=0x14 data=0x0800 status=0"}));
    }

    // A bus log that runs out of room stops; the window says so once, in
    // the red of the write-error label, and the file keeps whole lines only.
    void stoppedBusLogIsShown()
    {
        const QString path = PathOf(QStringLiteral("stopped.log"));
        TraceFile log;
        std::string reason;
        QVERIFY2(log.Open(QFile::encodeName(path).toStdString(), reason), reason.c_str());
        sim_->window->AttachBusLog(log);
        auto* label = sim_->window->findChild<QLabel*>(QStringLiteral("lblBusLogStopped"));
        auto* writeError = sim_->window->findChild<QLabel*>(QStringLiteral("lblWriteError"));
        QVERIFY(label && writeError);
        auto* read = sim_->window->findChild<QPushButton*>(QStringLiteral("cmdReadChargeCurrent"));
        read->click();
        Settle();
        QVERIFY(label->isHidden());
        const qint64 oneLine = QFileInfo(path).size();
        {
            // Room for part of the next line only.
            FileSizeLimit limit(oneLine + oneLine / 2);
            read->click();
            Settle();
        }
        QTRY_VERIFY(!label->isHidden());
        QVERIFY2(label->toolTip().startsWith(QStringLiteral("cannot write the trace file ") + path),
                 qPrintable(label->toolTip()));
        QCOMPARE(label->palette().color(QPalette::WindowText), writeError->palette().color(QPalette::WindowText));
        QCOMPARE(label->font().bold(), writeError->font().bold());
        read->click(); // the log stays stopped
        Settle();
        sim_->usb->SetTraceFile(nullptr);
        QCOMPARE(QFileInfo(path).size(), oneLine);
        // The window lets go of the log it was given as it goes, so it goes
        // before the log does, as in the program.
        sim_.reset();
    }
};

QTEST_MAIN(TestForm2Files)
#include "tst_form2_files.moc"
