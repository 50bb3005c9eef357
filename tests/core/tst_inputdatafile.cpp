/*
 * Tests the reader and writer of the charger input file. Parse turns bytes into the four register
 * values, or into a Failure with a one-line reason. Read takes a path and gives the same kind of
 * outcome, and Format turns four words back into a line. Fixtures are written into one
 * QTemporaryDir that lives as long as the test object, so Read meets real files, while the refusal
 * tables hand bytes straight to Parse. The rows pin down the accepted file forms, how numbers are
 * read, the cap at kMaxBytes and which kinds of path are refused.
 */
#include "core/InputDataFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

using InputDataFile::Failure;

// Needed so Failure can be a column type of the data tables and a QFETCH target.
Q_DECLARE_METATYPE(InputDataFile::Failure)

namespace {

// Builds a body by repeating line, giving an empty array when times is 0 or less. Repeating "x,"
// 2*1024*1024 times makes 4 MiB.
QByteArray RepeatedLine(const QByteArray& line, int times)
{
    QByteArray content;
    for (int i = 0; i < times; ++i)
        content += line;
    return content;
}

} // namespace

class TestInputDataFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString PathOf(const QString& name) const { return dir_.filePath(name); }

    // WriteOnly truncates, so a row that reuses a name, as every readsValues row does with
    // kFileName, starts from its own content alone. A failed open or a short write ends the run
    // through qFatal, since a wrong fixture would make the result meaningless. Returns the full
    // path.
    QString WriteFile(const QString& name, const QByteArray& content)
    {
        QFile file(PathOf(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture %s", qPrintable(file.fileName()));
        return file.fileName();
    }

private slots:
    // Each row gives the content, then the charge option both as its text and as the hex word read
    // from it, then the three decimal values.
    void readsValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("optionText");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("chargeCurrent");
        QTest::addColumn<int>("chargeVoltage");
        QTest::addColumn<int>("inputCurrent");

        // The file forms
        QTest::newRow("one line") << QByteArray("7904,2048,8192,4096") << "7904" << 0x7904 << 2048 << 8192 << 4096;
        QTest::newRow("four lines, CRLF")
            << QByteArray("7904\r\n2048\r\n8192\r\n4096\r\n") << "7904" << 0x7904 << 2048 << 8192 << 4096;
        QTest::newRow("four lines, LF") << QByteArray("7904\n2048\n8192\n4096\n") << "7904" << 0x7904 << 2048 << 8192
                                        << 4096;
        QTest::newRow("quoted first item")
            << QByteArray("\"7904\",2048,8192,4096\r\n") << "7904" << 0x7904 << 2048 << 8192 << 4096;
        // The quoted item keeps its comma as text, but the word is read from the hex digits before
        // it, so "79,04" gives 0x79.
        QTest::newRow("comma inside the quotes belongs to the item")
            << QByteArray("\"79,04\",2048,8192,4096") << "79,04" << 0x79 << 2048 << 8192 << 4096;
        // The lines after the fourth item would fail on their own, with a 13-digit number and an
        // unclosed quote, yet they are never looked at.
        QTest::newRow("extra lines after item 4 are ignored")
            << QByteArray("7904,2048,8192,4096\r\n9999999999999,zz\r\n\"\r\n") << "7904" << 0x7904 << 2048 << 8192
            << 4096;
        QTest::newRow("fifth item on the same line is ignored")
            << QByteArray("7904,2048,8192,4096,99999999999") << "7904" << 0x7904 << 2048 << 8192 << 4096;
        QTest::newRow("blanks around items")
            << QByteArray("  7904 ,\t2048\t, 8192 ,4096  \n") << "7904" << 0x7904 << 2048 << 8192 << 4096;
        QTest::newRow("quoted numbers") << QByteArray("7904,\"2048\",\"8192\",\"4096\"") << "7904" << 0x7904 << 2048
                                        << 8192 << 4096;
        // The empty line counts as an item, so the items do not shift. The second item is empty
        // and reads 0.
        QTest::newRow("empty line is an empty item")
            << QByteArray("7904\n\n8192\n4096\n") << "7904" << 0x7904 << 0 << 8192 << 4096;
        // Three empty items give empty option text and zeros; only the fourth carries a value.
        QTest::newRow("empty items between commas") << QByteArray(",,,4096") << "" << 0 << 0 << 0 << 4096;
        QTest::newRow("byte order mark is skipped") << QByteArray("\xEF\xBB\xBF"
                                                                  "7904,2048,8192,4096")
                                                    << "7904" << 0x7904 << 2048 << 8192 << 4096;
        QTest::newRow("lone CR ends a line")
            << QByteArray("7904\r2048\r8192\r4096") << "7904" << 0x7904 << 2048 << 8192 << 4096;

        // The values
        QTest::newRow("charge current 9000 above the limit is still read")
            << QByteArray("7904,9000,8192,4096") << "7904" << 0x7904 << 9000 << 8192 << 4096;
        QTest::newRow("charge current 100")
            << QByteArray("7904,100,8192,4096") << "7904" << 0x7904 << 100 << 8192 << 4096;
        QTest::newRow("charge voltage 20000")
            << QByteArray("7904,2048,20000,4096") << "7904" << 0x7904 << 2048 << 20000 << 4096;
        QTest::newRow("charge option 12") << QByteArray("12,2048,8192,4096") << "12" << 0x12 << 2048 << 8192 << 4096;
        // Hex is read from the start up to the first byte that is not a hex digit. In 0x7904 that
        // is the x after the 0, giving 0, while the text stays as written.
        QTest::newRow("charge option 0x7904 reads 0")
            << QByteArray("0x7904,2048,8192,4096") << "0x7904" << 0 << 2048 << 8192 << 4096;
        QTest::newRow("charge option 79G4 reads 79")
            << QByteArray("79G4,2048,8192,4096") << "79G4" << 0x79 << 2048 << 8192 << 4096;
        QTest::newRow("charge option 7a04 keeps its case as text")
            << QByteArray("7a04,2048,8192,4096") << "7a04" << 0x7A04 << 2048 << 8192 << 4096;
        QTest::newRow("charge option FFFF is the whole word")
            << QByteArray("FFFF,0,0,0") << "FFFF" << 0xFFFF << 0 << 0 << 0;
        QTest::newRow("charge current abc reads 0")
            << QByteArray("7904,abc,8192,4096") << "7904" << 0x7904 << 0 << 8192 << 4096;
        QTest::newRow("fraction is cut") << QByteArray("7904,2048.7,8192,4096") << "7904" << 0x7904 << 2048 << 8192
                                         << 4096;
        // Decimal items also stop at the first byte that is not a digit: 12abc is 12, and 1e3 is 1
        // with no exponent applied.
        QTest::newRow("trailing letters and exponent")
            << QByteArray("7904,12abc,1e3,4096") << "7904" << 0x7904 << 12 << 1 << 4096;
        // A leading plus sign is accepted. 0 and 65535 are the ends of the range; the refusal rows
        // show 65536 and -1 rejected.
        QTest::newRow("limits 0 and 65535")
            << QByteArray("7904,0,65535,+65535") << "7904" << 0x7904 << 0 << 65535 << 65535;
    }
    void readsValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, optionText);
        QFETCH(int, option);
        QFETCH(int, chargeCurrent);
        QFETCH(int, chargeVoltage);
        QFETCH(int, inputCurrent);

        // Through the file, so the whole road the window takes is covered.
        const auto outcome = InputDataFile::Read(WriteFile(InputDataFile::kFileName, content).toStdString());

        // Shows the parser's reason when a row that should be read is refused.
        QVERIFY2(outcome.values.has_value(), outcome.reason.c_str());
        QCOMPARE(QString::fromStdString(outcome.values->chargeOptionText), optionText);
        QCOMPARE(int(outcome.values->chargeOption), option);
        QCOMPARE(outcome.values->chargeCurrent, chargeCurrent);
        QCOMPARE(outcome.values->chargeVoltage, chargeVoltage);
        QCOMPARE(outcome.values->inputCurrent, inputCurrent);
    }

    // Four failures are told apart: fewer than four items, a number beyond int, a number that fits
    // an int but falls outside 0 to 65535 (or a hex option past FFFF), and content that runs past
    // the bytes looked at.
    void refusesContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Failure>("failure");
        QTest::newRow("empty file") << QByteArray() << Failure::TooFewItems;
        QTest::newRow("three items") << QByteArray("7904,2048,8192") << Failure::TooFewItems;
        QTest::newRow("three items and a line end") << QByteArray("7904,2048,8192\r\n") << Failure::TooFewItems;
        // A trailing comma after three items does not count as an empty fourth item, unlike
        // ",,,4096" where the empty items come first. A file cut off while it is being written is
        // refused rather than read as 0.
        QTest::newRow("half written: trailing comma") << QByteArray("7904,2048,8192,") << Failure::TooFewItems;
        QTest::newRow("2147483648") << QByteArray("7904,2147483648,8192,4096") << Failure::NumberTooLarge;
        QTest::newRow("-2147483649") << QByteArray("7904,2048,-2147483649,4096") << Failure::NumberTooLarge;
        QTest::newRow("many digits") << QByteArray("7904,2048,8192,99999999999999999999999") << Failure::NumberTooLarge;
        // 2147483647 is the largest int and so is not NumberTooLarge, but it is still past 65535.
        QTest::newRow("2147483647 fits but is out of range")
            << QByteArray("7904,2048,8192,2147483647") << Failure::OutOfRange;
        QTest::newRow("70000") << QByteArray("7904,70000,8192,4096") << Failure::OutOfRange;
        QTest::newRow("65536") << QByteArray("7904,2048,65536,4096") << Failure::OutOfRange;
        QTest::newRow("negative") << QByteArray("7904,2048,8192,-1") << Failure::OutOfRange;
        // Read as hex, 10000 is 0x10000, one past FFFF.
        QTest::newRow("charge option 10000 hex") << QByteArray("10000,2048,8192,4096") << Failure::OutOfRange;
        // Unlike many decimal digits, a hex option of many digits is reported as OutOfRange, not
        // NumberTooLarge.
        QTest::newRow("charge option of many digits")
            << QByteArray("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF,2048,8192,4096") << Failure::OutOfRange;
        // Neither body completes four items within the bytes that are looked at.
        QTest::newRow("huge file of blanks") << QByteArray(200 * 1024, ' ').prepend("7904,") << Failure::TooLong;
        QTest::newRow("huge first item") << QByteArray(100 * 1024, '7') << Failure::TooLong;
    }
    // Every refusal must carry a non-empty reason that fits on one line.
    void refusesContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(Failure, failure);

        // Parse gets the bytes with their size, so the empty array and content with no NUL
        // terminator are passed as they are.
        const auto outcome = InputDataFile::Parse(std::string_view(content.constData(), content.size()));

        QVERIFY(!outcome.values.has_value());
        QCOMPARE(outcome.failure, failure);
        QVERIFY(!outcome.reason.empty());
        QVERIFY(outcome.reason.find('\n') == std::string::npos);
    }

    void hugeFileWithGoodFirstLineIsRead()
    {
        // Only the prefix is looked at: what follows the four items does not matter.
        const QByteArray content = "7904,2048,8192,4096\r\n" + RepeatedLine("x,", 2 * 1024 * 1024);
        // Read must not refuse a 4 MiB file as TooLong when its four items end in the first line.
        const auto outcome = InputDataFile::Read(WriteFile("huge.txt", content).toStdString());
        QVERIFY2(outcome.values.has_value(), outcome.reason.c_str());
        QCOMPARE(outcome.values->inputCurrent, 4096);
    }

    void fourthItemCutByThePrefixIsTooLong()
    {
        // The fourth item runs into the end of what is read: it may go on.
        QByteArray content = "7904,2048,8192,";
        // The 15 bytes of items plus kMaxBytes-16 blanks make kMaxBytes-1 bytes, so "40960" starts
        // at the last byte of the prefix. The prefix then ends in "4", which read alone would be a
        // valid 4; the only right outcome is TooLong.
        content += QByteArray(int(InputDataFile::kMaxBytes) - content.size() - 1, ' ');
        content += "40960";
        const auto outcome = InputDataFile::Parse(std::string_view(content.constData(), content.size()));
        QVERIFY(!outcome.values.has_value());
        QCOMPARE(outcome.failure, Failure::TooLong);
    }

    // Read takes a file in steps sized to it; what it gives must not depend
    // on where a step ends.
    void readGrowsPastTheFirstStep()
    {
        // Over 10 KiB of blanks push the fourth item deep into the file; the result must be 4096,
        // the same as a file read in one go.
        const QByteArray content = "7904,2048,8192," + QByteArray(10 * 1024, ' ') + "4096\r\n";
        const auto outcome = InputDataFile::Read(WriteFile("blanks.txt", content).toStdString());
        QVERIFY2(outcome.values.has_value(), outcome.reason.c_str());
        QCOMPARE(outcome.values->inputCurrent, 4096);
    }

    void byteOrderMarkDoesNotShortenThePrefix()
    {
        // The fourth item's digits begin just inside the prefix that follows
        // the mark; reading the mark as part of the prefix would cut them
        // off and take the item for an empty one, that is 0.
        QByteArray content = "7904,2048,8192,";
        content += QByteArray(int(InputDataFile::kMaxBytes) - content.size() - 1, ' ');
        content += "40960";
        // The mark is put in front after the blanks are sized, so that counted from the mark's end
        // the layout matches fourthItemCutByThePrefixIsTooLong: the prefix ends at the 4 of 40960.
        content.prepend("\xEF\xBB\xBF");
        const auto outcome = InputDataFile::Read(WriteFile("marked.txt", content).toStdString());
        QVERIFY(!outcome.values.has_value());
        QCOMPARE(outcome.failure, Failure::TooLong);
    }

    // The kind names the fixture refusesPaths builds. A missing file, a link loop and an
    // unreadable file cannot be opened; a folder, a FIFO and a device are not regular files.
    void refusesPaths_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Failure>("failure");
        QTest::newRow("missing") << "missing" << Failure::CannotOpen;
        QTest::newRow("directory") << "directory" << Failure::NotRegularFile;
        QTest::newRow("FIFO") << "fifo" << Failure::NotRegularFile;
        QTest::newRow("device") << "device" << Failure::NotRegularFile;
        QTest::newRow("symlink loop") << "loop" << Failure::CannotOpen;
        QTest::newRow("unreadable") << "unreadable" << Failure::CannotOpen;
    }
    void refusesPaths()
    {
        QFETCH(QString, kind);
        QFETCH(Failure, failure);
        QString path = PathOf(kind);
        if (kind == "directory") {
            QVERIFY(QDir(dir_.path()).mkpath(kind));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "device") {
            // /dev/null is a character device present on the platform, so no device node has to be
            // made.
            path = "/dev/null";
        } else if (kind == "loop") {
            // Two links that name each other form a loop, and opening either fails with too many
            // levels of links.
            QVERIFY(QFile::link(PathOf("loop2"), path));
            QVERIFY(QFile::link(path, PathOf("loop2")));
        } else if (kind == "unreadable") {
            // The content is valid, so a refusal can only come from the missing read permission.
            WriteFile(kind, "7904,2048,8192,4096");
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            if (::geteuid() == 0)
                QSKIP("root reads a file whatever its permissions");
        }

        // The FIFO has no writer on the other end. The one-second bound catches an open or a read
        // that waits for one.
        QElapsedTimer timer;
        timer.start();
        const auto outcome = InputDataFile::Read(path.toStdString());

        QVERIFY(!outcome.values.has_value());
        QCOMPARE(outcome.failure, failure);
        // The reason must name the path it was given, so the message tells which file was refused.
        QVERIFY2(outcome.reason.find(path.toStdString()) != std::string::npos, outcome.reason.c_str());
        QVERIFY(timer.elapsed() < 1000);                        // a FIFO without a writer must not block
        // Checked on every row: no kind of path may lead Read to create the missing file.
        QCOMPARE(QFileInfo(PathOf("missing")).exists(), false); // never created
    }

    // What is saved reads back as exactly the words that were saved: every
    // number of the file is the register word itself, never rounded.
    void formatReadsBackToTheSameWords_data()
    {
        // Each row gives four words and the exact line Format must make from them: the option as
        // four uppercase hex digits with leading zeros, the others in decimal, ended by CRLF.
        QTest::addColumn<QList<int>>("words");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("start-up values") << QList<int>{0x7904, 0, 0, 4096} << QByteArray("7904,0,0,4096\r\n");
        QTest::newRow("leading zeros of the charge option")
            << QList<int>{0x0012, 2048, 8192, 4096} << QByteArray("0012,2048,8192,4096\r\n");
        QTest::newRow("bits the chip ignores and values off the step")
            << QList<int>{0x7A0C, 2049, 19199, 127} << QByteArray("7A0C,2049,19199,127\r\n");
        QTest::newRow("all sixteen bits")
            << QList<int>{0xFFFF, 65535, 65535, 65535} << QByteArray("FFFF,65535,65535,65535\r\n");
        // 0x8000 checks that bit 15 of the option is written as a hex digit, not taken as a sign.
        QTest::newRow("bit 15 of the charge option") << QList<int>{0x8000, 1, 1, 1} << QByteArray("8000,1,1,1\r\n");
    }
    void formatReadsBackToTheSameWords()
    {
        QFETCH(QList<int>, words);
        QFETCH(QByteArray, line);
        // Filled in order from the row, each int cut to 16 bits; every row's words fit, so nothing
        // is lost.
        InputDataFile::Words saved{};
        for (std::size_t i = 0; i < saved.size(); ++i)
            saved[i] = static_cast<uint16_t>(words[static_cast<qsizetype>(i)]);
        const std::string text = InputDataFile::Format(saved);
        QCOMPARE(QByteArray::fromStdString(text), line);
        // Parse of Format's own output must give back each word unchanged, including 2049, 19199
        // and 127.
        const auto outcome = InputDataFile::Parse(text);
        QVERIFY2(outcome.values.has_value(), outcome.reason.c_str());
        QCOMPARE(int(outcome.values->chargeOption), words[0]);
        QCOMPARE(int(outcome.values->chargeCurrent), words[1]);
        QCOMPARE(int(outcome.values->chargeVoltage), words[2]);
        QCOMPARE(int(outcome.values->inputCurrent), words[3]);
    }
};

QTEST_GUILESS_MAIN(TestInputDataFile)
#include "tst_inputdatafile.moc"
