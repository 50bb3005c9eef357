/*
 * Tests the Input by File tick, which reads four items from the input file, shows them on the four
 * register panels and writes the four words to the bus. The first item is read as hex and the
 * other three as decimal. Each test gets a fresh fixture from init. Most tests call
 * OnDataInputTick directly, while the timer tests click the Input by File box and wait. The rows
 * cover accepted file layouts, per-item parsing and limit warnings, and the fall-back to the last
 * good values when a read fails. They also cover failed writes with the Write ERROR label, the
 * period taken from the box, and a file rewritten by another thread during the ticks.
 */
#include "TimedFixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QtTest>

#include <atomic>
#include <thread>

using ChargerRegisters::Id;
using Words = std::vector<std::string>;

Q_DECLARE_METATYPE(Words)
Q_DECLARE_METATYPE(ChargerRegisters::Id)

namespace {

// Each entry is "register:word" in hex. The first item 7904 is taken as hex, while the rest are
// decimal: 2048 gives 0800, 8192 gives 2000 and 4096 gives 1000.
const Words kGoodWrites{"12:7904", "14:0800", "15:2000", "3F:1000"};
// Words written when no read has yet succeeded. These are the start-up panel values: option 7904,
// 0 for charge current and voltage, and 1000 for input current.
const Words kStartUpWrites{"12:7904", "14:0000", "15:0000", "3F:1000"};
const QByteArray kGoodFile = "7904,2048,8192,4096\r\n";

// What a panel shows, to see that the error path leaves it alone.
QStringList PanelLook(RegisterPanel& panel)
{
    // Collects the box text, the warning text and visibility where the panel has a warning, and
    // each bit's state, caption and colour, so that comparing two lists catches any visible
    // change.
    QStringList look{ValueBox(panel)->text()};
    if (QLabel* warning = WarningLabel(panel))
        look << warning->text() << QString::number(warning->isVisibleTo(warning->parentWidget()));
    for (int bit = 0; bit < 16; ++bit) {
        const BitButton* button = BitButtonAt(panel, bit);
        look << QString::number(button->isChecked()) + button->text() + button->BackColour().name();
    }
    return look;
}

} // namespace

class TestInputByFile : public QObject {
    Q_OBJECT

    std::unique_ptr<TimedFixture> f_;

    QStringList AllPanelsLook()
    {
        QStringList look;
        // Concatenated in write order, so the same panels always land at the same positions in the
        // list.
        for (Id id : ChargerRegisters::kWriteOrder)
            look << PanelLook(f_->Panel(id));
        return look;
    }

    // Every bit shows its state, its caption and, by the panel's coloured
    // bits, light green, light red or grey.
    void VerifyButtons(Id id, uint16_t word)
    {
        RegisterPanel& panel = f_->Panel(id);
        for (int bit = 0; bit < 16; ++bit) {
            // For example, word 0x0800 gives on only for bit 11.
            const bool on = (word >> bit) & 1U;
            const BitButton* button = BitButtonAt(panel, bit);
            // Bits that the panel does not colour stay grey whatever their state; coloured bits
            // follow the bit.
            const QColor colour = !panel.Facts().IsColouredBit(bit) ? BitColours::kUnused
                                  : on                              ? BitColours::kSet
                                                                    : BitColours::kClear;
            QCOMPARE(button->isChecked(), on);
            QCOMPARE(button->text(), on ? QStringLiteral("1") : QStringLiteral("0"));
            QCOMPARE(button->BackColour(), colour);
        }
    }

    bool WarningShown(Id id)
    {
        QLabel* label = WarningLabel(f_->Panel(id));
        return label->isVisibleTo(label->parentWidget());
    }

private slots:
    // A fresh fixture per test keeps the files, timers and recorded bus calls of one test out of
    // the next.
    void init() { f_ = std::make_unique<TimedFixture>(); }
    void cleanup() { f_.reset(); }

    void fileFormsGiveTheSameResult_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("one line") << QByteArray("7904,2048,8192,4096");
        QTest::newRow("one line with CRLF") << kGoodFile;
        QTest::newRow("four lines CRLF") << QByteArray("7904\r\n2048\r\n8192\r\n4096\r\n");
        QTest::newRow("four lines LF") << QByteArray("7904\n2048\n8192\n4096\n");
        // Quotes around an item are dropped, blanks around items are trimmed, and anything after
        // the fourth item is ignored; every row must still give kGoodWrites.
        QTest::newRow("quoted first item") << QByteArray("\"7904\",2048,8192,4096\r\n");
        QTest::newRow("blanks around items") << QByteArray(" 7904 , 2048,8192 ,4096 \n");
        QTest::newRow("more lines after the fourth item") << QByteArray("7904,2048,8192,4096\r\n1234\r\nxyz,\"\r\n");
    }
    void fileFormsGiveTheSameResult()
    {
        QFETCH(QByteArray, content);
        f_->WriteInputFile(content);

        f_->modes.OnDataInputTick();

        QCOMPARE(f_->Written(), kGoodWrites);
        QCOMPARE(ValueBox(f_->Panel(Id::ChargeOption))->text(), QStringLiteral("7904"));
        QCOMPARE(ValueBox(f_->Panel(Id::ChargeCurrent))->text(), QStringLiteral("2048"));
        QCOMPARE(ValueBox(f_->Panel(Id::ChargeVoltage))->text(), QStringLiteral("8192"));
        QCOMPARE(ValueBox(f_->Panel(Id::InputCurrent))->text(), QStringLiteral("4096"));
        VerifyButtons(Id::ChargeOption, 0x7904);
        VerifyButtons(Id::ChargeCurrent, 0x0800);
        VerifyButtons(Id::ChargeVoltage, 0x2000);
        VerifyButtons(Id::InputCurrent, 0x1000);
        QVERIFY(!WarningShown(Id::ChargeCurrent));
        QVERIFY(!WarningShown(Id::ChargeVoltage));
        QVERIFY(!WarningShown(Id::InputCurrent));
        // The last good values keep the charge option as its text and the currents as numbers;
        // these are what a failed read writes again.
        QCOMPARE(f_->modes.LastValues().chargeOptionText, std::string("7904"));
        QCOMPARE(f_->modes.LastValues().chargeCurrent, 2048);
    }

    void valuesShownAndWritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Id>("panel");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("warning"); // empty: hidden
        QTest::addColumn<std::string>("write");
        // For example, 9000 is 0x2328. It is above the limit, so the warning shows, yet the box
        // keeps 9000 and the same word is still written.
        QTest::newRow("charge current 9000") << QByteArray("7904,9000,8192,4096") << Id::ChargeCurrent << "9000"
                                             << 0x2328 << "Set to 8.128 A Maxmum" << std::string("14:2328");
        QTest::newRow("charge current 100") << QByteArray("7904,100,8192,4096") << Id::ChargeCurrent << "100" << 0x0064
                                            << "Set to  128 mA Minimum" << std::string("14:0064");
        QTest::newRow("charge voltage 20000") << QByteArray("7904,2048,20000,4096") << Id::ChargeVoltage << "20000"
                                              << 0x4E20 << "Set to 19.2 V Maxmum" << std::string("15:4E20");
        QTest::newRow("input current 9000") << QByteArray("7904,2048,8192,9000") << Id::InputCurrent << "9000" << 0x2328
                                            << "Set to 8.064 A Maxmum" << std::string("3F:2328");
        QTest::newRow("charge voltage 1000") << QByteArray("7904,2048,1000,4096") << Id::ChargeVoltage << "1000"
                                             << 0x03E8 << "Set to 1.024 V Minimum" << std::string("15:03E8");
        // A short hex option is padded to four digits in the box: "12" shows as "0012" and is
        // written as 0x0012.
        QTest::newRow("charge option 12")
            << QByteArray("12,2048,8192,4096") << Id::ChargeOption << "0012" << 0x0012 << "" << std::string("12:0012");
        QTest::newRow("charge option 7a04") << QByteArray("7a04,2048,8192,4096") << Id::ChargeOption << "7A04" << 0x7A04
                                            << "" << std::string("12:7A04");
        QTest::newRow("charge option FFFF, bit 15 included") << QByteArray("FFFF,2048,8192,4096") << Id::ChargeOption
                                                             << "FFFF" << 0xFFFF << "" << std::string("12:FFFF");
        // Rows ending "reads 0" show that an item that does not parse becomes 0 rather than
        // failing the read; for the current, 0 is below the minimum and raises the warning.
        QTest::newRow("charge option literal 0x7904 reads 0") << QByteArray("0x7904,2048,8192,4096") << Id::ChargeOption
                                                              << "0000" << 0x0000 << "" << std::string("12:0000");
        QTest::newRow("charge current abc reads 0") << QByteArray("7904,abc,8192,4096") << Id::ChargeCurrent << "0"
                                                    << 0x0000 << "Set to  128 mA Minimum" << std::string("14:0000");
        QTest::newRow("empty charge current item reads 0")
            << QByteArray("7904,,8192,4096") << Id::ChargeCurrent << "0" << 0x0000 << "Set to  128 mA Minimum"
            << std::string("14:0000");
    }
    void valuesShownAndWritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(Id, panel);
        QFETCH(QString, box);
        QFETCH(int, word);
        QFETCH(QString, warning);
        QFETCH(std::string, write);
        f_->WriteInputFile(content);

        f_->modes.OnDataInputTick();

        QCOMPARE(ValueBox(f_->Panel(panel))->text(), box);
        VerifyButtons(panel, static_cast<uint16_t>(word));
        // The charge option panel may have no warning label, so the check only runs where one
        // exists.
        if (QLabel* label = WarningLabel(f_->Panel(panel))) {
            QCOMPARE(WarningShown(panel), !warning.isEmpty());
            if (!warning.isEmpty())
                QCOMPARE(label->text(), warning);
        }
        const Words written = f_->Written();
        QCOMPARE(written.size(), 4U);
        // The position of the panel in kWriteOrder is the position of its word among the tick's
        // four writes; for example, the charge voltage row expects "15:4E20" there.
        const auto index = static_cast<std::size_t>(
            std::find(ChargerRegisters::kWriteOrder.begin(), ChargerRegisters::kWriteOrder.end(), panel) -
            ChargerRegisters::kWriteOrder.begin());
        QCOMPARE(written[index], write);
    }

    void warningHiddenAgainWithinLimits()
    {
        // The first tick shows the warning; the second, with 2048, must hide it again rather than
        // leave it standing.
        f_->WriteInputFile("7904,9000,8192,4096");
        f_->modes.OnDataInputTick();
        QVERIFY(WarningShown(Id::ChargeCurrent));

        f_->WriteInputFile("7904,2048,8192,4096");
        f_->modes.OnDataInputTick();
        QVERIFY(!WarningShown(Id::ChargeCurrent));
    }

    // The guard covers the panels while they change; the writes, which
    // follow as one set, run with the guard clear.
    void guardStretches()
    {
        f_->WriteInputFile(kGoodFile);
        f_->modes.OnDataInputTick();
        // Four zeros: not one of the writes ran while the guard was set.
        QCOMPARE(f_->watcher->guardAtWrites, (std::vector<int16_t>{0, 0, 0, 0}));
        QCOMPARE(f_->context.bPanelUpdating, int16_t(0));
    }

    // A failed read writes the four previous values, never a mixture, and
    // leaves every panel as it was.
    void errorPath_data()
    {
        QTest::addColumn<bool>("goodReadFirst");
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        // A null array means that no file is made, while QByteArray("") is not null, so it writes
        // a file that exists but is empty.
        QTest::newRow("no file from start-up") << false << QByteArray();
        QTest::newRow("empty file from start-up") << false << QByteArray("");
        QTest::newRow("file deleted after a good read") << true << QByteArray();
        QTest::newRow("three items after a good read") << true << QByteArray("1234,100,200");
        // Each of these rows makes the whole file fail: an item too large for its type, a current
        // above 16 bits, a negative current, or an option above FFFF in hex.
        QTest::newRow("number too large after a good read") << true << QByteArray("1234,100,99999999999,300");
        QTest::newRow("current above 65535 after a good read") << true << QByteArray("1234,100,65536,300");
        QTest::newRow("negative current after a good read") << true << QByteArray("1234,-1,200,300");
        QTest::newRow("charge option above FFFF after a good read") << true << QByteArray("10000,100,200,300");
    }
    void errorPath()
    {
        QFETCH(bool, goodReadFirst);
        QFETCH(QByteArray, content);
        if (goodReadFirst) {
            f_->WriteInputFile(kGoodFile);
            f_->modes.OnDataInputTick();
        }
        // Removed first so that a file left from the good read cannot stand in for a "no file"
        // row.
        QFile::remove(f_->inputFile);
        if (!content.isNull())
            f_->WriteInputFile(content);
        // Clearing the recorded calls and guard values leaves only the two error ticks in what the
        // test checks.
        f_->Script().calls.clear();
        f_->watcher->guardAtWrites.clear();
        // The user has changed the panels since: the error path keeps that.
        ValueBox(f_->Panel(Id::ChargeVoltage))->setText(QStringLiteral("123"));
        // The guard is held nonzero while SetBitButton changes bit 0, as during the panels' own
        // updates, then cleared so the ticks start from the clear state.
        f_->context.bPanelUpdating = -1;
        f_->Panel(Id::InputCurrent).SetBitButton(0, true);
        f_->context.bPanelUpdating = 0;
        const QStringList lookBefore = AllPanelsLook();

        // Two ticks show that the fall-back repeats the same four words instead of drifting or
        // mixing values.
        f_->modes.OnDataInputTick();
        f_->modes.OnDataInputTick();

        // With no earlier good read, the previous values are the start-up ones.
        const Words once = goodReadFirst ? kGoodWrites : kStartUpWrites;
        Words twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        QCOMPARE(f_->Written(), twice);
        QCOMPARE(AllPanelsLook(), lookBefore);
        QCOMPARE(f_->watcher->guardAtWrites, std::vector<int16_t>(8, 0));
        QVERIFY(content.isNull() ? !QFile::exists(f_->inputFile) : true); // never created
    }

    void failedWriteLeavesTheOthers_data()
    {
        QTest::addColumn<bool>("fileInPlace");
        QTest::newRow("normal path") << true;
        QTest::newRow("error path") << false;
    }
    void failedWriteLeavesTheOthers()
    {
        QFETCH(bool, fileInPlace);
        if (fileInPlace)
            f_->WriteInputFile(kGoodFile);
        // Each WriteWord takes the next answer, and nonzero means failure. 0x12 and 0x14 succeed,
        // 0x15 is tried four times and fails each time, and 0x3F is still written afterwards.
        f_->Script().writeAnswers = {0, 0, 9, 9, 9, 9, 0}; // 0x15 fails four times

        f_->modes.OnDataInputTick();

        const Words& tick = fileInPlace ? kGoodWrites : kStartUpWrites;
        QCOMPARE(f_->Written(), (Words{tick[0], tick[1], tick[2], tick[2], tick[2], tick[2], tick[3]}));
        QCOMPARE(f_->context.bPanelUpdating, int16_t(0));
        QVERIFY(!f_->lblWriteError->isHidden());
        if (fileInPlace)
            VerifyButtons(Id::ChargeVoltage, 0x2000); // what was asked for, not what the chip holds

        // The label stays until a tick whose four writes all succeed.
        f_->modes.OnDataInputTick();
        QVERIFY(f_->lblWriteError->isHidden());
    }

    // Every tick takes its period from the box first, read or no read.
    void periodFromTheBoxAtEveryTick_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("fileInPlace");
        QTest::addColumn<int>("expectedMs");
        QTest::newRow("5 s") << "5" << true << 5000;
        QTest::newRow("5 s, read failing") << "5" << false << 5000;
        QTest::newRow("0 stops the ticks") << "0" << true << 0;
        QTest::newRow("empty box pauses as 0 does") << "" << true << 0;
        QTest::newRow("pasted letters pause as 0 does") << "abc" << true << 0;
        QTest::newRow("empty box pauses, read failing") << "" << false << 0;
        QTest::newRow("pasted fraction") << "0.25" << true << 250;
    }
    void periodFromTheBoxAtEveryTick()
    {
        QFETCH(QString, box);
        QFETCH(bool, fileInPlace);
        QFETCH(int, expectedMs);
        if (fileInPlace)
            f_->WriteInputFile(kGoodFile);
        // Switches the mode on; the tick is then called by hand, so the check does not wait on the
        // timer.
        f_->chkInputFile->click();
        f_->txtRefreshTime->setText(box);

        f_->modes.OnDataInputTick();

        // The box is in seconds: "5" gives 5000 ms and "0.25" gives 250. An empty box or letters
        // give 0, which keeps the timer enabled but not counting, while the tick still writes its
        // four words.
        QCOMPARE(f_->modes.DataInput().Period(), expectedMs);
        QVERIFY(f_->modes.DataInput().Enabled());
        QCOMPARE(f_->modes.DataInput().IsCounting(), expectedMs > 0);
        QCOMPARE(f_->Written().size(), 4U);
    }

    // First tick 20 ms after every switch-on, then the box's period; a
    // period of 0 taken from the box pauses the ticks until the next one.
    void timerTicksFromTheBox()
    {
        // Before any switch-on, the timer holds the 20 ms first-tick period.
        QCOMPARE(f_->modes.DataInput().Period(), 20);
        f_->WriteInputFile(kGoodFile);
        f_->txtRefreshTime->setText(QStringLiteral("0"));
        f_->chkInputFile->click();
        // Waits for the timer's own first tick, which then takes 0 from the box.
        QTRY_COMPARE_WITH_TIMEOUT(f_->Written().size(), 4U, 2000);
        QCOMPARE(f_->modes.DataInput().Period(), 0);
        // At period 0, no second tick comes within 60 ms.
        QTest::qWait(60);
        QCOMPARE(f_->Written().size(), 4U); // paused

        f_->txtRefreshTime->setText(QStringLiteral("1"));
        // Switching the mode off and on again restores the short first period, even though the
        // last tick set it to 0.
        f_->chkInputFile->click();
        f_->chkInputFile->click();
        QCOMPARE(f_->modes.DataInput().Period(), TimedModes::kFirstDataInputPeriodMs);
        QVERIFY(f_->modes.DataInput().IsCounting());
        QTRY_COMPARE_WITH_TIMEOUT(f_->Written().size(), 8U, 2000);
        QCOMPARE(f_->modes.DataInput().Period(), 1000);
    }

    void resetGivesTheStartUpValues()
    {
        f_->WriteInputFile(kGoodFile);
        f_->modes.OnDataInputTick();
        // After the reset the previous values are the start-up ones, so the failed read that
        // follows writes kStartUpWrites.
        f_->modes.ResetLastValues();
        QFile::remove(f_->inputFile);
        f_->Script().calls.clear();

        f_->modes.OnDataInputTick();

        QCOMPARE(f_->Written(), kStartUpWrites);
        // The start-up charge option text is also "7904".
        QCOMPARE(f_->modes.LastValues().chargeOptionText, std::string("7904"));
    }

    // Another program rewrites the file while input by file runs: every
    // write is from a complete file or the last good values.
    void fileRewrittenWhileTicking()
    {
        const QByteArray contents[] = {"7904,2048,8192,4096\r\n", "1234,100,20000,9000\r\n"};
        const Words firstFile{"12:7904", "14:0800", "15:2000", "3F:1000"};
        // The second file gives hex 1234, then 100 as 0064, 20000 as 4E20 and 9000 as 2328.
        const Words secondFile{"12:1234", "14:0064", "15:4E20", "3F:2328"};
        std::atomic<bool> stop{false};
        // encodeName gives the local 8-bit form of the path that fopen and remove need.
        const std::string path = QFile::encodeName(f_->inputFile).toStdString();
        // stop and contents are taken by reference, which holds only because the thread is joined
        // before this function returns.
        std::thread writer([&stop, &contents, path] {
            for (unsigned i = 0; !stop; ++i) {
                // Truncate, then write in one call, as an editor or a script would.
                if (FILE* file = std::fopen(path.c_str(), "wb")) {
                    const QByteArray& content = contents[i % 2];
                    std::fwrite(content.constData(), 1, static_cast<std::size_t>(content.size()), file);
                    std::fclose(file);
                }
                // Every seventh pass, starting with the first, deletes the file, so the ticks also
                // meet a missing file.
                if (i % 7 == 0)
                    std::remove(path.c_str());
            }
        });
        // At least 2000 ticks, and on until both files have been read, so
        // the run shows reads of either file as well as the fall-backs.
        const auto sawBoth = [&] {
            const Words written = f_->Written();
            bool first = false;
            bool second = false;
            // Only the first word of each group of four is checked, and that word tells the two
            // files apart.
            for (std::size_t at = 0; at + 4 <= written.size(); at += 4) {
                first = first || written[at] == firstFile[0];
                second = second || written[at] == secondFile[0];
            }
            return first && second;
        };
        QElapsedTimer clock;
        clock.start();
        int ticks = 0;
        // At least 2000 ticks, then more until both files have been seen or 10 s have passed.
        while (ticks < 2000 || (!sawBoth() && clock.elapsed() < 10000)) {
            f_->modes.OnDataInputTick();
            ++ticks;
        }
        stop = true;
        writer.join();

        const Words written = f_->Written();
        // Exactly four writes per tick, so no tick stopped partway or wrote extra words.
        QCOMPARE(written.size(), static_cast<std::size_t>(ticks) * 4);
        for (std::size_t tick = 0; tick < written.size(); tick += 4) {
            const Words one(written.begin() + tick, written.begin() + tick + 4);
            // Start-up words are allowed for fall-backs before any good read; after one, a
            // fall-back repeats a good file, so it matches one of the other two.
            QVERIFY2(one == firstFile || one == secondFile || one == kStartUpWrites, one[0].c_str());
        }
        QVERIFY(sawBoth());
        // The panels show the values of the last good read, which the last
        // tick wrote.
        QCOMPARE("12:" + ValueBox(f_->Panel(Id::ChargeOption))->text().toStdString(), written[written.size() - 4]);
        QCOMPARE(f_->context.bPanelUpdating, int16_t(0));
    }
};

QTEST_MAIN(TestInputByFile)
#include "tst_inputbyfile.moc"
