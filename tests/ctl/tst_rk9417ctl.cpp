/*
 * Runs rk9417ctl as a child process through Ctl and checks its exit code, standard output and
 * standard error for read, write and what it refuses, apply, save, dump, decode and help. Most
 * cases use the sim adapter, and the expected texts spell out what it reads, such as charge option
 * 0x7904 and input current 0x1000. --trace makes each bus transaction appear on standard error as
 * a read-word or write-word line, which the checks use to see which words reached the charger.
 * Input files are written into the fixture's folder by WriteFile.
 */
#include "CtlRun.h"

using namespace CtlRun;

// The one-shot commands run as a process: read, write and what they refuse,
// apply, save, dump, decode, and the help.
class TestRk9417Ctl : public QObject, public CtlFixture {
    Q_OBJECT

private slots:
    // Each row must print exactly the expected text with nothing on standard error. A line is the
    // name, the command code, the word and, for currents and voltages, the value with its unit:
    // 0x1000 shows as 4096 mA. A register may be given by command code, as 0xFE is, and registers
    // print in the order they are asked for.
    void reads_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("charge option in hexadecimal")
            << QStringList{"read", "charge-option"} << "charge-option 0x12 0x7904\n";
        QTest::newRow("input current with its unit")
            << QStringList{"read", "input-current"} << "input-current 0x3F 0x1000 4096 mA\n";
        QTest::newRow("identification by name and by command code")
            << QStringList{"read", "0xFE", "device-id"} << "manufacturer-id 0xFE 0x524B\ndevice-id 0xFF 0x9417\n";
        QTest::newRow("dump") << QStringList{"dump"}
                              << "charge-option 0x12 0x7904\ncharge-current 0x14 0x0000 0 mA\n"
                                 "charge-voltage 0x15 0x0000 0 mV\ninput-current 0x3F 0x1000 4096 mA\n"
                                 "manufacturer-id 0xFE 0x524B\ndevice-id 0xFF 0x9417\n";
        QTest::newRow("list") << QStringList{"list"} << "sim\n";
    }
    void reads()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const auto result = Ctl(QStringList{"--adapter", "sim"} + arguments);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, expected);
        QCOMPARE(result.err, QString());
    }

    void writeThenRead_data()
    {
        // traced is the word sent on the bus and readBack is what a later read shows once the chip
        // has dropped the bits it does not keep. 2049 goes out as 0x0801, but the charge current
        // keeps bits 6-12 (0x1FC0), so it reads back 0x0800, 2048 mA. Forced 9000 is 0x2328, and
        // 0x2328 & 0x1FC0 = 0x0300, which is 768 mA.
        QTest::addColumn<QStringList>("write");
        QTest::addColumn<QString>("traced");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("charge current keeps bits 6-12")
            << QStringList{"charge-current", "2049"} << "cmd=0x14 data=0x0801 status=0"
            << "charge-current 0x14 0x0800 2048 mA";
        QTest::newRow("forced 9000 loses bit 13")
            << QStringList{"--force", "charge-current", "9000"} << "cmd=0x14 data=0x2328 status=0"
            << "charge-current 0x14 0x0300 768 mA";
        // 0x4AFF reads back as 0x4AF0 with its low four bits gone, which is 19184 mV.
        QTest::newRow("charge voltage in hexadecimal")
            << QStringList{"charge-voltage", "0x4AFF"} << "cmd=0x15 data=0x4AFF status=0"
            << "charge-voltage 0x15 0x4AF0 19184 mV";
        QTest::newRow("input current upper limit")
            << QStringList{"input-current", "8064"} << "cmd=0x3F data=0x1F80 status=0"
            << "input-current 0x3F 0x1F80 8064 mA";
        // Charge option values are hexadecimal even without a prefix: 7a0c goes out as 0x7A0C and
        // reads back as 0x7A04, without bit 0x0008.
        QTest::newRow("charge option as four bare digits drops bit 3")
            << QStringList{"charge-option", "7a0c"} << "cmd=0x12 data=0x7A0C status=0"
            << "charge-option 0x12 0x7A04";
        QTest::newRow("four decimal digits are hexadecimal for the charge option")
            << QStringList{"charge-option", "1234"} << "cmd=0x12 data=0x1234 status=0"
            << "charge-option 0x12 0x1234";
        // The window's box pads a short entry with leading zeros: 12 is 0012.
        QTest::newRow("two digits of charge option are hexadecimal")
            << QStringList{"charge-option", "12"} << "cmd=0x12 data=0x0012 status=0"
            << "charge-option 0x12 0x0012";
        QTest::newRow("three digits of charge option as four")
            << QStringList{"charge-option", "790"} << "cmd=0x12 data=0x0790 status=0"
            << "charge-option 0x12 0x0790";
        QTest::newRow("charge option with prefix")
            << QStringList{"charge-option", "0x7904"} << "cmd=0x12 data=0x7904 status=0"
            << "charge-option 0x12 0x7904";
    }
    void writeThenRead()
    {
        QFETCH(QStringList, write);
        QFETCH(QString, traced);
        QFETCH(QString, readBack);
        // The write and the read run as two processes and the read sees the write, so this adapter
        // carries the chip's words from one run to the next.
        const QString adapter = FreshStateAdapter();

        const auto written = Ctl(QStringList{"--adapter", adapter, "--trace", "write"} + write);
        QCOMPARE(written.exitCode, 0);
        QCOMPARE(TracedWrites(written.err), QStringList{traced});

        // The register name is always second to last, because --force, when present, comes first.
        const QString reg = write.at(write.size() - 2);
        const auto read = Ctl({"--adapter", adapter, "--trace", "read", reg});
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out, readBack + "\n");
        // The read's trace line must begin standard error, so nothing is printed before the
        // transaction.
        QVERIFY2(read.err.startsWith("read-word addr=0x12 cmd="), qPrintable(read.err));
    }

    void refusals_data()
    {
        // Every row must end with exit 2, no -word trace line and empty standard output. The limit
        // texts quote the chip's ranges: 8129 mA is one above the 8128 mA maximum of the charge
        // current, and 19201 mV is one above 19200 mV.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("charge current above")
            << QStringList{"write", "charge-current", "8129"} << "Set to 8.128 A Maxmum";
        QTest::newRow("charge current below")
            << QStringList{"write", "charge-current", "100"} << "Set to  128 mA Minimum";
        QTest::newRow("charge voltage above")
            << QStringList{"write", "charge-voltage", "19201"} << "Set to 19.200 V Maxmum";
        QTest::newRow("charge voltage below")
            << QStringList{"write", "charge-voltage", "0x3FF"} << "Set to 1.024 V Minimum";
        QTest::newRow("input current above")
            << QStringList{"write", "input-current", "8065"} << "Set to 8.064 A Maxmum";
        // --force lifts the chip's limits but not the range of a 16-bit word, so 70000, -1 and
        // 0x10000 all get the same message.
        QTest::newRow("beyond 16 bits even forced")
            << QStringList{"write", "--force", "charge-voltage", "70000"} << "outside 0..65535";
        QTest::newRow("negative") << QStringList{"write", "charge-current", "-1"} << "outside 0..65535";
        QTest::newRow("hexadecimal beyond 16 bits")
            << QStringList{"write", "charge-voltage", "0x10000"} << "outside 0..65535";
        // The charge option is refused for its form rather than its size: the five decimal digits
        // of 30980, five hexadecimal digits, a sign or a letter past F.
        QTest::newRow("charge option in decimal")
            << QStringList{"write", "charge-option", "30980"} << "is not 1 to 4 hexadecimal digits";
        QTest::newRow("charge option of five hexadecimal digits")
            << QStringList{"write", "charge-option", "0x07904"} << "is not 1 to 4 hexadecimal digits";
        QTest::newRow("negative charge option")
            << QStringList{"write", "charge-option", "-1"} << "is not 1 to 4 hexadecimal digits";
        QTest::newRow("charge option beyond F")
            << QStringList{"write", "charge-option", "79G4"} << "is not 1 to 4 hexadecimal digits";
        QTest::newRow("not a number") << QStringList{"write", "charge-current", "2k"} << "not a number";
        QTest::newRow("identification is read-only") << QStringList{"write", "device-id", "0x1234"} << "read-only";
        QTest::newRow("unknown register") << QStringList{"read", "charge-current", "bogus"} << "unknown register";
        QTest::newRow("no command") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"erase"} << "unknown command";
        QTest::newRow("unknown option") << QStringList{"--verbose", "dump"} << "unknown option";
        QTest::newRow("write without value") << QStringList{"write", "charge-current"} << "wrong number";
        QTest::newRow("force outside write") << QStringList{"--force", "dump"} << "--force";
        // The watch period must be given, above 0, no more than a day (86400 s), a plain number
        // without an exponent, and not empty; the count must be a positive whole number that fits
        // in 64 bits.
        QTest::newRow("watch without period") << QStringList{"watch", "in.txt"} << "--period";
        QTest::newRow("watch period 0") << QStringList{"watch", "in.txt", "--period", "0"} << "--period";
        QTest::newRow("watch period beyond a day") << QStringList{"watch", "in.txt", "--period=86401"} << "--period";
        QTest::newRow("watch count 0") << QStringList{"watch", "in.txt", "--period", "1", "--count", "0"} << "--count";
        QTest::newRow("malformed adapter") << QStringList{"--adapter", "sim:bogus", "dump"} << "unknown option 'bogus'";
        QTest::newRow("watch period not a number") << QStringList{"watch", "in.txt", "--period", "soon"} << "--period";
        QTest::newRow("watch period empty") << QStringList{"watch", "in.txt", "--period="} << "--period";
        QTest::newRow("watch period with exponent") << QStringList{"watch", "in.txt", "--period", "1e3"} << "--period";
        QTest::newRow("watch count not a number")
            << QStringList{"watch", "in.txt", "--period", "1", "--count", "x"} << "--count";
        QTest::newRow("watch count beyond 64 bits")
            << QStringList{"watch", "in.txt", "--period", "1", "--count", "99999999999999999999999"} << "--count";
        QTest::newRow("watch count negative")
            << QStringList{"watch", "in.txt", "--period", "1", "--count=-1"} << "--count";
        QTest::newRow("adapter without value") << QStringList{"dump", "--adapter"} << "--adapter needs a value";
        QTest::newRow("empty adapter name")
            << QStringList{"--adapter", "", "dump"} << "--adapter needs an adapter name";
        QTest::newRow("flaky above 1") << QStringList{"--adapter", "sim:flaky=2", "dump"}
                                       << "flaky=P takes a probability";
        QTest::newRow("seed not a number")
            << QStringList{"--adapter", "sim:seed=", "dump"} << "seed=N takes a whole number";
        QTest::newRow("json with a value") << QStringList{"--json=yes", "dump"} << "--json takes no value";
        QTest::newRow("adapter path that is no i2c bus")
            << QStringList{"--adapter", "/dev/null", "dump"} << "not an i2c-dev device node";
        // apply and watch check the whole file before any transaction, so a missing file, three
        // items, 70000 or a value outside the limits ends with exit 2. 2147483648, one past the
        // largest 32-bit signed value, gets "too large" instead of the 16-bit range message.
        QTest::newRow("apply missing file") << QStringList{"apply", "missing.txt"} << "cannot open";
        QTest::newRow("apply three items") << QStringList{"apply", "three.txt"} << "ends after 3";
        QTest::newRow("apply 70000") << QStringList{"apply", "big.txt"} << "outside 0..65535";
        QTest::newRow("apply 2147483648") << QStringList{"apply", "huge-number.txt"} << "too large";
        QTest::newRow("apply above the limit") << QStringList{"apply", "over.txt"} << "Set to 8.128 A Maxmum";
        QTest::newRow("apply below the limit") << QStringList{"apply", "under.txt"} << "Set to 1.024 V Minimum";
        QTest::newRow("watch above the limit")
            << QStringList{"watch", "over.txt", "--period", "0.01", "--count", "2"} << "Set to 8.128 A Maxmum";
        QTest::newRow("watch missing file")
            << QStringList{"watch", "missing.txt", "--period", "0.01", "--count", "2"} << "cannot open";
        QTest::newRow("watch three items")
            << QStringList{"watch", "three.txt", "--period", "0.01", "--count", "2"} << "ends after 3";
        QTest::newRow("decode outside read and dump") << QStringList{"write", "--decode", "charge-option", "7904"}
                                                      << "--decode belongs to the read and dump commands";
        QTest::newRow("trace file in a missing directory")
            << QStringList{"--trace-file", "missing/bus.log", "dump"} << "cannot open the trace file";
        QTest::newRow("trace file that is a directory")
            << QStringList{"--trace-file", ".", "dump"} << "cannot open the trace file";
        // A trace file that cannot be opened is bad usage even for list.
        QTest::newRow("trace file with list")
            << QStringList{"--trace-file", "missing/bus.log", "list"} << "cannot open the trace file";
        QTest::newRow("empty trace file name") << QStringList{"--trace-file=", "dump"} << "--trace-file needs a file";
        QTest::newRow("save into a missing directory")
            << QStringList{"save", "missing/saved.txt"} << "cannot create a file in";
        QTest::newRow("save without file") << QStringList{"save"} << "wrong number";
    }
    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        WriteFile("three.txt", "7904,2048,8192\r\n");
        WriteFile("big.txt", "7904,70000,8192,4096\r\n");
        WriteFile("huge-number.txt", "7904,2048,2147483648,4096\r\n");
        WriteFile("over.txt", "7904,9000,8192,4096\r\n");
        WriteFile("under.txt", "7904,2048,1000,4096\r\n");
        // --trace is always added, so any transaction would show up as a -word line. --adapter sim
        // is added unless the row tests that option itself.
        QStringList full = QStringList{"--trace"} + arguments;
        if (!arguments.contains("--adapter"))
            full = QStringList{"--adapter", "sim"} + full;
        // Relative file names are moved into the fixture's folder, and "." becomes that folder
        // itself, a directory the trace file cannot be.
        for (auto& argument : full)
            if (argument.endsWith(".txt") || argument.endsWith(".log") || argument == ".")
                argument = dir_.filePath(argument);

        const auto result = Ctl(full);

        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QVERIFY2(!result.err.contains("-word"), qPrintable(result.err)); // nothing reached the charger
        QCOMPARE(result.out, QString());
    }

    void forcedWriteOutsideLimitsIsWritten()
    {
        // --force may follow the operands. 20000 mV is above the 19200 mV limit and goes out
        // unchanged as 0x4E20.
        const auto result = Ctl({"--adapter", "sim", "--trace", "write", "charge-voltage", "20000", "--force"});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(TracedWrites(result.err), QStringList{"cmd=0x15 data=0x4E20 status=0"});
    }

    // --force writes what the limits refuse, and says which warning it
    // overrode: on standard error, and in the write's JSON object.
    void forcedWritesSayWhatTheyOverride_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reg");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("warning");
        // message is the warning's prefix, naming the register and value; warning is the limit
        // text. apply and watch take their 9000 from the file.
        QTest::newRow("write above the maximum") << QStringList{"write", "charge-voltage", "20000"} << "charge-voltage"
                                                 << "warning: charge-voltage 20000 mV: "
                                                 << "Set to 19.200 V Maxmum";
        QTest::newRow("write below the minimum") << QStringList{"write", "charge-current", "64"} << "charge-current"
                                                 << "warning: charge-current 64 mA: "
                                                 << "Set to  128 mA Minimum";
        QTest::newRow("apply a file's value") << QStringList{"apply", "over.txt"} << "charge-current"
                                              << "warning: charge-current 9000 mA: "
                                              << "Set to 8.128 A Maxmum";
        QTest::newRow("watch a file's value")
            << QStringList{"watch", "over.txt", "--period", "1", "--count", "1"} << "charge-current"
            << "warning: charge-current 9000 mA: "
            << "Set to 8.128 A Maxmum";
    }
    void forcedWritesSayWhatTheyOverride()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reg);
        QFETCH(QString, message);
        QFETCH(QString, warning);
        // The file name in the arguments is replaced by the path WriteFile returns.
        arguments.replaceInStrings("over.txt", WriteFile("over.txt", "7904,9000,8192,4096\r\n"));
        const auto plain = Ctl(QStringList{"--adapter", "sim", "--force"} + arguments);
        const auto json = Ctl(QStringList{"--adapter", "sim", "--force", "--json"} + arguments);

        QCOMPARE(plain.exitCode, 0);
        // In plain output the warning carries the rk9417ctl: prefix and ends its line. With --json
        // the same text appears once on standard error, and neither of those is checked.
        QCOMPARE(plain.err.count("rk9417ctl: " + message + warning + "\n"), 1);
        QCOMPARE(json.exitCode, 0);
        QCOMPARE(json.err.count(message + warning), 1);
        int writes = 0;
        // Each line of --json output is one JSON object and only write objects are checked. The
        // warning key appears only on the write of the forced register, so the other registers
        // written by apply and watch carry none.
        for (const auto& line : json.out.split('\n', Qt::SkipEmptyParts)) {
            const auto object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.value("op").toString() != "write")
                continue;
            ++writes;
            const bool forced = object.value("register").toString() == reg;
            QCOMPARE(object.value("warning").toString(), forced ? warning : QString());
            QCOMPARE(object.contains("warning"), forced);
        }
        // At least one write object is required; otherwise the loop would pass on empty output.
        QVERIFY(writes > 0);
    }

    // The charger's silence and a bridge that never finishes a transfer
    // are named apart, each after its four attempts.
    void failingBusFailsAfterFourAttempts_data()
    {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("tracePrefix");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Status 6 and 110 are quoted with the bridge's own words for them, and the text after
        // those words tells a silent charger apart from a hung bridge.
        const QString noAnswer = "no answer from the charger at 0x09 (the bridge reported No such device or address)\n";
        const QString neverFinished = "the transfer never finished (the bridge reported Connection timed out): a hung "
                                      "bridge or a bus line held low; replug the bridge and check the board's power\n";
        QTest::newRow("read, no charger")
            << "sim:nocharger" << QStringList{"read", "charge-current"} << "read-word addr=0x12 cmd=0x14 " << 6
            << "rk9417ctl: read charge-current (0x14) failed after 4 attempts: status 6: " + noAnswer;
        QTest::newRow("write, no charger")
            << "sim:nocharger" << QStringList{"write", "charge-option", "7904"} << "write-word addr=0x12 cmd=0x12 " << 6
            << "rk9417ctl: write charge-option (0x12) failed after 4 attempts: status 6: " + noAnswer;
        QTest::newRow("read, stalled bridge")
            << "sim:stall=20" << QStringList{"read", "charge-current"} << "read-word addr=0x12 cmd=0x14 " << 110
            << "rk9417ctl: read charge-current (0x14) failed after 4 attempts: status 110: " + neverFinished;
        QTest::newRow("write, stalled bridge")
            << "sim:stall=20" << QStringList{"write", "charge-option", "7904"} << "write-word addr=0x12 cmd=0x12 "
            << 110 << "rk9417ctl: write charge-option (0x12) failed after 4 attempts: status 110: " + neverFinished;
    }
    void failingBusFailsAfterFourAttempts()
    {
        QFETCH(QString, adapter);
        QFETCH(QStringList, arguments);
        QFETCH(QString, tracePrefix);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Each of the four attempts prints a trace line with the transaction's prefix and its
        // status. The command ends with exit 1 and nothing on standard output.
        const auto result = Ctl(QStringList{"--adapter", adapter, "--trace"} + arguments);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err.count(tracePrefix), 4);
        QCOMPARE(result.err.count(QString("status=%1").arg(status)), 4);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QCOMPARE(result.out, QString());
    }

    void noAdapterIsExit3()
    {
        // QDir::System is needed for device nodes to be listed. A machine that has /dev/i2c-*
        // nodes is skipped because the default adapter could open one.
        if (!QDir("/dev").entryList({"i2c-*"}, QDir::System).isEmpty())
            QSKIP("this machine has I2C buses, so the default adapter may open one");
        const auto result = Ctl({"read", "charge-current"});
        QCOMPARE(result.exitCode, 3);
        QVERIFY(!result.err.isEmpty());
        QCOMPARE(result.out, QString());
    }

    // Where no sysfs is mounted (a chroot, a bare container) there is no bus
    // to find, and the hint that says what to do is printed once.
    void hintOnceWithoutSysfs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("list") << QStringList{"list"} << 0;
        QTest::newRow("dump") << QStringList{"dump"} << 3;
        QTest::newRow("read of two registers") << QStringList{"read", "charge-option", "charge-current"} << 3;
        QTest::newRow("bus by number") << QStringList{"--adapter", "i2c-3", "dump"} << 3;
    }
    void hintOnceWithoutSysfs()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        if (!QDir("/dev").entryList({"i2c-*"}, QDir::System).isEmpty())
            QSKIP("this machine has I2C buses, so a bus may open");
        // An empty 4096-byte tmpfs over /sys gives the tool a system with no buses to find. The
        // test is skipped when the mount fails, and Failure says why.
        const PrivateMounts::Tmpfs emptySys("/sys", 4096);
        if (!emptySys.Failure().isEmpty())
            QSKIP(qPrintable(emptySys.Failure()));
        const auto result = Ctl(arguments);
        QCOMPARE(result.exitCode, exitCode);
        // The hint must appear exactly once, even when two registers are read or a bus is named by
        // number; list still exits 0 while the others exit 3.
        QVERIFY2(result.err.count("modprobe i2c-dev") == 1, qPrintable(result.err));
    }

    void applyFileForms_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("one line") << QByteArray("7904,2048,8192,4096") << kFileWrites << QStringList{};
        QTest::newRow("four lines CRLF") << QByteArray("7904\r\n2048\r\n8192\r\n4096\r\n") << kFileWrites
                                         << QStringList{};
        QTest::newRow("four lines LF") << QByteArray("7904\n2048\n8192\n4096\n") << kFileWrites << QStringList{};
        // The quotes around the first item are dropped, and it is read as 7904.
        QTest::newRow("quoted first item") << QByteArray("\"7904\",2048,8192,4096\r\n") << kFileWrites << QStringList{};
        // Only the first line is used; the line that follows it writes nothing.
        QTest::newRow("extra lines") << QByteArray("7904,2048,8192,4096\r\n1,2,3,4\r\n") << kFileWrites
                                     << QStringList{};
        // "abc" goes out as 0x0000 and brings the 128 mA minimum warning; 9000 goes out as 0x2328
        // and 20000 as 0x4E20, each with its maximum warning.
        QTest::newRow("values outside the limits are written forced, with the file's warnings")
            << QByteArray("7a04,9000,20000,abc") << QStringList{"12:7A04", "14:2328", "15:4E20", "3F:0000"}
            << QStringList{"Set to 8.128 A Maxmum", "Set to 19.2 V Maxmum", "Set to  128 mA Minimum"};
    }
    void applyFileForms()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, warnings);
        const QString file = WriteFile("input.txt", content);
        // --force is added only for rows that expect warnings, since those values lie outside the
        // limits.
        const QStringList force = warnings.isEmpty() ? QStringList{} : QStringList{"--force"};
        const auto result = Ctl(QStringList{"--adapter", "sim", "--trace", "apply", file} + force);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(TracedWrites(result.err), Writes(writes));
        for (const auto& warning : warnings)
            QVERIFY2(result.err.contains(warning), qPrintable(result.err));
        // Without --force, no line may mention a warning.
        if (warnings.isEmpty())
            QVERIFY2(!result.err.contains("warning"), qPrintable(result.err));
    }

    // After every write the register is read back and the kept word shown
    // as a read shows it; bits the chip does not use may differ.
    void writeShowsWordTheChipKept_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("message");
        // out holds two lines for each write: the word sent, then the word read back. Unused bits
        // that differ bring only a note and exit 0. 0x0801 and 0x0800 differ in 0x0001, which the
        // charge current does not keep.
        QTest::newRow("all bits kept") << QStringList{"--adapter", "sim", "write", "charge-current", "2048"} << 0
                                       << "charge-current 0x14 0x0800 2048 mA\ncharge-current 0x14 0x0800 2048 mA\n"
                                       << "";
        QTest::newRow("unused bits dropped")
            << QStringList{"--adapter", "sim", "write", "charge-current", "2049"} << 0
            << "charge-current 0x14 0x0801 2049 mA\ncharge-current 0x14 0x0800 2048 mA\n"
            << "note: charge-current: the chip kept 0x0800 of the 0x0801 written: bits 0x0001 are not used";
        QTest::newRow("unused bit 3 of the charge option")
            << QStringList{"--adapter", "sim", "write", "charge-option", "790C"} << 0
            << "charge-option 0x12 0x790C\ncharge-option 0x12 0x7904\n"
            << "note: charge-option: the chip kept 0x7904 of the 0x790C written";
        // sim:frozen keeps 0x0000, so the used bit 0x0800 differs; that is an error and exit 1.
        QTest::newRow("used bits not kept")
            << QStringList{"--adapter", "sim:frozen", "write", "charge-current", "2048"} << 1
            << "charge-current 0x14 0x0800 2048 mA\ncharge-current 0x14 0x0000 0 mA\n"
            << "charge-current: the chip kept 0x0000, not the 0x0800 written: bits 0x0800 differ";
    }
    void writeShowsWordTheChipKept()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, message);
        const auto result = Ctl(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.out, out);
        // An empty message means standard error must stay empty.
        if (message.isEmpty())
            QCOMPARE(result.err, QString());
        else
            QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }

    void applyReadsEveryRegisterBack()
    {
        const QString file = WriteFile("input.txt", "7904,2048,8192,4096");
        const auto kept = Ctl({"--adapter", "sim", "--trace", "apply", file});
        QCOMPARE(kept.exitCode, 0);
        // Each of the four registers is read back once after its write, which gives four read-word
        // lines and eight output lines.
        QCOMPARE(kept.err.count("read-word addr=0x12"), 4);
        QCOMPARE(kept.out.count('\n'), 8); // each word written, then the word kept
        QVERIFY2(kept.out.endsWith("input-current 0x3F 0x1000 4096 mA\ninput-current 0x3F 0x1000 4096 mA\n"),
                 qPrintable(kept.out));

        const auto frozen = Ctl({"--adapter", "sim:frozen", "apply", file});
        // Against sim:frozen the charge current reads back 0x0000 in bits it uses, so apply ends
        // with exit 1.
        QCOMPARE(frozen.exitCode, 1);
        QVERIFY2(frozen.err.contains("charge-current: the chip kept 0x0000, not the 0x0800 written"),
                 qPrintable(frozen.err));
    }

    // What save writes, apply writes back and dump reads as the same words.
    void saveApplyDumpRoundTrip()
    {
        const QString adapter = FreshStateAdapter();
        // 8128 mA is the charge current's maximum, and 20000 mV lies beyond the voltage limit, so
        // it needs --force.
        for (const auto& write :
             {QStringList{"charge-option", "0x8A93"}, QStringList{"charge-current", "8128"},
              QStringList{"--force", "charge-voltage", "20000"}, QStringList{"input-current", "128"}})
            QCOMPARE(Ctl(QStringList{"--adapter", adapter, "write"} + write).exitCode, 0);
        const auto before = Ctl({"--adapter", adapter, "dump"});
        QCOMPARE(before.exitCode, 0);

        const QString saved = dir_.filePath("saved.txt");
        const auto save = Ctl({"--adapter", adapter, "save", saved});
        QCOMPARE(save.exitCode, 0);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // save writes one CRLF line: the charge option as four hexadecimal digits without a
        // prefix, and the others in decimal.
        QCOMPARE(file.readAll(), QByteArray("8A93,8128,20000,128\r\n"));

        // A different charger state, then the file applied to it.
        QCOMPARE(Ctl({"--adapter", adapter, "apply", WriteFile("other.txt", "7904,2048,8192,4096")}).exitCode, 0);
        // --force is needed again for 20000 mV. The traced words are 8128 = 0x1FC0, 20000 = 0x4E20
        // and 128 = 0x0080.
        const auto applied = Ctl({"--adapter", adapter, "--trace", "apply", "--force", saved});
        QCOMPARE(applied.exitCode, 0);
        QCOMPARE(TracedWrites(applied.err), Writes({"12:8A93", "14:1FC0", "15:4E20", "3F:0080"}));
        QCOMPARE(Ctl({"--adapter", adapter, "dump"}).out, before.out);
    }

    void saveLeavesFileWhenAReadFails()
    {
        const QString path = WriteFile("kept.txt", "7904,2048,8192,4096\r\n");
        // sim:nocharger fails every read, so save has nothing to write; the file must keep its
        // bytes and no .tmp file, hidden or not, may remain.
        const auto result = Ctl({"--adapter", "sim:nocharger", "save", path});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("is left as it was"), qPrintable(result.err));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("7904,2048,8192,4096\r\n"));
        QCOMPARE(QDir(dir_.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
    }

    void decodeChargeOption()
    {
        // The fields spell out 0x7904 = 0111 1001 0000 0100: bits 14-13 and 12-11 are 11, bits 8-7
        // and 2-1 are 10, and every other bit is 0.
        const QString fields = "  bit 15      ACOK deglitch time: 0 = 1.3s (418/419), 150ms (417)\n"
                               "  bits 14-13  Watchdog timer: 11 = 175s\n"
                               "  bits 12-11  BAT depletion (417 only): 11 = 70.97% (2.981V)\n"
                               "  bit 10      EMI PWM Frequency: 0 = -18%\n"
                               "  bit 9       EMI PWM Frequency: 0 = Disable\n"
                               "  bits 8-7    IFAULT_HI: 10 = 700mV\n"
                               "  bit 6       Learn (417 only): 0 = Disable\n"
                               "  bit 5       IOUT Selection: 0 = Adapter Current\n"
                               "  bit 4       Comparator Threshold (419 only): 0 = 0.6V\n"
                               "  bit 3       Not used: 0\n"
                               "  bits 2-1    ACOC: 10 = 1.66x\n"
                               "  bit 0       Charge Inhibit: 0 = Enable Charge\n";
        const auto read = Ctl({"--adapter", "sim", "read", "charge-option", "--decode"});
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out, "charge-option 0x12 0x7904\n" + fields);
        // In a dump only the charge option has fields.
        const auto dump = Ctl({"--adapter", "sim", "dump", "--decode"});
        QCOMPARE(dump.exitCode, 0);
        QVERIFY2(dump.out.startsWith("charge-option 0x12 0x7904\n" + fields + "charge-current 0x14 0x0000 0 mA\n"),
                 qPrintable(dump.out));
    }

    void helpAndVersion()
    {
        const auto help = Ctl({"--help"});
        QCOMPARE(help.exitCode, 0);
        // The help must list the four exit codes these tests rely on.
        for (const char* line : {"0  success", "1  a transaction failed", "2  bad usage", "3  no adapter"})
            QVERIFY2(help.out.contains(line), line);
        QVERIFY2(help.out.startsWith("Usage: rk9417ctl "), qPrintable(help.out));
        // Both spellings of the version option must succeed and print the same version.
        for (const char* option : {"--version", "-V"}) {
            const auto version = Ctl({option});
            QCOMPARE(version.exitCode, 0);
            QVERIFY2(version.out.startsWith("rk9417ctl 1.0.0.6"), qPrintable(version.out));
        }
    }
};

QTEST_GUILESS_MAIN(TestRk9417Ctl)
#include "tst_rk9417ctl.moc"
