/*
 * Checks the Miscellaneous helpers that move register bytes to and from text and numbers. They
 * cover two-digit hex formatting, joining a high and a low byte into a signed word, and splitting
 * an int into bytes only when it fits 16 bits. They also cover filtering typed key codes for
 * decimal and hex boxes, and parsing decimal text and short hex groups. Each slot runs over its
 * own data table.
 */
#include "core/WordText.h"

#include <QtTest>

using namespace Miscellaneous;

class TestWordText : public QObject {
    Q_OBJECT

private slots:
    void formatHexByte_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00";
        // Values below 16 are padded to two digits with a leading zero, and letters come out in
        // upper case.
        QTest::newRow("one digit gets a zero") << 15 << "0F";
        QTest::newRow("ten is 0A") << 10 << "0A";
        QTest::newRow("sixteen") << 16 << "10";
        QTest::newRow("upper case") << 171 << "AB";
        QTest::newRow("top") << 255 << "FF";
    }
    void formatHexByte()
    {
        QFETCH(int, byte);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(FormatHexByte(static_cast<uint8_t>(byte))), text);
    }

    void wordToNumber_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("ls");
        QTest::addColumn<int>("number");
        QTest::newRow("128") << 0x00 << 0x80 << 128;
        // 0x1F * 256 + 0xC0 = 7936 + 192 = 8128, with the first byte as the high one.
        QTest::newRow("8128") << 0x1F << 0xC0 << 8128;
        QTest::newRow("4096") << 0x10 << 0x00 << 4096;
        QTest::newRow("largest positive") << 0x7F << 0xFF << 32767;
        // WordToNumber reads the word as two's complement: 0x8000 gives -32768 and 0xFFFF gives
        // -1.
        QTest::newRow("bit 15 is negative") << 0x80 << 0x00 << -32768;
        QTest::newRow("all ones") << 0xFF << 0xFF << -1;
    }
    void wordToNumber()
    {
        QFETCH(int, ms);
        QFETCH(int, ls);
        QFETCH(int, number);
        QCOMPARE(int(WordToNumber(static_cast<uint8_t>(ms), static_cast<uint8_t>(ls))), number);
    }

    void splitWord_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("ls");
        QTest::newRow("0") << 0 << true << 0x00 << 0x00;
        // 9000 is 0x2328, so the high byte is 0x23 and the low byte 0x28.
        QTest::newRow("9000") << 9000 << true << 0x23 << 0x28;
        QTest::newRow("65535") << 65535 << true << 0xFF << 0xFF;
        QTest::newRow("65536 does not fit") << 65536 << false << 0 << 0;
        QTest::newRow("-1 does not fit") << -1 << false << 0 << 0;
        // The most negative int must be rejected, not masked down into some 16-bit pattern.
        QTest::newRow("lowest int does not fit") << std::numeric_limits<int>::min() << false << 0 << 0;
    }
    void splitWord()
    {
        QFETCH(int, value);
        QFETCH(bool, fits);
        QFETCH(int, ms);
        QFETCH(int, ls);
        const auto bytes = SplitWord(value);
        QCOMPARE(bytes.has_value(), fits);
        if (fits) {
            QCOMPARE(int(bytes->ms), ms);
            QCOMPARE(int(bytes->ls), ls);
            // Rejoining the bytes with JoinWord must give back the value, which checks the two
            // helpers against each other.
            QCOMPARE(int(JoinWord(bytes->ms, bytes->ls)), value); // and back
        }
    }

    void keyFilters_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("decimalPasses");
        QTest::addColumn<bool>("hexPasses");
        QTest::newRow("0") << int('0') << true << true;
        QTest::newRow("9") << int('9') << true << true;
        // Backspace, code 8, passes both filters; Enter, code 13, passes neither.
        QTest::newRow("Backspace") << 8 << true << true;
        QTest::newRow("A") << int('A') << false << true;
        QTest::newRow("F") << int('F') << false << true;
        QTest::newRow("a") << int('a') << false << true;
        QTest::newRow("f") << int('f') << false << true;
        QTest::newRow("G") << int('G') << false << false;
        QTest::newRow("g") << int('g') << false << false;
        QTest::newRow("x") << int('x') << false << false;
        QTest::newRow("minus") << int('-') << false << false;
        QTest::newRow("point") << int('.') << false << false;
        QTest::newRow("Enter") << 13 << false << false;
        QTest::newRow("blank") << int(' ') << false << false;
        // The next four rows sit just outside '0'-'9', 'A'-'F' and 'a'-'f', checking each lower
        // and upper bound.
        QTest::newRow("before 0") << int('/') << false << false;
        QTest::newRow("after 9") << int(':') << false << false;
        QTest::newRow("before A") << int('@') << false << false;
        QTest::newRow("before a") << int('`') << false << false;
        // A Unicode digit outside ASCII is rejected by both filters.
        QTest::newRow("non-ASCII digit") << 0x0661 << false << false;
    }
    void keyFilters()
    {
        QFETCH(int, key);
        QFETCH(bool, decimalPasses);
        QFETCH(bool, hexPasses);
        // Each filter returns the key code when it passes and 0 when it blocks it, hence the
        // comparisons against key or 0.
        const auto code = static_cast<uint16_t>(key);
        QCOMPARE(int(FilterDecimalKey(code)), decimalPasses ? key : 0);
        QCOMPARE(int(FilterHexKey(code)), hexPasses ? key : 0);
    }

    void parseDecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<int>("value");
        QTest::newRow("digits") << "2048" << true << 2048;
        QTest::newRow("leading zeros") << "00100" << true << 100;
        // One leading minus or plus sign is accepted; -32768 is the lowest signed word.
        QTest::newRow("negative from a read") << "-32768" << true << -32768;
        QTest::newRow("plus sign") << "+5" << true << 5;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign alone") << "-" << false << 0;
        QTest::newRow("two signs") << "+-5" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("trailing letter") << "12x" << false << 0;
        QTest::newRow("decimal point") << "12.5" << false << 0;
        QTest::newRow("blank inside") << "1 2" << false << 0;
        // No blank is trimmed, either before or inside the digits, and any trailing character
        // rejects the whole text.
        QTest::newRow("leading blank") << " 12" << false << 0;
        // 99999999999 exceeds a 32-bit int, and ParseDecimal gives no value instead of a wrapped
        // one.
        QTest::newRow("beyond 32 bits") << "99999999999" << false << 0;
    }
    void parseDecimal()
    {
        QFETCH(QString, text);
        QFETCH(bool, isNumber);
        QFETCH(int, value);
        const auto parsed = ParseDecimal(text.toStdString());
        QCOMPARE(parsed.has_value(), isNumber);
        if (isNumber)
            QCOMPARE(*parsed, value);
    }

    void parseHexGroup_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("value");
        QTest::newRow("two digits") << "7A" << 0x7A;
        QTest::newRow("lower case") << "7a" << 0x7A;
        // ParseHexGroup skips leading blanks, reads hex digits up to the first other character,
        // and gives 0 when there are none: "1G" is 1 but "G1" is 0.
        QTest::newRow("leading blank") << " 5" << 0x05;
        QTest::newRow("trailing blank") << "5 " << 0x05;
        QTest::newRow("digit then other") << "1G" << 0x01;
        QTest::newRow("no digit first") << "G1" << 0x00;
        QTest::newRow("minus") << "-1" << 0x00;
        QTest::newRow("blanks only") << "  " << 0x00;
        QTest::newRow("empty") << "" << 0x00;
        // The literal is split so the 1 is not read as part of the \xA9 escape; the two bytes form
        // one UTF-8 character ahead of the digit.
        QTest::newRow("non-ASCII") << QString::fromUtf8("\xC3\xA9"
                                                        "1")
                                   << 0x00;
    }
    void parseHexGroup()
    {
        QFETCH(QString, group);
        QFETCH(int, value);
        QCOMPARE(int(ParseHexGroup(group.toStdString())), value);
    }
};

QTEST_GUILESS_MAIN(TestWordText)
#include "tst_wordtext.moc"
