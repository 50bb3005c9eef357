#!/usr/bin/env bash
# Set-up, build and run for a fresh Debian 12 machine.
#   scripts/dev.sh run [ARGS...]   install what the programs need, build them, start the window on the simulated charger
#   scripts/dev.sh test            install what is missing, build everything, run the whole test suite through ctest
#   scripts/dev.sh asan            the whole test suite again, built with Address-, UndefinedBehavior- and LeakSanitizer
#   scripts/dev.sh fuzz [SECONDS]  the libFuzzer targets, each for SECONDS (default 60) over its corpus and regressions
#   scripts/dev.sh package         build the Debian source and binary packages (running their tests) and check them
#   scripts/dev.sh lint            format drift, clang-tidy over src/ with the checked-in .clang-tidy, cppcheck, and a plain compile of the tests
#   scripts/dev.sh format          apply the checked-in .clang-format to every C++ file
#   scripts/dev.sh soak [SECONDS]  the fault-injection soak alone, for SECONDS (default 60)
#   scripts/dev.sh bench [--live-only]  the benchmark report: one table, from an optimised build, under Xvfb
set -euo pipefail

cd "$(dirname "$0")/.."

# What building and running the two programs needs.
PROGRAM_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libudev-dev
)
# What the test suite and the other checks need besides.
PACKAGES=(
  "${PROGRAM_PACKAGES[@]}"
  libbenchmark-dev
  acl
  xvfb xauth fonts-dejavu-core
  weston qt6-wayland
  appstream desktop-file-utils
  qemu-system-x86
  dpkg-dev
)

# With RK_TIMES_FILE set (.ci/run sets it), each phase of a command adds a
# line "PHASE SECONDS" to that file: setup (packages), build, test, check.
timed() {
  local phase=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  [ -z "${RK_TIMES_FILE:-}" ] || echo "$phase $((SECONDS - start))" >>"$RK_TIMES_FILE"
  return $status
}

install_missing() {
  install_packages "${PACKAGES[@]}" "$@"
}

install_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What dpkg-checkbuilddeps finds missing of debian/control's Build-Depends,
# installed by apt from that file.
install_build_dependencies() {
  dpkg-checkbuilddeps >/dev/null 2>&1 && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing the build dependencies of debian/control"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y -qq --no-install-recommends ./
  dpkg-checkbuilddeps
}

configure_and_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

case "${1:-}" in
  run)
    shift
    install_packages "${PROGRAM_PACKAGES[@]}"
    # A fresh tree is configured without tests and benchmarks; one that the
    # test command configured keeps them, and only the programs are built.
    [ -f build/CMakeCache.txt ] || cmake --preset default -DRK_BUILD_TESTS=OFF -DRK_BUILD_BENCH=OFF >/dev/null
    cmake --build --preset default -j "$(nproc)" --target rk9417ev rk9417ctl
    exec build/src/app/rk9417ev --adapter sim "$@"
    ;;
  test)
    timed setup install_missing
    timed build configure_and_build default
    # The wayland test fails rather than skips when weston is missing here.
    RK_REQUIRE_WAYLAND=1 QT_QPA_PLATFORM=offscreen timed test ctest --preset default -j "$(nproc)"
    ;;
  asan)
    timed setup install_missing
    timed build configure_and_build asan
    # Any sanitizer report ends the test process with a failure. The kernel
    # test is not built here: its check program links statically.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
    RK_REQUIRE_WAYLAND=1 QT_QPA_PLATFORM=offscreen timed test ctest --preset asan -j "$(nproc)" --label-exclude kernel
    ;;
  fuzz)
    timed setup install_missing clang libclang-rt-14-dev
    tests/fuzz/run.sh "${2:-60}"
    ;;
  package)
    # build-essential is what every Debian build assumes and no package
    # names; the rest is what debian/control's Build-Depends name.
    timed setup install_packages build-essential dpkg-dev lintian git
    timed setup install_build_dependencies
    bash tests/packaging/check_deb.sh
    ;;
  lint)
    timed setup install_missing clang-format clang-tidy cppcheck
    # The checks need the generated sources (moc's); after the test command
    # there is nothing left to build.
    timed build configure_and_build default
    timed check scripts/lint.sh build
    ;;
  format)
    install_missing clang-format
    find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i
    ;;
  soak)
    install_missing
    configure_and_build default
    # Run directly, so that a long soak is not cut by the ctest time limit.
    RK_SOAK_SECONDS=${2:-60} QT_QPA_PLATFORM=offscreen build/tests/app/tst_soak
    ;;
  bench)
    install_missing time hyperfine xdotool inotify-tools i2c-tools
    shift
    bench/report.sh "$@"
    ;;
  *)
    echo "usage: $0 run [ARGS...] | test | asan | fuzz [SECONDS] | package | lint | format | soak [SECONDS] | bench [--live-only]" >&2
    exit 2
    ;;
esac
