#!/usr/bin/env bash
# Static analysis of src/: the checked-in .clang-format applied to every C++
# file (drift fails), clang-tidy with the checked-in .clang-tidy over the
# compile commands of a configured build, then cppcheck. The test and
# benchmark sources are compiled (syntax only) with the same commands, so
# that in a build without precompiled headers each one's own includes are
# shown to suffice. Any finding fails.
#   scripts/lint.sh [BUILD_DIR]        default: build-lint (scripts/dev.sh lint prepares it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-lint}
[ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json; configure first" >&2; exit 2; }

mapfile -t sources < <(find src -name '*.cpp' | sort)
status=0

mapfile -t formatted < <(find src tests bench \( -name '*.cpp' -o -name '*.h' \) | sort)
echo "clang-format: ${#formatted[@]} files"
clang-format --dry-run --Werror "${formatted[@]}" || status=1

echo "clang-tidy: ${#sources[@]} files"
printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' 2>/dev/null ||
    status=1

mapfile -t programs < <(find tests bench -name '*.cpp' -not -path 'tests/fuzz/*' | sort)
echo "plain compile: ${#programs[@]} test and benchmark files"
printf '%s\n' "${programs[@]}" |
    xargs -P "$(nproc)" -n 1 scripts/compile_alone.py "$build/compile_commands.json" || status=1

echo "cppcheck"
cppcheck --std=c++20 --language=c++ --library=qt --enable=warning,performance,portability \
    --inline-suppr --suppress=missingIncludeSystem --error-exitcode=1 --quiet \
    -I src -I "$build/generated" src || status=1

[ $status -eq 0 ] && echo "lint: clean"
exit $status
