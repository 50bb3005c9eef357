/*
 * Drives the charge option panel through a scripted bus, starting each case from the start-up word
 * 0x7904 shown in the box. init builds a fresh PanelFixture and shows it, and cleanup drops it, so
 * no case sees another's typed text or recorded calls. Tests type, paste or click into the hex box
 * and the bit buttons, press the panel's Read or Write button, then compare the box, the bit
 * buttons' states, captions and colours, and what the script recorded. Every bit string reads from
 * bit 15 on the left to bit 0 on the right.
 */
#include "PanelFixture.h"
#include "core/RegisterFields.h"

#include <QClipboard>
#include <QLineEdit>
#include <QtTest>

using ChargerRegisters::Id;
using Member = ScriptedVexlink::Member;

// The charge option panel: four hexadecimal digits, bit 3 always grey, the
// zero-padding Write and the pasted-text rule.
class TestChargeOption : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    // Rebuilt in init and released in cleanup; script_ is handed to PanelFixture::Scripted
    // alongside it and is used to read back the calls that reached the bus.
    std::unique_ptr<PanelFixture> fixture_;

    RegisterPanel& Panel() { return fixture_->Panel(Id::ChargeOption); }
    // Widgets are looked up by object name, so a renamed control makes Find fail here rather than
    // in each test.
    QLineEdit* Box() { return fixture_->Find<QLineEdit>("txtChargeOption"); }
    void Click(const char* name) { QTest::mouseClick(fixture_->Find<QPushButton>(name), Qt::LeftButton); }

    // Turns the script's written words into a QStringList so QCOMPARE can print both sides, each
    // in the form "12:0012", the register and then the word in four upper-case hex digits.
    QStringList Written()
    {
        QStringList words;
        for (const auto& word : script_->WrittenWords())
            words << QString::fromStdString(word);
        return words;
    }

private slots:
    // Waiting for exposure matters because later mouse clicks and key presses go to the shown
    // window.
    void init()
    {
        fixture_ = PanelFixture::Scripted(script_);
        fixture_->area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture_->area));
    }
    void cleanup() { fixture_.reset(); }

    // 0x7904 is 0111 1001 0000 0100 in binary, which States and Captions give bit for bit; in
    // Colours, G marks a set bit, R a clear one, and bit 3 shows '-' whatever its value.
    void initialState()
    {
        QCOMPARE(fixture_->Find<QGroupBox>("Frame1")->title(), QStringLiteral("Charge Option (Addr 0x12)"));
        QCOMPARE(Box()->text(), QStringLiteral("7904"));
        QCOMPARE(States(Panel()), QStringLiteral("0111100100000100"));
        QCOMPARE(Captions(Panel()), QStringLiteral("0111100100000100"));
        QCOMPARE(Colours(Panel()), QStringLiteral("RGGGGRRGRRRR-GRR"));
        QCOMPARE(fixture_->Find<QLabel>("Label1")->text(), QStringLiteral("hex"));
        QVERIFY(!WarningLabel(Panel()));
        QCOMPARE(BitButtonAt(Panel(), 3)->toolTip(), QStringLiteral("Not used"));
        QCOMPARE(BitButtonAt(Panel(), 15)->toolTip(),
                 QStringLiteral("ACOK deglitch time 0: 1.3s (418/419), 150ms (417); 1: 0s (418/419), 1.3s (417)"));
        QCOMPARE(BitButtonAt(Panel(), 0)->toolTip(),
                 QStringLiteral("Charge Inhibit 0: Enable Charge; 1: Inhibit Charge"));
    }

    // The texts as the window has always shown them, byte for byte.
    void tooltips_data()
    {
        // byBit is indexed by bit number, so byBit[0] is bit 0 at the right; the two-bit fields
        // give both of their bits the same text.
        QTest::addColumn<int>("bit");
        QTest::addColumn<QString>("tooltip");
        const QString watchdog = "Watchdog timer 00: disable; 01: 44s; 10: 88s; 11: 175s";
        const QString depletion = "BAT depletion (417 only) 00: 59.19% (2.486V); 01: 62.65% (2.631V); "
                                  "10: 66.55% (2.795V); 11: 70.97% (2.981V)";
        const QString ifault = "IFAULT_HI 00: 300mV; 01: 500mV; 10: 700mV; 11: 900mV";
        const QString acoc = "ACOC 00: Disable; 01: 1.33x; 10: 1.66x; 11: 2.22x";
        const QStringList byBit = {
            "Charge Inhibit 0: Enable Charge; 1: Inhibit Charge",
            acoc,
            acoc,
            "Not used",
            "Comparator Threshold (419 only) 0: 0.6V; 1: 2.4V",
            "IOUT Selection 0: Adapter Current; 1: Charge Current",
            "Learn (417 only) 0: Disable; 1: Enable",
            ifault,
            ifault,
            "EMI PWM Frequency 0: Disable; 1: Enable",
            "EMI PWM Frequency 0: -18%; 1: +18%",
            depletion,
            depletion,
            watchdog,
            watchdog,
            "ACOK deglitch time 0: 1.3s (418/419), 150ms (417); 1: 0s (418/419), 1.3s (417)",
        };
        for (int bit = 0; bit < 16; ++bit)
            QTest::addRow("bit %d", bit) << bit << byBit[bit];
    }
    void tooltips()
    {
        QFETCH(int, bit);
        QFETCH(QString, tooltip);
        QCOMPARE(BitButtonAt(Panel(), bit)->toolTip(), tooltip);
    }

    // rk9417ctl's decoding of the start-up word says, for every bit, what
    // the bit's tooltip says for the bit's value.
    void decodeAgreesWithTooltips()
    {
        // Decode gives the fields from the highest bit down; nextBit counts down from 15 so any
        // gap, overlap or wrong order between fields fails the QCOMPARE on each bit.
        const auto decoded = RegisterFields::Decode(ChargerRegisters::Get(Id::ChargeOption), 0x7904);
        int nextBit = 15;
        for (const auto& field : decoded) {
            const QString name = QString::fromUtf8(field.field->name.data(), field.field->name.size());
            const QString choice = QString::fromStdString(field.valueBits) + ": " +
                                   QString::fromUtf8(field.meaning.data(), field.meaning.size());
            for (int bit = field.field->HighBit(); bit >= field.field->lowBit; --bit, --nextBit) {
                QCOMPARE(bit, nextBit);
                const QString tooltip = BitButtonAt(Panel(), bit)->toolTip();
                QVERIFY2(tooltip.startsWith(name), qPrintable(tooltip));
                // Used fields must name the value the start-up word gives them; an unused field's
                // tooltip is its name alone, as bit 3 shows "Not used".
                if (field.field->Used())
                    QVERIFY2(tooltip.contains(choice), qPrintable(tooltip + " lacks " + choice));
                else
                    QCOMPARE(tooltip, name);
            }
        }
        // After all sixteen bits nextBit has passed bit 0, so -1 proves the fields cover the whole
        // word.
        QCOMPARE(nextBit, -1);
        // decoded[1] is the field below bit 15, bits 14 and 13, both 1 in 0x7904, so it reads "11
        // 175s".
        QCOMPARE(QString::fromStdString(decoded[1].valueBits + " " + std::string(decoded[1].meaning)),
                 QStringLiteral("11 175s"));
    }

    void write_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("captions");
        QTest::addColumn<QString>("colours");
        // "12" is padded to "0012" and written as 0x0012, setting bits 4 and 1, which show G in
        // their places.
        QTest::newRow("12 padded") << "12"
                                   << "0012"
                                   << "12:0012"
                                   << "0000000000010010"
                                   << "RRRRRRRRRRRG-RGR";
        // 0x000F sets bits 3 to 0; bit 3's caption becomes 1 yet its colour stays '-'.
        QTest::newRow("F sets grey bit 3") << "F"
                                           << "000F"
                                           << "12:000F"
                                           << "0000000000001111"
                                           << "RRRRRRRRRRRR-GGG";
        // The box keeps what was typed, but the word goes out in upper case.
        QTest::newRow("7a04 keeps lower case") << "7a04"
                                               << "7a04"
                                               << "12:7A04"
                                               << "0111101000000100"
                                               << "RGGGGRGRRRRR-GRR";
    }
    void write()
    {
        QFETCH(QString, typed);
        QFETCH(QString, box);
        QFETCH(QString, written);
        QFETCH(QString, captions);
        QFETCH(QString, colours);
        Box()->clear();
        QTest::keyClicks(Box(), typed);

        Click("cmdWriteChargeOption");

        QCOMPARE(Box()->text(), box);
        QCOMPARE(Written(), QStringList{written});
        // Address 18 is 0x12, the same register as the "12:" prefix.
        QCOMPARE(script_->Of(Member::WriteWord).front().address, int16_t{18});
        QCOMPARE(States(Panel()), captions);
        QCOMPARE(Captions(Panel()), captions);
        QCOMPARE(Colours(Panel()), colours);
        // The updating flag must be back at 0 once the Write has ended.
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
    }

    void writeWithEmptyBoxDoesNothing()
    {
        Box()->clear();
        // Set to -1 so that any touch of the flag on the empty-box path would show in the last
        // compare.
        fixture_->context.bPanelUpdating = -1; // not touched either
        Click("cmdWriteChargeOption");
        // No bus call of any kind, not only no write.
        QCOMPARE(script_->calls.size(), 0U);
        QCOMPARE(Box()->text(), QString());
        QCOMPARE(States(Panel()), QStringLiteral("0111100100000100"));
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{-1});
    }

    // Pasted text is not filtered; each pair of characters reads as its
    // leading hexadecimal digits, blanks skipped, or 0 without any.
    void pastedText_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("written");
        // "zz" is padded to "00zz" in the box; neither pair starts with a hex digit, so both read
        // as 0.
        QTest::newRow("letters") << "zz"
                                 << "00zz"
                                 << "12:0000";
        // Pairs "1g" and "2h" read as their leading digits 1 and 2, giving 0x0102.
        QTest::newRow("digit then letter") << "1g2h"
                                           << "1g2h"
                                           << "12:0102";
        QTest::newRow("blanks") << " 1 2"
                                << " 1 2"
                                << "12:0102";
        // Padded to "00-1"; the pair "-1" has no leading hex digit, so it reads as 0 and the word
        // is 0.
        QTest::newRow("minus") << "-1"
                               << "00-1"
                               << "12:0000";
        QTest::newRow("longer than four is cut") << "ABCDEF"
                                                 << "ABCD"
                                                 << "12:ABCD";
    }
    void pastedText()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, box);
        QFETCH(QString, written);
        Box()->clear();
        QGuiApplication::clipboard()->setText(pasted);
        // Pasting goes round the key filter that typedKeys shows dropping non-hex characters.
        QTest::keyClick(Box(), Qt::Key_V, Qt::ControlModifier);

        Click("cmdWriteChargeOption");

        QCOMPARE(Box()->text(), box);
        QCOMPARE(Written(), QStringList{written});
    }

    void read_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("colours");
        // Only bit 15 is set, so only the first colour is G.
        QTest::newRow("bit 15") << 0x8000 << "8000"
                                << "GRRRRRRRRRRR-RRR";
        // Bit 3 set by the bus still shows '-', never G.
        QTest::newRow("bit 3 on grey") << 0x0008 << "0008"
                                       << "RRRRRRRRRRRR-RRR";
        QTest::newRow("upper case digits") << 0x7A04 << "7A04"
                                           << "RGGGGRGRRRRR-GRR";
    }
    void read()
    {
        QFETCH(int, word);
        QFETCH(QString, box);
        QFETCH(QString, colours);
        // The script answers the next word read with this word.
        ScriptRead(*script_, static_cast<uint16_t>(word));

        Click("cmdReadChargeOption");

        const auto reads = script_->Of(Member::ReadWord);
        // One read of register 0x12 at address 18, so a good answer is not read twice.
        QCOMPARE(reads.size(), 1U);
        QCOMPARE(int(reads[0].command), 0x12);
        QCOMPARE(reads[0].address, int16_t{18});
        QCOMPARE(Box()->text(), box);
        QString bits;
        // Expected captions and states built from the word, bit 15 first, as the panel lists them.
        for (int bit = 15; bit >= 0; --bit)
            bits += (word >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(Captions(Panel()), bits);
        QCOMPARE(States(Panel()), bits);
        QCOMPARE(Colours(Panel()), colours);
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
        // The busy cursor must be gone once the read has ended.
        QVERIFY(!QApplication::overrideCursor());
    }

    void readFailureLeavesPanel()
    {
        Box()->setText(QStringLiteral("1234")); // typed, not written
        // Four failures in a row; the panel tries the read four times before giving up.
        ScriptReadFailures(*script_, 4);

        Click("cmdReadChargeOption");
        // Closes the message box the failed read leaves open, so seen holds it.
        fixture_->closer.CloseOpen();

        QCOMPARE(fixture_->closer.seen.size(), 1);
        QCOMPARE(fixture_->closer.seen.front().text, QStringLiteral("Read ERROR"));
        QVERIFY(fixture_->closer.seen.front().hourglass);
        QCOMPARE(script_->Count(Member::ReadWord), 4);
        // A failed read leaves the typed, unwritten "1234" in the box and the bits as they were.
        QCOMPARE(Box()->text(), QStringLiteral("1234"));
        QCOMPARE(States(Panel()), QStringLiteral("0111100100000100"));
        QCOMPARE(Colours(Panel()), QStringLiteral("RGGGGRRGRRRR-GRR"));
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
        QVERIFY(!QApplication::overrideCursor());
    }

    void bitClicks_data()
    {
        QTest::addColumn<int>("bit");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QColor>("colour");
        // Clicking bit 0 of 0x7904 sets it, giving 0x7905; bit 14 clearing gives 0x3904.
        QTest::newRow("bit 0 sets") << 0 << "7905"
                                    << "1" << BitColours::kSet;
        QTest::newRow("bit 14 clears") << 14 << "3904"
                                       << "0" << BitColours::kClear;
        // Bit 3 still changes the word, 0x790C, and its caption, but its colour stays grey.
        QTest::newRow("bit 3 stays grey") << 3 << "790C"
                                          << "1" << BitColours::kUnused;
    }
    void bitClicks()
    {
        QFETCH(int, bit);
        QFETCH(QString, box);
        QFETCH(QString, caption);
        QFETCH(QColor, colour);

        QTest::mouseClick(BitButtonAt(Panel(), bit), Qt::LeftButton);

        QCOMPARE(Box()->text(), box);
        QCOMPARE(BitButtonAt(Panel(), bit)->text(), caption);
        QCOMPARE(BitButtonAt(Panel(), bit)->BackColour(), colour);
        // Bit clicks change only the panel; nothing goes to the bus until Write.
        QCOMPARE(script_->calls.size(), 0U);

        // A second click on the same bit undoes the first and restores 7904 and its colours.
        QTest::mouseClick(BitButtonAt(Panel(), bit), Qt::LeftButton);
        QCOMPARE(Box()->text(), QStringLiteral("7904"));
        QCOMPARE(Colours(Panel()), QStringLiteral("RGGGGRRGRRRR-GRR"));
    }

    void typedKeys_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("box");
        // The typing filter keeps hex digits in either case, drops all else and stops at four
        // characters.
        QTest::newRow("lower case stays") << "ab"
                                          << "ab";
        QTest::newRow("non-hex dropped") << "1g-.x2"
                                         << "12";
        QTest::newRow("at most four") << "123456"
                                      << "1234";
    }
    void typedKeys()
    {
        QFETCH(QString, typed);
        QFETCH(QString, box);
        Box()->clear();
        QTest::keyClicks(Box(), typed);
        QCOMPARE(Box()->text(), box);
        // Typing changes the box alone.
        QCOMPARE(States(Panel()), QStringLiteral("0111100100000100"));
    }
};

QTEST_MAIN(TestChargeOption)
#include "tst_chargeoption.moc"
