// Software cost of one retrying word transaction through frmUSB on the
// simulated charger: everything but the bus itself.
#include "adapter/Communication.h"
#include "adapter/sim/SimCharger.h"

#include <benchmark/benchmark.h>

namespace {

// Holds a frmUSB over a simulated charger and the Communication built on it; usb is declared first
// because comm is constructed from it.
struct SimBus {
    frmUSB usb{std::make_unique<SimCharger>(SimCharger::Options{})};
    Communication comm{usb};
    SimBus()
    {
        // The device is opened and addressed once, outside the timed loop.
        usb.OpenFirstFreeDevice();
        comm.nDeviceAddress() = Communication::kChargerAddress;
    }
};

void BM_ReadWordRetry(benchmark::State& state)
{
    SimBus bus;
    uint8_t ms = 0;
    uint8_t ls = 0;
    for (auto _ : state) {
        // Reset before each transaction, so every iteration starts with the charger's address.
        bus.comm.nDeviceAddress() = Communication::kChargerAddress;
        // The result and ms pass through DoNotOptimize so the call cannot be optimized away.
        benchmark::DoNotOptimize(bus.comm.ReadWordRetry(0x14, ms, ls));
        benchmark::DoNotOptimize(ms);
    }
}
BENCHMARK(BM_ReadWordRetry);

void BM_WriteWordRetry(benchmark::State& state)
{
    SimBus bus;
    for (auto _ : state) {
        bus.comm.nDeviceAddress() = Communication::kChargerAddress;
        benchmark::DoNotOptimize(bus.comm.WriteWordRetry(0x14, 0x08, 0x00));
    }
}
BENCHMARK(BM_WriteWordRetry);

} // namespace

BENCHMARK_MAIN();
