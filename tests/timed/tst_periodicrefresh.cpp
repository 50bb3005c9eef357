/*
 * Tests the Refresh Time mode, whose tick builds the four words from the panels' bit buttons alone
 * and writes them in order. The tests also cover the Enter key in the refresh box, which sets the
 * period, and the keys the box accepts. They check that the two mode boxes untick each other,
 * stopping one timer before the other starts, and that the Write ERROR label goes away with the
 * mode that showed it. Each test builds a fresh fixture in init and drops it in cleanup.
 */
#include "TimedFixture.h"

#include <QSignalSpy>
#include <QtTest>

using ChargerRegisters::Id;
using Words = std::vector<std::string>;

Q_DECLARE_METATYPE(Words)

class TestPeriodicRefresh : public QObject {
    Q_OBJECT

    std::unique_ptr<TimedFixture> f_;

    // Looks the button up by object name, such as "chkChargeCurrent_11"; findChild gives null for
    // an unknown name, which the caller checks.
    BitButton* Button(const QString& name) { return f_->window.findChild<BitButton*>(name); }

private slots:
    void init() { f_ = std::make_unique<TimedFixture>(); }
    void cleanup() { f_.reset(); }

    // The tick reads the bit buttons alone, every one of them, and writes
    // the four words in order with the guard held throughout.
    void tickWritesTheButtons_data()
    {
        QTest::addColumn<QStringList>("toggle");
        QTest::addColumn<QString>("typedOption");
        QTest::addColumn<Words>("expected");
        QTest::newRow("window as it opens")
            << QStringList{} << QString() << Words{"12:7904", "14:0000", "15:0000", "3F:1000"};
        // Setting grey bit 0 and bit 11 gives 0x0801, so an uncoloured bit is still written.
        QTest::newRow("grey bit set by the user is written")
            << QStringList{"chkChargeCurrent_0", "chkChargeCurrent_11"} << QString()
            << Words{"12:7904", "14:0801", "15:0000", "3F:1000"};
        // The start-up input current 0x1000 has only bit 12 set, so toggling it clears the panel
        // to 0000.
        QTest::newRow("all buttons of a panel clear give 0000")
            << QStringList{"chkInputCurrent_12"} << QString() << Words{"12:7904", "14:0000", "15:0000", "3F:0000"};
        // The typed 1234 is ignored; only the charge voltage's bit 15 changes, giving 8000.
        QTest::newRow("typed word without Write is not used")
            << QStringList{"chkChargeVoltage_15"} << QStringLiteral("1234")
            << Words{"12:7904", "14:0000", "15:8000", "3F:1000"};
    }
    void tickWritesTheButtons()
    {
        QFETCH(QStringList, toggle);
        QFETCH(QString, typedOption);
        QFETCH(Words, expected);
        for (const QString& name : toggle) {
            BitButton* button = Button(name);
            QVERIFY2(button, qPrintable(name));
            button->setChecked(!button->isChecked());
        }
        if (!typedOption.isEmpty())
            ValueBox(f_->Panel(Id::ChargeOption))->setText(typedOption);
        const QString optionBox = ValueBox(f_->Panel(Id::ChargeOption))->text();

        f_->modes.OnChargerTimeOutTick();

        QCOMPARE(f_->Written(), expected);
        // The guard covers reading the buttons, not the writes: a click while
        // a tick is on a slow bus is the user's own.
        QCOMPARE(f_->watcher->guardAtWrites, (std::vector<int16_t>{0, 0, 0, 0}));
        QCOMPARE(f_->context.bPanelUpdating, int16_t(0));
        // The tick does not read from the bus; it writes what the buttons show.
        QCOMPARE(f_->Script().Count(ScriptedVexlink::Member::ReadWord), 0);
        QCOMPARE(ValueBox(f_->Panel(Id::ChargeOption))->text(), optionBox);
    }

    void failedWriteLeavesTheOthers()
    {
        // 0x12 succeeds, 0x14 fails on all four attempts, 0x15 and 0x3F succeed.
        f_->Script().writeAnswers = {0, 7, 7, 7, 7, 0, 0};

        f_->modes.OnChargerTimeOutTick();

        QCOMPARE(f_->Written(), (Words{"12:7904", "14:0000", "14:0000", "14:0000", "14:0000", "15:0000", "3F:1000"}));
        QCOMPARE(f_->context.bPanelUpdating, int16_t(0));
        QVERIFY(!f_->lblWriteError->isHidden()); // shown, and no modal box stops the ticks

        f_->modes.OnChargerTimeOutTick();
        QVERIFY(f_->lblWriteError->isHidden());
    }

    void timerWritesEveryPeriodInOrder()
    {
        // A 5 ms period makes the ticks come fast enough to wait for.
        f_->modes.SetRefreshInterval(5);
        f_->chkRefreshTime->click();
        QVERIFY(f_->Written().empty()); // nothing at the moment of switching on

        QTRY_VERIFY_WITH_TIMEOUT(f_->Written().size() >= 8, 2000);
        f_->chkRefreshTime->click();
        const Words written = f_->Written();
        const Words oneTick{"12:7904", "14:0000", "15:0000", "3F:1000"};
        QCOMPARE(written.size() % 4, 0U);
        // Each write must match its place in the group of four, so no tick was cut short or
        // reordered.
        for (std::size_t i = 0; i < written.size(); ++i)
            QCOMPARE(written[i], oneTick[i % 4]);

        QTest::qWait(30);
        QCOMPARE(f_->Written().size(), written.size()); // unticked: no more writes
    }

    void enterSetsThePeriod_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("refreshOn");
        QTest::addColumn<int>("expectedMs");
        // The box is in seconds, so "33" gives 33000 ms, which is past 32767, and "9999" gives
        // 9999000. An empty box or letters leave the 1000 ms that the fixture set.
        QTest::newRow("0 while on") << "0" << true << 0;
        QTest::newRow("0005 while on") << "0005" << true << 5000;
        QTest::newRow("32 while on") << "32" << true << 32000;
        QTest::newRow("33 while on, past the old 16 bits") << "33" << true << 33000;
        QTest::newRow("9999 while on") << "9999" << true << 9999000;
        QTest::newRow("5 while off") << "5" << false << 5000;
        QTest::newRow("empty box keeps the period") << "" << true << 1000;
        QTest::newRow("pasted letters keep the period") << "x" << true << 1000;
    }
    void enterSetsThePeriod()
    {
        QFETCH(QString, box);
        QFETCH(bool, refreshOn);
        QFETCH(int, expectedMs);
        if (refreshOn)
            f_->chkRefreshTime->click();
        f_->txtRefreshTime->setText(box);

        // Enter applies the box to the interval and the timer whether or not the mode is on.
        QTest::keyClick(f_->txtRefreshTime, Qt::Key_Return);

        QCOMPARE(f_->modes.RefreshInterval(), expectedMs);
        QCOMPARE(f_->modes.ChargerTimeOut().Period(), expectedMs);
        QCOMPARE(f_->modes.ChargerTimeOut().Enabled(), refreshOn);
        QCOMPARE(f_->modes.ChargerTimeOut().IsCounting(), refreshOn && expectedMs > 0);
        QCOMPARE(f_->chkRefreshTime->isChecked(), refreshOn);
        QCOMPARE(f_->txtRefreshTime->text(), box); // Enter types nothing
        QVERIFY(!f_->modes.DataInput().Enabled());
    }

    void periodZeroRaisesNoTicks()
    {
        f_->txtRefreshTime->setText(QStringLiteral("0"));
        // The keypad Enter is handled the same as Return.
        QTest::keyClick(f_->txtRefreshTime, Qt::Key_Enter);
        // Three clicks turn the mode on, off and on again; the period stays 0, so no tick comes.
        f_->chkRefreshTime->click();
        f_->chkRefreshTime->click();
        f_->chkRefreshTime->click(); // off and on again: still period 0

        QTest::qWait(50);

        QVERIFY(f_->modes.ChargerTimeOut().Enabled());
        QVERIFY(f_->Written().empty());
    }

    void keysTypedIntoTheBox()
    {
        f_->txtRefreshTime->clear();
        // The box keeps only digits, so "1a-.2 3" becomes "123".
        QTest::keyClicks(f_->txtRefreshTime, QStringLiteral("1a-.2 3"));
        QCOMPARE(f_->txtRefreshTime->text(), QStringLiteral("123"));
        QTest::keyClick(f_->txtRefreshTime, Qt::Key_Backspace);
        QCOMPARE(f_->txtRefreshTime->text(), QStringLiteral("12"));
        // Delete as X11 and Wayland send it, with DEL as its text.
        f_->txtRefreshTime->setCursorPosition(0);
        // The DEL character carried as the key's text must not be inserted; the key removes the
        // digit after the cursor, turning "12" into "2".
        QTest::sendKeyEvent(QTest::Click, f_->txtRefreshTime, Qt::Key_Delete, QStringLiteral("\x7f"), Qt::NoModifier);
        QCOMPARE(f_->txtRefreshTime->text(), QStringLiteral("2"));
    }

    // Ticking one box unticks the other and stops its timer before the own
    // timer starts; a box that was not ticked is left alone.
    void boxesUntickEachOther_data()
    {
        QTest::addColumn<bool>("refreshFirst");
        QTest::newRow("Refresh Time while Input by File runs") << false;
        QTest::newRow("Input by File while Refresh Time runs") << true;
    }
    void boxesUntickEachOther()
    {
        QFETCH(bool, refreshFirst);
        QCheckBox* first = refreshFirst ? f_->chkRefreshTime : f_->chkInputFile;
        QCheckBox* second = refreshFirst ? f_->chkInputFile : f_->chkRefreshTime;
        WindowTimer& firstTimer = refreshFirst ? f_->modes.ChargerTimeOut() : f_->modes.DataInput();
        WindowTimer& secondTimer = refreshFirst ? f_->modes.DataInput() : f_->modes.ChargerTimeOut();
        first->click();
        QVERIFY(firstTimer.Enabled());

        QStringList order;
        // Connected after the first click, so only the changes made by the switch-over are
        // recorded.
        connect(&firstTimer, &WindowTimer::EnabledChanged, this,
                [&order](bool on) { order << (on ? "first on" : "first off"); });
        connect(&secondTimer, &WindowTimer::EnabledChanged, this,
                [&order](bool on) { order << (on ? "second on" : "second off"); });
        second->click();

        // The running timer is stopped before the other one starts.
        QCOMPARE(order, (QStringList{"first off", "second on"}));
        QVERIFY(!first->isChecked());
        QVERIFY(second->isChecked());

        second->click(); // unticking by hand stops its own timer only
        QCOMPARE(order, (QStringList{"first off", "second on", "second off"}));
    }

    // "Write ERROR" speaks of the ticks of the mode that showed it, so it
    // goes when that mode is switched off, by its own box or by the other.
    void writeErrorGoesWithItsMode_data()
    {
        QTest::addColumn<bool>("refreshShowsIt");
        QTest::addColumn<bool>("byTheOtherBox");
        QTest::newRow("Refresh Time unticked") << true << false;
        QTest::newRow("Input by File ticked over Refresh Time") << true << true;
        QTest::newRow("Input by File unticked") << false << false;
        QTest::newRow("Refresh Time ticked over Input by File") << false << true;
    }
    void writeErrorGoesWithItsMode()
    {
        QFETCH(bool, refreshShowsIt);
        QFETCH(bool, byTheOtherBox);
        QCheckBox* own = refreshShowsIt ? f_->chkRefreshTime : f_->chkInputFile;
        QCheckBox* other = refreshShowsIt ? f_->chkInputFile : f_->chkRefreshTime;
        own->click();
        // Four failures use up every attempt on the first register.
        f_->Script().writeAnswers = {7, 7, 7, 7}; // the first register fails
        if (refreshShowsIt)
            f_->modes.OnChargerTimeOutTick();
        else
            f_->modes.OnDataInputTick();
        QVERIFY(!f_->lblWriteError->isHidden());

        (byTheOtherBox ? other : own)->click();

        QVERIFY(!own->isChecked());
        QVERIFY(f_->lblWriteError->isHidden());
    }
};

QTEST_MAIN(TestPeriodicRefresh)
#include "tst_periodicrefresh.moc"
