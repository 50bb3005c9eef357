/*
 * Tests the identification frame. Clicking its read button reads two words through the scripted
 * component, with command 0xFE and then 0xFF. Each word is shown as four upper-case hex digits and
 * as a row of sixteen bit labels, each with its own caption and colour. Every slot gets a fresh,
 * shown fixture in init, which cleanup drops. Answers are queued on script_ before the click and
 * are used up in order. The failure slots check that four failed reads of one word give a single
 * "Read ERROR" box, end the sequence and leave rows already shown unchanged.
 */
#include "PanelFixture.h"

#include <QLabel>
#include <QtTest>

using Member = ScriptedVexlink::Member;

namespace {

// After a read, each caption is the digit right-aligned in ten characters. Before any read a cell
// holds only the bare "0" that VerifyUntouched expects.
const QString kOne = QStringLiteral("         1");
const QString kZero = QStringLiteral("         0");

} // namespace

class TestIdentification : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    // Rebuilt in init and dropped in cleanup. script_ is passed to PanelFixture::Scripted there
    // and is then used to queue answers and to list calls.
    std::unique_ptr<PanelFixture> fixture_;

    // The button is found by its object name, so the click goes through the real widget and its
    // slot.
    void ClickRead() { QTest::mouseClick(fixture_->Find<QPushButton>("cmdReadId"), Qt::LeftButton); }

    // The rows by their names' stem: "ManufId" or "DevId".
    QLabel* Cell(const char* row, int bit)
    {
        // Builds names such as "lblManufId_15". Bit 15 sits leftmost and bit 0 rightmost, as
        // initialState's geometry checks show.
        return fixture_->Find<QLabel>(QStringLiteral("lbl%1_%2").arg(QLatin1String(row)).arg(bit));
    }
    QString ValueText(const char* row)
    {
        return fixture_->Find<QLabel>(QStringLiteral("lbl%1Value").arg(QLatin1String(row)))->text();
    }

    // Captions and colours of a row checked against a word.
    void VerifyRow(const char* row, uint16_t word)
    {
        // Bit 0 up: for word 0x0040, only bit 6 must show kOne on kSet, and the other fifteen show
        // kZero on kClear.
        for (int bit = 0; bit < 16; ++bit) {
            QLabel* label = Cell(row, bit);
            const bool on = (word >> bit) & 1U;
            QCOMPARE(label->text(), on ? kOne : kZero);
            QCOMPARE(label->palette().color(QPalette::Window), on ? BitColours::kSet : BitColours::kClear);
            // Without autoFillBackground, the Window colour set in the palette would not be
            // painted behind the caption.
            QVERIFY(label->autoFillBackground());
        }
    }

    void VerifyUntouched(const char* row)
    {
        for (int bit = 0; bit < 16; ++bit)
            QCOMPARE(Cell(row, bit)->text(), QStringLiteral("0"));
    }

private slots:
    void init()
    {
        fixture_ = PanelFixture::Scripted(script_);
        fixture_->area.show();
        // Geometry and palette checks need the window actually shown.
        QVERIFY(QTest::qWaitForWindowExposed(&fixture_->area));
    }
    void cleanup() { fixture_.reset(); }

    void initialState()
    {
        QCOMPARE(fixture_->Find<QGroupBox>("Frame22")->title(),
                 QStringLiteral("Manufacturer and Device ID (Addr 0xFE-0xFF)"));
        QCOMPARE(fixture_->Find<QLabel>("Label58")->text(), QStringLiteral("Manufacturer ID (0xFE)"));
        QCOMPARE(fixture_->Find<QLabel>("Label59")->text(), QStringLiteral("           Device ID  (0xFF)"));
        QCOMPARE(fixture_->Find<QLabel>("Label56")->text(), QStringLiteral("hex"));
        // Columns are 32 px apart but labels are 33 px wide, so neighbours overlap by one pixel.
        // The device row sits at y 72, below the manufacturer row at 24.
        QCOMPARE(fixture_->Find<QLabel>("lblManufId_15")->geometry(), QRect(88, 24, 33, 33));
        QCOMPARE(fixture_->Find<QLabel>("lblDevId_0")->geometry(), QRect(88 + 15 * 32, 72, 33, 33));
        VerifyUntouched("ManufId");
        VerifyUntouched("DevId");
        // An untouched cell has the area's Base colour, not kClear: colouring starts with the
        // first read.
        QCOMPARE(Cell("ManufId", 0)->palette().color(QPalette::Window), fixture_->area.palette().color(QPalette::Base));
        // Value labels stay empty until a read succeeds.
        QCOMPARE(ValueText("ManufId"), QString());
        QCOMPARE(ValueText("DevId"), QString());
    }

    void readBoth_data()
    {
        QTest::addColumn<int>("manufacturer");
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("manufacturerText");
        QTest::addColumn<QString>("deviceText");
        // Rows cover a single set bit, all-ones beside all-zeros, and hex letters that must come
        // out upper case.
        QTest::newRow("bit 6 and the sim's ids") << 0x0040 << 0x9417 << "0040"
                                                 << "9417";
        QTest::newRow("all ones and all zeros") << 0xFFFF << 0x0000 << "FFFF"
                                                << "0000";
        QTest::newRow("letters upper case") << 0x524B << 0xABCD << "524B"
                                            << "ABCD";
    }
    void readBoth()
    {
        QFETCH(int, manufacturer);
        QFETCH(int, device);
        QFETCH(QString, manufacturerText);
        QFETCH(QString, deviceText);
        // The first queued answer serves the 0xFE read, and the second serves the 0xFF read.
        ScriptRead(*script_, static_cast<uint16_t>(manufacturer));
        ScriptRead(*script_, static_cast<uint16_t>(device));

        ClickRead();

        const auto reads = script_->Of(Member::ReadWord);
        QCOMPARE(reads.size(), 2U);
        // Only the low byte of the command is compared.
        QCOMPARE(int(reads[0].command) & 0xFF, 0xFE);
        QCOMPARE(int(reads[1].command) & 0xFF, 0xFF);
        // The device read goes to address 18, like the register panels' reads and writes.
        QCOMPARE(reads[1].address, int16_t{18});
        QCOMPARE(ValueText("ManufId"), manufacturerText);
        QCOMPARE(ValueText("DevId"), deviceText);
        VerifyRow("ManufId", static_cast<uint16_t>(manufacturer));
        VerifyRow("DevId", static_cast<uint16_t>(device));
        // Success opens no box and leaves no override cursor behind.
        QVERIFY(fixture_->closer.seen.isEmpty());
        QVERIFY(!QApplication::overrideCursor());
    }

    void firstReadFails()
    {
        // Four failures exhaust the manufacturer read's attempts. The queued 0x9417 would show up
        // as a fifth ReadWord call if the device read ran.
        ScriptReadFailures(*script_, 4);
        ScriptRead(*script_, 0x9417); // must not be asked for

        ClickRead();
        // Dismisses the "Read ERROR" box the click left open, so seen holds it.
        fixture_->closer.CloseOpen();

        QCOMPARE(fixture_->closer.seen.size(), 1);
        QCOMPARE(fixture_->closer.seen.front().text, QStringLiteral("Read ERROR"));
        // The box was recorded with the hourglass flag, yet the cursor is restored once it is
        // closed.
        QVERIFY(fixture_->closer.seen.front().hourglass);
        const auto reads = script_->Of(Member::ReadWord);
        QCOMPARE(reads.size(), 4U);
        for (const auto& read : reads)
            QCOMPARE(int(read.command) & 0xFF, 0xFE);
        VerifyUntouched("ManufId");
        VerifyUntouched("DevId");
        QCOMPARE(ValueText("ManufId"), QString());
        QVERIFY(!QApplication::overrideCursor());
    }

    void secondReadFails()
    {
        ScriptRead(*script_, 0x1111);
        ScriptRead(*script_, 0x2222);
        // A first, successful click leaves 1111 and 2222 on screen.
        ClickRead();
        ScriptRead(*script_, 0x0040);
        // Second click: the manufacturer read succeeds with 0x0040, then the device read fails
        // four times.
        ScriptReadFailures(*script_, 4);

        ClickRead();
        fixture_->closer.CloseOpen();

        QCOMPARE(fixture_->closer.seen.size(), 1);
        // Two reads from the first click, plus one manufacturer read and four device attempts from
        // the second, gives 7.
        QCOMPARE(script_->Count(Member::ReadWord), 2 + 1 + 4);
        // The manufacturer row is updated even though the device read after it failed, while the
        // device row keeps 2222.
        QCOMPARE(ValueText("ManufId"), QStringLiteral("0040"));
        VerifyRow("ManufId", 0x0040);
        QCOMPARE(ValueText("DevId"), QStringLiteral("2222"));
        VerifyRow("DevId", 0x2222);
        QVERIFY(!QApplication::overrideCursor());
        // The guard is released after the failed sequence.
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
    }
};

QTEST_MAIN(TestIdentification)
#include "tst_identification.moc"
