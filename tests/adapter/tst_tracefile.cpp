/*
 * Tests TraceFile, which appends each adapter transaction to a file as the --trace line prefixed
 * with a local timestamp. Transactions drives alternating reads and writes through a simulated
 * charger, and Lines reads a log back, reporting a cut-off last line. The checks cover the
 * timestamp format in several time zones, that file lines equal the trace stream's lines after
 * their time and follow what the file already held, that every line survives SIGKILL, that a full
 * disk or file size limit stops the log with only whole lines and one notice, and that paths unfit
 * for a log are refused with a reason.
 */
#include "adapter/ComponentRegistry.h"
#include "adapter/TraceFile.h"
#include "adapter/frmUSB.h"

#include "FileSizeLimit.h"
#include "PrivateMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One whole log line: date and time with milliseconds and the zone offset, then a read or write at
// address 0x12 (18), a two-digit command, data as four hex digits or ----, and a status, for
// example "... write-word addr=0x12 cmd=0x14 data=0x0803 status=0".
const QRegularExpression
    kLogLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "
                            "(read|write)-word addr=0x12 cmd=0x[0-9A-F]{2} data=(0x[0-9A-F]{4}|----) status=-?\\d+$"));

// Reads and writes through a simulated charger, as the programs do.
void Transactions(frmUSB& usb, int count)
{
    // 18 is the charger address, which appears as addr=0x12 in the log.
    usb.nDeviceAddress = 18;
    for (int i = 0; i < count; ++i) {
        uint8_t ms = 0x08;
        uint8_t ls = static_cast<uint8_t>(i);
        // Even steps read command 0x14, and odd steps write 0x08 and i to it, so i = 3 writes
        // 0x0803.
        if (i % 2 == 0)
            usb.ReadSMBusWord(0x14, ms, ls);
        else
            usb.WriteSMBusWord(0x14, 0x08, static_cast<uint8_t>(i));
    }
}

// Aborts the run through qFatal if the sim cannot be made or opened.
std::unique_ptr<frmUSB> SimulatedUsb()
{
    auto choice = ComponentRegistry::Create("sim");
    if (!choice.component)
        qFatal("no simulated charger: %s", choice.error.c_str());
    auto usb = std::make_unique<frmUSB>(std::move(choice.component));
    if (!usb->OpenFirstFreeDevice())
        qFatal("the simulated charger does not open");
    return usb;
}

// An unreadable file gives no lines. Text that does not end in a newline gives a single marker
// line, so every whole-line check fails. Otherwise the lines are returned without empty ones.
QStringList Lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLatin1(file.readAll());
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        return {QStringLiteral("<last line cut off>")};
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// One temporary folder for all tests of this object; each test uses its own file name in it.
class TestTraceFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void timestampIsLocalIso8601WithMilliseconds_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<long>("nanoseconds");
        QTest::addColumn<QString>("expected");
        // 1781359509 is 2026-06-13T14:05:09Z, 1797170709 is 2026-12-13T14:05:09Z.
        QTest::newRow("UTC") << QByteArray("UTC0") << qint64(1797170709) << 42'000'000L
                             << "2026-12-13T14:05:09.042+00:00";
        // One hour east in winter; 999,999,999 ns must be cut to .999, not rounded up into the
        // next second.
        QTest::newRow("winter east of UTC") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1797170709)
                                            << 999'999'999L << "2026-12-13T15:05:09.999+01:00";
        // In summer the same zone is two hours east: 14:05 UTC shows as 16:05+02:00.
        QTest::newRow("summer east of UTC")
            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1781359509) << 0L << "2026-06-13T16:05:09.000+02:00";
        // Three and a half hours west: 14:05 - 3:30 = 10:35, and 5,000,000 ns shows as .005.
        QTest::newRow("west of UTC, half hour")
            << QByteArray("NST3:30") << qint64(1797170709) << 5'000'000L << "2026-12-13T10:35:09.005-03:30";
    }
    void timestampIsLocalIso8601WithMilliseconds()
    {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, seconds);
        QFETCH(long, nanoseconds);
        QFETCH(QString, expected);
        // TZ is saved, and restored before the comparison, because a failing QCOMPARE returns at
        // once and would otherwise leave the zone changed for later tests; tzset makes the C
        // library read TZ again.
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        std::timespec when{};
        when.tv_sec = static_cast<std::time_t>(seconds);
        when.tv_nsec = nanoseconds;
        const QString stamp = QString::fromStdString(TraceFile::LocalTimestamp(when));
        qputenv("TZ", saved);
        tzset();
        QCOMPARE(stamp, expected);
    }

    // The file holds exactly the lines of --trace, each after its time, and
    // adds to what was there.
    void fileLinesAreTraceLinesAfterTheirTime()
    {
        const QString path = dir_.filePath(QStringLiteral("bus.log"));
        {
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The log must keep this line first and add after it.
            earlier.write("earlier run\n");
        }
        char buffer[1024] = {};
        // One byte is held back from fmemopen so the buffer stays zero-terminated for fromLatin1.
        std::FILE* stream = fmemopen(buffer, sizeof buffer - 1, "w");
        QVERIFY(stream);
        {
            TraceFile file;
            std::string reason;
            QVERIFY2(file.Open(QFile::encodeName(path).toStdString(), reason), reason.c_str());
            auto usb = SimulatedUsb();
            usb->SetTrace(stream);
            usb->SetTraceFile(&file);
            Transactions(*usb, 4);
            usb->SetTraceFile(nullptr);
        }
        // Closing flushes the stream into the buffer before it is read.
        std::fclose(stream);
        const QStringList traced = QString::fromLatin1(buffer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(traced.size(), 4);
        QStringList logged = Lines(path);
        QCOMPARE(logged.takeFirst(), QStringLiteral("earlier run"));
        QCOMPARE(logged.size(), traced.size());
        for (qsizetype i = 0; i < logged.size(); ++i) {
            QVERIFY2(kLogLine.match(logged[i]).hasMatch(), qPrintable(logged[i]));
            // Dropping everything up to the first space removes the timestamp; the rest must equal
            // the --trace line exactly.
            QCOMPARE(logged[i].section(QLatin1Char(' '), 1), traced[i]);
        }
    }

    // Every line written before the process is killed is whole in the file.
    void completeAfterSigkill()
    {
        const QString path = dir_.filePath(QStringLiteral("killed.log"));
        const std::string name = QFile::encodeName(path).toStdString();
        constexpr int kLines = 200;
        // The child kills itself with SIGKILL, so no destructor or stdio flush runs, and only what
        // TraceFile has already written reaches the file.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child uses no Qt: it opens, logs, and dies without any
            // chance to flush or close anything.
            TraceFile file;
            std::string reason;
            if (!file.Open(name, reason))
                ::_exit(3);
            auto choice = ComponentRegistry::Create("sim");
            frmUSB usb(std::move(choice.component));
            usb.OpenFirstFreeDevice();
            usb.SetTraceFile(&file);
            Transactions(usb, kLines);
            ::raise(SIGKILL);
            ::_exit(4);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGKILL);
        const QStringList logged = Lines(path);
        // All 200 lines are in the file, and Lines reports a last line that was cut off.
        QCOMPARE(logged.size(), kLines);
        for (const auto& line : logged)
            QVERIFY2(kLogLine.match(line).hasMatch(), qPrintable(line));
    }

    // A disk that runs full in the middle of a line: the part written is
    // taken back, so the file holds whole lines only, and the log stops
    // there, telling its owner once.
    void fullDiskStopsTheLogWithWholeLines_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<QString>("error");
        QTest::newRow("a tiny tmpfs that fills up") << true << "No space left on device";
        QTest::newRow("a file size limit") << false << "File too large";
    }
    void fullDiskStopsTheLogWithWholeLines()
    {
        QFETCH(bool, tmpfs);
        QFETCH(QString, error);
        // Each data row gets its own folder, named after its tag, so a tmpfs mount covers only
        // that row's log.
        const QString folder = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        std::optional<PrivateMounts::Tmpfs> tiny;
        // When the 4096-byte tmpfs cannot be mounted, the row is skipped with the mount's reason.
        if (tmpfs && !tiny.emplace(folder, 4096).Failure().isEmpty())
            QSKIP(qPrintable(tiny->Failure()));
        const QString path = folder + QStringLiteral("/bus.log");
        TraceFile file;
        std::string reason;
        QVERIFY2(file.Open(QFile::encodeName(path).toStdString(), reason), reason.c_str());
        QStringList told;
        // Collects every stop notice; exactly one is expected.
        file.SetOnStop([&told](const std::string& why) { told << QString::fromStdString(why); });
        auto usb = SimulatedUsb();
        usb->SetTraceFile(&file);
        {
            // The size limit lasts only for this scope, so the later writes would have room again.
            std::optional<FileSizeLimit> limit;
            if (!tmpfs)
                limit.emplace(4096);
            Transactions(*usb, 100); // some 8 KB of lines
        }
        QVERIFY(file.Stopped());
        QCOMPARE(told, QStringList{QStringLiteral("cannot write the trace file ") + path + ": " + error});
        const QStringList logged = Lines(path);
        // Several dozen lines of about 80 bytes fit in 4096 bytes, so more than 10 whole lines
        // must be there.
        QVERIFY(logged.size() > 10);
        for (const auto& line : logged)
            QVERIFY2(kLogLine.match(line).hasMatch(), qPrintable(line));
        const qint64 size = QFileInfo(path).size();
        Transactions(*usb, 4); // a stopped log stays stopped, even where there is room again
        usb->SetTraceFile(nullptr);
        // The log stopped for good: later transactions add nothing, and no second notice comes.
        QCOMPARE(QFileInfo(path).size(), size);
        QCOMPARE(told.size(), 1);
    }

    void refusesWhatCannotBeALog_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // Each row gives a name inside dir_ and a piece of text the refusal's reason must contain.
        QTest::newRow("missing directory") << "missing/bus.log"
                                           << "No such file or directory";
        QTest::newRow("a directory") << "."
                                     << "cannot open the trace file";
        // Opening a FIFO with no reader must be refused, not left waiting.
        QTest::newRow("a FIFO, without waiting for a reader") << "fifo"
                                                              << "cannot open the trace file";
        QTest::newRow("empty name") << ""
                                    << "needs a file name";
    }
    void refusesWhatCannotBeALog()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QString fifo = dir_.filePath(QStringLiteral("fifo"));
        // The FIFO is made once and kept for the later rows, since dir_ lasts as long as the test
        // object.
        if (!QFile::exists(fifo))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // An empty name stays empty, so Open is given "" and not the folder's path.
        const QString path = name.isEmpty() ? name : dir_.filePath(name);
        TraceFile file;
        std::string why;
        QVERIFY(!file.Open(QFile::encodeName(path).toStdString(), why));
        QVERIFY(!file.IsOpen());
        QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
    }
};

QTEST_GUILESS_MAIN(TestTraceFile)
#include "tst_tracefile.moc"
