// Cost of one tick of each timed mode on the simulated charger: the input-by-
// file tick reads the file, updates the four panels and writes four words;
// the refresh tick reads the bit buttons and writes four words. A tick has to
// stay far below the 20 ms before the first input-by-file tick.
#include "adapter/Communication.h"
#include "adapter/SimCharger.h"
#include "panels/PanelContext.h"
#include "panels/PanelSet.h"
#include "timed/TimedModes.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>

#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

namespace {

struct TimedOnSim {
    frmUSB usb{std::make_unique<SimCharger>(SimCharger::Options{})};
    RegisterAccess access{usb};
    PanelContext context{access};
    QWidget window;
    QGroupBox* frames[5] = {new QGroupBox(&window), new QGroupBox(&window), new QGroupBox(&window),
                            new QGroupBox(&window), new QGroupBox(&window)};
    PanelSet panels{context, frames[0], frames[1], frames[2], frames[3], frames[4]};
    QCheckBox* chkRefreshTime = new QCheckBox(&window);
    QLineEdit* txtRefreshTime = new QLineEdit(QStringLiteral("1"), &window);
    QCheckBox* chkInputFile = new QCheckBox(&window);
    QLabel* lblWriteError = new QLabel(&window);
    QTemporaryDir dir;
    TimedModes modes{{chkRefreshTime, txtRefreshTime, chkInputFile, lblWriteError},
                     context,
                     panels,
                     dir.filePath(QStringLiteral("rk9417InputData.txt"))};

    TimedOnSim() { usb.OpenFirstFreeDevice(); }

    bool WriteInputFile(const QByteArray& content)
    {
        QFile file(modes.InputFilePath());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }
};

void BM_InputFileTick(benchmark::State& state)
{
    TimedOnSim sim;
    if (!sim.WriteInputFile("7904,9000,20000,4096\r\n")) {
        state.SkipWithError("cannot write the input data file");
        return;
    }
    for (auto _ : state)
        sim.modes.OnDataInputTick();
}
BENCHMARK(BM_InputFileTick)->Unit(benchmark::kMicrosecond);

void BM_InputFileTickWithoutFile(benchmark::State& state)
{
    TimedOnSim sim;
    for (auto _ : state)
        sim.modes.OnDataInputTick();
}
BENCHMARK(BM_InputFileTickWithoutFile)->Unit(benchmark::kMicrosecond);

void BM_RefreshTick(benchmark::State& state)
{
    TimedOnSim sim;
    for (auto _ : state)
        sim.modes.OnChargerTimeOutTick();
}
BENCHMARK(BM_RefreshTick)->Unit(benchmark::kMicrosecond);

} // namespace

RK_QT_BENCHMARK_MAIN()
