#include "StreamText.h"
#include "ctl/CtlMain.h"
#include "ctl/CtlOutput.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace {

// Whether text holds what drives a terminal: a control other than a tab or
// the line end of each line, DEL, a C1 control in UTF-8, or a byte that is
// not UTF-8 (which a terminal may take for a C1 control).
bool DrivesTerminal(const std::string& text)
{
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return std::any_of(decoded.begin(), decoded.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return (unit < 0x20 && unit != '\t' && unit != '\n') || (unit >= 0x7F && unit <= 0x9F) ||
               unit == QChar::ReplacementCharacter;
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
        QTest::newRow("C1 controls in UTF-8: CSI, OSC, ST")
            << QByteArray("7904,99999\xc2\x9b"
                          "2J\xc2\x9d"
                          "0;T\xc2\x9c,8192,4096")
            << "item 2 (charge current) '99999\\xc2\\x9b2J\\xc2\\x9d0;T\\xc2\\x9c' is outside 0..65535";
        QTest::newRow("C1 controls as raw bytes")
            << QByteArray("7904,99999\x9b"
                          "2J\x9d"
                          "0;T\x9c,8192,4096")
            << "item 2 (charge current) '99999\\x9b2J\\x9d0;T\\x9c' is outside 0..65535";
        QTest::newRow("UTF-8 kept, whatever bytes it is made of")
            << QByteArray("7904,99999\xc3\xa9\xe2\x80\xa6\xc2\xa0,8192,4096")
            << QString::fromUtf8("item 2 (charge current) '99999\u00e9\u2026\u00a0' is outside 0..65535");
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
