# shellcheck shell=bash
# The running window as a user runs it, measured from outside: sourced by
# bench/report.sh, which sets $build and $work.
# shellcheck disable=SC2154 # build and work come from the sourcing script
#
# Each window is the real rk9417ev on the simulated charger, on an Xvfb
# server of its own, with its own settings file and input data file. Input
# by File is switched on with a mouse click (XTEST, as a user clicks); from
# then on the window is driven only through its input data file: each time
# the window has read it (inotify's close of a file opened for reading), the
# file is replaced at once, with the other of two contents (flipping: all 64
# bits of the four panels change at every tick) or with the same content
# (constant). CPU time is that of all the window's threads
# (/proc/PID/task/*/schedstat), and of its X server beside it, over the
# ticks counted in between.

live_title='rk9417/418/419 Evaluation Software'
# The words of the all-bits micro-benchmark, 0x5555 and 0xAAAA on all four
# panels, as the input data file gives them.
live_content_a='5555,21845,21845,21845\r\n'
live_content_b='AAAA,43690,43690,43690\r\n'

# A command that the window is started under (valgrind, for one).
live_wrapper=()
live_pids=()
live_cleanup() {
    local pid
    for pid in "${live_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${live_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    live_pids=()
}

# Starts an Xvfb server; sets live_display and live_server_pid.
live_server() {
    local fd_file=$work/displayfd.$RANDOM
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd_file" 2>/dev/null &
    live_server_pid=$!
    live_pids+=("$live_server_pid")
    local tries=0
    while [ ! -s "$fd_file" ] && [ $tries -lt 100 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    live_display=:$(head -n1 "$fd_file")
}

# Nanoseconds on the CPU of all threads of PID, and their voluntary context
# switches (each one a wait that a wakeup ended).
live_cpu_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'
}
live_wakeups() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { printf "%d", s }'
}

# Replaces the input data file in DIR after each of the window's reads:
# KIND flip alternates the two contents, constant writes the first again.
# The reads are counted in DIR/reads.
live_feed() {
    local dir=$1 kind=$2 reads=0 name content
    while read -r name; do
        [ "$name" = rk9417InputData.txt ] || continue
        reads=$((reads + 1))
        content=$live_content_a
        [ "$kind" = flip ] && [ $((reads % 2)) -eq 1 ] && content=$live_content_b
        printf '%b' "$content" >"$dir/next.tmp"
        mv -f "$dir/next.tmp" "$dir/rk9417InputData.txt"
        echo "$reads" >"$dir/reads.tmp"
        mv -f "$dir/reads.tmp" "$dir/reads"
    done
}

# Starts a window on a fresh server with input data file KIND (flip,
# constant); sets live_pid, live_xpid and live_dir. With KIND idle nothing is
# switched on; with KIND bare the bare window is started instead.
live_window() {
    local kind=$1
    live_dir=$(mktemp -d "$work/live.XXXX")
    live_server
    live_xpid=$live_server_pid
    printf '[system]\r\nRefresh Time=1\r\n' >"$live_dir/rk9417EV.ini"
    printf '%b' "$live_content_a" >"$live_dir/rk9417InputData.txt"
    if [ "$kind" = bare ]; then
        DISPLAY=$live_display "$build/bench/bench_bare_window" --stay >/dev/null 2>&1 &
    else
        DISPLAY=$live_display ${live_wrapper[@]+"${live_wrapper[@]}"} "$build/src/app/rk9417ev" --adapter sim \
            --settings "$live_dir/rk9417EV.ini" --input-file "$live_dir/rk9417InputData.txt" >/dev/null 2>&1 &
    fi
    live_pid=$!
    live_pids+=("$live_pid")
    case $kind in
    flip | constant) live_switch_on "$kind" ;;
    *) DISPLAY=$live_display timeout 30 xdotool search --sync --onlyvisible --pid "$live_pid" >/dev/null ;;
    esac
}

# Starts the feeder of the window's input data file, then clicks "Input by
# File". The check box's place depends on the menu bar's height, which
# depends on the font; a click that started no reading is tried again at the
# other likely heights.
live_switch_on() {
    local kind=$1 events=$live_dir.events
    mkfifo "$events"
    echo 0 >"$live_dir/reads"
    inotifywait -m -q -e close_nowrite --format %f "$live_dir" >"$events" &
    live_pids+=("$!")
    live_feed "$live_dir" "$kind" <"$events" &
    live_pids+=("$!")
    local window
    window=$(DISPLAY=$live_display timeout 30 xdotool search --sync --onlyvisible --name "$live_title" | head -n1) ||
        true
    if [ -z "$window" ]; then
        echo "live: the window did not appear" >&2
        return 1
    fi
    # The register area starts 32 pixels below the menu bar; the check box
    # lies at 768, 488 in it, 17 pixels high.
    local menu_bar
    for menu_bar in 24 16 32 40; do
        DISPLAY=$live_display xdotool mousemove --window "$window" 800 $((menu_bar + 32 + 496)) click 1
        # The first tick comes 20 ms after the click; a slow start (under
        # valgrind) is given five seconds.
        for _ in $(seq 50); do
            [ "$(live_reads "$live_dir")" -gt 0 ] && return 0
            sleep 0.1
        done
    done
    echo "live: Input by File could not be switched on" >&2
    return 1
}

live_reads() { cat "$1/reads"; }

# Returns half a period after the window in DIR has read its file, so that
# two such moments lie a whole number of ticks apart.
live_between_ticks() {
    local before waited=0
    before=$(live_reads "$1")
    while [ "$(live_reads "$1")" = "$before" ]; do
        if [ $waited -ge 500 ]; then
            echo "live: no tick for 10 s" >&2
            return 1
        fi
        sleep 0.02
        waited=$((waited + 1))
    done
    sleep 0.5
}

# Median (min-max) of column C of FILE, scaled by S, with F decimals.
live_summary() {
    sort -g -k"$2,$2" "$1" | awk -v c="$2" -v s="${3:-1}" -v f="${4:-2}" '
        { v[NR] = $c * s }
        END { fmt = "%." f "f (%." f "f-%." f "f)"; printf fmt, v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# One run: a flipping and a constant window side by side, each on its own
# server, measured over the same seconds; appends "cpu_ms xserver_ms" per
# tick to $work/live-flip.txt and $work/live-constant.txt.
live_run() {
    local seconds=$1 first=$2 second=$3
    local -A pid xpid dir
    # Called where a failure does not end the script, so each step says so.
    live_window "$first" || { live_cleanup; return 1; }
    pid[$first]=$live_pid xpid[$first]=$live_xpid dir[$first]=$live_dir
    live_window "$second" || { live_cleanup; return 1; }
    pid[$second]=$live_pid xpid[$second]=$live_xpid dir[$second]=$live_dir
    sleep 3 # a few ticks first: the first ones show the file's words anew
    local kind
    local -A cpu0 x0 reads0
    for kind in "$first" "$second"; do
        live_between_ticks "${dir[$kind]}" || { live_cleanup; return 1; }
        cpu0[$kind]=$(live_cpu_ns "${pid[$kind]}")
        x0[$kind]=$(live_cpu_ns "${xpid[$kind]}")
        reads0[$kind]=$(live_reads "${dir[$kind]}")
    done
    sleep "$seconds"
    for kind in "$first" "$second"; do
        local cpu x reads
        live_between_ticks "${dir[$kind]}" || { live_cleanup; return 1; }
        cpu=$(($(live_cpu_ns "${pid[$kind]}") - cpu0[$kind]))
        x=$(($(live_cpu_ns "${xpid[$kind]}") - x0[$kind]))
        reads=$(($(live_reads "${dir[$kind]}") - reads0[$kind]))
        if [ "$reads" -le 0 ]; then
            echo "live: the $kind window read its file no time in $seconds s" >&2
            live_cleanup
            return 1
        fi
        awk -v c="$cpu" -v x="$x" -v n="$reads" 'BEGIN { printf "%.4f %.4f %d\n", c / n / 1e6, x / n / 1e6, n }' \
            >>"$work/live-$kind.txt"
    done
    live_cleanup
}

# RUNS runs of SECONDS each; which window starts first alternates run by run.
live_ticks() {
    local runs=$1 seconds=$2 i
    : >"$work/live-flip.txt"
    : >"$work/live-constant.txt"
    for i in $(seq "$runs"); do
        if [ $((i % 2)) -eq 1 ]; then
            live_run "$seconds" flip constant || return 1
        else
            live_run "$seconds" constant flip || return 1
        fi
    done
}

# RUNS runs of 10 s: the window with no timed mode beside the bare window;
# appends "cpu_ms wakeups" per 10 s to $work/idle-{idle,bare}.txt.
live_idle() {
    local runs=$1 i kind
    : >"$work/live-idle.txt"
    : >"$work/live-bare.txt"
    for i in $(seq "$runs"); do
        local -A pid cpu0 wake0
        for kind in idle bare; do
            live_window "$kind"
            pid[$kind]=$live_pid
        done
        sleep 3 # start-up, with its one-second wait, is over
        for kind in idle bare; do
            cpu0[$kind]=$(live_cpu_ns "${pid[$kind]}")
            wake0[$kind]=$(live_wakeups "${pid[$kind]}")
        done
        sleep 10
        for kind in idle bare; do
            echo "$(awk -v c="$(($(live_cpu_ns "${pid[$kind]}") - cpu0[$kind]))" 'BEGIN { printf "%.3f", c / 1e6 }') \
$(($(live_wakeups "${pid[$kind]}") - wake0[$kind]))" >>"$work/live-$kind.txt"
        done
        live_cleanup
    done
}
