#!/usr/bin/env bash
# Set-up, build and run for a fresh Debian 12 machine.
#   scripts/dev.sh run [ARGS...]   install what is missing, build, start the window on the simulated charger
#   scripts/dev.sh test            install what is missing, build, run the whole test suite through ctest
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libbenchmark-dev
  xvfb xauth fonts-dejavu-core
  qemu-system-x86
  dpkg-dev
)

install_missing() {
  local missing=()
  for package in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

case "${1:-}" in
  run)
    shift
    install_missing
    configure_and_build default
    exec build/src/app/rk9417ev --adapter sim "$@"
    ;;
  test)
    install_missing
    configure_and_build default
    QT_QPA_PLATFORM=offscreen ctest --preset default -j "$(nproc)"
    ;;
  *)
    echo "usage: $0 run [ARGS...] | test" >&2
    exit 2
    ;;
esac
