/*
 * Tests the simulated charger built from a "sim" spec through ComponentRegistry. It covers the
 * power-on words, which bits each register keeps, refused addresses and commands, and the frozen,
 * nocharger, flaky, delay and stall options. It also covers option parsing and the state file that
 * carries register words between instances and processes. Most tests go through Bus, which puts
 * the component under frmUSB and Communication so the retrying paths run; a few call the component
 * or frmUSB directly where retries would hide single failures. The state-file tests also cover
 * forked processes sharing one file and links at or beside it.
 */
#include "adapter/AdapterStatus.h"
#include "adapter/Communication.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/sim/SimCharger.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Test-side stack around one component: frmUSB owns the component, and Communication talks to it
// through frmUSB.
struct Bus {
    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Communication> comm;

    explicit Bus(std::unique_ptr<VexlinkLib::Vexlink> component)
        : usb(std::make_unique<frmUSB>(std::move(component))), comm(std::make_unique<Communication>(*usb))
    {
        // Every transaction through Bus targets the charger unless a test overrides the address
        // afterwards.
        comm->nDeviceAddress() = Communication::kChargerAddress;
    }
    int32_t Write(uint8_t command, uint16_t word)
    {
        // Splits the word into high byte (ms) and low byte (ls); 0x0841 goes out as 0x08 and 0x41.
        return comm->WriteWordRetry(command, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF));
    }
    int32_t Read(uint8_t command, uint16_t& word)
    {
        uint8_t ms = 0;
        uint8_t ls = 0;
        const int32_t result = comm->ReadWordRetry(command, ms, ls);
        // Joins the bytes back: ms 0x52 and ls 0x4B give 0x524B. word is assigned even when result
        // reports a failure.
        word = static_cast<uint16_t>(ms << 8 | ls);
        return result;
    }
};

// Ends the test process with the registry's error text if the spec is refused, so callers use the
// returned Bus unchecked.
Bus OpenSim(const std::string& spec)
{
    auto choice = ComponentRegistry::Create(spec);
    if (!choice.component)
        qFatal("%s", choice.error.c_str());
    Bus bus(std::move(choice.component));
    if (!bus.usb->OpenFirstFreeDevice())
        qFatal("sim did not open");
    return bus;
}

// Opens the component itself, bypassing frmUSB and Communication, so each call is a single attempt
// and LastError reflects it.
std::unique_ptr<VexlinkLib::Vexlink> OpenComponent(const std::string& spec)
{
    auto choice = ComponentRegistry::Create(spec);
    if (!choice.component)
        qFatal("%s", choice.error.c_str());
    choice.component->OpenDevice("sim");
    return std::move(choice.component);
}

// CPU time spent by the calling thread only, in milliseconds; 2 s and 345,678,901 ns give 2345.
// Compared with wall time, it tells a sleeping wait from a spinning one.
qint64 ThreadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Runs body in a child process; its return value is the exit code.
template <typename Body> pid_t Spawn(Body body)
{
    const pid_t child = ::fork();
    // fork returns 0 in the child, which ends through _exit without running atexit handlers or
    // flushing inherited stdio buffers; the parent gets the child's pid to wait on.
    if (child == 0)
        ::_exit(body());
    return child;
}

} // namespace

class TestSimCharger : public QObject {
    Q_OBJECT

private slots:
    void listsOneAdapterNamedSim()
    {
        // Built directly with default options, without the registry.
        SimCharger sim({});
        int32_t count = 0;
        std::string names;
        sim.FindFreeDevices(1, count, names);
        QCOMPARE(count, 1);
        QCOMPARE(names, std::string("sim"));
    }

    void powerOnWords_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("word");
        // Words each register reads right after start, before any write.
        QTest::newRow("charge option") << 0x12 << 0x7904;
        QTest::newRow("charge current") << 0x14 << 0x0000;
        QTest::newRow("charge voltage") << 0x15 << 0x0000;
        QTest::newRow("input current") << 0x3F << 0x1000;
        QTest::newRow("manufacturer id") << 0xFE << 0x524B;
        QTest::newRow("device id") << 0xFF << 0x9417;
    }
    void powerOnWords()
    {
        QFETCH(int, command);
        QFETCH(int, word);
        auto bus = OpenSim("sim");
        uint16_t read = 0;
        // 0 is the success status of the retrying read.
        QCOMPARE(bus.Read(static_cast<uint8_t>(command), read), 0);
        QCOMPARE(int(read), word);
    }

    void keepsOnlyUsedBits_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("readBack");
        // Each row shows a register's mask. Charge current keeps bits 6-12, mask 0x1FC0, so 8129
        // (0x1FC1) loses bit 0 and reads back 8128 (0x1FC0). Charge option keeps bit 15 but not
        // bit 3.
        QTest::newRow("charge option drops bit 3") << 0x12 << 0xFFFF << 0xFFF7;
        QTest::newRow("charge current keeps 6-12") << 0x14 << 0xFFFF << 0x1FC0;
        QTest::newRow("charge current 8129") << 0x14 << 0x1FC1 << 0x1FC0;
        QTest::newRow("charge voltage keeps 4-14") << 0x15 << 0xFFFF << 0x7FF0;
        QTest::newRow("input current keeps 7-12") << 0x3F << 0xFFFF << 0x1F80;
        QTest::newRow("charge option bit 15 is real") << 0x12 << 0x8000 << 0x8000;
    }
    void keepsOnlyUsedBits()
    {
        QFETCH(int, command);
        QFETCH(int, written);
        QFETCH(int, readBack);
        auto bus = OpenSim("sim");
        QCOMPARE(bus.Write(static_cast<uint8_t>(command), static_cast<uint16_t>(written)), 0);
        uint16_t read = 0;
        QCOMPARE(bus.Read(static_cast<uint8_t>(command), read), 0);
        QCOMPARE(int(read), readBack);
    }

    // A frozen charger acknowledges a write and keeps its power-on word.
    void frozenKeepsItsWords()
    {
        auto bus = OpenSim("sim:frozen");
        QCOMPARE(bus.Write(0x14, 0x0800), 0);
        uint16_t read = 0xFFFF;
        QCOMPARE(bus.Read(0x14, read), 0);
        QCOMPARE(int(read), 0x0000);
    }

    void refusedTransactions_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("status");
        // 18 is the address the sim answers at; 0x16 and 0x10 find no device. Command 0x13 and
        // writes to the two ID registers are invalid, an empty bus refuses everything, and flaky=1
        // fails every attempt, so even the retries end in kIo.
        QTest::newRow("read at another address") << "sim" << 0x16 << 0x14 << false << int(AdapterStatus::kNoDevice);
        QTest::newRow("write at another address") << "sim" << 0x10 << 0x14 << true << int(AdapterStatus::kNoDevice);
        QTest::newRow("unknown command") << "sim" << 18 << 0x13 << false << int(AdapterStatus::kInvalid);
        QTest::newRow("write to manufacturer id") << "sim" << 18 << 0xFE << true << int(AdapterStatus::kInvalid);
        QTest::newRow("write to device id") << "sim" << 18 << 0xFF << true << int(AdapterStatus::kInvalid);
        QTest::newRow("empty bus read") << "sim:nocharger" << 18 << 0x14 << false << int(AdapterStatus::kNoDevice);
        QTest::newRow("empty bus write") << "sim:nocharger" << 18 << 0x14 << true << int(AdapterStatus::kNoDevice);
        QTest::newRow("always flaky") << "sim:flaky=1" << 18 << 0x14 << false << int(AdapterStatus::kIo);
    }
    void refusedTransactions()
    {
        QFETCH(QString, spec);
        QFETCH(int, address);
        QFETCH(int, command);
        QFETCH(bool, write);
        QFETCH(int, status);
        auto bus = OpenSim(spec.toStdString());
        // Overrides the charger address Bus set at construction.
        bus.comm->nDeviceAddress() = static_cast<int16_t>(address);
        uint16_t word = 0x0800;
        const int32_t result =
            write ? bus.Write(static_cast<uint8_t>(command), word) : bus.Read(static_cast<uint8_t>(command), word);
        QCOMPARE(result, status);
    }

    void idWordsStayAfterRefusedWrite()
    {
        auto bus = OpenSim("sim");
        // Result ignored: only the refused write leaving 0x524B in place is checked.
        bus.Write(0xFE, 0x1234);
        uint16_t word = 0;
        QCOMPARE(bus.Read(0xFE, word), 0);
        QCOMPARE(int(word), 0x524B);
    }

    void transactionsFailBeforeOpen()
    {
        SimCharger sim({});
        int16_t word = 0;
        // A transaction before OpenDevice reports kNotOpen.
        QCOMPARE(sim.ReadWord(0x14, word, 18), AdapterStatus::kNotOpen);
    }

    void flakySeedIsReproducible()
    {
        // Each call builds a fresh sim with the same seed, so both 32-read patterns must match.
        auto pattern = [] {
            auto bus = OpenSim("sim:flaky=0.5:seed=42");
            QString outcomes;
            for (int i = 0; i < 32; ++i) {
                uint8_t ms = 0;
                uint8_t ls = 0;
                // Through frmUSB without Communication's retries, so each failed attempt shows as
                // an x.
                outcomes += bus.usb->ReadSMBusWord(0x14, ms, ls) == 0 ? '.' : 'x';
            }
            return outcomes;
        };
        const QString first = pattern();
        QCOMPARE(pattern(), first);
        // Both outcomes must appear, so the equality above does not hold merely because every read
        // passed or every read failed.
        QVERIFY(first.contains('.'));
        QVERIFY(first.contains('x'));
    }

    // A slow bridge answers every attempt late; a stalled one lets every
    // attempt wait out the driver's timeout and fail with its ETIMEDOUT,
    // whatever the charger behind it would have said. The wait blocks the
    // attempt's thread without spending its time.
    void slowAndStalledBridges_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("leastMs");
        // leastMs is the least wall time: one 80 ms delay, or four stalled attempts of 40 ms each,
        // 160 ms. A stall also wins over an empty bus and over a shorter delay.
        QTest::newRow("slow read") << "sim:delay=80" << false << 0 << 80;
        QTest::newRow("slow write") << "sim:delay=80" << true << 0 << 80;
        QTest::newRow("stalled read, four attempts")
            << "sim:stall=40" << false << int(AdapterStatus::kTimedOut) << 4 * 40;
        QTest::newRow("stalled write, four attempts")
            << "sim:stall=40" << true << int(AdapterStatus::kTimedOut) << 4 * 40;
        QTest::newRow("stalled in front of an empty bus")
            << "sim:nocharger:stall=40" << false << int(AdapterStatus::kTimedOut) << 4 * 40;
        QTest::newRow("a stall outlasts a delay")
            << "sim:delay=10:stall=40" << false << int(AdapterStatus::kTimedOut) << 4 * 40;
    }
    void slowAndStalledBridges()
    {
        QFETCH(QString, spec);
        QFETCH(bool, write);
        QFETCH(int, status);
        QFETCH(int, leastMs);
        auto bus = OpenSim(spec.toStdString());
        uint16_t word = 0x0800;
        QElapsedTimer clock;
        clock.start();
        // Taken just before the transaction so only its own CPU time is measured.
        const qint64 cpuBefore = ThreadCpuMilliseconds();
        const int32_t result = write ? bus.Write(0x14, word) : bus.Read(0x14, word);
        const qint64 cpu = ThreadCpuMilliseconds() - cpuBefore;
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(result, status);
        QVERIFY2(elapsed >= leastMs, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed))); // MS is honoured, not the 4 s default
        // CPU budget of half the least wall time: a spinning wait would spend nearly all of it.
        QVERIFY2(cpu < leastMs / 2, qPrintable(QString("%1 ms of CPU").arg(cpu)));
    }

    void stallWaitsAsLongAsABridgeDriver()
    {
        std::string error;
        // stall with no value is accepted and takes the bridge timeout, unlike delay with no
        // value, which is refused below.
        const auto options = SimCharger::ParseOptions("sim:stall", error);
        QVERIFY(options);
        QCOMPARE(options->stallTimeout, std::optional(SimCharger::kBridgeTimeout));
        QCOMPARE(options->answerDelay.count(), 0);
    }

    void malformedOptionsAreRefused_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::newRow("unknown option") << "sim:bogus";
        QTest::newRow("probability above 1") << "sim:flaky=1.5";
        QTest::newRow("probability not a number") << "sim:flaky=abc";
        QTest::newRow("probability empty") << "sim:flaky=";
        QTest::newRow("negative probability") << "sim:flaky=-0.1";
        QTest::newRow("seed not a number") << "sim:flaky=0.1:seed=x";
        QTest::newRow("state without file") << "sim:state=";
        QTest::newRow("empty option") << "sim::nocharger";
        QTest::newRow("delay without value") << "sim:delay=";
        QTest::newRow("delay not a number") << "sim:delay=abc";
        QTest::newRow("negative delay") << "sim:delay=-5";
        // 60001 ms, one past a minute, is refused.
        QTest::newRow("delay beyond a minute") << "sim:delay=60001";
        // Stall must be a whole number of milliseconds.
        QTest::newRow("stall in fractions") << "sim:stall=1.5";
        QTest::newRow("stall without value") << "sim:stall=";
        QTest::newRow("delay without equals") << "sim:delay";
    }
    void malformedOptionsAreRefused()
    {
        QFETCH(QString, spec);
        const auto choice = ComponentRegistry::Create(spec.toStdString());
        // Every malformed spec yields no component and a non-empty error.
        QVERIFY(!choice.component);
        QVERIFY(!choice.error.empty());
    }

    void stateFileCarriesWordsBetweenRuns()
    {
        QTemporaryDir dir;
        // Same path for both runs; the inner block destroys the first instance before the second
        // opens.
        const std::string spec = "sim:state=" + dir.filePath("chip.state").toStdString();
        {
            auto bus = OpenSim(spec);
            QVERIFY(QFile::exists(dir.filePath("chip.state"))); // created at start
            // Stored masked: bits 6-12 of 0x0841 give 0x0840, which the second run reads back.
            QCOMPARE(bus.Write(0x14, 0x0841), 0);
        }
        auto bus = OpenSim(spec);
        uint16_t word = 0;
        QCOMPARE(bus.Read(0x14, word), 0);
        QCOMPARE(int(word), 0x0840);
        // No temporary file remains beside the state file.
        QVERIFY(!QFile::exists(dir.filePath("chip.state.tmp")));
    }

    void corruptStateFileIsRefused()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("chip.state"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0x14=banana\n");
        file.close();
        const auto choice = ComponentRegistry::Create("sim:state=" + file.fileName().toStdString());
        QVERIFY(!choice.component);
        QVERIFY(choice.error.find("line 1") != std::string::npos);
    }

    // What an emptied or cut file looks like is refused at start, and the
    // file is left as it is: never taken for the power-on state.
    void unusableStateFileIsRefusedAtStart_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << "holds no register words";
        QTest::newRow("only the heading comment")
            << QByteArray("# rk9417EV simulated charger registers: command=word\n") << "holds no register words";
        QTest::newRow("blank lines") << QByteArray("\n\r\n") << "holds no register words";
        // 0xFE is read-only, so the file is refused at its line.
        QTest::newRow("a read-only register") << QByteArray("0x14=0x0800\n0xFE=0x1234\n") << "line 2";
        QTest::newRow("a line cut short") << QByteArray("0x14=0x0800\n0x15=\n") << "line 2";
    }
    void unusableStateFileIsRefusedAtStart()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QFile file(dir.filePath("chip.state"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const auto choice = ComponentRegistry::Create("sim:state=" + file.fileName().toStdString());
        QVERIFY(!choice.component);
        QVERIFY2(QString::fromStdString(choice.error).contains(message), choice.error.c_str());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The refused file's bytes are left unchanged.
        QCOMPARE(file.readAll(), content);
    }

    // Emptied by something else while the chip runs: every transaction then
    // fails, and the file is not refilled with power-on words.
    void stateFileEmptiedLaterFailsTransactions()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("chip.state"));
        auto bus = OpenSim("sim:state=" + file.fileName().toStdString());
        QCOMPARE(bus.Write(0x14, 0x0840), 0);
        // Truncated behind the running sim after one successful write.
        QVERIFY(file.resize(0));

        uint16_t word = 0;
        // Reads and writes alike, with their retries, end in kIo.
        QCOMPARE(bus.Read(0x14, word), int32_t(AdapterStatus::kIo));
        QCOMPARE(bus.Write(0x15, 0x2000), int32_t(AdapterStatus::kIo));
        QCOMPARE(file.size(), qint64(0));
    }

    // Another process's write is seen by the next read here.
    void readsSeeOtherWritersOfTheStateFile()
    {
        QTemporaryDir dir;
        const std::string spec = "sim:state=" + dir.filePath("chip.state").toStdString();
        auto first = OpenSim(spec);
        auto second = OpenSim(spec);
        QCOMPARE(first.Write(0x14, 0x0800), 0);
        QCOMPARE(second.Write(0x15, 0x2000), 0);
        uint16_t word = 0;
        QCOMPARE(first.Read(0x15, word), 0);
        QCOMPARE(int(word), 0x2000);
        QCOMPARE(second.Read(0x14, word), 0);
        // The second instance's save must not put back a stale copy without the first instance's
        // 0x14 word; reading it through the second instance checks that.
        QCOMPARE(int(word), 0x0800); // not lost by the second writer's save
    }

    // Processes sharing a state file take turns: three writers each step
    // their own register upwards a thousand times while a reader reads all
    // three again and again. No update is lost (each register ends at its
    // writer's last word, the reader never sees one step back) and no
    // transaction ever finds the file empty or unloadable.
    void concurrentProcessesLoseNoUpdate()
    {
        // In memory where there is such a folder: the test is about taking
        // turns, not about the disk.
        QTemporaryDir dir((QDir("/dev/shm").exists() ? QString("/dev/shm") : QDir::tempPath()) +
                          "/tst_simcharger-XXXXXX");
        const std::string spec = "sim:state=" + dir.filePath("chip.state").toStdString();
        const std::string done = dir.filePath("done").toStdString();
        // Each writer steps its own register, holding each word for 16 writes.
        struct Writer {
            uint8_t command;
            uint16_t first;
            uint16_t step; // the register's lowest used bit
        };
        // Starts and steps stay inside each mask: 0x14 keeps bits 6-12 and steps by 0x40, 0x15
        // keeps bits 4-14 and steps by 0x10, 0x3F keeps bits 7-12 and steps by 0x80.
        const Writer writers[] = {{0x14, 0x0080, 0x0040}, {0x15, 0x0400, 0x0010}, {0x3F, 0x0080, 0x0080}};
        constexpr int kWritesEach = 1000;
        // Writes i = 0..999 use i / 16 steps, so the last uses 999 / 16 = 62. For 0x14 that is
        // 0x0080 + 62 * 0x0040 = 0x1000; for 0x3F it is 0x0080 + 62 * 0x0080 = 0x1F80, the top of
        // its mask.
        const auto lastWord = [&](const Writer& writer) {
            return static_cast<uint16_t>(writer.first + writer.step * ((kWritesEach - 1) / 16));
        };
        {
            // Writes every first word before any child starts, so the file exists and each
            // register begins at its writer's lowest word.
            auto bus = OpenSim(spec);
            for (const auto& writer : writers)
                QCOMPARE(bus.Write(writer.command, writer.first), 0);
        }

        QElapsedTimer clock;
        clock.start();
        std::vector<pid_t> children;
        for (const auto& writer : writers) {
            // The component itself, without the retries that would hide a
            // failed transaction.
            children.push_back(Spawn([&] {
                auto sim = OpenComponent(spec);
                for (int i = 0; i < kWritesEach; ++i) {
                    sim->WriteWord(writer.command, static_cast<int16_t>(writer.first + writer.step * (i / 16)), 18);
                    // Exit code 1 marks a failed write.
                    if (sim->LastError() != 0)
                        return 1;
                }
                return 0;
            }));
        }
        const pid_t reader = Spawn([&] {
            auto sim = OpenComponent(spec);
            uint16_t seen[3] = {};
            // Polls until the parent creates the done file, which happens only after every writer
            // has exited.
            while (::access(done.c_str(), F_OK) != 0) {
                for (int i = 0; i < 3; ++i) {
                    int16_t signedWord = 0;
                    // Exit code 2 marks a failed read, 3 a register that went backwards.
                    if (sim->ReadWord(writers[i].command, signedWord, 18) != 0)
                        return 2;
                    const auto word = static_cast<uint16_t>(signedWord);
                    // Each writer's sequence never decreases, so a smaller word than seen before
                    // means an update was lost or an older file was read.
                    if (word < seen[i]) {
                        std::fprintf(stderr, "0x%02X stepped back from 0x%04X to 0x%04X\n", writers[i].command, seen[i],
                                     word);
                        return 3;
                    }
                    seen[i] = word;
                }
            }
            return 0;
        });
        for (const pid_t child : children) {
            int status = -1;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        // Creating this file is the reader's stop signal, given after the writers exit so the
        // reader overlaps all of their writes.
        QFile(dir.filePath("done")).open(QIODevice::WriteOnly);
        int status = -1;
        QCOMPARE(::waitpid(reader, &status, 0), reader);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        const qint64 elapsed = clock.elapsed();

        // A fresh instance must find each register at its writer's last word.
        auto bus = OpenSim(spec);
        for (const auto& writer : writers) {
            uint16_t word = 0;
            QCOMPARE(bus.Read(writer.command, word), 0);
            QCOMPARE(word, lastWord(writer));
        }
        qInfo("%d writes by 3 processes in %lld ms", 3 * kWritesEach, static_cast<long long>(elapsed));
    }

    // A state file that is a link stays a link, even one that does not
    // lead anywhere yet: the file it leads to is created and replaced.
    void stateFileLinkStaysALink()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath("real.state");
        const QString link = dir.filePath("chip.state");
        // The link is made before its target exists, so it leads nowhere yet.
        QVERIFY(QFile::link(real, link));
        auto bus = OpenSim("sim:state=" + link.toStdString());
        QCOMPARE(bus.Write(0x14, 0x0840), 0);
        // The write went to the target; the link itself was not replaced.
        QVERIFY(QFileInfo(link).isSymLink());
        QFile file(real);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("0x14=0x0840"));
    }

    // Another user's link at a name the state writer might use, aimed at
    // a file of ours, is never written through.
    void plantedLinksBesideTheStateFile_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("the old fixed temporary name") << "chip.state.tmp";
        QTest::newRow("a lock file name") << "chip.state.lock";
        QTest::newRow("a temporary name of ours") << ".chip.state.rk9417-tmp.AAAAAA";
    }
    void plantedLinksBesideTheStateFile()
    {
        QFETCH(QString, planted);
        QTemporaryDir dir;
        const QString victim = dir.filePath("victim");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
        file.close();
        // Planted before the sim starts, pointing at victim.
        QVERIFY(QFile::link(victim, dir.filePath(planted)));

        auto bus = OpenSim("sim:state=" + dir.filePath("chip.state").toStdString());
        // Ten writes give the state writer repeated chances to use any of these names.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(bus.Write(0x14, static_cast<uint16_t>(0x0800 + 0x40 * i)), 0);

        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious\n"));
        QVERIFY(QFileInfo(dir.filePath(planted)).isSymLink());
        QStringList names =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QStringList expected{"chip.state", "victim", planted};
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
    }
};

QTEST_GUILESS_MAIN(TestSimCharger)
#include "tst_simcharger.moc"
