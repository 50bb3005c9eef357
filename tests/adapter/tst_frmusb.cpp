/*
 * Checks frmUSB as a thin translator between byte-pair SMBus calls and a scripted component. It
 * covers opening the first name of the component's free-device list, closing, packing a high and
 * low byte into one signed 16-bit word and back, and taking a write's status from LastError. It
 * also covers cutting the device address to a byte and writing one trace line per transaction.
 * init builds a fresh scripted component for each test, hands it to frmUSB and keeps a raw pointer
 * for reading the recorded calls. The device address is set to 18, which appears as 0x12 in the
 * trace.
 */
#include "ScriptedVexlink.h"
#include "adapter/frmUSB.h"

#include <QtTest>

using Member = ScriptedVexlink::Member;

class TestFrmUsb : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    std::unique_ptr<frmUSB> usb_;

private slots:
    void init()
    {
        auto component = std::make_unique<ScriptedVexlink>();
        script_ = component.get();
        usb_ = std::make_unique<frmUSB>(std::move(component));
        usb_->nDeviceAddress = 18;
    }

    void opensFirstNameOfList_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("names");
        QTest::addColumn<bool>("openCalled");
        QTest::addColumn<QString>("opened");
        QTest::newRow("three names open the first") << 3 << "usb0,usb1,usb2" << true << "usb0";
        QTest::newRow("one name without comma stays whole") << 1 << "usb0" << true << "usb0";
        // The list is cut at its first comma, so a leading comma yields an empty first name, and
        // that empty name is still opened.
        QTest::newRow("leading comma opens the empty name") << 2 << ",usb1" << true << "";
        // A count of zero or less means nothing to open whatever the names say, so OpenDevice is
        // not called.
        QTest::newRow("count 0 never opens") << 0 << "usb0" << false << "";
        QTest::newRow("negative count never opens") << -1 << "usb0" << false << "";
    }
    void opensFirstNameOfList()
    {
        QFETCH(int, count);
        QFETCH(QString, names);
        QFETCH(bool, openCalled);
        QFETCH(QString, opened);
        script_->freeCount = count;
        script_->freeNames = names.toStdString();

        QCOMPARE(usb_->OpenFirstFreeDevice(), openCalled);

        // Every row, even one that never opens, makes a FindFreeDevices call, and its first call
        // is recorded with the name "1".
        QCOMPARE(script_->Of(Member::FindFreeDevices).at(0).name, std::string("1"));
        const auto opens = script_->Of(Member::OpenDevice);
        QCOMPARE(opens.size(), openCalled ? 1U : 0U);
        if (openCalled)
            QCOMPARE(QString::fromStdString(opens.at(0).name), opened);
    }

    void refusedOpenAnswersFalse()
    {
        // Any nonzero open status makes OpenFirstFreeDevice answer false.
        script_->openResult = 3;
        QVERIFY(!usb_->OpenFirstFreeDevice());
    }

    void closeCallsComponentOnce()
    {
        usb_->CloseDevice();
        QCOMPARE(script_->Count(Member::Close), 1);
    }

    void packsWordForComponent_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("ls");
        QTest::addColumn<int>("word");
        // ms is the high byte and ls the low; the 16 bits are read as signed, so 0xFF,0xFF gives
        // 0xFFFF = -1 and 0x80,0x00 gives -32768.
        QTest::newRow("0xFFFF travels as -1") << 0xFF << 0xFF << -1;
        QTest::newRow("0x8000 travels as -32768") << 0x80 << 0x00 << -32768;
        QTest::newRow("0x7FFF travels as 32767") << 0x7F << 0xFF << 32767;
        QTest::newRow("0x0000 travels as 0") << 0x00 << 0x00 << 0;
        QTest::newRow("0x0800 travels as 2048") << 0x08 << 0x00 << 2048;
    }
    void packsWordForComponent()
    {
        QFETCH(int, ms);
        QFETCH(int, ls);
        QFETCH(int, word);
        QCOMPARE(usb_->WriteSMBusWord(0x14, static_cast<uint8_t>(ms), static_cast<uint8_t>(ls)), 0);

        const auto writes = script_->Of(Member::WriteWord);
        QCOMPARE(writes.size(), 1U);
        QCOMPARE(int(writes[0].word), word);
        QCOMPARE(int(writes[0].command), 0x14);
        QCOMPARE(int(writes[0].address), 18);
    }

    void unpacksWordFromComponent_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("ls");
        QTest::newRow("-1 gives FF FF") << -1 << 0xFF << 0xFF;
        QTest::newRow("-32768 gives 80 00") << -32768 << 0x80 << 0x00;
        QTest::newRow("4096 gives 10 00") << 4096 << 0x10 << 0x00;
        // -255 is 0xFF01 in 16 bits, so the high byte is 0xFF and the low byte 0x01.
        QTest::newRow("-255 gives FF 01") << -255 << 0xFF << 0x01;
        QTest::newRow("0x7904 gives 79 04") << 0x7904 << 0x79 << 0x04;
    }
    void unpacksWordFromComponent()
    {
        QFETCH(int, word);
        QFETCH(int, ms);
        QFETCH(int, ls);
        script_->readAnswers.push_back({0, static_cast<int16_t>(word)});
        // 0xAA matches none of the expected bytes, so outputs that were never written would show.
        uint8_t yMS = 0xAA;
        uint8_t yLS = 0xAA;

        QCOMPARE(usb_->ReadSMBusWord(0xFE, yMS, yLS), 0);

        QCOMPARE(int(yMS), ms);
        QCOMPARE(int(yLS), ls);
        const auto reads = script_->Of(Member::ReadWord);
        QCOMPARE(int(reads.at(0).command), 0xFE);
        QCOMPARE(int(reads.at(0).word), 0); // the word variable starts at 0
    }

    void failedReadLeavesBytes()
    {
        // A nonzero status comes back unchanged and the word 0x1234 is ignored, leaving the
        // caller's bytes as they were.
        script_->readAnswers.push_back({-7, 0x1234});
        uint8_t yMS = 0x11;
        uint8_t yLS = 0x22;
        QCOMPARE(usb_->ReadSMBusWord(0x14, yMS, yLS), -7);
        QCOMPARE(int(yMS), 0x11);
        QCOMPARE(int(yLS), 0x22);
    }

    void writeStatusFollowsLastErrorRule_data()
    {
        QTest::addColumn<int>("writeAnswer");
        QTest::addColumn<int>("lastError");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("lastErrorReads");
        // A write answering 0 is only provisional: LastError is then read once and its value
        // becomes the result.
        QTest::newRow("0 then LastError 0 succeeds") << 0 << 0 << 0 << 1;
        QTest::newRow("0 then LastError 5 fails with 5") << 0 << 5 << 5 << 1;
        // A nonzero write answer is the result itself, and LastError is not consulted.
        QTest::newRow("7 is the result and LastError is not read") << 7 << 0 << 7 << 0;
    }
    void writeStatusFollowsLastErrorRule()
    {
        QFETCH(int, writeAnswer);
        QFETCH(int, lastError);
        QFETCH(int, result);
        QFETCH(int, lastErrorReads);
        script_->writeAnswers.push_back(static_cast<int16_t>(writeAnswer));
        script_->lastErrorAnswers.push_back(static_cast<int16_t>(lastError));
        QCOMPARE(usb_->WriteSMBusWord(0x15, 0, 0), result);
        QCOMPARE(script_->Count(Member::LastError), lastErrorReads);
    }

    void deviceAddressTravelsAsByte()
    {
        usb_->nDeviceAddress = 0x1FF; // only its low byte reaches the component
        uint8_t yMS = 0;
        uint8_t yLS = 0;
        usb_->ReadSMBusWord(0x14, yMS, yLS);
        QCOMPARE(int(script_->Of(Member::ReadWord).at(0).address), 0xFF);
    }

    void traceLinesHaveExactForm()
    {
        char buffer[512] = {};
        // The stream gets one byte less than the buffer, so the zeroed last byte keeps the text
        // terminated for fromLatin1.
        std::FILE* stream = fmemopen(buffer, sizeof buffer - 1, "w");
        QVERIFY(stream != nullptr);
        usb_->SetTrace(stream);
        script_->readAnswers.push_back({0, 0x0040});
        // The second read fails with status 5, so its trace line shows ---- in place of data.
        script_->readAnswers.push_back({5, 0});
        uint8_t yMS = 0x08;
        uint8_t yLS = 0x00;
        usb_->ReadSMBusWord(0xFE, yMS, yLS);
        usb_->ReadSMBusWord(0x14, yMS, yLS);
        usb_->WriteSMBusWord(0x14, 0x08, 0x00);
        // Closing flushes the stream into buffer before it is compared.
        std::fclose(stream);
        // Address and command print as two hex digits and data as four, with the status in
        // decimal; the write's data 0x0800 is built from the bytes it was given.
        QCOMPARE(QString::fromLatin1(buffer), QStringLiteral("read-word addr=0x12 cmd=0xFE data=0x0040 status=0\n"
                                                             "read-word addr=0x12 cmd=0x14 data=---- status=5\n"
                                                             "write-word addr=0x12 cmd=0x14 data=0x0800 status=0\n"));
    }
};

QTEST_GUILESS_MAIN(TestFrmUsb)
#include "tst_frmusb.moc"
