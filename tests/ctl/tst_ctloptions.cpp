/*
 * Tests the rk9417ctl command line without starting the tool. Good lines go through
 * CtlOptions::Parse, and every parsed field is compared with a table row. Bad lines go through
 * CtlMain::Run with temporary files as standard output and error. Each must give exit code 2, one
 * exact message on the error stream and nothing on the output stream. ToStd and ToQt convert
 * between Qt and standard string lists in the directions the calls need.
 */
#include "ctl/CtlMain.h"
#include "ctl/CtlOptions.h"

#include <QtTest>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using CtlOptions::Command;

Q_DECLARE_METATYPE(Command)

namespace {

// Copies each argument as UTF-8 into the vector that Parse and Run take.
std::vector<std::string> ToStd(const QStringList& arguments)
{
    std::vector<std::string> words;
    for (const auto& argument : arguments)
        words.push_back(argument.toStdString());
    return words;
}

// Turns parsed operands back into a QStringList so they compare directly with the row's list.
QStringList ToQt(const std::vector<std::string>& words)
{
    QStringList list;
    for (const auto& word : words)
        list << QString::fromStdString(word);
    return list;
}

// Deleter for unique_ptr, so each temporary stream is closed when the test slot returns.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads everything written to the stream so far: the flush pushes buffered output into the file,
// and the rewind moves back to its start from where the last write left the position.
QString Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[512];
    // Reads in 512-byte chunks until fread returns 0 at the end of the file.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, static_cast<qsizetype>(n));
    return QString::fromUtf8(bytes);
}

// Means no --count was given, both in the data table and through value_or when comparing.
constexpr qint64 kNoCount = -1;

} // namespace

// The command line of rk9417ctl parsed in-process; tst_rk9417ctl runs the
// tool itself.
class TestCtlOptions : public QObject {
    Q_OBJECT

private slots:
    void goodCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Command>("command");
        QTest::addColumn<QStringList>("operands");
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QString>("flags"); // t: trace, j: json, f: force
        // Nanoseconds from --period; 0 in rows without it.
        QTest::addColumn<qint64>("periodNanoseconds");
        QTest::addColumn<qint64>("count");

        QTest::newRow("list") << QStringList{"list"} << Command::List << QStringList{} << ""
                              << "" << 0LL << kNoCount;
        QTest::newRow("read, adapter as two words") << QStringList{"--adapter", "sim", "read", "charge-current", "0x14"}
                                                    << Command::Read << QStringList{"charge-current", "0x14"} << "sim"
                                                    << "" << 0LL << kNoCount;
        QTest::newRow("adapter inline, trace and json")
            << QStringList{"--adapter=sim", "--trace", "--json", "dump"} << Command::Dump << QStringList{} << "sim"
            << "tj" << 0LL << kNoCount;
        QTest::newRow("options after the command")
            << QStringList{"dump", "--json"} << Command::Dump << QStringList{} << ""
            << "j" << 0LL << kNoCount;
        // -5 is kept as an operand, not reported as an unknown short option the way -x is below.
        QTest::newRow("negative value is an operand") << QStringList{"write", "charge-current", "-5"} << Command::Write
                                                      << QStringList{"charge-current", "-5"} << ""
                                                      << "" << 0LL << kNoCount;
        QTest::newRow("forced write") << QStringList{"--force", "write", "charge-voltage", "20000"} << Command::Write
                                      << QStringList{"charge-voltage", "20000"} << ""
                                      << "f" << 0LL << kNoCount;
        // After "--" even --trace is an operand, and tracing stays off.
        QTest::newRow("-- ends the options") << QStringList{"write", "--", "charge-current", "--trace"}
                                             << Command::Write << QStringList{"charge-current", "--trace"} << ""
                                             << "" << 0LL << kNoCount;
        QTest::newRow("apply") << QStringList{"apply", "in.txt"} << Command::Apply << QStringList{"in.txt"} << ""
                               << "" << 0LL << kNoCount;
        // 0.5 s is 500,000,000 ns, and --count 3 sets the count.
        QTest::newRow("watch with period and count")
            << QStringList{"watch", "in.txt", "--period", "0.5", "--count", "3"} << Command::Watch
            << QStringList{"in.txt"} << ""
            << "" << 500'000'000LL << 3LL;
        QTest::newRow("shortest period, inline")
            << QStringList{"watch", "in.txt", "--period=0.001"} << Command::Watch << QStringList{"in.txt"} << ""
            << "" << 1'000'000LL << kNoCount;
        // Digits past the ninth decimal are dropped, so 86400.0000000009 is read as exactly 86400
        // s, the upper limit, and accepted, while 86400.1 is refused among the bad lines.
        QTest::newRow("longest period, digits past nanoseconds cut")
            << QStringList{"watch", "in.txt", "--period", "86400.0000000009"} << Command::Watch << QStringList{"in.txt"}
            << ""
            << "" << 86'400'000'000'000LL << kNoCount;
        // --help and --version win over whatever else is on the line, even an unknown command.
        QTest::newRow("help wins over a command")
            << QStringList{"--help", "list"} << Command::Help << QStringList{} << ""
            << "" << 0LL << kNoCount;
        QTest::newRow("-h") << QStringList{"-h"} << Command::Help << QStringList{} << ""
                            << "" << 0LL << kNoCount;
        QTest::newRow("version wins over a bad command")
            << QStringList{"--version", "frobnicate"} << Command::Version << QStringList{} << ""
            << "" << 0LL << kNoCount;
    }
    void goodCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Command, command);
        QFETCH(QStringList, operands);
        QFETCH(QString, adapter);
        QFETCH(QString, flags);
        QFETCH(qint64, periodNanoseconds);
        QFETCH(qint64, count);

        const auto parsed = CtlOptions::Parse(ToStd(arguments));

        // On failure the parser's error text becomes the test's failure message.
        QVERIFY2(parsed.options.has_value(), parsed.error.c_str());
        const auto& options = *parsed.options;
        QCOMPARE(options.command, command);
        if (command == Command::Help || command == Command::Version)
            return; // nothing else is read
        QCOMPARE(ToQt(options.operands), operands);
        QCOMPARE(QString::fromStdString(options.adapter), adapter);
        QCOMPARE(options.trace, flags.contains('t'));
        QCOMPARE(options.json, flags.contains('j'));
        QCOMPARE(options.force, flags.contains('f'));
        QCOMPARE(qint64(options.periodNanoseconds), periodNanoseconds);
        // An empty count becomes kNoCount before the comparison.
        QCOMPARE(qint64(options.count.value_or(kNoCount)), count);
    }

    void badCommandLinesExitTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        // Each message below is the text that badCommandLinesExitTwo expects between "rk9417ctl: "
        // and the usage hint.
        QTest::newRow("nothing") << QStringList{} << "no command given";
        QTest::newRow("unknown long option") << QStringList{"--bogus", "list"} << "unknown option '--bogus'";
        QTest::newRow("unknown short option") << QStringList{"-x", "list"} << "unknown option '-x'";
        QTest::newRow("adapter without value") << QStringList{"list", "--adapter"} << "option --adapter needs a value";
        QTest::newRow("empty adapter") << QStringList{"--adapter=", "list"} << "--adapter needs an adapter name";
        QTest::newRow("flag with value") << QStringList{"--trace=1", "list"} << "option --trace takes no value";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate'";
        QTest::newRow("list with operand") << QStringList{"list", "extra"} << "wrong number of arguments for list";
        QTest::newRow("read without register") << QStringList{"read"} << "wrong number of arguments for read";
        QTest::newRow("write without value")
            << QStringList{"write", "charge-current"} << "wrong number of arguments for write";
        // An option the parser knows can still be refused for a command it does not belong to.
        QTest::newRow("force on read") << QStringList{"--force", "read", "charge-current"}
                                       << "--force belongs to the write, apply and watch commands";
        QTest::newRow("decode on write") << QStringList{"write", "--decode", "charge-option", "7904"}
                                         << "--decode belongs to the read and dump commands";
        QTest::newRow("empty trace file") << QStringList{"--trace-file=", "dump"} << "--trace-file needs a file name";
        QTest::newRow("save without file") << QStringList{"save"} << "wrong number of arguments for save";
        QTest::newRow("period on dump") << QStringList{"dump", "--period", "1"}
                                        << "--period and --count belong to the watch command";
        QTest::newRow("watch without period") << QStringList{"watch", "in.txt"} << "watch needs --period SECONDS";
        // 0.0009 s is below the 0.001 s floor and 86400.1 s, in the next row, above the 86400 s
        // ceiling; the message quotes the text as typed.
        QTest::newRow("period too short") << QStringList{"watch", "in.txt", "--period", "0.0009"}
                                          << "--period takes a number of seconds from 0.001 to 86400, not '0.0009'";
        QTest::newRow("period too long") << QStringList{"watch", "in.txt", "--period", "86400.1"}
                                         << "--period takes a number of seconds from 0.001 to 86400, not '86400.1'";
        // Exponent notation is refused even though 1e3 would be 1000 s, which is inside the range.
        QTest::newRow("period not a number") << QStringList{"watch", "in.txt", "--period", "1e3"}
                                             << "--period takes a number of seconds from 0.001 to 86400, not '1e3'";
        QTest::newRow("count zero") << QStringList{"watch", "in.txt", "--period", "1", "--count", "0"}
                                    << "--count takes a whole number of ticks from 1, not '0'";
        // The inline form hands -2 to the count check, which refuses it with the same message as
        // 0.
        QTest::newRow("count negative") << QStringList{"watch", "in.txt", "--period", "1", "--count=-2"}
                                        << "--count takes a whole number of ticks from 1, not '-2'";
    }
    void badCommandLinesExitTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // std::tmpfile streams give Run real FILE pointers to write to, and Contents reads them
        // back.
        const File out(std::tmpfile());
        const File err(std::tmpfile());
        QVERIFY(out && err);

        const int code = CtlMain::Run(ToStd(arguments), out.get(), err.get());

        // Every row expects exit code 2.
        QCOMPARE(code, 2);
        // The whole error stream must be exactly one line: the tool's name, the message and the
        // pointer to --help.
        QCOMPARE(Contents(err.get()), "rk9417ctl: " + message + " (rk9417ctl --help for usage)\n");
        // Nothing may reach standard output on these command lines.
        QCOMPARE(Contents(out.get()), QString());
    }
};

QTEST_GUILESS_MAIN(TestCtlOptions)
#include "tst_ctloptions.moc"
