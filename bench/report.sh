#!/usr/bin/env bash
# Builds with optimisation and prints one table of the program's figures,
# all measured in this one run, with a bare Qt main window as the baseline.
#   bench/report.sh            (scripts/dev.sh bench installs what it needs)
# The windows run under Xvfb (xvfb-run) with the xcb platform; a display
# already set is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
unset QT_QPA_PLATFORM

build=build-release
runs=${RK_BENCH_RUNS:-7}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake --preset release -DRK_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j 2 --target rk9417ev bench_adapter bench_timed bench_bare_window >/dev/null

work=$(mktemp -d)
idle_pid=
cleanup() {
    [ -n "$idle_pid" ] && kill "$idle_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
printf '7904,2048,8192,4096\r\n' >"$work/rk9417InputData.txt"
window=("$build/src/app/rk9417ev" --adapter sim --settings "$work/rk9417EV.ini"
        --input-file "$work/rk9417InputData.txt")

# CPU time of one iteration of a Google Benchmark, in microseconds.
micro() {
    local program=$1 name=$2
    "$program" --benchmark_filter="^${name}\$" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null |
        awk -F, -v name="\"$name\"" '
            $1 == name {
                scale = ($5 == "ns") ? 0.001 : ($5 == "us") ? 1 : ($5 == "ms") ? 1000 : 1000000
                printf "%.3f", $4 * scale
            }'
}

# Median over the runs of elapsed seconds and CPU seconds, and the largest
# peak resident memory in MB, of a program that ends once its window shows.
startup() {
    local log=$work/startup.log
    : >"$log"
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e %U %S %M' -a -o "$log" "$@" >/dev/null 2>&1
    done
    awk '{ print $1, $2 + $3, $4 }' "$log" | sort -n -k1,1 >"$work/sorted_elapsed"
    local middle=$(( (runs + 1) / 2 ))
    local elapsed cpu rss
    elapsed=$(sed -n "${middle}p" "$work/sorted_elapsed" | cut -d' ' -f1)
    cpu=$(cut -d' ' -f2 "$work/sorted_elapsed" | sort -n | sed -n "${middle}p")
    rss=$(cut -d' ' -f3 "$work/sorted_elapsed" | sort -n | tail -1)
    echo "$elapsed $cpu $(awk -v kb="$rss" 'BEGIN { printf "%.1f", kb / 1024 }')"
}

# CPU use of the idle window over ten seconds, and its peak resident memory.
idle() {
    "${window[@]}" >/dev/null 2>&1 &
    idle_pid=$!
    sleep 3  # start-up, with its one-second wait, is over
    local ticks=$(getconf CLK_TCK)
    local before after
    before=$(awk '{ print $14 + $15 }' "/proc/$idle_pid/stat")
    sleep 10
    after=$(awk '{ print $14 + $15 }' "/proc/$idle_pid/stat")
    local hwm
    hwm=$(awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$idle_pid/status")
    kill "$idle_pid"
    wait "$idle_pid" 2>/dev/null || true
    idle_pid=
    echo "$(awk -v d=$((after - before)) -v t="$ticks" 'BEGIN { printf "%.2f", 100 * d / t / 10 }') $hwm"
}

transaction=$(micro "$build/bench/bench_adapter" BM_WriteWordRetry)
read_transaction=$(micro "$build/bench/bench_adapter" BM_ReadWordRetry)
refresh_tick=$(micro "$build/bench/bench_timed" BM_RefreshTick)
file_tick=$(micro "$build/bench/bench_timed" BM_InputFileTick)
read -r start_s start_cpu start_rss < <(startup "${window[@]}" --quit-after-show)
read -r bare_s bare_cpu bare_rss < <(startup "$build/bench/bench_bare_window")
read -r idle_cpu idle_rss < <(idle)

ms() { awk -v s="$1" 'BEGIN { printf "%.0f ms", s * 1000 }'; }

echo
echo "rk9417EV figures, $(date -u +%Y-%m-%d), $(nproc) cores, Xvfb, release build; start-ups: median of $runs"
echo
echo "| figure | measured | target | bare QMainWindow |"
echo "| --- | --- | --- | --- |"
echo "| one word transaction, write (software only, sim) | ${transaction} µs | < 1 µs | |"
echo "| one word transaction, read (software only, sim) | ${read_transaction} µs | < 1 µs | |"
echo "| refresh tick (4 writes) | ${refresh_tick} µs | < 200 µs | |"
echo "| input-by-file tick (read file, 4 panels, 4 writes) | ${file_tick} µs | < 200 µs | |"
echo "| start-up to window shown, incl. the 1 s wait | $(ms "$start_s") | < 1150 ms | $(ms "$bare_s") |"
echo "| CPU time of that start-up | $(ms "$start_cpu") | < 150 ms | $(ms "$bare_cpu") |"
echo "| CPU use of the idle window over 10 s | ${idle_cpu} % | about 0 % | |"
echo "| peak resident memory, start-up to shown | ${start_rss} MB | < 40 MB | ${bare_rss} MB |"
echo "| peak resident memory, idle window after 13 s | ${idle_rss} MB | < 40 MB | |"
