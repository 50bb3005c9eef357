// The window program started as a user or a script starts it, with option
// values that are wrong: each ends at once with exit code 2 and a message
// that names what is wrong, and never opens the window.
#include "RawProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Each test starts the built program as a separate process and judges it only by its exit status,
// exit code, output streams and the files it leaves.
class TestRk9417evOptions : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Every run gets the offscreen platform and has XDG_CONFIG_HOME and XDG_RUNTIME_DIR pointing
    // at the temporary folder, so any settings file the program writes lands in dir_.
    QProcessEnvironment Environment() const
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", dir_.path()); // never the user's own settings
        environment.insert("XDG_RUNTIME_DIR", dir_.path());
        return environment;
    }

private slots:
    // Each row pairs the arguments with a piece of the error text, and the test looks for that
    // piece anywhere in standard error.
    void malformedValuesExitTwoWithAMessage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
        QTest::newRow("adapter without value") << QStringList{"--adapter"} << "Missing value after '--adapter'";
        QTest::newRow("empty adapter name") << QStringList{"--adapter", ""} << "--adapter needs an adapter name";
        QTest::newRow("device node that is no i2c bus")
            << QStringList{"--adapter", "/dev/null"} << "not an i2c-dev device node";
        QTest::newRow("unknown sim option") << QStringList{"--adapter", "sim:turbo"} << "unknown option 'turbo'";
        QTest::newRow("flaky above 1") << QStringList{"--adapter", "sim:flaky=1.5"} << "flaky=P takes a probability";
        QTest::newRow("flaky not a number")
            << QStringList{"--adapter", "sim:flaky=often"} << "flaky=P takes a probability";
        QTest::newRow("flaky empty") << QStringList{"--adapter", "sim:flaky="} << "flaky=P takes a probability";
        QTest::newRow("seed not a number") << QStringList{"--adapter", "sim:seed=x1"} << "seed=N takes a whole number";
        QTest::newRow("state without file") << QStringList{"--adapter", "sim:state="} << "state=FILE needs a file name";
        QTest::newRow("settings without value") << QStringList{"--settings"} << "Missing value after '--settings'";
        QTest::newRow("empty settings name") << QStringList{"--settings", ""} << "--settings needs a file name";
        QTest::newRow("input file without value")
            << QStringList{"--input-file"} << "Missing value after '--input-file'";
        // The --name=value form is accepted too, and an empty value after the equals sign is
        // refused just like an empty separate argument.
        QTest::newRow("empty input file name") << QStringList{"--input-file="} << "--input-file needs a file name";
        QTest::newRow("trace with a value") << QStringList{"--trace=yes"} << "Unexpected value after '--trace'";
        QTest::newRow("trace file without value")
            << QStringList{"--trace-file"} << "Missing value after '--trace-file'";
        QTest::newRow("empty trace file name") << QStringList{"--trace-file="} << "--trace-file needs a file name";
        // An unopenable trace file also ends the run with code 2, before start-up writes any
        // settings.
        QTest::newRow("trace file in a missing directory") << QStringList{"--trace-file", "/nonexistent-dir/bus.log"}
                                                           << "cannot open the trace file /nonexistent-dir/bus.log";
        QTest::newRow("trace file that is a directory")
            << QStringList{"--trace-file", "/"} << "cannot open the trace file /";
        QTest::newRow("stray argument") << QStringList{"extra"} << "unexpected argument 'extra'";
        // Escaped, the C1 controls CSI, OSC and ST in UTF-8 included.
        QTest::newRow("stray argument with controls")
            << QStringList{QString::fromUtf8("\x1b]0;T\x07\u009b2J\u009d0;T\u009c")}
            << "unexpected argument '\\x1b]0;T\\x07\\xc2\\x9b2J\\xc2\\x9d0;T\\xc2\\x9c'";
        QTest::newRow("unknown option with controls")
            << QStringList{QString::fromUtf8("--\x1b[2J\u009b2J")} << "Unknown option '\\x1b[2J\\xc2\\x9b2J'";
        // Opening for writing creates the empty file, and the temporary QFile closes it at the end
        // of the statement, before the row that names it is added.
        QFile(dir_.filePath("empty.state")).open(QIODevice::WriteOnly);
        QTest::newRow("emptied state file")
            << QStringList{"--adapter", "sim:state=" + dir_.filePath("empty.state")} << "holds no register words";
    }
    void malformedValuesExitTwoWithAMessage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(RK9417EV_PATH, arguments);

        // A program that accepted the options would open the window and keep running, so a run
        // that lasts past 10 s is killed and counted as a failure.
        const bool ended = process.waitForFinished(10000);
        if (!ended)
            process.kill();
        QVERIFY2(ended, "the program kept running: it opened the window");
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // NormalExit rules out a crash or the kill, and 2 is the exit code every row expects.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY2(err.startsWith("rk9417ev: "), qPrintable(err));
        // Start-up would write its settings file into dir_, which Environment makes the
        // configuration folder.
        QVERIFY(!QFileInfo::exists(dir_.filePath("rk9417EV.ini"))); // ended before start-up
    }

    // An argument is bytes: C1 controls given as raw bytes (not UTF-8)
    // are escaped as well, byte by byte.
    void rawControlBytesInAnArgumentAreEscaped()
    {
        // The argument is split into adjacent literals because a C++ hex escape takes every hex
        // digit that follows it: written in one piece, \x9b2 would be read as a single escape.
        const auto result = RunRaw(RK9417EV_PATH,
                                   {"x\x9b"
                                    "2J\x9d"
                                    "0;T\x9c"},
                                   {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir_.path().toStdString(),
                                    "XDG_RUNTIME_DIR=" + dir_.path().toStdString()});
        QVERIFY(result.exited);
        QCOMPARE(result.exitCode, 2);
        // The whole of standard error is compared: the escaped argument, then a line pointing to
        // --help, and nothing more.
        QCOMPARE(QString::fromStdString(result.err),
                 QString("rk9417ev: unexpected argument 'x\\x9b2J\\x9d0;T\\x9c'\nTry 'rk9417ev --help'.\n"));
    }

    // Help and version are answered before the window system starts, so
    // they work where no display can be reached.
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("start");
        // Each row gives an option and how standard output must begin; --help-all starts with the
        // same usage line as --help.
        QTest::newRow("--help") << "--help"
                                << "Usage: rk9417ev [options]\n";
        QTest::newRow("-h") << "-h"
                            << "Usage: rk9417ev [options]\n";
        QTest::newRow("--help-all, offered by --help") << "--help-all"
                                                       << "Usage: rk9417ev [options]\n";
        QTest::newRow("--version") << "--version"
                                   << "rk9417EV 1.0.0.6\n";
        QTest::newRow("-V") << "-V"
                            << "rk9417EV 1.0.0.6\n";
    }
    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QString, option);
        QFETCH(QString, start);
        auto environment = Environment();
        // Asking for xcb while neither DISPLAY nor WAYLAND_DISPLAY is set would make any start of
        // the window system fail, so exit code 0 shows the answer came first.
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(RK9417EV_PATH, {option});

        const bool ended = process.waitForFinished(10000);
        if (!ended)
            process.kill();
        QVERIFY(ended);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.startsWith(start), qPrintable(out));
        // Qt's options are not offered: they are known only once the window
        // system has started.
        QVERIFY2(!out.contains("Qt specific"), qPrintable(out));
    }

    // Started where no window system answers, the program says so in one
    // line, names what to use instead and ends with status 3, whatever Qt
    // would have tried.
    void noDisplayIsOneLineAndStatusThree_data()
    {
        QTest::addColumn<QStringList>("variables"); // NAME=VALUE
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing set") << QStringList{} << "neither DISPLAY nor WAYLAND_DISPLAY is set";
        QTest::newRow("X display that does not answer")
            << QStringList{"DISPLAY=:77"} << "DISPLAY=:77 cannot be reached";
        QTest::newRow("Wayland socket that is not there") << QStringList{"WAYLAND_DISPLAY=rk9417ev-test-nowhere"}
                                                          << "WAYLAND_DISPLAY=rk9417ev-test-nowhere cannot be reached";
        QTest::newRow("platform asked for by name")
            << QStringList{"QT_QPA_PLATFORM=xcb"} << "QT_QPA_PLATFORM=xcb cannot be started";
    }
    void noDisplayIsOneLineAndStatusThree()
    {
        QFETCH(QStringList, variables);
        QFETCH(QString, reason);
        auto environment = Environment();
        // With all three removed first, the row's variables are the only hint the program has of a
        // window system.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(name);
        for (const QString& variable : variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        QProcess process;
        process.setProcessEnvironment(environment);
        // The sim adapter and a settings file in dir_ keep the run away from hardware and the
        // user's own settings, so only the display can stop it.
        process.start(RK9417EV_PATH, {"--adapter", "sim", "--settings", dir_.filePath("nodisplay.ini")});

        const bool ended = process.waitForFinished(10000);
        if (!ended)
            process.kill();
        QVERIFY(ended);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // NormalExit with code 3 means the program ended by itself rather than aborting inside Qt.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit); // no abort
        QCOMPARE(process.exitCode(), 3);
        // Standard error must hold exactly this one line, with the row's reason inside the
        // parentheses.
        QCOMPARE(err, "rk9417ev: no display to show the window on (" + reason +
                          "); use rk9417ctl for the registers from a terminal, or QT_QPA_PLATFORM=offscreen for "
                          "scripts\n");
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    // Built programs have no input data file beside them, so --help names
    // the one in the user's configuration directory.
    void helpNamesTheDefaultInputFile()
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(RK9417EV_PATH, {"--help"});

        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        // simplified collapses newlines and runs of spaces, so the check holds however the help
        // text wraps the path.
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).simplified();
        // With XDG_CONFIG_HOME set to dir_, the default input file is rk9417InputData.txt in that
        // folder.
        QVERIFY2(out.contains("here: " + dir_.filePath("rk9417InputData.txt")), qPrintable(out));
    }

    // The benchmarking aid runs the whole start-up, one-second wait
    // included, and ends by itself once the window is shown.
    void quitAfterShowEndsOnceTheWindowIsShown()
    {
        const QString settings = dir_.filePath("shown.ini");
        QProcess process;
        process.setProcessEnvironment(Environment());
        QElapsedTimer clock;
        clock.start();
        process.start(RK9417EV_PATH, {"--adapter", "sim", "--settings", settings, "--quit-after-show"});

        const bool ended = process.waitForFinished(10000);
        if (!ended)
            process.kill();
        QVERIFY2(ended, "the window did not end after it was shown");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // The clock starts before the process does, so an elapsed time of at least 1000 ms shows
        // that the one-second start-up wait ran.
        QVERIFY(clock.elapsed() >= 1000);     // the start-up wait was part of it
        QVERIFY(QFileInfo::exists(settings)); // start-up wrote the missing keys
    }

    // File names are bytes: names that are not UTF-8 name those very files,
    // and no other file appears.
    void fileNamesThatAreNotUtf8()
    {
        // The test uses a folder of its own, so the listing below holds only what this run
        // created.
        QTemporaryDir dir;
        const std::string folder = QFile::encodeName(dir.path()).toStdString();
        const std::string settings = folder + "/s\xe9.ini";
        const std::string state = folder + "/st\xe9\xff.state";
        const auto result = RunRaw(RK9417EV_PATH,
                                   {"--adapter", "sim:state=" + state, "--settings", settings, "--input-file",
                                    folder + "/in\xe9.txt", "--quit-after-show"},
                                   {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir_.path().toStdString(),
                                    "XDG_RUNTIME_DIR=" + dir_.path().toStdString()});

        QVERIFY2(result.exited && result.exitCode == 0, result.err.c_str());
        struct stat info {};
        QVERIFY(::stat(settings.c_str(), &info) == 0 && info.st_size > 0);
        QVERIFY(::stat(state.c_str(), &info) == 0 && info.st_size > 0);
        // The input file was named but never created, so only the settings and state files may
        // exist. Compared as unsigned bytes, "st" sorts before "s\xe9" because 't' is below 0xe9.
        QCOMPARE(NamesIn(folder), (std::vector<std::string>{"st\xe9\xff.state", "s\xe9.ini"})); // sorted as bytes
        ::unlink(settings.c_str());
        ::unlink(state.c_str());
    }

    // The log is opened at start, added to and never emptied; nothing is
    // logged while no register is touched.
    void traceFileIsOpenedAtStartAndKept()
    {
        const QString log = dir_.filePath("bus.log");
        QFile earlier(log);
        // The log is filled beforehand, so a truncation when the program opens it would show as a
        // missing line.
        QVERIFY(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
        earlier.write("earlier run\n");
        earlier.close();
        QProcess process;
        process.setProcessEnvironment(Environment());
        // The run touches no register, so a log that was opened and kept must come back exactly as
        // it was.
        process.start(RK9417EV_PATH, {"--adapter", "sim", "--settings", dir_.filePath("log.ini"), "--trace-file", log,
                                      "--quit-after-show"});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        // Exactly the earlier line remains: the open did not truncate the log and the run appended
        // nothing.
        QCOMPARE(earlier.readAll(), QByteArray("earlier run\n"));
    }
};

// GUILESS suffices because the test process itself shows no widget; only the started program does.
QTEST_GUILESS_MAIN(TestRk9417evOptions)
#include "tst_rk9417ev_options.moc"
