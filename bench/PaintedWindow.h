#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>
#include <QTest>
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
    constexpr bool kPauses = !std::is_same_v<std::decay_t<Between>, void (*)()>;
    for (auto _ : state) {
        if constexpr (kPauses) {
            state.PauseTiming();
            between();
            state.ResumeTiming();
        }
        tick();
        PaintPending();
    }
    const auto perTick = static_cast<double>(paints.Count()) / static_cast<double>(state.iterations());
    state.counters["paints"] = perTick;
    if (expectPaints && paints.Count() == 0)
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

// The baseline: sixty-four plain cells showing four words, painted and
// flushed the same way as the panels, with warm or cold caches.
template <bool kColdCaches> void PlainCellTicks(benchmark::State& state)
{
    PlainCells cells;
    AlternatingWords words(state.range(0));
    const auto tick = [&] {
        const auto next = words.Next();
        for (std::size_t row = 0; row < next.size(); ++row)
            cells.ShowWord(row, next[row]);
    };
    if constexpr (kColdCaches)
        MeasurePaintedTicks(state, cells, state.range(0) != 0, tick, CacheSweep());
    else
        MeasurePaintedTicks(state, cells, state.range(0) != 0, tick);
}

inline void BM_PlainCells(benchmark::State& state)
{
    PlainCellTicks<false>(state);
}

inline void BM_PlainCellsColdCaches(benchmark::State& state)
{
    PlainCellTicks<true>(state);
}
