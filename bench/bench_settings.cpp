// Cost of start-up's reading of the settings file, which may hold other
// programs' sections besides its own: the file is read once for both
// settings. Beside it, the same two settings read with a file read each.
#include "core/PartVariables.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A settings file with about `otherBytes` of other programs' lines before
// the program's own section at its end, where finding it costs most.
std::string WriteSettings(int64_t otherBytes)
{
    const auto path =
        (std::filesystem::temp_directory_path() / ("rk9417EV-bench-" + std::to_string(otherBytes) + ".ini")).string();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    int64_t written = 0;
    for (int section = 0; written < otherBytes; ++section) {
        const std::string lines = "[other program " + std::to_string(section) +
                                  "]\r\nWindow Position=120,80,1024,768\r\nRecent File=C:\\\\data\\\\run" +
                                  std::to_string(section) + ".csv\r\n";
        file << lines;
        written += static_cast<int64_t>(lines.size());
    }
    file << "[system]\r\nWrite Delay=0.07\r\nRefresh Time=1\r\n";
    return path;
}

void BM_StartUpSettings(benchmark::State& state)
{
    const std::string path = WriteSettings(state.range(0));
    for (auto _ : state) {
        PartVariables::SettingsFile settings(path);
        benchmark::DoNotOptimize(settings.ReadIniValue("system", "Write Delay", "0.07"));
        benchmark::DoNotOptimize(settings.ReadIniValue("system", "Refresh Time", "1"));
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_StartUpSettings)->ArgName("other_bytes")->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_StartUpSettingsReadTwice(benchmark::State& state)
{
    const std::string path = WriteSettings(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(PartVariables::ReadIniValue("system", "Write Delay", "0.07", path));
        benchmark::DoNotOptimize(PartVariables::ReadIniValue("system", "Refresh Time", "1", path));
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_StartUpSettingsReadTwice)->ArgName("other_bytes")->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
