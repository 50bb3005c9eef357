/*
 * Checks RefreshPeriod::FromBoxText, which turns the text of a box into a period in whole
 * milliseconds or into no period, against a table of texts and their expected results.
 */
#include "core/RefreshPeriod.h"

#include <QtTest>

class TestRefreshPeriod : public QObject {
    Q_OBJECT

private slots:
    void fromBoxText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expectedMs"); // -1: no period, the previous one stays
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("leading zeros") << "0005" << 5000;
        QTest::newRow("32 s, the old longest") << "32" << 32000;
        QTest::newRow("33 s, past 16 bits") << "33" << 33000;
        QTest::newRow("four nines") << "9999" << 9999000;
        QTest::newRow("blanks around") << " 7 " << 7000;
        QTest::newRow("pasted fraction") << "0.5" << 500;
        QTest::newRow("fraction without whole part") << ".02" << 20;
        // 1.0005 s is exactly 1000.5 ms and 1.0015 s is 1001.5 ms; ties go to the even neighbour,
        // giving 1000 and 1002.
        QTest::newRow("exact half to the even millisecond, down") << "1.0005" << 1000;
        QTest::newRow("exact half to the even millisecond, up") << "1.0015" << 1002;
        QTest::newRow("just above half rounds up") << "1.00050001" << 1001;
        QTest::newRow("below half rounds down") << "2.4994" << 2499;
        QTest::newRow("trailing point") << "5." << 5000;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("blanks only") << "  " << -1;
        QTest::newRow("point only") << "." << -1;
        QTest::newRow("minus sign") << "-1" << -1;
        QTest::newRow("exponent") << "1e3" << -1;
        QTest::newRow("trailing letters") << "5s" << -1;
        QTest::newRow("two points") << "1.2.3" << -1;
        QTest::newRow("five digits") << "10000" << -1;
        // 9999.9996 s is 9999999.6 ms, which rounds to 10000000; 9999 whole seconds pass above, so
        // the limit is checked after rounding and not only on the whole seconds.
        QTest::newRow("rounds past the longest") << "9999.9996" << -1;
        QTest::newRow("many digits do not overflow") << "99999999999999999999" << -1;
    }
    void fromBoxText()
    {
        QFETCH(QString, text);
        QFETCH(int, expectedMs);
        const auto ms = RefreshPeriod::FromBoxText(text.toStdString());
        // value_or(-1) folds the empty result into the int column, so one comparison covers both
        // accepted and rejected texts.
        QCOMPARE(ms.value_or(-1), expectedMs);
    }
};

QTEST_GUILESS_MAIN(TestRefreshPeriod)
#include "tst_refreshperiod.moc"
