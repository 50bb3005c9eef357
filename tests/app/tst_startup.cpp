/*
 * Tests the main window's start-up and shut-down and the command-line parsing, with a scripted
 * adapter component in place of hardware. MakeWindow builds a fresh ScriptedVexlink, hands it to
 * an frmUSB that the test keeps, and builds a Form2 that reads its settings from the test's
 * temporary folder; it then swaps the start-up wait for one that only records its argument and
 * lets events run. init deletes the settings file before each test, so a test gets defaults unless
 * it writes the file itself. ModalCloser keeps a modal box from blocking Load. The last tests call
 * ParseStartOptions and ArgumentText directly, without a window.
 */
#include "NamedControls.h"
#include "ScriptedVexlink.h"
#include "app/ArgumentText.h"
#include "app/Form2.h"
#include "app/StartOptions.h"
#include "timed/TimedModes.h"
#include "ui/WindowHelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <vector>

using Member = ScriptedVexlink::Member;

namespace {

// Closes the next modal box that opens and remembers its text.
class ModalCloser : public QObject {
public:
    // Text of the box that was closed; stays empty until a box is seen.
    QString text;
    // Milliseconds on the given clock when the box was seen; -1 means no box yet.
    qint64 shownAtMs = -1;
    explicit ModalCloser(QElapsedTimer& clock)
    {
        // Polling is needed because a modal box runs its own event loop, and the code that shows
        // it does not return until it closes; the timer is parented to the closer, so it goes away
        // with it.
        auto* poll = new QTimer(this);
        // The clock is captured by reference, so it must outlive the closer; in
        // missingAdapterShowsMessageBeforeTheWait it is declared first in the same scope.
        connect(poll, &QTimer::timeout, this, [this, poll, &clock] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                shownAtMs = clock.elapsed();
                // Accepting ends the box's event loop; stopping the poll means only the first box
                // is handled and any later one stays open.
                box->accept();
                poll->stop();
            }
        });
        poll->start(10);
    }
};

// Process CPU time in seconds; only the difference between two calls is used, to measure CPU spent
// rather than wall time.
double CpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Not owned: after the move it points into the component that usb_ owns, and it is valid until
    // the next MakeWindow replaces usb_.
    ScriptedVexlink* script_ = nullptr;
    // A member rather than a local because Form2 holds a reference to it, so it must outlive the
    // window made from it.
    std::unique_ptr<frmUSB> usb_;
    struct Wait {
        float seconds;
        QString messageBefore; // the message box text seen before the wait
    };
    // One entry per call of the start-up wait, in call order; cleared by each MakeWindow.
    std::vector<Wait> waits_;
    // Non-null only while a test wants each wait to record the box text seen so far; otherwise the
    // recorded text is empty.
    ModalCloser* closer_ = nullptr;

    std::unique_ptr<Form2> MakeWindow()
    {
        auto component = std::make_unique<ScriptedVexlink>();
        script_ = component.get();
        usb_ = std::make_unique<frmUSB>(std::move(component));
        auto window = std::make_unique<Form2>(*usb_, dir_.filePath(QStringLiteral("rk9417EV.ini")).toStdString());
        // The real wait is WaitSeconds, tested on its own below; here the
        // wait records what it was asked for and lets events run.
        waits_.clear();
        window->SetStartUpWait([this](float seconds) {
            // Taking the closer's text at the moment of the wait shows whether the box was shown
            // and closed before the wait began.
            waits_.push_back({seconds, closer_ != nullptr ? closer_->text : QString()});
            QCoreApplication::processEvents();
        });
        return window;
    }

private slots:
    // Runs before every test function, so each test starts with no settings file unless it writes
    // one.
    void init() { QFile::remove(dir_.filePath(QStringLiteral("rk9417EV.ini"))); }

    // With no settings file, Load makes exactly one one-second wait and opens the adapter once,
    // but it neither reads nor writes a word.
    void loadGivesCaptionStateAndNoTraffic()
    {
        auto window = MakeWindow();
        window->Load();
        QCOMPARE(waits_.size(), size_t{1});
        QCOMPARE(waits_.front().seconds, 1.0F);
        QCOMPARE(window->windowTitle(), QStringLiteral("rk9417/418/419 Evaluation Software Version 1.0.6"));
        QCOMPARE(int(window->Comm().nDeviceAddress()), 18);
        QCOMPARE(window->Timed().RefreshInterval(), 1000);
        const auto& last = window->Timed().LastValues();
        QCOMPARE(last.chargeOptionText, std::string("7904"));
        QCOMPARE(last.chargeCurrent, 0);
        QCOMPARE(last.chargeVoltage, 0);
        QCOMPARE(last.inputCurrent, 4096);
        QVERIFY(!window->Timed().ChargerTimeOut().Enabled());
        QVERIFY(!window->Timed().DataInput().Enabled());
        QCOMPARE(int(window->Context().bPanelUpdating), 0);
        QCOMPARE(script_->Count(Member::OpenDevice), 1);
        QCOMPARE(script_->Count(Member::ReadWord), 0);
        QCOMPARE(script_->Count(Member::WriteWord), 0);
        QCOMPARE(Named<QLineEdit>(*window, "txtRefreshTime")->text(), QStringLiteral("1"));
        QVERIFY(!Named<QCheckBox>(*window, "chkRefreshTime")->isChecked());
        QVERIFY(!Named<QCheckBox>(*window, "chkInputFile")->isChecked());
    }

    // Each row gives a group box's object name, its exact geometry within its parent, and its
    // title.
    void frameLayoutInPixels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("charge option") << "Frame1" << QRect(8, 16, 809, 73) << "Charge Option (Addr 0x12)";
        QTest::newRow("charge current") << "Frame19" << QRect(8, 104, 809, 81) << "Charge Current (Addr 0x14)";
        QTest::newRow("charge voltage") << "Frame20" << QRect(8, 200, 809, 81) << "Charge Voltage (Addr 0x15)";
        QTest::newRow("input current") << "Frame21" << QRect(8, 296, 809, 81) << "Input Current (Addr 0x3F)";
        QTest::newRow("identification") << "Frame22" << QRect(8, 392, 753, 121)
                                        << "Manufacturer and Device ID (Addr 0xFE-0xFF)";
    }
    // No Load is called, so the layout and titles come from construction alone.
    void frameLayoutInPixels()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        auto window = MakeWindow();
        auto* frame = window->findChild<QGroupBox*>(name);
        QVERIFY(frame != nullptr);
        QCOMPARE(frame->geometry(), geometry);
        QCOMPARE(frame->title(), caption);
        QCOMPARE(frame->parentWidget(), Named<QWidget>(*window, "picApplication"));
    }

    // Each row gives the settings file content and the refresh interval in milliseconds that
    // should come of it; for example, "2.5 ; s" gives 2500, so the text after the semicolon is
    // ignored and seconds are scaled by 1000, while the rows that are not a number, negative or
    // too large fall back to 1000.
    void settingsDecideRefreshInterval_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("interval");
        QTest::newRow("five seconds") << QByteArray("[system]\nRefresh Time=5\n") << 5000;
        QTest::newRow("comment") << QByteArray("[system]\nRefresh Time=2.5 ; s\n") << 2500;
        QTest::newRow("not a number falls back to one second") << QByteArray("[system]\nRefresh Time=abc\n") << 1000;
        QTest::newRow("negative falls back") << QByteArray("[system]\nRefresh Time=-3\n") << 1000;
        QTest::newRow("too large falls back") << QByteArray("[system]\nRefresh Time=99999\n") << 1000;
    }
    void settingsDecideRefreshInterval()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, interval);
        // Written before MakeWindow so that Load finds it; init has already removed the previous
        // test's file.
        QFile settings(dir_.filePath(QStringLiteral("rk9417EV.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(file);
        settings.close();
        auto window = MakeWindow();
        window->Load();
        QCOMPARE(window->Timed().RefreshInterval(), interval);
        // Never filled from the file.
        QCOMPARE(Named<QLineEdit>(*window, "txtRefreshTime")->text(), QStringLiteral("1"));
    }

    // With freeCount at zero, Load shows the USB error box and opens no device; because the closer
    // accepts the box, its text ends up in the wait record.
    void missingAdapterShowsMessageBeforeTheWait()
    {
        auto window = MakeWindow();
        script_->freeCount = 0;
        QElapsedTimer clock;
        clock.start();
        ModalCloser closer(clock);
        // Set only around Load, and reset before the closer goes out of scope, so the wait lambda
        // never reads the closer after it is destroyed.
        closer_ = &closer;
        window->Load();
        closer_ = nullptr;
        const QString message = QStringLiteral("USB Error. Insure USB cable is connected and Driver is working");
        QCOMPARE(closer.text, message);
        QCOMPARE(script_->Count(Member::OpenDevice), 0);
        QCOMPARE(waits_.size(), size_t{1});
        QCOMPARE(waits_.front().seconds, 1.0F);
        // messageBefore can only equal the message if the box had been closed before the wait ran,
        // since the closer's text is empty until then.
        QVERIFY2(waits_.front().messageBefore == message, "the one-second wait follows the message");
    }

    // Runs the real WaitSeconds for 0.2 s with a 20 ms timer running. At least 5 ticks show that
    // events were processed, the wall time shows that the wait lasted long enough but not far too
    // long, and CPU use under 0.1 s shows that it slept rather than spun.
    void waitLetsEventsRunWithoutSpinning()
    {
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start(20);
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = CpuSeconds();
        WindowHelpers::WaitSeconds(0.2F);
        const double cpu = CpuSeconds() - cpuBefore;
        QVERIFY(clock.elapsed() >= 200);
        QVERIFY(clock.elapsed() < 1200);
        // Ideally 200 / 20 = 10 ticks; 5 leaves room for a slow or loaded machine.
        QVERIFY(ticks >= 5);
        QVERIFY2(cpu < 0.1, qPrintable(QStringLiteral("cpu %1 s").arg(cpu)));
    }

    // The two rows cover the menu's Exit action and an ordinary close.
    void shutDownClosesAdapterOnce_data()
    {
        QTest::addColumn<bool>("viaMenu");
        QTest::newRow("File > Exit") << true;
        QTest::newRow("close box") << false;
    }
    void shutDownClosesAdapterOnce()
    {
        QFETCH(bool, viaMenu);
        auto window = MakeWindow();
        window->Load();
        window->show();
        if (viaMenu)
            window->findChild<QAction*>(QStringLiteral("mnuExit"))->trigger();
        else
            window->close();
        window->close(); // a later close never closes the adapter again
        // Destroying the window must not close the adapter again either; Close is counted only
        // after the reset.
        window.reset();
        QCOMPARE(script_->Count(Member::Close), 1);
    }

    // Each row is malformed in one way; the parser must return false and set the exit code to 2.
    void malformedOptionsExitTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("unknown option") << QStringList{"rk9417ev", "--bogus"} << 2;
        QTest::newRow("adapter without value") << QStringList{"rk9417ev", "--adapter"} << 2;
        QTest::newRow("stray argument") << QStringList{"rk9417ev", "extra"} << 2;
        QTest::newRow("empty settings name") << QStringList{"rk9417ev", "--settings", ""} << 2;
        QTest::newRow("input file without value") << QStringList{"rk9417ev", "--input-file"} << 2;
        QTest::newRow("empty input file name") << QStringList{"rk9417ev", "--input-file", ""} << 2;
    }
    void malformedOptionsExitTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        StartOptions options;
        // Starts at -1 so the check proves that the parser set the code.
        int code = -1;
        QVERIFY(!ParseStartOptions(arguments, options, code));
        QCOMPARE(code, exitCode);
    }

    // Each row gives the arguments and the input file path the parser should choose.
    void inputFileOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("inputFile");
        // No input data file lies beside the test program.
        QTest::newRow("configuration directory by default")
            << QStringList{"rk9417ev"}
            << QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/rk9417InputData.txt";
        QTest::newRow("named on the command line")
            << QStringList{"rk9417ev", "--input-file", "/tmp/x/settings.txt"} << "/tmp/x/settings.txt";
    }
    void inputFileOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, inputFile);
        StartOptions options;
        int code = -1;
        QVERIFY(ParseStartOptions(arguments, options, code));
        // options.inputFile holds file-name bytes, so the expected path is encoded the same way
        // with QFile::encodeName.
        QCOMPARE(options.inputFile, QFile::encodeName(inputFile).toStdString());
    }

    // Arguments are decoded for the parser without losing a byte: whatever
    // was given comes back exactly, and valid UTF-8 reads as Qt reads it.
    void argumentBytesSurviveDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("validUtf8");
        QTest::newRow("ASCII") << QByteArray("/tmp/rk9417EV.ini") << true;
        QTest::newRow("UTF-8 letter") << QByteArray("/tmp/caf\xc3\xa9.ini") << true;
        QTest::newRow("four-byte character") << QByteArray("x\xf0\x9f\x98\x80y") << true;
        QTest::newRow("Latin-1 letter") << QByteArray("/tmp/caf\xe9.ini") << false;
        QTest::newRow("lone continuation byte") << QByteArray("a\x80"
                                                              "b")
                                                << false;
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                      "b")
                                        << false;
        QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80"
                                                         "b")
                                           << false;
        QTest::newRow("cut four-byte sequence") << QByteArray("a\xf0\x9f") << false;
        QTest::newRow("beyond Unicode") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("0xFF") << QByteArray("\xff") << false;
        QTest::newRow("valid pair whose second half looks like an escape") << QByteArray("\xf0\x90\x82\x80") << true;
    }
    // Encoding the decoded text must give back the original bytes in every row; the decoded text
    // matches Qt's own UTF-8 decoding only in the valid rows, so invalid bytes are kept in a form
    // that differs from Qt's.
    void argumentBytesSurviveDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, validUtf8);
        const QString text = ArgumentText::Decode(bytes.toStdString());
        QCOMPARE(QByteArray::fromStdString(ArgumentText::Encode(text)), bytes);
        QCOMPARE(text == QString::fromUtf8(bytes), validUtf8);
    }

    // The file options reach the file system exactly as given, in either
    // of the parser's forms.
    void fileNamesAreBytes_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QByteArray>("settingsFile");
        QTest::addColumn<QByteArray>("inputFile");
        QTest::addColumn<QByteArray>("adapter");
        // The options are given as separate words, with each value following its option.
        QTest::newRow("separate values") << QByteArrayList{"rk9417ev",
                                                           "--settings",
                                                           "/tmp/s\xe9.ini",
                                                           "--input-file",
                                                           "/tmp/in\xff.txt",
                                                           "--adapter",
                                                           "sim:state=/tmp/st\xe9.state"}
                                         << QByteArray("/tmp/s\xe9.ini") << QByteArray("/tmp/in\xff.txt")
                                         << QByteArray("sim:state=/tmp/st\xe9.state");
        // The values are joined to their options with an equals sign.
        QTest::newRow("joined values") << QByteArrayList{"rk9417ev", "--settings=caf\xe9.ini", "--input-file=\x80.txt",
                                                         "--adapter=sim"}
                                       << QByteArray("caf\xe9.ini") << QByteArray("\x80.txt") << QByteArray("sim");
    }
    void fileNamesAreBytes()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(QByteArray, settingsFile);
        QFETCH(QByteArray, inputFile);
        QFETCH(QByteArray, adapter);
        // Builds a C-style argv like the one main receives; the pointers stay valid while
        // arguments lives.
        std::vector<const char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(argument.constData());
        StartOptions options;
        int code = -1;
        // Uses the argc/argv form of Decode so that the path from raw argument bytes to the parsed
        // options is covered end to end.
        QVERIFY(ParseStartOptions(ArgumentText::Decode(int(argv.size()), argv.data()), options, code));
        QCOMPARE(QByteArray::fromStdString(options.settingsFile), settingsFile);
        QCOMPARE(QByteArray::fromStdString(options.inputFile), inputFile);
        QCOMPARE(QByteArray::fromStdString(options.adapter), adapter);
    }
};

// QTEST_MAIN gives the test a QApplication, which the widgets need.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
