// What walking a path one part at a time costs a save. A file name given
// with `depth` folders below the temporary folder is written three ways in
// the same run: opened by the system in one call and written (the plain
// open, with no care at all), walked alone, and saved whole as the tools
// save (walk, temporary file, sync, rename, folder sync).
#include "core/AtomicWrite.h"
#include "core/PathWalk.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr std::string_view kContents = "7904,2048,8192,4096\r\n";

std::string Prepare(int64_t depth)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "rk9417-bench-save";
    for (int64_t i = 0; i < depth; ++i)
        folder /= "part" + std::to_string(i);
    std::filesystem::create_directories(folder);
    return (folder / "values.txt").string();
}

void BM_PlainOpen(benchmark::State& state)
{
    const std::string path = Prepare(state.range(0));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        benchmark::DoNotOptimize(::write(fd, kContents.data(), kContents.size()));
        ::close(fd);
    }
}
BENCHMARK(BM_PlainOpen)->ArgName("depth")->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_Walk(benchmark::State& state)
{
    const std::string path = Prepare(state.range(0));
    for (auto _ : state) {
        PathWalk::Found found;
        PathWalk::Outcome outcome;
        std::string error;
        benchmark::DoNotOptimize(PathWalk::Walk(path, {}, found, error, outcome));
    }
}
BENCHMARK(BM_Walk)->ArgName("depth")->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_Save(benchmark::State& state)
{
    const std::string path = Prepare(state.range(0));
    for (auto _ : state) {
        std::string error;
        benchmark::DoNotOptimize(AtomicWrite::Replace(path, kContents, error));
    }
}
BENCHMARK(BM_Save)->ArgName("depth")->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
