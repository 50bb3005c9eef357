// Cost of showing words on the four bit-button panels of the main window and
// painting them, as a Write or a tick of input by file does: sixty-four
// buttons per tick, painted and flushed to the exposed window inside the
// measured tick, beside sixty-four plain painted cells.
#include "adapter/sim/SimCharger.h"
#include "app/Form2.h"
#include "panels/PanelSet.h"

#include "PaintedWindow.h"
#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

namespace {

struct MainWindow {
    frmUSB usb{std::make_unique<SimCharger>(SimCharger::Options{})};
    Form2 window{usb, std::string()};

    void ShowWords(const std::array<uint16_t, 4>& words)
    {
        PanelContext& context = window.Context();
        context.bPanelUpdating = -1;
        for (std::size_t i = 0; i < words.size(); ++i)
            window.Panels().Get(ChargerRegisters::kWriteOrder[i]).ShowValueOnButtons(words[i]);
        context.bPanelUpdating = 0;
    }
};

void BM_ShowValueOnButtons(benchmark::State& state)
{
    MainWindow main;
    AlternatingWords words(state.range(0));
    MeasurePaintedTicks(state, main.window, state.range(0) != 0, [&] { main.ShowWords(words.Next()); });
}
BENCHMARK(BM_ShowValueOnButtons)->Apply(ChangingBitsArgs);
BENCHMARK(BM_PlainCells)->Apply(ChangingBitsArgs);

} // namespace

RK_QT_BENCHMARK_MAIN()
