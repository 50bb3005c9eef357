/*
 * Runs the rk9417ctl tool with --json and checks that standard output holds one JSON object per
 * line, one for each register read, failed transaction, refusal or verify step. Most tests call
 * the fixture's Ctl helper, but the non-UTF-8 test starts the tool through /bin/sh with QProcess.
 * Each test parses output lines with QJsonDocument and compares fields such as word, value,
 * status, exit and message. The data-driven refusal test pairs each argument list with an exit
 * code and a message fragment, which must appear both in the JSON and on standard error.
 */
#include "CtlRun.h"

using namespace CtlRun;

// --json: one object per register, per failure and per refusal, that a
// script can read whatever the bytes given.
class TestRk9417CtlJson : public QObject, public CtlFixture {
    Q_OBJECT

private slots:
    void jsonObjectPerRegister()
    {
        // Two registers named on one command line give two output lines, in the order they were
        // named.
        const auto result = Ctl({"--adapter", "sim", "--json", "read", "input-current", "device-id"});
        QCOMPARE(result.exitCode, 0);
        const auto lines = result.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const auto current = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(current.value("register").toString(), QString("input-current"));
        QCOMPARE(current.value("command").toString(), QString("0x3F"));
        QCOMPARE(current.value("word").toString(), QString("0x1000"));
        // The word 0x1000 is 4096 in decimal, and the value is reported in mA.
        QCOMPARE(current.value("value").toInt(), 4096);
        QCOMPARE(current.value("unit").toString(), QString("mA"));
        const auto id = QJsonDocument::fromJson(lines[1].toUtf8()).object();
        QCOMPARE(id.value("word").toString(), QString("0x9417"));
        // device-id gives only its raw word and has no "value" field, unlike input-current.
        QVERIFY(!id.contains("value"));
    }

    void jsonReportsFailedTransaction()
    {
        // With sim:nocharger no charger answers, so the transaction fails with exit code 1 rather
        // than the refusal code 2.
        const auto result = Ctl({"--adapter", "sim:nocharger", "--json", "read", "charge-voltage"});
        QCOMPARE(result.exitCode, 1);
        QJsonParseError error{};
        // trimmed drops the trailing newline so the whole output parses as one document, and error
        // records whether it did.
        const auto object = QJsonDocument::fromJson(result.out.trimmed().toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value("register").toString(), QString("charge-voltage"));
        QCOMPARE(object.value("status").toInt(), 6);
        QCOMPARE(object.value("error").toString(),
                 QString("no answer from the charger at 0x09 (the bridge reported No such device or address)"));
    }

    // With --json every way the tool ends prints one object that parses.
    void jsonForRefusalsAndOpenFailures_data()
    {
        // Each row gives the arguments without --json, the expected exit code and a fragment that
        // the message must contain.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("value outside the limits")
            << QStringList{"--adapter", "sim", "write", "charge-current", "9000"} << 2 << "Set to 8.128 A Maxmum";
        QTest::newRow("unknown register")
            << QStringList{"--adapter", "sim", "read", "bogus"} << 2 << "unknown register 'bogus'";
        QTest::newRow("malformed command line") << QStringList{"erase"} << 2 << "unknown command 'erase'";
        QTest::newRow("adapter that cannot be made")
            << QStringList{"--adapter", "/dev/null", "dump"} << 2 << "not an i2c-dev device node";
        QTest::newRow("missing file") << QStringList{"--adapter", "sim", "apply", "/nonexistent/in.txt"} << 2
                                      << "cannot open";
    }
    void jsonForRefusalsAndOpenFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // Prepending --json makes every row run in JSON mode, including the malformed command line
        // that names no adapter.
        const auto result = Ctl(QStringList{"--json"} + arguments);
        QCOMPARE(result.exitCode, exitCode);
        QJsonParseError error{};
        const auto object = QJsonDocument::fromJson(result.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The -1 default keeps a missing "exit" field from matching any expected code.
        QCOMPARE(object.value("exit").toInt(-1), exitCode);
        QVERIFY2(object.value("message").toString().contains(message), qPrintable(result.out));
        QVERIFY2(result.err.contains(message), qPrintable(result.err)); // people still read it there
    }

    void jsonReportsWordTheChipKept()
    {
        // 2048 is sent as 0x0800, but the sim:frozen adapter reads back 0x0000, so the write fails
        // verification with exit code 1.
        const auto result = Ctl({"--adapter", "sim:frozen", "--json", "write", "charge-current", "2048"});
        QCOMPARE(result.exitCode, 1);
        const auto lines = result.out.split('\n', Qt::SkipEmptyParts);
        // Only the second and third lines, the read-back and the verify, are inspected.
        QCOMPARE(lines.size(), 3);
        const auto readBack = QJsonDocument::fromJson(lines[1].toUtf8()).object();
        QCOMPARE(readBack.value("op").toString(), QString("read"));
        QCOMPARE(readBack.value("word").toString(), QString("0x0000"));
        const auto verify = QJsonDocument::fromJson(lines[2].toUtf8()).object();
        QCOMPARE(verify.value("op").toString(), QString("verify"));
        QCOMPARE(verify.value("sent").toString(), QString("0x0800"));
        QCOMPARE(verify.value("kept").toString(), QString("0x0000"));
        QCOMPARE(verify.value("usedBitsDiffer").toBool(), true);
    }

    // A file name is bytes; one that is not UTF-8 still gives valid JSON.
    void jsonEscapesBytesThatAreNotUtf8()
    {
        QProcess process;
        // printf turns \377 into the single byte 0xFF inside the file name. The tool path and the
        // directory are passed as $0 and $1, so neither needs quoting inside the script.
        process.start("/bin/sh", {"-c", "exec \"$0\" --adapter sim --json apply \"$1/$(printf 'in\\377put.txt')\"",
                                  RK9417CTL_PATH, dir_.path()});
        QVERIFY(process.waitForFinished(10000));
        // The file does not exist, so apply cannot open it and exits with 2.
        QCOMPARE(process.exitCode(), 2);
        const QByteArray out = process.readAllStandardOutput();
        QJsonParseError error{};
        const auto object = QJsonDocument::fromJson(out, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, out.constData());
        // The byte that is not UTF-8 must appear in the message as U+FFFD, the replacement
        // character.
        QVERIFY2(object.value("message").toString().contains(QString::fromUtf8("in\uFFFDput.txt")), out.constData());
    }

    void decodeInJson()
    {
        const auto result = Ctl({"--adapter", "sim", "--json", "dump", "--decode"});
        QCOMPARE(result.exitCode, 0);
        const auto lines = result.out.split('\n', Qt::SkipEmptyParts);
        // The dump gives six lines, and only the first is checked for a decoded "fields" array.
        QCOMPARE(lines.size(), 6);
        const auto option = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        const auto fields = option.value("fields").toArray();
        QCOMPARE(fields.size(), 12);
        // fields[1] is the two-bit watchdog field at bits 14-13, whose raw value "11" reads as
        // 175s.
        const auto watchdog = fields[1].toObject();
        QCOMPARE(watchdog.value("bits").toString(), QString("14-13"));
        QCOMPARE(watchdog.value("name").toString(), QString("Watchdog timer"));
        QCOMPARE(watchdog.value("value").toString(), QString("11"));
        QCOMPARE(watchdog.value("meaning").toString(), QString("175s"));
        QCOMPARE(watchdog.value("used").toBool(), true);
        // fields[9] is the single unused bit 3, so it has a value but no "meaning" field.
        const auto unused = fields[9].toObject();
        QCOMPARE(unused.value("bits").toString(), QString("3"));
        QCOMPARE(unused.value("used").toBool(), false);
        QVERIFY(!unused.contains("meaning"));
        // The second dumped register carries no "fields" array.
        QVERIFY(!QJsonDocument::fromJson(lines[1].toUtf8()).object().contains("fields"));
    }
};

// QTEST_GUILESS_MAIN runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(TestRk9417CtlJson)
#include "tst_rk9417ctl_json.moc"
