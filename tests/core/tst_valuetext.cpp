/*
 * Checks ValueText::ParseWord, which reads a 16-bit register word from text and reports a status
 * with it, and the HexWord and HexByte formatters. With hexadecimalOnly false, text is decimal
 * unless it starts with 0x or 0X. With hexadecimalOnly true, one to four hex digits are read as
 * hexadecimal, with or without the prefix.
 */
#include "core/ValueText.h"

#include <QtTest>

using ValueText::Status;

// The macro lets QTest::addColumn and QFETCH carry the Status enum as a column type.
Q_DECLARE_METATYPE(ValueText::Status)

class TestValueText : public QObject {
    Q_OBJECT

private slots:
    void parsesWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hexadecimalOnly");
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("word");
        QTest::newRow("decimal") << "2048" << false << Status::Ok << 2048;
        QTest::newRow("decimal 65535") << "65535" << false << Status::Ok << 0xFFFF;
        QTest::newRow("decimal 65536") << "65536" << false << Status::OutOfRange << 0;
        // 4294967296 is 2 to the 32nd, which would wrap to 0 in 32-bit arithmetic; the expected
        // OutOfRange shows the parser does not wrap.
        QTest::newRow("many digits do not wrap") << "4294967296" << false << Status::OutOfRange << 0;
        QTest::newRow("negative") << "-1" << false << Status::OutOfRange << 0;
        QTest::newRow("hexadecimal") << "0x7a04" << false << Status::Ok << 0x7A04;
        QTest::newRow("hexadecimal upper prefix") << "0XFFFF" << false << Status::Ok << 0xFFFF;
        QTest::newRow("hexadecimal beyond 16 bits") << "0x10000" << false << Status::OutOfRange << 0;
        QTest::newRow("prefix alone") << "0x" << false << Status::Malformed << 0;
        QTest::newRow("empty") << "" << false << Status::Empty << 0;
        // A leading blank makes the text Malformed, because nothing is trimmed.
        QTest::newRow("blank") << " 12" << false << Status::Malformed << 0;
        QTest::newRow("trailing letters") << "12abc" << false << Status::Malformed << 0;
        QTest::newRow("fraction") << "2048.5" << false << Status::Malformed << 0;
        QTest::newRow("four bare digits in a hexadecimal register") << "1234" << true << Status::Ok << 0x1234;
        QTest::newRow("four bare digits elsewhere") << "1234" << false << Status::Ok << 1234;
        QTest::newRow("four bare hex letters") << "7a04" << true << Status::Ok << 0x7A04;
        QTest::newRow("four bare hex letters elsewhere") << "7a04" << false << Status::Malformed << 0;
        QTest::newRow("two digits are hexadecimal with leading zeros") << "12" << true << Status::Ok << 0x0012;
        QTest::newRow("three digits as four") << "790" << true << Status::Ok << 0x0790;
        QTest::newRow("one digit") << "F" << true << Status::Ok << 0x000F;
        QTest::newRow("prefixed short hexadecimal") << "0x12" << true << Status::Ok << 0x0012;
        QTest::newRow("prefixed four digits") << "0X7a04" << true << Status::Ok << 0x7A04;
        // 30980 would fit a word as decimal, but in a hexadecimal register five digits are more
        // than four hex digits, so the text is Malformed rather than OutOfRange.
        QTest::newRow("five digits are no hexadecimal word") << "30980" << true << Status::Malformed << 0;
        QTest::newRow("prefixed five digits") << "0x07904" << true << Status::Malformed << 0;
        QTest::newRow("hexadecimal prefix alone") << "0x" << true << Status::Malformed << 0;
        // Without the hex-only flag "-1" is OutOfRange; here the minus sign is simply not a hex
        // digit.
        QTest::newRow("negative hexadecimal") << "-1" << true << Status::Malformed << 0;
        QTest::newRow("letters beyond F") << "79G4" << true << Status::Malformed << 0;
        QTest::newRow("blank in hexadecimal") << "79 4" << true << Status::Malformed << 0;
    }
    void parsesWords()
    {
        QFETCH(QString, text);
        QFETCH(bool, hexadecimalOnly);
        QFETCH(Status, status);
        QFETCH(int, word);
        const auto parsed = ValueText::ParseWord(text.toStdString(), hexadecimalOnly);
        QCOMPARE(parsed.status, status);
        // Every failing row expects word 0, so a failed parse leaves no partial value.
        QCOMPARE(int(parsed.word), word);
    }

    void formatsHexadecimal()
    {
        // Words pad to four upper-case digits and bytes to two, both after a lower-case 0x.
        QCOMPARE(ValueText::HexWord(0x0800), std::string("0x0800"));
        QCOMPARE(ValueText::HexWord(0xFFFF), std::string("0xFFFF"));
        QCOMPARE(ValueText::HexByte(0x3F), std::string("0x3F"));
    }
};

QTEST_GUILESS_MAIN(TestValueText)
#include "tst_valuetext.moc"
