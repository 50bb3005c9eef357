#include "StreamText.h"
#include "ctl/CtlMain.h"
#include "ctl/CtlOutput.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace {

// Whether text holds a byte that drives a terminal: a control byte other
// than a tab or the line end of each line, or DEL.
bool DrivesTerminal(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F;
    });
}

class Streams {
public:
    Streams() : out_(std::tmpfile()), err_(std::tmpfile()) {}
    ~Streams()
    {
        std::fclose(out_);
        std::fclose(err_);
    }
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    std::FILE* Out() const { return out_; }
    std::FILE* Err() const { return err_; }

private:
    std::FILE* out_;
    std::FILE* err_;
};

} // namespace

// What rk9417ctl shows of the bytes of an input data file: a terminal gets
// them escaped, never raw, and a long item only in part.
class TestCtlOutput : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void itemsOfRefusedFilesAreShownSafely_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shown");
        QTest::newRow("escape sequences in an item")
            << QByteArray("99999999999\x1b]2;pwned\x07\x1b[2J,2048,8192,4096")
            << "item 1 (charge option) '99999999999\\x1b]2;pwned\\x07\\x1b[2J' is above FFFF";
        QTest::newRow("a delete byte and a line end of another kind")
            << QByteArray("7904,99999\x7f\x0b,8192,4096")
            << "item 2 (charge current) '99999\\x7f\\x0b' is outside 0..65535";
        QTest::newRow("an item of 60000 digits")
            << "7904,2048," + QByteArray(60000, '9') + ",4096"
            << "item 3 (charge voltage) '" + QString(40, '9') + "\u2026' is too large a number";
    }
    void itemsOfRefusedFilesAreShownSafely()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        const QString path = dir_.filePath("input.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size());
        file.close();
        Streams streams;

        const int exitCode =
            CtlMain::Run({"--adapter", "sim", "apply", path.toStdString()}, streams.Out(), streams.Err());

        QCOMPARE(exitCode, 2);
        const std::string err = ReadAll(streams.Err());
        QCOMPARE(QString::fromStdString(err), "rk9417ctl: " + path + ": " + shown + "\n");
        QVERIFY(!DrivesTerminal(err));
    }

    // A watch tick that falls back on the last good values says why on
    // standard output: escaped in a text line, as JSON escapes in its own.
    void tickReasonsAreShownSafely_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("line");
        QTest::newRow("text") << false
                              << "tick 3 last (item 2 (charge current) '9\\x1b[2J\\x7f' is outside 0..65535)\n";
        QTest::newRow("JSON") << true
                              << "{\"tick\":3,\"source\":\"last\",\"reason\":\"item 2 (charge current) "
                                 "'9\\u001b[2J\\u007f' is outside 0..65535\"}\n";
    }
    void tickReasonsAreShownSafely()
    {
        QFETCH(bool, json);
        QFETCH(QString, line);
        Streams streams;
        CtlOutput output(streams.Out(), streams.Err(), json);
        output.Tick(3, false, "item 2 (charge current) '9\x1b[2J\x7f' is outside 0..65535");
        output.Flush();
        const std::string out = ReadAll(streams.Out());
        QCOMPARE(QString::fromStdString(out), line);
        QVERIFY(!DrivesTerminal(out));
    }
};

QTEST_GUILESS_MAIN(TestCtlOutput)
#include "tst_ctloutput.moc"
