#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time over
# its seed corpus and its regression cases. Any crash, leak, hang or
# sanitizer report fails the run. The targets run side by side, as many at
# a time as there are processors: each libFuzzer run uses one.
#   tests/fuzz/run.sh [SECONDS_PER_TARGET]
# With RK_TIMES_FILE set, the build's and the runs' seconds are added to it
# ("build N", "test N"), as scripts/dev.sh does.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=build-fuzz
started=$SECONDS
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"
[ -z "${RK_TIMES_FILE:-}" ] || echo "build $((SECONDS - started))" >>"$RK_TIMES_FILE"

# One target: its regressions first (every input that once found a fault
# must pass as it is), then the bounded run. Its report goes to stdout,
# which the caller keeps apart from the other targets'.
fuzz_one() {
  local target=$1 name corpus regressions work
  name=$(basename "$target")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  regressions=tests/fuzz/regressions/${name#fuzz_}
  work=$(mktemp -d)
  mkdir -p "$corpus" "$regressions"
  if compgen -G "$regressions/*" >/dev/null; then
    if ! "$target" "$regressions"/* >"$work/regressions.log" 2>&1; then
      cat "$work/regressions.log"
      echo "FAILED: $name on its regressions"
      return 1
    fi
  fi
  echo "fuzzing $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$work/" "$work" "$corpus" >"$work/fuzz.log" 2>&1; then
    tail -40 "$work/fuzz.log"
    echo "FAILED: $name (artifacts in $work)"
    return 1
  fi
  grep -E '^Done [0-9]+ runs' "$work/fuzz.log" || true
}

started=$SECONDS
status=0
slots=$(nproc)
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
declare -A running=()
# Waits for whichever run ends first and shows its report whole.
collect_one() {
  local pid
  wait -n -p pid "${!running[@]}" || status=1
  cat "$reports/${running[$pid]}"
  unset "running[$pid]"
}
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  [ ${#running[@]} -lt "$slots" ] || collect_one
  fuzz_one "$target" >"$reports/$(basename "$target")" 2>&1 &
  running[$!]=$(basename "$target")
done
while [ ${#running[@]} -gt 0 ]; do collect_one; done
[ -z "${RK_TIMES_FILE:-}" ] || echo "test $((SECONDS - started))" >>"$RK_TIMES_FILE"
exit $status
