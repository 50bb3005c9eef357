/*
 * Drives the two timed modes of Form2, Refresh Time and Input by File, over a SimWindow whose
 * charger writes come back as strings such as "cmd=0x14 data=0x0800". Before each test, init
 * writes a settings file with a 50 ms refresh period into the temporary folder and starts a fresh
 * window that names input.txt in that folder as its input file; cleanup destroys the window and
 * deletes the file. Each test turns a mode on with a click by object name, waits for enough
 * writes, and clicks again to stop the mode before comparing, so the compared list no longer
 * grows. The last test builds its own Form2 over a simulated adapter with no charger.
 */
#include "NamedControls.h"
#include "SimWindow.h"
#include "adapter/ComponentRegistry.h"
#include "app/ArgumentText.h"
#include "app/Form2.h"
#include "app/StartOptions.h"
#include "panels/PanelSet.h"
#include "timed/TimedModes.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using PanelControls::ValueBox;

// The timed modes in the real main window over the simulated charger, seen
// through the adapter trace, as a user with --adapter sim --trace sees them.
class TestForm2Timed : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Recreated by init for each test and destroyed by cleanup before the input file is removed.
    std::unique_ptr<SimWindow> sim_;

    // The path lies in dir_, which lasts for the whole run, so every test names the same file.
    QString InputFile() const { return dir_.filePath(QStringLiteral("input.txt")); }

    void WriteInputFile(const QByteArray& content)
    {
        // Truncate keeps a shorter content from inheriting the tail of an earlier one; a failing
        // QVERIFY returns only from this helper, and the file is closed when it goes out of scope.
        QFile file(InputFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // The commands and words written so far, as "cmd=0x14 data=0x0800".

    static QStringList Repeated(const QStringList& tick, qsizetype count)
    {
        QStringList all;
        // Whole ticks are appended until count is reached and the list is then trimmed. For
        // example, a four-string tick and a count of 10 append 12 strings and keep the first 10,
        // and a count of 0 gives an empty list.
        while (all.size() < count)
            all << tick;
        return all.mid(0, count);
    }

private slots:
    void init()
    {
        // Refresh Time is in seconds, so 0.05 gives the 50 ms that the first test reads back from
        // the window.
        QFile settings(dir_.filePath(QStringLiteral("rk9417EV.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write("[system]\nWrite Delay=0.07\nRefresh Time=0.05\n");
        settings.close();
        // The input path is passed as the local 8-bit bytes from encodeName, while the settings
        // path goes over as UTF-8.
        sim_ = SimWindow::Start(settings.fileName().toStdString(), QFile::encodeName(InputFile()).toStdString());
        QVERIFY(sim_);
    }
    void cleanup()
    {
        sim_.reset();
        QFile::remove(InputFile());
    }

    void refreshWritesTheFourWordsEveryPeriod()
    {
        QCOMPARE(sim_->window->Timed().RefreshInterval(), 50); // from the settings file
        // This click starts the mode; the same click again below stops it, so the list is fixed
        // before it is compared.
        Named<QCheckBox>(*sim_->window, "chkRefreshTime")->click();

        QTRY_VERIFY_WITH_TIMEOUT(sim_->Writes().size() >= 8, 5000);
        Named<QCheckBox>(*sim_->window, "chkRefreshTime")->click();

        const QStringList writes = sim_->Writes();
        // Every write must follow the four-word tick in order, and the size check below adds that
        // stopping never leaves a tick half written.
        QCOMPARE(writes, Repeated({"cmd=0x12 data=0x7904", "cmd=0x14 data=0x0000", "cmd=0x15 data=0x0000",
                                   "cmd=0x3F data=0x1000"},
                                  writes.size()));
        QCOMPARE(writes.size() % 4, 0);
    }

    void inputByFileShowsWritesAndFallsBack()
    {
        // The fields follow the order of the writes. 7A04 is taken as hex and the rest as decimal,
        // so 2048 goes out as 0x0800, 8192 as 0x2000 and 4096 as 0x1000.
        WriteInputFile("7A04,2048,8192,4096\r\n");
        Named<QLineEdit>(*sim_->window, "txtRefreshTime")->setText(QStringLiteral("0.05"));
        Named<QCheckBox>(*sim_->window, "chkRefreshTime")->click();
        // Turning on Input by File turns Refresh Time off, so only one timed mode writes at a
        // time.
        Named<QCheckBox>(*sim_->window, "chkInputFile")->click();
        QVERIFY(!Named<QCheckBox>(*sim_->window, "chkRefreshTime")->isChecked());

        const QStringList good{"cmd=0x12 data=0x7A04", "cmd=0x14 data=0x0800", "cmd=0x15 data=0x2000",
                               "cmd=0x3F data=0x1000"};
        QTRY_VERIFY_WITH_TIMEOUT(sim_->Writes().size() >= 4, 5000);
        QCOMPARE(sim_->Writes().mid(0, 4), good);
        auto& panels = sim_->window->Panels();
        // The values read from the file are also put in the panels: the first field in the
        // ChargeOption box and the second in ChargeCurrent.
        QCOMPARE(ValueBox(panels.Get(ChargerRegisters::Id::ChargeOption))->text(), QStringLiteral("7A04"));
        QCOMPARE(ValueBox(panels.Get(ChargerRegisters::Id::ChargeCurrent))->text(), QStringLiteral("2048"));

        // Without the file every tick rewrites the last values and leaves
        // the panels, edited by the user meanwhile, alone.
        QFile::remove(InputFile());
        ValueBox(panels.Get(ChargerRegisters::Id::ChargeVoltage))->setText(QStringLiteral("555"));
        // The test waits past one 50 ms period before clearing the list, so the writes compared
        // below come from ticks after the file was removed and the box was edited.
        QTest::qWait(60);
        sim_->ForgetWrites();
        QTRY_VERIFY_WITH_TIMEOUT(sim_->Writes().size() >= 8, 5000);
        Named<QCheckBox>(*sim_->window, "chkInputFile")->click();
        const QStringList writes = sim_->Writes();
        // With the file gone, each tick repeats the last good values, not the 555 typed into the
        // ChargeVoltage box.
        QCOMPARE(writes, Repeated(good, writes.size()));
        QCOMPARE(ValueBox(panels.Get(ChargerRegisters::Id::ChargeVoltage))->text(), QStringLiteral("555"));
        QVERIFY(!QFile::exists(InputFile()));
    }

    // An input file named on the command line by a name that is not UTF-8
    // is the file that Input by File reads.
    void inputFileNamedInBytesIsRead()
    {
        // The byte after "in" makes the name invalid UTF-8, so only a path that kept its bytes
        // through decoding and parsing names this file.
        const QByteArray name = QFile::encodeName(dir_.path()) + "/in\xe9.txt";
        const char* argv[] = {"rk9417ev", "--input-file", name.constData()};
        StartOptions options;
        int code = -1;
        // The arguments pass through ArgumentText::Decode and ParseStartOptions as a command line
        // would, and the parse must succeed.
        QVERIFY(ParseStartOptions(ArgumentText::Decode(3, argv), options, code));
        // fopen creates the file from the raw bytes, without Qt's name encoding.
        std::FILE* file = std::fopen(name.constData(), "wb");
        QVERIFY(file);
        std::fputs("7A04,2048,8192,4096\r\n", file);
        std::fclose(file);
        // The parsed name replaces the path that init gave the window.
        sim_->window->SetInputFile(options.inputFile);
        Named<QLineEdit>(*sim_->window, "txtRefreshTime")->setText(QStringLiteral("0.05"));

        Named<QCheckBox>(*sim_->window, "chkInputFile")->click();
        QTRY_VERIFY_WITH_TIMEOUT(sim_->Writes().size() >= 4, 5000);
        Named<QCheckBox>(*sim_->window, "chkInputFile")->click();

        QCOMPARE(sim_->Writes().mid(0, 4), (QStringList{"cmd=0x12 data=0x7A04", "cmd=0x14 data=0x0800",
                                                        "cmd=0x15 data=0x2000", "cmd=0x3F data=0x1000"}));
        ::unlink(name.constData());
    }

    // A charger that answers no write: the tick shows the red label under
    // the timed modes' check boxes, and the ticks go on.
    void failedTickWritesShowTheLabelUnderTheCheckBoxes()
    {
        // This window is separate from sim_ and reuses the settings file that init wrote into
        // dir_.
        auto choice = ComponentRegistry::Create("sim:nocharger");
        QVERIFY(choice.component);
        frmUSB usb(std::move(choice.component));
        Form2 window(usb, dir_.filePath(QStringLiteral("rk9417EV.ini")).toStdString());
        window.Load();
        auto* label = window.findChild<QLabel*>(QStringLiteral("lblWriteError"));
        QVERIFY(label);
        QVERIFY(label->isHidden());
        // The label must sit in picApplication, left-aligned with chkInputFile and below its
        // bottom edge, fully inside the panel and clear of every sibling; on an overlap, the
        // message names that sibling.
        QCOMPARE(label->parentWidget(), Named<QWidget>(window, "picApplication"));
        QCOMPARE(label->x(), Named<QCheckBox>(window, "chkInputFile")->x());
        QVERIFY(label->y() > Named<QCheckBox>(window, "chkInputFile")->geometry().bottom());
        QVERIFY(Named<QWidget>(window, "picApplication")->rect().contains(label->geometry()));
        for (auto* other : Named<QWidget>(window, "picApplication")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(other == label || !other->geometry().intersects(label->geometry()),
                     qPrintable(other->objectName()));

        Named<QCheckBox>(window, "chkRefreshTime")->click();
        // The label appears only once a tick's writes have failed.
        QTRY_VERIFY_WITH_TIMEOUT(!label->isHidden(), 5000);
        QCOMPARE(label->text(), QStringLiteral("Write ERROR"));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        // The failure is shown without a modal dialog, and the ChargerTimeOut that is still
        // counting shows that the timed mode kept running.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(window.Timed().ChargerTimeOut().IsCounting());
    }
};

// QTEST_MAIN creates a QApplication, which the widgets in these tests need.
QTEST_MAIN(TestForm2Timed)
#include "tst_form2_timed.moc"
