// Cost of one tick of each timed mode in the main window on the simulated
// charger, painting included: the input-by-file tick reads the file, shows
// its four values on the panels and writes four words; the refresh tick reads
// the bit buttons and writes four words. Sixty-four plain painted cells, and
// one widget that paints sixty-four cells, are the baselines of the same run.
#include "adapter/sim/SimCharger.h"
#include "app/Form2.h"
#include "timed/TimedModes.h"

#include "PaintedWindow.h"
#include "QtBenchmarkMain.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A tick is over when its four writes are answered: the bus's worker makes
// them, and its answer comes back to the window, both counted in the tick.
template <typename Tick> void TickToItsEnd(TimedModes& modes, Tick tick)
{
    tick();
    while (modes.TickInFlight())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct MainWindow {
    frmUSB usb{std::make_unique<SimCharger>(SimCharger::Options{})};
    Form2 window{usb, std::string()};
    QTemporaryDir dir;

    MainWindow() { usb.OpenFirstFreeDevice(); }

    // An input data file that holds the four words.
    QString WriteInputFile(const QString& name, const std::array<uint16_t, 4>& words) const
    {
        const QByteArray content = QStringLiteral("%1,%2,%3,%4\r\n")
                                       .arg(words[0], 4, 16, QLatin1Char('0'))
                                       .arg(words[1])
                                       .arg(words[2])
                                       .arg(words[3])
                                       .toUpper()
                                       .toLatin1();
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return {};
        return path;
    }
};

// Each tick reads the other of two files, which differ in the asked number
// of bits; switching the path is part of the tick. Swept caches stand for
// the second between two ticks of the running window as far as the
// processor's caches go; a second of idle is that second itself.
template <Caches kCaches> void InputFileTicks(benchmark::State& state)
{
    MainWindow main;
    AlternatingWords words(state.range(0));
    const std::array<QString, 2> files = {main.WriteInputFile(QStringLiteral("a.txt"), words.Next()),
                                          main.WriteInputFile(QStringLiteral("b.txt"), words.Next())};
    if (files[0].isEmpty() || files[1].isEmpty()) {
        state.SkipWithError("cannot write the input data files");
        return;
    }
    TimedModes& modes = main.window.Timed();
    std::size_t next = 0;
    const auto tick = [&] {
        modes.SetInputFilePath(files[next]);
        next ^= 1U;
        TickToItsEnd(modes, [&] { modes.OnDataInputTick(); });
    };
    // The panels' start-up words give way to the files' before the window is
    // shown, so that no measured tick changes more than the files do.
    tick();
    MeasureTicks<kCaches>(state, main.window, state.range(0) != 0, tick);
}

void BM_InputFileTick(benchmark::State& state)
{
    InputFileTicks<Caches::Warm>(state);
}
BENCHMARK(BM_InputFileTick)->Apply(ChangingBitsArgs);

void BM_InputFileTickColdCaches(benchmark::State& state)
{
    InputFileTicks<Caches::Swept>(state);
}
BENCHMARK(BM_InputFileTickColdCaches)->Apply(ColdChangingBitsArgs);

void BM_InputFileTickAfterIdle(benchmark::State& state)
{
    InputFileTicks<Caches::AfterIdle>(state);
}
BENCHMARK(BM_InputFileTickAfterIdle)->Apply(IdleChangingBitsArgs);

// A missing file: the tick writes the last values again and shows nothing.
void BM_InputFileTickWithoutFile(benchmark::State& state)
{
    MainWindow main;
    main.window.Timed().SetInputFilePath(main.dir.filePath(QStringLiteral("missing.txt")));
    TimedModes& modes = main.window.Timed();
    MeasurePaintedTicks(state, main.window, false, [&] { TickToItsEnd(modes, [&] { modes.OnDataInputTick(); }); });
}
BENCHMARK(BM_InputFileTickWithoutFile)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The refresh tick changes nothing on screen: it writes what the buttons show.
void BM_RefreshTick(benchmark::State& state)
{
    MainWindow main;
    TimedModes& modes = main.window.Timed();
    MeasurePaintedTicks(state, main.window, false, [&] { TickToItsEnd(modes, [&] { modes.OnChargerTimeOutTick(); }); });
}
BENCHMARK(BM_RefreshTick)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_PlainCells)->Apply(ChangingBitsArgs);
BENCHMARK(BM_PlainCellsColdCaches)->Apply(ColdChangingBitsArgs);
BENCHMARK(BM_PlainCellsAfterIdle)->Apply(IdleChangingBitsArgs);
BENCHMARK(BM_CellSheet)->Apply(ChangingBitsArgs);
BENCHMARK(BM_CellSheetAfterIdle)->Apply(IdleChangingBitsArgs);

} // namespace

RK_QT_BENCHMARK_MAIN()
