#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

// What the widget benchmarks share: a window that is really on screen, so
// that changed widgets get painted and flushed, a count of the paint events
// that prove it, and the bare baseline of sixty-four plain painted cells.

// Counts every paint event of the application.
class PaintCounter : public QObject {
public:
    PaintCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    PaintCounter(const PaintCounter&) = delete;
    PaintCounter& operator=(const PaintCounter&) = delete;

    int64_t Count() const { return paints_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints_;
            if (listPaints_)
                qDebug() << watched << static_cast<QPaintEvent*>(event)->region();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int64_t paints_ = 0;
    // RK_LIST_PAINTS=1 lists every painted widget and region on stderr.
    const bool listPaints_ = qEnvironmentVariableIsSet("RK_LIST_PAINTS");
};

// Shows the window and waits until the platform has exposed it: before that,
// Qt drops repaint requests and a benchmark would measure no painting at all.
inline bool ShowExposed(QWidget& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000))
        return false;
    // The first full paint is not part of any measurement.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
}

// Delivers what the event loop would deliver after a tick: the layout and
// update requests that the changes posted. The update request paints the
// dirty widgets into the window's backing store and flushes it to the screen.
inline void PaintPending()
{
    QCoreApplication::sendPostedEvents();
}

// Runs the benchmark loop around one tick and reports the paint events per
// tick; a tick that changes something and shows no paint event means the
// window was not on screen, which is reported as an error, not as a figure.
// `between` runs before each tick with the timing paused.
template <typename Tick, typename Between = void (*)()>
void MeasurePaintedTicks(
    benchmark::State& state, QWidget& window, bool expectPaints, Tick&& tick, Between&& between = [] {})
{
    if (!ShowExposed(window)) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    PaintCounter paints;
    int64_t unmeasured = 0; // what `between` painted
    constexpr bool kPauses = !std::is_same_v<std::decay_t<Between>, void (*)()>;
    for (auto _ : state) {
        if constexpr (kPauses) {
            state.PauseTiming();
            const int64_t before = paints.Count();
            between();
            unmeasured += paints.Count() - before;
            state.ResumeTiming();
        }
        tick();
        PaintPending();
    }
    const auto perTick = static_cast<double>(paints.Count() - unmeasured) / static_cast<double>(state.iterations());
    state.counters["paints"] = perTick;
    if (expectPaints && paints.Count() == unmeasured)
        state.SkipWithError("nothing was painted");
}

// One plain cell: a filled square with a one-character caption, opaque, the
// least a widget can do to show a bit.
class PlainCell : public QWidget {
public:
    explicit PlainCell(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(33, 33);
    }

    void Show(bool on)
    {
        if (on == on_)
            return;
        on_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        static const QStaticText one(QStringLiteral("1"));
        static const QStaticText zero(QStringLiteral("0"));
        QPainter painter(this);
        painter.fillRect(rect(), on_ ? QColor(128, 255, 128) : QColor(255, 128, 128));
        painter.drawStaticText(12, 9, on_ ? one : zero);
    }

private:
    bool on_ = false;
};

// The baseline: four rows of sixteen plain cells in a window of the main
// window's size, shown as the panels show a word.
class PlainCells : public QWidget {
public:
    PlainCells()
    {
        resize(865, 613);
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const int row = static_cast<int>(i / 16);
            const int column = static_cast<int>(i % 16);
            cells_[i] = new PlainCell(this);
            cells_[i]->move(24 + column * 32, 40 + row * 96);
        }
    }

    void ShowWord(std::size_t row, uint16_t word)
    {
        for (std::size_t bit = 0; bit < 16; ++bit)
            cells_[row * 16 + bit]->Show((word >> bit) & 1U);
    }

private:
    std::array<PlainCell*, 64> cells_{};
};

// The least a window can do to show four words: one widget that paints the
// sixty-four cells itself, a changed cell asking for its own place.
class CellSheet : public QWidget {
public:
    CellSheet()
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(865, 613);
    }

    void ShowWord(std::size_t row, uint16_t word)
    {
        for (std::size_t bit = 0; bit < 16; ++bit) {
            const bool on = ((word >> bit) & 1U) != 0;
            const std::size_t i = row * 16 + bit;
            if (on == on_[i])
                continue;
            on_[i] = on;
            update(Place(i));
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        static const QStaticText one(QStringLiteral("1"));
        static const QStaticText zero(QStringLiteral("0"));
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().window());
        for (std::size_t i = 0; i < on_.size(); ++i) {
            const QRect place = Place(i);
            if (!event->region().intersects(place))
                continue;
            painter.fillRect(place, on_[i] ? QColor(128, 255, 128) : QColor(255, 128, 128));
            painter.drawStaticText(place.topLeft() + QPoint(12, 9), on_[i] ? one : zero);
        }
    }

private:
    static QRect Place(std::size_t i)
    {
        const int row = static_cast<int>(i / 16);
        const int column = static_cast<int>(i % 16);
        return {24 + column * 32, 40 + row * 96, 33, 33};
    }

    std::array<bool, 64> on_{};
};

// Pushes the code and data of the last tick out of the processor's caches, as
// a second of other programs' work does between two ticks of the running
// window: it writes to every cache line of a buffer larger than the caches.
class CacheSweep {
public:
    void operator()()
    {
        for (std::size_t i = 0; i < buffer_.size(); i += kLine)
            ++buffer_[i];
        benchmark::ClobberMemory();
    }

private:
    static constexpr std::size_t kLine = 64;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(std::size_t{64} << 20);
};

// Waits a second before each tick, as the running window waits between two
// ticks of Input by File. Meanwhile the processor sleeps or runs other
// programs, and the tick starts with its code and data out of the caches and
// translation buffers, and on a virtual machine with more lost besides,
// which the cache sweep does not remove: this is the tick the running window
// pays for. The first wait follows a few unmeasured ticks, so that what a
// window draws once (faces, glyphs) is not counted.
template <typename Tick> class IdleSecond {
public:
    explicit IdleSecond(Tick& tick) : tick_(tick) {}

    void operator()()
    {
        if (!warm_) {
            for (int i = 0; i < kWarmTicks; ++i) {
                tick_();
                PaintPending();
            }
            warm_ = true;
        }
        QThread::msleep(kIdleMs);
    }

private:
    static constexpr int kWarmTicks = 4;
    static constexpr unsigned long kIdleMs = 1000;
    Tick& tick_;
    bool warm_ = false;
};

// The three ticks every painted benchmark measures, by the number of bits
// that change on the four panels: none, one, all sixty-four.
inline void ChangingBitsArgs(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("changing_bits")->Arg(0)->Arg(1)->Arg(64);
    benchmark->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
}

// The same with the caches swept before each tick. The sweep is paused
// time, many times longer than a tick, so the ticks are counted rather than
// left to the minimum time, which a cheap tick would fill with sweeps.
inline void ColdChangingBitsArgs(benchmark::internal::Benchmark* benchmark)
{
    constexpr int64_t kTicks = 100;
    ChangingBitsArgs(benchmark);
    benchmark->Iterations(kTicks);
}

// The ticks that change nothing and all sixty-four bits, each after a
// second of idle; ten of them take ten seconds.
inline void IdleChangingBitsArgs(benchmark::internal::Benchmark* benchmark)
{
    constexpr int64_t kTicks = 10;
    benchmark->ArgName("changing_bits")->Arg(0)->Arg(64);
    benchmark->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->Iterations(kTicks);
}

// The words of four registers at one tick, alternating so that exactly the
// asked number of bits changes from one tick to the next.
class AlternatingWords {
public:
    explicit AlternatingWords(int64_t changingBits) : changingBits_(changingBits) {}

    std::array<uint16_t, 4> Next()
    {
        flipped_ = !flipped_;
        std::array<uint16_t, 4> words{0x5555, 0x5555, 0x5555, 0x5555};
        if (flipped_ && changingBits_ == 1)
            words[3] ^= 0x0001;
        if (flipped_ && changingBits_ == 64)
            words = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
        return words;
    }

private:
    int64_t changingBits_;
    bool flipped_ = false;
};

// How the caches stand when a tick starts.
enum class Caches { Warm, Swept, AfterIdle };

// MeasurePaintedTicks with the caches as asked.
template <Caches kCaches, typename Tick>
void MeasureTicks(benchmark::State& state, QWidget& window, bool expectPaints, Tick& tick)
{
    if constexpr (kCaches == Caches::Swept)
        MeasurePaintedTicks(state, window, expectPaints, tick, CacheSweep());
    else if constexpr (kCaches == Caches::AfterIdle)
        MeasurePaintedTicks(state, window, expectPaints, tick, IdleSecond<Tick>(tick));
    else
        MeasurePaintedTicks(state, window, expectPaints, tick);
}

// The baselines, sixty-four plain cells or one widget's cells, showing four
// words, painted and flushed the same way as the panels.
template <typename Cells, Caches kCaches> void CellTicks(benchmark::State& state)
{
    Cells cells;
    AlternatingWords words(state.range(0));
    const auto tick = [&] {
        const auto next = words.Next();
        for (std::size_t row = 0; row < next.size(); ++row)
            cells.ShowWord(row, next[row]);
    };
    MeasureTicks<kCaches>(state, cells, state.range(0) != 0, tick);
}

inline void BM_PlainCells(benchmark::State& state)
{
    CellTicks<PlainCells, Caches::Warm>(state);
}

inline void BM_PlainCellsColdCaches(benchmark::State& state)
{
    CellTicks<PlainCells, Caches::Swept>(state);
}

inline void BM_PlainCellsAfterIdle(benchmark::State& state)
{
    CellTicks<PlainCells, Caches::AfterIdle>(state);
}

inline void BM_CellSheet(benchmark::State& state)
{
    CellTicks<CellSheet, Caches::Warm>(state);
}

inline void BM_CellSheetAfterIdle(benchmark::State& state)
{
    CellTicks<CellSheet, Caches::AfterIdle>(state);
}
