/*
 * Drives Communication's retrying word transactions through a frmUSB wrapping a scripted
 * component, then checks what the script recorded. The checks cover how many read or write calls
 * were made, with which command and word, how often LastError was read, and which status and bytes
 * came back. Each test gets a fresh script, wrapper and Communication from init, and queues
 * answers on the script before calling ReadWordRetry or WriteWordRetry. The cap of four attempts
 * and the optional retry gate are the rules under test.
 */
#include "ScriptedVexlink.h"
#include "adapter/Communication.h"

#include <QtTest>

using Member = ScriptedVexlink::Member;

class TestCommunication : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    // comm_ is built from *usb_ and is declared later, so it is destroyed first and the wrapper
    // outlives it.
    std::unique_ptr<frmUSB> usb_;
    std::unique_ptr<Communication> comm_;

private slots:
    void init()
    {
        auto component = std::make_unique<ScriptedVexlink>();
        // The raw pointer stays usable after ownership moves into usb_, so tests can queue answers
        // and read the call log.
        script_ = component.get();
        usb_ = std::make_unique<frmUSB>(std::move(component));
        comm_ = std::make_unique<Communication>(*usb_);
        // Every transaction in the test is addressed to the charger address from here on.
        comm_->nDeviceAddress() = Communication::kChargerAddress;
    }

    void readRetries_data()
    {
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<int>("expectedCalls");
        QTest::addColumn<int>("expectedResult");
        QTest::newRow("success at once is one call") << QList<int>{0} << 1 << 0;
        QTest::newRow("success at the third attempt") << QList<int>{4, 4, 0} << 3 << 0;
        QTest::newRow("four failures return the fourth code") << QList<int>{1, 2, 3, 9} << 4 << 9;
    }
    void readRetries()
    {
        QFETCH(QList<int>, results);
        QFETCH(int, expectedCalls);
        QFETCH(int, expectedResult);
        for (int result : results)
            script_->readAnswers.push_back({static_cast<int16_t>(result), static_cast<int16_t>(0x0800)});
        // This extra answer would succeed, so in the last row four calls and result 9 show that
        // the cap comes from the code, not from running out of answers.
        script_->readAnswers.push_back({0, 0x0800}); // never reached after four
        uint8_t yMS = 0x33;
        uint8_t yLS = 0x44;

        QCOMPARE(comm_->ReadWordRetry(0x14, yMS, yLS), expectedResult);

        const auto reads = script_->Of(Member::ReadWord);
        QCOMPARE(int(reads.size()), expectedCalls);
        for (const auto& read : reads)
            QCOMPARE(int(read.command), 0x14);
        // On success the bytes are the high and low halves of 0x0800; on failure the sentinels
        // 0x33 and 0x44 show the outputs were left untouched.
        if (expectedResult == 0) {
            QCOMPARE(int(yMS), 0x08);
            QCOMPARE(int(yLS), 0x00);
        } else {
            QCOMPARE(int(yMS), 0x33);
            QCOMPARE(int(yLS), 0x44);
        }
    }

    // The gate is asked after each failed attempt only; once it says no,
    // the transaction ends with that attempt's status.
    void retryGate_data()
    {
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<QList<bool>>("gateAnswers");
        QTest::addColumn<int>("expectedAttempts");
        QTest::addColumn<int>("expectedResult");
        QTest::newRow("closed at once") << QList<int>{110, 0} << QList<bool>{false} << 1 << 110;
        QTest::newRow("closed after the second attempt") << QList<int>{6, 5, 0} << QList<bool>{true, false} << 2 << 5;
        // Four attempts bring only three questions: the gate is not asked after the fourth and
        // last attempt.
        QTest::newRow("open: all four") << QList<int>{6, 6, 6, 6} << QList<bool>{true, true, true} << 4 << 6;
        QTest::newRow("not asked after a success") << QList<int>{0} << QList<bool>{} << 1 << 0;
        QTest::newRow("retry that succeeds") << QList<int>{6, 0} << QList<bool>{true} << 2 << 0;
    }
    void retryGate()
    {
        QFETCH(QList<int>, results);
        QFETCH(QList<bool>, gateAnswers);
        QFETCH(int, expectedAttempts);
        QFETCH(int, expectedResult);
        for (int result : results)
            script_->readAnswers.push_back({static_cast<int16_t>(result), static_cast<int16_t>(0x0800)});
        QList<bool> answers = gateAnswers;
        int asked = 0;
        QList<int> statusesAsked;
        comm_->SetRetryGate([&](int32_t status) {
            ++asked;
            statusesAsked << status;
            // Once the row's answers run out the gate says no, so an unexpected extra question
            // ends the retries and shows in the attempt count.
            return !answers.isEmpty() && answers.takeFirst();
        });
        uint8_t yMS = 0;
        uint8_t yLS = 0;

        QCOMPARE(comm_->ReadWordRetry(0x14, yMS, yLS), expectedResult);
        QCOMPARE(int(script_->Of(Member::ReadWord).size()), expectedAttempts);
        QCOMPARE(comm_->LastAttempts(), expectedAttempts);
        QCOMPARE(asked, int(gateAnswers.size()));
        QCOMPARE(statusesAsked, results.mid(0, asked)); // each time the status of the attempt just failed
    }

    void retriedWriteSendsSameWord()
    {
        // The first write answers 3 and is retried; the second answers 0, so LastError is read
        // once and decides the result.
        script_->writeAnswers = {3, 0};
        QCOMPARE(comm_->WriteWordRetry(0x12, 0x80, 0x01), 0);

        const auto writes = script_->Of(Member::WriteWord);
        QCOMPARE(writes.size(), 2U);
        // 0x80 then 0x01 form 0x8001, which read as a signed 16-bit word is -32767; the retry
        // resends it unchanged.
        QCOMPARE(int(writes[0].word), -32767);
        QCOMPARE(int(writes[1].word), -32767);
        QCOMPARE(script_->Count(Member::LastError), 1); // only after the 0
    }

    void lastErrorFailureFourTimes()
    {
        // Each write is followed by a LastError of 5, so all four attempts fail and the trailing 0
        // is never read.
        script_->lastErrorAnswers = {5, 5, 5, 5, 0};
        QCOMPARE(comm_->WriteWordRetry(0x15, 0x20, 0x00), 5);

        QCOMPARE(script_->Count(Member::WriteWord), 4);
        QCOMPARE(script_->Count(Member::LastError), 4);
    }

    void immediateWriteSuccessIsTwoComponentCalls()
    {
        QCOMPARE(comm_->WriteWordRetry(0x3F, 0x10, 0x00), 0);
        // One WriteWord and one LastError: a first success makes no further calls, and the written
        // word is logged as command:word in hex.
        QCOMPARE(script_->calls.size(), 2U);
        QCOMPARE(script_->WrittenWords(), std::vector<std::string>{"3F:1000"});
    }
};

QTEST_GUILESS_MAIN(TestCommunication)
#include "tst_communication.moc"
