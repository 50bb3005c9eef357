// Cost of showing words on the four bit-button panels and painting them, as
// a timer tick of input by file does: sixty-four buttons per tick.
#include "adapter/SimCharger.h"
#include "ui/Twips.h"
#include "panels/PanelSet.h"

#include <QApplication>
#include <QGroupBox>

#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

namespace {

struct Panels {
    frmUSB usb{std::make_unique<SimCharger>(SimCharger::Options{})};
    RegisterAccess access{usb};
    PanelContext context{access};
    QWidget area;
    std::unique_ptr<PanelSet> set;

    Panels()
    {
        area.resize(Twips::Size(12975, 8040));
        std::array<QGroupBox*, 5> frames{};
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i] = new QGroupBox(&area);
            frames[i]->setGeometry(Twips::Rect(120, 240 + static_cast<int>(i) * 1440, 12135, 1215));
        }
        set = std::make_unique<PanelSet>(context, frames[0], frames[1], frames[2], frames[3], frames[4]);
        area.show();
    }

    void ShowOnAll(int32_t value)
    {
        context.bPanelUpdating = -1;
        for (const auto id : ChargerRegisters::kWriteOrder)
            set->Get(id).ShowValueOnButtons(value);
        context.bPanelUpdating = 0;
        // Paint what the changes marked dirty, as the event loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
};

// Every bit changes at every tick: the worst case.
void BM_TickChangingAllBits(benchmark::State& state)
{
    Panels panels;
    int32_t value = 0x5555;
    for (auto _ : state) {
        value ^= 0xFFFF;
        panels.ShowOnAll(value);
    }
}
BENCHMARK(BM_TickChangingAllBits)->Unit(benchmark::kMicrosecond);

// The file holds the same values as last time: nothing needs repainting.
void BM_TickSameWords(benchmark::State& state)
{
    Panels panels;
    panels.ShowOnAll(0x1234);
    for (auto _ : state)
        panels.ShowOnAll(0x1234);
}
BENCHMARK(BM_TickSameWords)->Unit(benchmark::kMicrosecond);

}  // namespace

RK_QT_BENCHMARK_MAIN()
