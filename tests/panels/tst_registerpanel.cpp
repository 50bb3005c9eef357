/*
 * Each slot gets a fresh, shown scripted fixture. A panel's sixteen bits are compared as strings
 * from bit 15 down: States gives checked bits, Captions gives captions, and Colours gives letters.
 * In the rows, '-' marks a bit the tooltips call "Not used", 'G' a set used bit and 'R' a clear
 * used bit. Written words are checked as strings such as "14:0800", pairing the register in hex
 * with the word as four upper-case hex digits.
 */
#include "PanelFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using ChargerRegisters::Id;
using Member = ScriptedVexlink::Member;

// Registers Id with the meta-type system so that the _data functions can hold it in columns.
Q_DECLARE_METATYPE(ChargerRegisters::Id)

namespace {

// Both current panels use this warning below their minimum.
const QString kCurrentMin = QStringLiteral("Set to  128 mA Minimum");

// Turns the scripted component's written words into a QStringList, so QCOMPARE can show both sides
// on failure.
QStringList Written(const ScriptedVexlink& script)
{
    QStringList words;
    for (const auto& word : script.WrittenWords())
        words << QString::fromStdString(word);
    return words;
}

} // namespace

// The current and voltage panels: Write with its warnings, Read and its
// failures, bit clicks and the guard, driven through the real widgets
// against the scripted component (typed keys: tst_panelkeys).
class TestRegisterPanel : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    // Rebuilt in init and dropped in cleanup, so no panel state or script carries from one slot to
    // the next.
    std::unique_ptr<PanelFixture> fixture_;

    RegisterPanel& Panel(Id id) { return fixture_->Panel(id); }

private slots:
    void init()
    {
        fixture_ = PanelFixture::Scripted(script_);
        fixture_->area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture_->area));
    }
    void cleanup() { fixture_.reset(); }

    void initialState_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("captions");
        QTest::addColumn<QString>("colours");
        // The current and voltage panels start at 0. Input current starts at 4096, so bit 12 is
        // checked and shows 'G'.
        QTest::newRow("charge current") << Id::ChargeCurrent << "0"
                                        << "0000000000000000"
                                        << "---RRRRRRR------";
        QTest::newRow("charge voltage") << Id::ChargeVoltage << "0"
                                        << "0000000000000000"
                                        << "-RRRRRRRRRRR----";
        QTest::newRow("input current") << Id::InputCurrent << "4096"
                                       << "0001000000000000"
                                       << "---GRRRRR-------";
    }
    void initialState()
    {
        QFETCH(Id, id);
        QFETCH(QString, box);
        QFETCH(QString, captions);
        QFETCH(QString, colours);
        RegisterPanel& panel = Panel(id);
        QCOMPARE(ValueBox(panel)->text(), box);
        QCOMPARE(Captions(panel), captions);
        // At start, checked states and captions agree bit for bit.
        QCOMPARE(States(panel), captions);
        QCOMPARE(Colours(panel), colours);
        QVERIFY(WarningLabel(panel)->isHidden());
        // No call reaches the scripted component at start.
        QCOMPARE(script_->calls.size(), 0U); // nothing touches the chip at start
    }

    void namesPlacesAndLook()
    {
        QCOMPARE(fixture_->Find<QGroupBox>("Frame19")->title(), QStringLiteral("Charge Current (Addr 0x14)"));
        QCOMPARE(fixture_->Find<QGroupBox>("Frame21")->title(), QStringLiteral("Input Current (Addr 0x3F)"));
        BitButton* bit15 = fixture_->Find<BitButton>("chkChargeCurrent_15");
        BitButton* bit0 = fixture_->Find<BitButton>("chkChargeCurrent_0");
        QVERIFY(bit15 && bit0);
        QCOMPARE(bit15->geometry(), QRect(16, 24, 33, 33)); // 240, 360; 495 x 495 twips
        // Bits run right to left, 32 px apart: bit 0 is fifteen steps right of bit 15.
        QCOMPARE(bit0->geometry(), QRect(16 + 15 * 32, 24, 33, 33));
        QCOMPARE(fixture_->Find<QLineEdit>("txtChargeVoltage")->geometry(), QRect(536, 32, 65, 19));
        QVERIFY(fixture_->Find<QPushButton>("cmdReadInputCurrent"));
        QCOMPARE(fixture_->Find<QPushButton>("cmdWriteInputCurrent")->text(), QStringLiteral("Write"));
        // Every bit's weight, or "Not used", from bit 0 up.
        const struct {
            const char* stem;
            QString tooltips;
        } expected[] = {
            {"ChargeCurrent", "Not used,Not used,Not used,Not used,Not used,Not used,1=64mA,1=128mA,1=256mA,1=512mA,"
                              "1=1024mA,1=2048mA,1=4096mA,Not used,Not used,Not used"},
            {"ChargeVoltage", "Not used,Not used,Not used,Not used,1=16mV,1=32mV,1=64mV,1=128mV,1=256mV,1=512mV,"
                              "1=1024mV,1=2048mV,1=4096mV,1=8192mV,1=16384mV,Not used"},
            {"InputCurrent", "Not used,Not used,Not used,Not used,Not used,Not used,Not used,1=128mA,1=256mA,1=512mA,"
                             "1=1024mA,1=2048mA,1=4096mA,Not used,Not used,Not used"},
        };
        // Each panel's sixteen tooltips, read from bit 0 up and joined with commas, must match its
        // row.
        for (const auto& panel : expected) {
            QStringList shown;
            for (int bit = 0; bit < 16; ++bit)
                shown << fixture_->Find<BitButton>(QStringLiteral("chk%1_%2").arg(panel.stem).arg(bit))->toolTip();
            QCOMPARE(shown.join(QLatin1Char(',')), panel.tooltips);
        }

        // The three warning labels are looked up by their names as they stand. They share font,
        // colour, alignment, wrapping and position.
        for (const char* name : {"lblChargeCurrentOL", "lblChargeVoltageOl", "lblInputCurrentOl"}) {
            QLabel* warning = fixture_->Find<QLabel>(QString::fromLatin1(name));
            QVERIFY2(warning, name);
            QCOMPARE(warning->font().family(), QStringLiteral("Comic Sans MS"));
            QCOMPARE(warning->font().pointSizeF(), 11.25);
            QVERIFY(warning->font().bold());
            QCOMPARE(warning->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            QCOMPARE(warning->alignment(), Qt::AlignCenter);
            QVERIFY(warning->wordWrap());
            QCOMPARE(warning->geometry(), QRect(720, 8, 81, 65));
        }
        QCOMPARE(fixture_->Find<QLabel>("lblChargeVoltageOl")->text(), QStringLiteral("Set to 19.2 V Maximum"));
    }

    void write_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("warning"); // empty: hidden
        QTest::addColumn<QString>("captions");
        QTest::addColumn<QString>("colours");
        // 2048 is 0x0800, so only bit 11 is set and shown 'G', and no warning appears. The current
        // rows put 128 and 8128 inside the limits, while 100 and 8129 outside them bring a
        // warning.
        QTest::newRow("current 2048") << Id::ChargeCurrent << "2048"
                                      << "14:0800"
                                      << ""
                                      << "0000100000000000"
                                      << "---RGRRRRR------";
        QTest::newRow("current 100 below") << Id::ChargeCurrent << "100"
                                           << "14:0064" << kCurrentMin << "0000000001100100"
                                           << "---RRRRRRG------";
        QTest::newRow("current 8129 above") << Id::ChargeCurrent << "8129"
                                            << "14:1FC1"
                                            << "Set to 8.128 A Maxmum"
                                            << "0001111111000001"
                                            << "---GGGGGGG------";
        QTest::newRow("current lower limit") << Id::ChargeCurrent << "128"
                                             << "14:0080"
                                             << ""
                                             << "0000000010000000"
                                             << "---RRRRRGR------";
        QTest::newRow("current upper limit") << Id::ChargeCurrent << "8128"
                                             << "14:1FC0"
                                             << ""
                                             << "0001111111000000"
                                             << "---GGGGGGG------";
        // Voltage limits are 1024 and 19200 (0x4B00), both warning-free, while 1023 and 19201
        // warn. 70000 does not fit sixteen bits and goes out as FFFF.
        QTest::newRow("voltage lower limit") << Id::ChargeVoltage << "1024"
                                             << "15:0400"
                                             << ""
                                             << "0000010000000000"
                                             << "-RRRRGRRRRRR----";
        QTest::newRow("voltage upper limit") << Id::ChargeVoltage << "19200"
                                             << "15:4B00"
                                             << ""
                                             << "0100101100000000"
                                             << "-GRRGRGGRRRR----";
        QTest::newRow("voltage 1023 below") << Id::ChargeVoltage << "1023"
                                            << "15:03FF"
                                            << "Set to 1.024 V Minimum"
                                            << "0000001111111111"
                                            << "-RRRRRGGGGGG----";
        QTest::newRow("voltage 19201 above") << Id::ChargeVoltage << "19201"
                                             << "15:4B01"
                                             << "Set to 19.200 V Maxmum"
                                             << "0100101100000001"
                                             << "-GRRGRGGRRRR----";
        QTest::newRow("voltage 70000 all set") << Id::ChargeVoltage << "70000"
                                               << "15:FFFF"
                                               << "Set to 19.200 V Maxmum"
                                               << "1111111111111111"
                                               << "-GGGGGGGGGGG----";
        // Input current accepts up to 8064 (0x1F80). Both 0 and 8065 warn, and bit 0 of 8065 is
        // set but stays '-'.
        QTest::newRow("input 0 below") << Id::InputCurrent << "0"
                                       << "3F:0000" << kCurrentMin << "0000000000000000"
                                       << "---RRRRRR-------";
        QTest::newRow("input upper limit") << Id::InputCurrent << "8064"
                                           << "3F:1F80"
                                           << ""
                                           << "0001111110000000"
                                           << "---GGGGGG-------";
        QTest::newRow("input 8065 above") << Id::InputCurrent << "8065"
                                          << "3F:1F81"
                                          << "Set to 8.064 A Maxmum"
                                          << "0001111110000001"
                                          << "---GGGGGG-------";
    }
    void write()
    {
        QFETCH(Id, id);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QString, warning);
        QFETCH(QString, captions);
        QFETCH(QString, colours);
        RegisterPanel& panel = Panel(id);

        // Types the text into the panel's box and clicks its Write button.
        fixture_->TypeAndWrite(id, typed);

        // Exactly one word is written per Write.
        QCOMPARE(Written(*script_), QStringList{written});
        // Writes go to address 18, as the reads do.
        QCOMPARE(script_->Of(Member::WriteWord).front().address, int16_t{18});
        QCOMPARE(ValueBox(panel)->text(), typed); // the box keeps the text as typed
        QCOMPARE(States(panel), captions);
        QCOMPARE(Captions(panel), captions);
        QCOMPARE(Colours(panel), colours);
        // The label is visible exactly when the row names a warning text.
        QCOMPARE(WarningLabel(panel)->isVisible(), !warning.isEmpty());
        if (!warning.isEmpty())
            QCOMPARE(WarningLabel(panel)->text(), warning);
        // After a Write the guard is released and no box was shown.
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
        QVERIFY(fixture_->closer.seen.isEmpty());
    }

    void writeWithinLimitsHidesWarningKeepingCaption()
    {
        RegisterPanel& panel = Panel(Id::ChargeCurrent);
        // 9000 is above 8128 and shows the maximum warning.
        fixture_->TypeAndWrite(Id::ChargeCurrent, "9000");
        QVERIFY(WarningLabel(panel)->isVisible());
        fixture_->TypeAndWrite(Id::ChargeCurrent, "2048");
        // A Write within limits hides the label but leaves its old caption in place.
        QVERIFY(WarningLabel(panel)->isHidden());
        QCOMPARE(WarningLabel(panel)->text(), QStringLiteral("Set to 8.128 A Maxmum"));
    }

    void writeDoesNothing_data()
    {
        QTest::addColumn<QString>("boxText");
        // None of these is plain digits, so Write sends nothing and the input panel keeps its
        // start state of 4096.
        QTest::newRow("empty box") << "";
        QTest::newRow("pasted letters") << "abc";
        QTest::newRow("pasted decimal point") << "12.5";
        QTest::newRow("pasted blank") << " 12";
    }
    void writeDoesNothing()
    {
        QFETCH(QString, boxText);
        RegisterPanel& panel = Panel(Id::InputCurrent);
        // setText bypasses the key filter, as a paste would.
        ValueBox(panel)->setText(boxText);

        QTest::mouseClick(fixture_->Find<QPushButton>("cmdWriteInputCurrent"), Qt::LeftButton);

        QCOMPARE(script_->calls.size(), 0U);
        QCOMPARE(ValueBox(panel)->text(), boxText);
        QCOMPARE(States(panel), QStringLiteral("0001000000000000"));
        QCOMPARE(Captions(panel), QStringLiteral("0001000000000000"));
        QVERIFY(WarningLabel(panel)->isHidden());
    }

    void failedWriteShowsWriteError_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("states");
        QTest::newRow("charge current") << Id::ChargeCurrent << "2048"
                                        << "0000100000000000";
        QTest::newRow("charge option") << Id::ChargeOption << "12"
                                       << "0000000000010010";
    }
    void failedWriteShowsWriteError()
    {
        QFETCH(Id, id);
        QFETCH(QString, typed);
        QFETCH(QString, states);
        // Four non-zero answers make each of Write's four attempts fail, as the Count check
        // confirms.
        script_->writeAnswers = {7, 7, 7, 7};
        fixture_->TypeAndWrite(id, typed);
        QCOMPARE(script_->Count(Member::WriteWord), 4);
        // Closes the error box so seen holds it.
        fixture_->closer.CloseOpen();
        QCOMPARE(fixture_->closer.seen.size(), 1);
        const auto& message = fixture_->closer.seen.front();
        QCOMPARE(message.text, QStringLiteral("Write ERROR"));
        // The box carries the application's display name as its title, offers OK only, and shows
        // no icon.
        QCOMPARE(message.title, QGuiApplication::applicationDisplayName());
        QVERIFY(message.okOnly);
        QVERIFY(message.noIcon);
        QCOMPARE(States(Panel(id)), states); // what the user asked for
        // The guard is released even though the Write failed.
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
    }

    void writeThatSucceedsOnALaterAttemptIsQuiet()
    {
        // Only the fourth attempt succeeds, which is still quiet: no box is shown.
        script_->writeAnswers = {7, 7, 7, 0};
        fixture_->TypeAndWrite(Id::ChargeCurrent, "2048");
        QCOMPARE(script_->Count(Member::WriteWord), 4);
        QVERIFY(fixture_->closer.seen.isEmpty());
    }

    void read_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("colours");
        // 0x0801 shows as 2049 in decimal. Voltage 0x8000 shows as -32768, the word read as signed
        // sixteen bits.
        QTest::newRow("current 0x0801") << Id::ChargeCurrent << 0x0801 << "2049"
                                        << "---RGRRRRR------";
        QTest::newRow("current 0 below the limit") << Id::ChargeCurrent << 0x0000 << "0"
                                                   << "---RRRRRRR------";
        QTest::newRow("voltage bit 15 is negative") << Id::ChargeVoltage << 0x8000 << "-32768"
                                                    << "-RRRRRRRRRRR----";
        QTest::newRow("input 0x1F80") << Id::InputCurrent << 0x1F80 << "8064"
                                      << "---GGGGGG-------";
    }
    void read()
    {
        QFETCH(Id, id);
        QFETCH(int, word);
        QFETCH(QString, box);
        QFETCH(QString, colours);
        RegisterPanel& panel = Panel(id);
        // A warning is shown first, so that the check below proves a Read hides it.
        panel.ShowWarning(QStringLiteral("Set to 8.128 A Maxmum"));
        ScriptRead(*script_, static_cast<uint16_t>(word));

        fixture_->ClickRead(id);

        const auto reads = script_->Of(Member::ReadWord);
        QCOMPARE(reads.size(), 1U);
        // The read uses the command in the panel's Facts.
        QCOMPARE(int(reads[0].command), int(panel.Facts().command));
        QCOMPARE(reads[0].address, int16_t{18});
        QCOMPARE(ValueBox(panel)->text(), box);
        QString bits;
        // Builds the expected string from bit 15 down, the order States and Captions use.
        for (int bit = 15; bit >= 0; --bit)
            bits += (word >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(States(panel), bits);
        QCOMPARE(Captions(panel), bits);
        QCOMPARE(Colours(panel), colours);
        QVERIFY(WarningLabel(panel)->isHidden()); // a read never compares with the limits
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(fixture_->closer.seen.isEmpty());
    }

    // The box must show the whole "-32768" although it takes five typed
    // characters, and a Write of it sends the word that was read.
    void readOfBit15ThenWrite()
    {
        RegisterPanel& panel = Panel(Id::ChargeVoltage);
        // 0x8000 has only bit 15 set, and that bit is an unused bit of the voltage panel.
        ScriptRead(*script_, 0x8000);
        fixture_->ClickRead(Id::ChargeVoltage);
        QCOMPARE(ValueBox(panel)->text(), QStringLiteral("-32768"));
        QCOMPARE(BitButtonAt(panel, 15)->text(), QStringLiteral("1"));
        // Set, yet coloured kUnused, since bit 15 lies outside the voltage bits.
        QCOMPARE(BitButtonAt(panel, 15)->BackColour(), BitColours::kUnused);

        // Clicking Write on the six-character box sends the word that was read, not a clipped
        // number.
        QTest::mouseClick(fixture_->Find<QPushButton>("cmdWriteChargeVoltage"), Qt::LeftButton);

        QCOMPARE(Written(*script_), QStringList{"15:8000"});
        QVERIFY(WarningLabel(panel)->isVisible());
        QCOMPARE(WarningLabel(panel)->text(), QStringLiteral("Set to 19.200 V Maxmum")); // 32768 mV
        QCOMPARE(States(panel), QStringLiteral("1000000000000000"));
        QCOMPARE(Captions(panel), QStringLiteral("1000000000000000"));
        QCOMPARE(ValueBox(panel)->text(), QStringLiteral("-32768"));
    }

    // Any word a read can show as a negative number goes back as that word,
    // and the warning is about that word: 0x8000 and above lie above every
    // register's maximum.
    void negativeNumberWritesItsWord_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("box");
        // Each word is read as signed sixteen bits: 0xC3F0 is 50160, and 50160 minus 65536 gives
        // -15376.
        QTest::newRow("0xFFFF") << 0xFFFF << "-1";
        QTest::newRow("0x8001") << 0x8001 << "-32767";
        QTest::newRow("0xC3F0") << 0xC3F0 << "-15376";
    }
    void negativeNumberWritesItsWord()
    {
        QFETCH(int, word);
        QFETCH(QString, box);
        ScriptRead(*script_, static_cast<uint16_t>(word));
        fixture_->ClickRead(Id::ChargeCurrent);
        QCOMPARE(ValueBox(Panel(Id::ChargeCurrent))->text(), box);

        QTest::mouseClick(fixture_->Find<QPushButton>("cmdWriteChargeCurrent"), Qt::LeftButton);

        // The expected word is built from the read word, so 0xC3F0 must go out as "14:C3F0".
        QCOMPARE(Written(*script_), QStringList{QStringLiteral("14:%1").arg(word, 4, 16, QLatin1Char('0')).toUpper()});
        QVERIFY(WarningLabel(Panel(Id::ChargeCurrent))->isVisible());
        // These words lie above the charge current maximum of 8128, so the maximum warning
        // follows.
        QCOMPARE(WarningLabel(Panel(Id::ChargeCurrent))->text(), QStringLiteral("Set to 8.128 A Maxmum"));
    }

    // A pasted negative number warns about the word that goes out; one below
    // -32768 stands for no word and clears all sixteen bits.
    void pastedNegativeNumberWarnsAboutItsWord_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("warning");
        QTest::newRow("current -1") << Id::ChargeCurrent << "-1"
                                    << "14:FFFF"
                                    << "Set to 8.128 A Maxmum";
        // -32768 goes out as 0x8000, the same word readOfBit15ThenWrite reads back.
        QTest::newRow("voltage -32768") << Id::ChargeVoltage << "-32768"
                                        << "15:8000"
                                        << "Set to 19.200 V Maxmum";
        QTest::newRow("input -128") << Id::InputCurrent << "-128"
                                    << "3F:FF80"
                                    << "Set to 8.064 A Maxmum";
        // Below -32768 no word is meant: all sixteen bits are cleared and 0 brings the minimum
        // warning.
        QTest::newRow("voltage -32769 clears all") << Id::ChargeVoltage << "-32769"
                                                   << "15:0000"
                                                   << "Set to 1.024 V Minimum";
    }
    void pastedNegativeNumberWarnsAboutItsWord()
    {
        QFETCH(Id, id);
        QFETCH(QString, pasted);
        QFETCH(QString, written);
        QFETCH(QString, warning);
        RegisterPanel& panel = Panel(id);
        // setText stands in for a paste, which the digit filter does not check.
        ValueBox(panel)->setText(pasted);

        // Write is called directly rather than through a click.
        panel.Write();

        QCOMPARE(Written(*script_), QStringList{written});
        QVERIFY(WarningLabel(panel)->isVisible());
        QCOMPARE(WarningLabel(panel)->text(), warning);
    }

    void readFailure_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<QString>("outOfLimits");
        QTest::addColumn<bool>("warningStays");
        // Every row first writes a value outside the limits, so the warning is visible before the
        // Read fails. After the failure, charge current keeps its warning while voltage and input
        // current hide theirs.
        QTest::newRow("current keeps its warning") << Id::ChargeCurrent << "9000" << true;
        QTest::newRow("voltage hides its warning") << Id::ChargeVoltage << "70000" << false;
        QTest::newRow("input hides its warning") << Id::InputCurrent << "0" << false;
    }
    void readFailure()
    {
        QFETCH(Id, id);
        QFETCH(QString, outOfLimits);
        QFETCH(bool, warningStays);
        RegisterPanel& panel = Panel(id);
        fixture_->TypeAndWrite(id, outOfLimits);
        // The box, states and colours left by the Write are saved so the failed Read can be shown
        // to change none of them.
        const QString box = ValueBox(panel)->text();
        const QString states = States(panel);
        const QString colours = Colours(panel);
        QCOMPARE(WarningLabel(panel)->isVisible(), true);
        int16_t guardWhileOpen = 0;
        // The hook runs while the error box is open and records the guard's value at that moment.
        fixture_->closer.whileOpen = [&] { guardWhileOpen = fixture_->context.bPanelUpdating; };
        // Four failures exhaust the Read's attempts, so exactly four ReadWord calls follow.
        ScriptReadFailures(*script_, 4);

        fixture_->ClickRead(id);
        fixture_->closer.CloseOpen();

        QCOMPARE(script_->Count(Member::ReadWord), 4);
        QCOMPARE(fixture_->closer.seen.size(), 1);
        const auto& message = fixture_->closer.seen.front();
        QCOMPARE(message.text, QStringLiteral("Read ERROR"));
        QCOMPARE(message.title, QGuiApplication::applicationDisplayName());
        QVERIFY(message.okOnly);
        QVERIFY(message.noIcon);
        // The box was recorded with the hourglass flag, yet the cursor is restored once it is
        // closed.
        QVERIFY(message.hourglass);
        // The Read has ended when its box opens: what runs meanwhile (a
        // tick, a click that waited) finds the guard clear.
        QCOMPARE(guardWhileOpen, int16_t{0});
        // A failed Read leaves the box, bits, captions and colours as the Write left them.
        QCOMPARE(ValueBox(panel)->text(), box);
        QCOMPARE(States(panel), states);
        QCOMPARE(Captions(panel), states);
        QCOMPARE(Colours(panel), colours);
        QCOMPARE(WarningLabel(panel)->isVisible(), warningStays);
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
        // The wait cursor is gone after the box has closed.
        QVERIFY(!QApplication::overrideCursor());
    }
};

QTEST_MAIN(TestRegisterPanel)
#include "tst_registerpanel.moc"
