#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time over
# its seed corpus and its regression cases. Any crash, leak, hang or
# sanitizer report fails the run.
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
started=$SECONDS
status=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  regressions=tests/fuzz/regressions/${name#fuzz_}
  work=$(mktemp -d)
  mkdir -p "$corpus" "$regressions"
  # Every input that once found a fault must pass as it is.
  if compgen -G "$regressions/*" >/dev/null; then
    "$target" "$regressions"/* >"$work/regressions.log" 2>&1 || { cat "$work/regressions.log"; status=1; }
  fi
  echo "fuzzing $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$work/" "$work" "$corpus" >"$work/fuzz.log" 2>&1; then
    tail -40 "$work/fuzz.log"
    echo "FAILED: $name (artifacts in $work)"
    status=1
  else
    grep -E '^Done [0-9]+ runs' "$work/fuzz.log" || true
  fi
done
[ -z "${RK_TIMES_FILE:-}" ] || echo "test $((SECONDS - started))" >>"$RK_TIMES_FILE"
exit $status
