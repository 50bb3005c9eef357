// Fault-injection soak: the real main window on a simulated charger that
// fails 30 % of all attempts, with the trace on, while a driver switches
// between the two timed modes at short periods, clicks bit buttons and Read
// buttons, and another thread rewrites the input data file both in place and
// by rename. Runs RK_SOAK_SECONDS (default 60) and then checks that
//   - the event loop kept answering: a 20 ms heartbeat was never late by
//     more than kMaxHeartbeatGapMs;
//   - memory stayed flat: resident memory of the last quarter of the run
//     exceeds that of the first quarter by less than kMaxRssGrowthKb (not
//     checked under AddressSanitizer, whose quarantine grows by design;
//     LeakSanitizer covers that build);
//   - every tick in the trace wrote four transactions in register order, each
//     tried until it succeeded or four times, and wrote the words the bit
//     buttons held (refresh), or the four values of one complete file or the
//     last good ones (input by file); the ticks' writes follow one another
//     in the order of the ticks, and a tick skipped because the last one was
//     still on the bus wrote nothing.
#include "NamedControls.h"
#include "PanelsIdle.h"
#include "about/AboutWindow.h"
#include "adapter/ComponentRegistry.h"
#include "app/Form2.h"
#include "panels/PanelSet.h"
#include "timed/TimedModes.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using PanelControls::BitButtonAt;

#if defined(__SANITIZE_ADDRESS__)
#define RK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RK_UNDER_ASAN 1
#endif
#endif

using Id = ChargerRegisters::Id;

namespace {

constexpr qint64 kMaxHeartbeatGapMs = 1000;
constexpr long kMaxRssGrowthKb = 2 * 1024;
constexpr const char* kFileTick = "tick file";
constexpr const char* kRefreshTick = "tick refresh";

const Id kPanels[] = {Id::ChargeOption, Id::ChargeCurrent, Id::ChargeVoltage, Id::InputCurrent};

int SoakSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("RK_SOAK_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 60;
}

long ResidentKb()
{
    long pages = 0;
    long resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// "12=7904 14=0800 15=2000 3F=1000": the four words of one tick.
QString Words(const uint16_t (&words)[4])
{
    return QString::asprintf("12=%04X 14=%04X 15=%04X 3F=%04X", words[0], words[1], words[2], words[3]);
}

// Rewrites the input data file until stopped, alternately in place (truncate
// and one write) and by writing a new file and renaming it over the old one.
// The files come from a fixed set made up front, so that the soak's own
// bookkeeping does not grow while memory is watched.
class FileRewriter {
public:
    explicit FileRewriter(QString path) : path_(path.toStdString()), temporary_(path_ + ".new")
    {
        QRandomGenerator random(1417);
        for (int i = 0; i < kFiles; ++i) {
            const uint16_t words[4] = {
                static_cast<uint16_t>(random.bounded(0x8000)), static_cast<uint16_t>(random.bounded(8192)),
                static_cast<uint16_t>(random.bounded(19201)), static_cast<uint16_t>(random.bounded(8192))};
            texts_.push_back(
                QString::asprintf("%04X,%u,%u,%u\r\n", words[0], words[1], words[2], words[3]).toStdString());
            words_.insert(Words(words));
        }
    }

    void Start()
    {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop()
    {
        stop_ = true;
        thread_.join();
    }
    // Read only after construction, so safe beside the running thread.
    bool IsCompleteFile(const QString& words) const { return words_.count(words) > 0; }
    int InPlace() const { return inPlace_; }
    int Renamed() const { return renamed_; }
    bool Failed() const { return failed_; }

private:
    static constexpr int kFiles = 500;

    void Run()
    {
        QRandomGenerator random(4171);
        while (!stop_) {
            const std::string& text = texts_[random.bounded(kFiles)];
            const bool byRename = (inPlace_ + renamed_) % 2 == 1;
            if (!(byRename ? WriteAndRename(text) : WriteInPlace(text)))
                failed_ = true;
            ++(byRename ? renamed_ : inPlace_);
            std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(2, 15)));
        }
    }
    static bool WriteAll(const std::string& path, const std::string& text, int flags)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return ::close(fd) == 0 && written;
    }
    bool WriteInPlace(const std::string& text) { return WriteAll(path_, text, O_TRUNC); }
    bool WriteAndRename(const std::string& text)
    {
        return WriteAll(temporary_, text, O_TRUNC) && ::rename(temporary_.c_str(), path_.c_str()) == 0;
    }

    const std::string path_;
    const std::string temporary_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> inPlace_{0};
    std::atomic<int> renamed_{0};
    std::vector<std::string> texts_;
    std::set<QString> words_;
};

struct Transaction {
    QString command;
    QString data;
    QStringList statuses;
};

// The write transactions of one tick, attempts of one transaction merged:
// within a tick the commands differ, so equal neighbours are retries.
QList<Transaction> Transactions(const QStringList& writeLines)
{
    QList<Transaction> transactions;
    for (const QString& line : writeLines) {
        const QString command = line.section(' ', 2, 2);
        const QString data = line.section(' ', 3, 3);
        const QString status = line.section(' ', 4, 4);
        if (transactions.isEmpty() || transactions.last().command != command || transactions.last().data != data ||
            transactions.last().statuses.last() == QLatin1String("status=0"))
            transactions.append({command, data, {}});
        transactions.last().statuses.append(status);
    }
    return transactions;
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void windowKeepsWorkingOnAFlakyBusWithTheFileChanging();
};

void TestSoak::windowKeepsWorkingOnAFlakyBusWithTheFileChanging()
{
    const QString settings = dir_.filePath(QStringLiteral("rk9417EV.ini"));
    const QString inputFile = dir_.filePath(QStringLiteral("rk9417InputData.txt"));
    {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[system]\nWrite Delay=0.07\nRefresh Time=0.05\n");
    }
    std::FILE* trace = std::tmpfile();
    QVERIFY(trace);

    // As main builds the window.
    auto choice = ComponentRegistry::Create("sim:flaky=0.3:seed=9417");
    QVERIFY2(choice.component, choice.error.c_str());
    frmUSB usb(std::move(choice.component));
    usb.SetTrace(trace);
    Form2 window(usb, settings.toStdString());
    window.SetInputFile(QFile::encodeName(inputFile).toStdString());
    AttachAboutWindow(window);
    window.Load();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Named<QLineEdit>(window, "txtRefreshTime")->setText(QStringLiteral("0.05")); // input by file's period

    // After each tick, a marker line in the trace; for a refresh tick the
    // words the bit buttons hold when the tick takes its turn among the
    // window's actions, which it writes. They are taken right behind the
    // tick, in the turn that follows it: nothing the user does after the
    // tick came due comes before.
    auto& timed = window.Timed();
    auto& panels = window.Panels();
    int refreshTicks = 0;
    int fileTicks = 0;
    QStringList refreshWords; // by the marker's number
    connect(&timed.ChargerTimeOut(), &WindowTimer::Tick, this, [&] {
        const int number = refreshTicks++;
        refreshWords.append(QString());
        window.Context().actions.Post([&, number](const ActionQueue::Done& done) {
            uint16_t words[4];
            for (int i = 0; i < 4; ++i) {
                uint8_t ms = 0;
                uint8_t ls = 0;
                panels.Get(kPanels[i]).ButtonsToBytes(ms, ls);
                words[i] = static_cast<uint16_t>(ms << 8 | ls);
            }
            refreshWords[number] = Words(words);
            done();
        });
        std::fprintf(trace, "%s %d\n", kRefreshTick, number);
    });
    connect(&timed.DataInput(), &WindowTimer::Tick, this, [&] {
        std::fprintf(trace, "%s\n", kFileTick);
        ++fileTicks;
    });

    // The heartbeat, and resident memory once a second.
    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = 0;
    qint64 worstGap = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        worstGap = std::max(worstGap, now - lastBeat);
        lastBeat = now;
    });
    heartbeat.start(20);
    QList<long> residentKb;
    QTimer memory;
    connect(&memory, &QTimer::timeout, this, [&] { residentKb.append(ResidentKb()); });
    memory.start(1000);

    // Read ERROR boxes are closed as a user would close them.
    int errorBoxes = 0;
    QStringList otherBoxes;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (box->text() == QLatin1String("Read ERROR"))
                ++errorBoxes;
            else
                otherBoxes.append(box->text());
            box->accept();
        }
    });
    closer.start(15);

    // The user: mode switches, bit clicks, Reads and period changes, never
    // while a modal box is open, as its window cannot be reached then.
    QRandomGenerator random(9417);
    const char* periods[] = {"0.02", "0.05", "0.1"};
    int modeSwitches = 0;
    int bitClicks = 0;
    int reads = 0;
    QTimer user;
    connect(&user, &QTimer::timeout, this, [&] {
        if (QApplication::activeModalWidget() != nullptr)
            return;
        RegisterPanel& panel = panels.Get(kPanels[random.bounded(4)]);
        switch (random.bounded(6)) {
        case 0:
            Named<QCheckBox>(window, "chkRefreshTime")->click();
            ++modeSwitches;
            break;
        case 1:
            Named<QCheckBox>(window, "chkInputFile")->click();
            ++modeSwitches;
            break;
        case 2:
        case 3:
            BitButtonAt(panel, random.bounded(16))->click();
            ++bitClicks;
            break;
        case 4:
            panel.Read();
            ++reads;
            break;
        case 5:
            Named<QLineEdit>(window, "txtRefreshTime")->setText(QString::fromLatin1(periods[random.bounded(3)]));
            break;
        }
    });
    user.start(80);

    FileRewriter rewriter(inputFile);
    rewriter.Start();
    QTest::qWait(SoakSeconds() * 1000);
    user.stop();
    Named<QCheckBox>(window, "chkRefreshTime")->setChecked(false);
    Named<QCheckBox>(window, "chkInputFile")->setChecked(false);
    timed.ChargerTimeOut().SetEnabled(false);
    timed.DataInput().SetEnabled(false);
    rewriter.Stop();
    heartbeat.stop();
    memory.stop();
    closer.stop();

    qInfo("soak: %d s, %d refresh ticks, %d file ticks, %d mode switches, %d bit clicks, %d reads, "
          "%d Read ERROR boxes, %d in-place and %d renamed rewrites, worst heartbeat gap %lld ms",
          SoakSeconds(), refreshTicks, fileTicks, modeSwitches, bitClicks, reads, errorBoxes, rewriter.InPlace(),
          rewriter.Renamed(), worstGap);
    QVERIFY(!rewriter.Failed());
    QCOMPARE(otherBoxes, QStringList());
    QVERIFY2(worstGap <= kMaxHeartbeatGapMs, qPrintable(QString::number(worstGap)));
    QVERIFY(refreshTicks > 0 && fileTicks > 0 && bitClicks > 0 && reads > 0);
    QVERIFY(rewriter.InPlace() > 0 && rewriter.Renamed() > 0);

    const qsizetype quarter = residentKb.size() / 4;
    if (quarter > 0) {
        long first = 0;
        long last = 0;
        for (qsizetype i = 0; i < quarter; ++i) {
            first = std::max(first, residentKb[i]);
            last = std::max(last, residentKb[residentKb.size() - 1 - i]);
        }
        qInfo("soak: resident memory, first quarter %ld kB, last quarter %ld kB", first, last);
#ifndef RK_UNDER_ASAN
        QVERIFY2(last - first < kMaxRssGrowthKb, qPrintable(QString("grew by %1 kB").arg(last - first)));
#endif
    }

    // The ticks still on the bus are answered before the trace is read.
    QTRY_VERIFY_WITH_TIMEOUT(!timed.TickInFlight() && PanelsIdle(panels), 10000);

    // The trace: the ticks' markers in order, then the writes, which the bus
    // made in the same order, four transactions a tick.
    std::fflush(trace);
    std::rewind(trace);
    QStringList writes;
    QStringList ticks;
    bool nextTickSkipped = false;
    int skipped = 0;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, trace) != nullptr) {
        const QString line = QString::fromLatin1(buffer).trimmed();
        if (line.startsWith(QLatin1String("write-word")))
            writes.append(line);
        else if (line.contains(QLatin1String("tick skipped")))
            nextTickSkipped = true; // noted just before its marker
        else if (line.startsWith(QLatin1String("tick ")) && std::exchange(nextTickSkipped, false))
            ++skipped;
        else if (line.startsWith(QLatin1String("tick ")))
            ticks.append(line);
    }
    const auto transactions = Transactions(writes);
    QCOMPARE(transactions.size(), ticks.size() * 4);
    QString lastGood = Words({0x7904, 0x0000, 0x0000, 0x1000}); // before any file was read
    int fileValuesRead = 0;
    int fallbacks = 0;
    for (qsizetype tick = 0; tick < ticks.size(); ++tick) {
        const QString& line = ticks[tick];
        uint16_t words[4];
        const char* commands[] = {"cmd=0x12", "cmd=0x14", "cmd=0x15", "cmd=0x3F"};
        for (int i = 0; i < 4; ++i) {
            const auto& t = transactions[tick * 4 + i];
            QCOMPARE(t.command, QLatin1String(commands[i]));
            QVERIFY(t.statuses.size() <= 4);
            for (qsizetype a = 0; a + 1 < t.statuses.size(); ++a)
                QVERIFY2(t.statuses[a] != QLatin1String("status=0"), qPrintable(line)); // retried only on failure
            QVERIFY2(t.statuses.size() == 4 || t.statuses.last() == QLatin1String("status=0"), qPrintable(line));
            words[i] = static_cast<uint16_t>(t.data.mid(7).toUInt(nullptr, 16));
        }
        const QString written = Words(words);
        if (line.startsWith(QLatin1String(kRefreshTick))) {
            QCOMPARE(written, refreshWords.value(line.mid(int(qstrlen(kRefreshTick)) + 1).toInt()));
            continue;
        }
        if (written != lastGood) {
            QVERIFY2(rewriter.IsCompleteFile(written), qPrintable("not one complete file: " + written));
            lastGood = written;
            ++fileValuesRead;
        } else {
            ++fallbacks;
        }
    }
    std::fclose(trace);
    qInfo("soak: file ticks with new values %d, with the last good ones %d; %d ticks skipped", fileValuesRead,
          fallbacks, skipped);
    QVERIFY(fileValuesRead > 0);
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
