#!/usr/bin/env bash
# Static analysis of src/: the checked-in .clang-format applied to every C++
# file (drift fails), clang-tidy with the checked-in .clang-tidy over the
# compile commands of a configured build, then cppcheck. The build's
# commands are taken without its precompiled headers, so that every file is
# checked with the includes it names itself: clang-tidy reads src/ so, the
# sanitizer build compiles src/ and tests/ so, and the benchmark sources
# that the build compiles with a precompiled header are compiled here
# (syntax only). Any finding fails.
#   scripts/lint.sh [BUILD_DIR]        default: build (scripts/dev.sh lint prepares it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json; configure first" >&2; exit 2; }
plain=$build/plain
scripts/plain_compile_commands.py "$build/compile_commands.json" "$plain/compile_commands.json"

mapfile -t sources < <(find src -name '*.cpp' | sort)
status=0

mapfile -t formatted < <(find src tests bench \( -name '*.cpp' -o -name '*.h' \) | sort)
echo "clang-format: ${#formatted[@]} files"
clang-format --dry-run --Werror "${formatted[@]}" || status=1

echo "clang-tidy: ${#sources[@]} files"
printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$plain" --quiet --warnings-as-errors='*' 2>/dev/null ||
    status=1

mapfile -t programs < <(grep -E "^$PWD/bench/" "$plain/precompiled-sources.txt" || true)
echo "plain compile: ${#programs[@]} benchmark files"
if [ ${#programs[@]} -gt 0 ]; then
    printf '%s\n' "${programs[@]}" |
        xargs -P "$(nproc)" -n 1 scripts/compile_alone.py "$plain/compile_commands.json" || status=1
fi

echo "cppcheck"
cppcheck --std=c++20 --language=c++ --library=qt --enable=warning,performance,portability \
    --inline-suppr --suppress=missingIncludeSystem --error-exitcode=1 --quiet \
    -I src -I "$build/generated" src || status=1

[ $status -eq 0 ] && echo "lint: clean"
exit $status
