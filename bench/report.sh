#!/usr/bin/env bash
# Builds with optimisation and prints one table of the program's figures,
# every one measured in this one run beside its baseline:
#   bench/report.sh            (scripts/dev.sh bench installs what it needs)
#   bench/report.sh --live-only  the running window's figures alone (live.sh)
#   bench/report.sh --ctl-only   a one-shot rk9417ctl against i2cget alone
# The micro-benchmarks paint on Qt's offscreen platform, whose window is
# exposed at once and whose flush costs nothing, so the figures are the
# program's own; the all-bits tick is measured once more under Xvfb (xcb),
# where each paint also waits on the X server. The start-ups run under Xvfb
# (xvfb-run, xcb); a display already set is used as it is. RK_BENCH_RUNS
# start-ups of the program and of the bare window alternate run by run;
# micro-benchmarks are repeated RK_BENCH_REPETITIONS times. Figures are
# medians, with min and max for the start-ups; times are CPU time of the
# whole process unless marked wall. The running window (bench/live.sh):
# RK_LIVE_RUNS runs of RK_LIVE_SECONDS each, a flipping and a constant input
# data file side by side, and RK_IDLE_RUNS runs of the idle window beside the
# bare one. The ticks after a second of idle (ten per benchmark) are repeated
# RK_AFTER_IDLE_REPETITIONS times. A whole one-shot rk9417ctl and i2cget -V
# (and --version and /bin/true) alternate RK_CTL_ROUNDS times, RK_CTL_RUNS runs
# each under hyperfine; the figure is median (min-max) of the rounds' CPU
# (user + system) and wall medians.
set -euo pipefail
cd "$(dirname "$0")/.."

live_only=false
ctl_only=false
case "${1:-}" in
--live-only) live_only=true ;;
--ctl-only) ctl_only=true ;;
"") ;;
*)
    echo "usage: $0 [--live-only | --ctl-only]" >&2
    exit 2
    ;;
esac

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
unset QT_QPA_PLATFORM

build=build-release
runs=${RK_BENCH_RUNS:-9}
repetitions=${RK_BENCH_REPETITIONS:-5}
live_runs=${RK_LIVE_RUNS:-5}
live_seconds=${RK_LIVE_SECONDS:-10}
idle_runs=${RK_IDLE_RUNS:-3}
ctl_rounds=${RK_CTL_ROUNDS:-10}
ctl_runs=${RK_CTL_RUNS:-50}
after_idle_repetitions=${RK_AFTER_IDLE_REPETITIONS:-3}
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load average at start: $load_at_start ($(nproc) cores)"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake --preset release -DRK_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j 2 --target rk9417ev rk9417ctl bench_adapter bench_panels bench_timed bench_settings \
    bench_bare_window bench_stall >/dev/null

work=$(mktemp -d)
idle_pid=
# shellcheck source=bench/live.sh
source bench/live.sh
cleanup() {
    [ -n "$idle_pid" ] && kill "$idle_pid" 2>/dev/null
    live_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
printf '7904,2048,8192,4096\r\n' >"$work/rk9417InputData.txt"
window=("$build/src/app/rk9417ev" --adapter sim --settings "$work/rk9417EV.ini"
        --input-file "$work/rk9417InputData.txt")

# Runs a benchmark program with repetitions on the offscreen platform, or on
# PLATFORM; its CSV goes to $work/NAME.csv (NAME-PLATFORM.csv, and -TAG if
# given), the benchmarks limited to FILTER if given, REPETITIONS times.
run_micro() {
    local program=$1 platform=${2:-offscreen} filter=${3:-.} times=${4:-$repetitions} tag=${5:-}
    local csv=$work/$program
    [ "$platform" = offscreen ] || csv=$csv-$platform
    [ -z "$tag" ] || csv=$csv-$tag
    csv=$csv.csv
    QT_QPA_PLATFORM=$platform "$build/bench/$program" --benchmark_filter="$filter" \
        --benchmark_repetitions="$times" --benchmark_report_aggregates_only=true \
        --benchmark_min_time=0.2 --benchmark_format=csv >"$csv" 2>/dev/null
}

# The median CPU time of one benchmark in microseconds, and with "paints"
# its paint events per tick instead.
micro() {
    local program=$1 name=$2 column=${3:-cpu}
    awk -F, -v name="\"${name}_median\"" -v column="$column" '
        /^name,/ { for (i = 1; i <= NF; ++i) if ($i == "\"paints\"") paints = i; next }
        $1 == name {
            if (column == "paints") { printf "%.0f", $paints; exit }
            scale = ($5 == "ns") ? 0.001 : ($5 == "us") ? 1 : ($5 == "ms") ? 1000 : 1000000
            printf ($4 * scale < 1 ? "%.3f" : "%.1f"), $4 * scale
        }' "$work/$program.csv"
}

# One start-up, ended once its window has been shown: wall and CPU seconds.
one_startup() {
    local out=$1
    shift
    hyperfine -N --runs 1 --export-json "$work/one.json" "$*" >/dev/null 2>&1
    awk -F'[:,]' '
        /"mean"/ { wall = $2 }
        /"user"/ { user = $2 }
        /"system"/ { sys = $2 }
        END { print wall, user + sys }' "$work/one.json" >>"$out"
}

# Median (min-max) in milliseconds of column 1 (wall) or 2 (CPU) of a file.
summary_ms() {
    sort -g -k"$2,$2" "$1" | awk -v c="$2" '
        { v[NR] = $c * 1000 }
        END { printf "%.0f ms (%.0f-%.0f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
median_ms() {
    sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c * 1000 } END { printf "%.0f", v[int((NR + 1) / 2)] }'
}

# Start-ups of the program and the bare window, alternating run by run after
# one warm-up of each, so that both meet the same load.
startups() {
    : >"$work/program.txt"
    : >"$work/bare.txt"
    one_startup /dev/null "${window[*]}" --quit-after-show
    one_startup /dev/null "$build/bench/bench_bare_window"
    for _ in $(seq "$runs"); do
        one_startup "$work/program.txt" "${window[*]}" --quit-after-show
        one_startup "$work/bare.txt" "$build/bench/bench_bare_window"
    done
}

# Median peak resident memory in MB of three start-ups.
peak_memory() {
    for _ in 1 2 3; do
        /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
    done | sort -n | sed -n 2p | awk '{ printf "%.1f", $1 / 1024 }'
}

# CPU use of the idle window over ten seconds, and its peak resident memory.
idle() {
    "${window[@]}" >/dev/null 2>&1 &
    idle_pid=$!
    sleep 3 # start-up, with its one-second wait, is over
    local ticks before after hwm
    ticks=$(getconf CLK_TCK)
    before=$(awk '{ print $14 + $15 }' "/proc/$idle_pid/stat")
    sleep 10
    after=$(awk '{ print $14 + $15 }' "/proc/$idle_pid/stat")
    hwm=$(awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$idle_pid/status")
    kill "$idle_pid"
    wait "$idle_pid" 2>/dev/null || true
    idle_pid=
    echo "$(awk -v d=$((after - before)) -v t="$ticks" 'BEGIN { printf "%.2f", 100 * d / t / 10 }') $hwm"
}

tick() { # benchmark, program: "CPU µs (paints)"
    echo "$(micro "$2" "$1") µs ($(micro "$2" "$1" paints) paints)"
}
cells() { tick "BM_PlainCells/changing_bits:$1/process_time" "${2:-bench_timed}"; }
input_tick() { tick "BM_InputFileTick/changing_bits:$1/process_time" bench_timed; }

# What the all-bits tick adds to the tick that changes nothing, in µs, in a
# micro-benchmark run: PROGRAM, and the benchmark's name.
micro_extra() {
    local program=$1 name=${2:-BM_InputFileTick} counted=${3:-}
    awk -v a="$(micro "$program" "$name/changing_bits:64/${counted}process_time")" \
        -v b="$(micro "$program" "$name/changing_bits:0/${counted}process_time")" 'BEGIN { printf "%.0f", a - b }'
}

# The window's answer time while its bus stalls (bench_stall, under Xvfb):
# "p99 ms" of a posted event or a repaint in one condition.
stall_p99() {
    awk -v what="$1, $2:" 'index($0, what) == 1 { sub(/.*p99=/, ""); print $1 }' "$work/stall.txt"
}
stall_rows() {
    local what condition ratio
    for what in "posted event" "repaint"; do
        for condition in "stalled Read in flight" "stalled refresh tick in flight"; do
            ratio=$(awk -v a="$(stall_p99 "$what" "$condition")" -v b="$(stall_p99 "$what" "no stall")" \
                'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
            echo "| window's answer, $what, $condition, p99 | $(stall_p99 "$what" "$condition") ms | <= 50 ms | no stall: $(stall_p99 "$what" "no stall") ms (x$ratio) |"
        done
    done
    echo "| File > Exit during a stalled Read, to the end of the window and its bus worker | $(sed -n 's/^exit during a stalled Read: \([0-9]*\) ms.*/\1/p' "$work/stall.txt") ms | <= $((stall_attempt_ms + 100)) ms | one attempt: $stall_attempt_ms ms, Exit 100 ms into it |"
}
stall_attempt_ms=1000

# The running window's rows: ticks of the flipping and the constant file
# (paired run by run), the X server's share, and the idle window.
live_table() {
    paste "$work/live-flip.txt" "$work/live-constant.txt" |
        awk '{ printf "%.4f %.4f\n", $1 - $4, $2 - $5 }' >"$work/live-extra.txt"
    echo "| live: input-by-file tick, all 64 bits changed, CPU ms per tick | $(live_summary "$work/live-flip.txt" 1) | | constant file: $(live_summary "$work/live-constant.txt" 1) |"
    echo "| live: what the all-bits tick adds, CPU ms per tick | $(live_summary "$work/live-extra.txt" 1) | < 0.25 ms | micro-benchmark, same change: $(micro_extra bench_timed) µs offscreen, $(micro_extra bench_timed-xcb) µs xcb, $(micro_extra bench_timed BM_InputFileTickColdCaches iterations:100/) µs with cold caches (offscreen), $(micro_extra bench_timed-xcb-idle BM_InputFileTickAfterIdle iterations:10/) µs after a second of idle (xcb) |"
    echo "| micro-benchmark after a second of idle, xcb: what the all-bits tick adds | $(micro_extra bench_timed-xcb-idle BM_InputFileTickAfterIdle iterations:10/) µs | within 20 % of live | 64 bits changed after a second of idle, xcb: 64 plain cells $(after_idle_cells PlainCells), one widget painting 64 cells $(after_idle_cells CellSheet) |"
    local sheet ratio
    sheet=$(micro bench_timed-xcb-idle "BM_CellSheetAfterIdle/changing_bits:64/iterations:10/process_time")
    ratio=$(awk -v extra="$(live_summary "$work/live-extra.txt" 1 1 4 | cut -d' ' -f1)" -v sheet="$sheet" \
        'BEGIN { printf "%.2f", (sheet > 0 ? extra * 1000 / sheet : 0) }')
    echo "| live: what the all-bits tick adds, against one widget painting 64 cells after a second of idle, xcb | x$ratio | <= x1.2 | one widget painting 64 cells: $sheet µs |"
    echo "| live: the X server's CPU for the all-bits tick, ms per tick | $(live_summary "$work/live-extra.txt" 2) | | |"
    echo "| live: idle window over 10 s, CPU ms | $(live_summary "$work/live-idle.txt" 1 1 1) | | bare QMainWindow: $(live_summary "$work/live-bare.txt" 1 1 1) |"
    echo "| live: idle window over 10 s, wakeups | $(live_summary "$work/live-idle.txt" 2 1 0) | 0 | bare QMainWindow: $(live_summary "$work/live-bare.txt" 2 1 0) |"
}

# Whole one-shot commands against each other: ROUNDS rounds, each running
# every command $ctl_runs times in turn under hyperfine (after a warm-up), so
# that all meet the same load; appends "wall_ms cpu_ms" per round to
# $work/oneshot-N.txt, N the command's place in the list.
oneshots() {
    local rounds=$1 n command
    shift
    for n in $(seq 0 $(($# - 1))); do : >"$work/oneshot-$n.txt"; done
    for _ in $(seq "$rounds"); do
        n=0
        for command in "$@"; do
            hyperfine -N --warmup 5 --runs "$ctl_runs" --export-json "$work/oneshot.json" "$command" >/dev/null 2>&1
            awk -F'[:,]' '
                /"median"/ { wall = $2 }
                /"user"/ { user = $2 }
                /"system"/ { sys = $2 }
                END { printf "%.4f %.4f\n", wall * 1000, (user + sys) * 1000 }' "$work/oneshot.json" >>"$work/oneshot-$n.txt"
            n=$((n + 1))
        done
    done
}
oneshot_rows() {
    if ! command -v i2cget >/dev/null; then
        echo "| rk9417ctl one-shot | (i2cget not installed) | | |"
        return
    fi
    local ctl=$build/src/ctl/rk9417ctl
    oneshots "$ctl_rounds" "i2cget -V" "$ctl --adapter sim read charge-current" /bin/true "$ctl --version"
    local i2cget read truth version
    i2cget=$(live_summary "$work/oneshot-0.txt" 2 1 3 | cut -d' ' -f1)
    read=$(live_summary "$work/oneshot-1.txt" 2 1 3 | cut -d' ' -f1)
    truth=$(live_summary "$work/oneshot-2.txt" 2 1 3 | cut -d' ' -f1)
    version=$(live_summary "$work/oneshot-3.txt" 2 1 3 | cut -d' ' -f1)
    echo "| rk9417ctl --adapter sim read charge-current, whole run, CPU ms | $(live_summary "$work/oneshot-1.txt" 2 1 3) (x$(awk -v a="$read" -v b="$i2cget" 'BEGIN { printf "%.2f", a / b }')) | <= x1.5 | i2cget -V: $(live_summary "$work/oneshot-0.txt" 2 1 3) |"
    echo "| the same, wall ms | $(live_summary "$work/oneshot-1.txt" 1 1 3) | | i2cget -V: $(live_summary "$work/oneshot-0.txt" 1 1 3) |"
    echo "| rk9417ctl --version, whole run, CPU ms | $(live_summary "$work/oneshot-3.txt" 2 1 3) (x$(awk -v a="$version" -v b="$truth" 'BEGIN { printf "%.2f", a / b }')) | | /bin/true: $(live_summary "$work/oneshot-2.txt" 2 1 3) |"
}

after_idle_cells() {
    tick "BM_${1}AfterIdle/changing_bits:64/iterations:10/process_time" bench_timed-xcb-idle
}

# The ticks after a second of idle, the program's and the plain cells', xcb.
run_after_idle() {
    run_micro bench_timed xcb 'BM_(InputFileTickAfterIdle/changing_bits:(0|64)|(PlainCells|CellSheet)AfterIdle/changing_bits:64)' \
        "$after_idle_repetitions" idle
}

live_header() {
    echo "running window: rk9417ev on the simulated charger under Xvfb, Input by File at 1 s, driven through"
    echo "its input data file alone; median (min-max) of $live_runs runs of $live_seconds s, a flipping and a"
    echo "constant file side by side in each, CPU of all threads from schedstat per tick; idle: $idle_runs runs"
    echo "of 10 s beside the bare window, wakeups are voluntary context switches"
}

if $ctl_only; then
    echo
    echo "rk9417ctl one-shot, $(date -u +%Y-%m-%d), $(nproc) cores, load average at start $load_at_start, release build;"
    echo "median (min-max) of $ctl_rounds alternating rounds of $ctl_runs runs each (hyperfine -N)"
    echo
    echo "| figure | measured | target | baseline, same run |"
    echo "| --- | --- | --- | --- |"
    oneshot_rows
    exit 0
fi

if $live_only; then
    run_micro bench_timed offscreen 'BM_InputFileTick(ColdCaches)?/changing_bits:(0|64)'
    run_micro bench_timed xcb 'BM_InputFileTick/changing_bits:(0|64)'
    run_after_idle
    live_ticks "$live_runs" "$live_seconds"
    live_idle "$idle_runs"
    echo
    echo "rk9417EV running window, $(date -u +%Y-%m-%d), $(nproc) cores, load average at start $load_at_start,"
    echo "release build; micro-benchmarks: median of $repetitions repetitions, process CPU time"
    live_header
    echo
    echo "| figure | measured | target | baseline, same run |"
    echo "| --- | --- | --- | --- |"
    live_table
    exit 0
fi

for program in bench_adapter bench_panels bench_settings; do
    run_micro "$program"
done
run_micro bench_timed offscreen '-AfterIdle' # those run once, under xcb
run_micro bench_timed xcb 'BM_(InputFileTick|PlainCells)/changing_bits:(0|64)'
run_after_idle
"$build/bench/bench_stall" 2 "$stall_attempt_ms" >"$work/stall.txt" 2>/dev/null
startups
start_rss=$(peak_memory "${window[@]}" --quit-after-show)
bare_rss=$(peak_memory "$build/bench/bench_bare_window")
read -r idle_cpu idle_rss < <(idle)
live_ticks "$live_runs" "$live_seconds"
live_idle "$idle_runs"

cpu_gap=$(( $(median_ms "$work/program.txt" 2) - $(median_ms "$work/bare.txt" 2) ))
wall_gap=$(( $(median_ms "$work/program.txt" 1) - $(median_ms "$work/bare.txt" 1) ))

echo
echo "rk9417EV figures, $(date -u +%Y-%m-%d), $(nproc) cores, load average at start $load_at_start, Xvfb,"
echo "release build; micro-benchmarks: median of $repetitions repetitions, process CPU time, painting"
echo "included, offscreen platform unless marked xcb; start-ups: median (min-max) of $runs, alternating"
echo "with the bare window, under Xvfb; cold caches: the caches swept between ticks; after idle: each"
echo "tick a second after the last, as in the running window, median of $after_idle_repetitions means of 10 ticks"
live_header
echo
echo "| figure | measured | target | baseline, same run |"
echo "| --- | --- | --- | --- |"
echo "| one word transaction, write (software only, sim) | $(micro bench_adapter BM_WriteWordRetry) µs | < 1 µs | |"
echo "| one word transaction, read (software only, sim) | $(micro bench_adapter BM_ReadWordRetry) µs | < 1 µs | |"
echo "| refresh tick (4 writes, nothing to paint) | $(tick BM_RefreshTick/process_time bench_timed) | < 50 µs | |"
echo "| input-by-file tick, nothing changed | $(input_tick 0) | < 50 µs | 64 plain cells: $(cells 0) |"
echo "| input-by-file tick, one bit changed | $(input_tick 1) | < 200 µs | 64 plain cells: $(cells 1) |"
echo "| input-by-file tick, all 64 bits changed | $(input_tick 64) | < 200 µs | 64 plain cells: $(cells 64); one widget painting 64 cells: $(tick BM_CellSheet/changing_bits:64/process_time bench_timed) |"
echo "| input-by-file tick, all 64 bits changed, cold caches | $(tick "BM_InputFileTickColdCaches/changing_bits:64/iterations:100/process_time" bench_timed) | | 64 plain cells: $(tick "BM_PlainCellsColdCaches/changing_bits:64/iterations:100/process_time" bench_timed) |"
echo "| input-by-file tick, all 64 bits changed, xcb (Xvfb) | $(tick "BM_InputFileTick/changing_bits:64/process_time" bench_timed-xcb) | | 64 plain cells: $(cells 64 bench_timed-xcb) |"
echo "| 64 bits shown on the panels, painted | $(tick BM_ShowValueOnButtons/changing_bits:64/process_time bench_panels) | | 64 plain cells: $(tick BM_PlainCells/changing_bits:64/process_time bench_panels) |"
echo "| start-up settings, 1 MB of other lines | $(micro bench_settings BM_StartUpSettings/other_bytes:1048576) µs | < 2000 µs | |"
echo "| start-up to window shown, wall, incl. the 1 s wait | $(summary_ms "$work/program.txt" 1) | bare + 1025 ms | bare QMainWindow: $(summary_ms "$work/bare.txt" 1) (+${wall_gap} ms) |"
echo "| CPU time of that start-up | $(summary_ms "$work/program.txt" 2) | bare + 25 ms | bare QMainWindow: $(summary_ms "$work/bare.txt" 2) (+${cpu_gap} ms) |"
echo "| CPU use of the idle window over 10 s | ${idle_cpu} % | about 0 % | |"
echo "| peak resident memory, start-up to shown (median of 3) | ${start_rss} MB | < 40 MB | bare QMainWindow: ${bare_rss} MB |"
echo "| peak resident memory, idle window after 13 s | ${idle_rss} MB | < 40 MB | |"
stall_rows
oneshot_rows
live_table
