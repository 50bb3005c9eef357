#!/usr/bin/env bash
# Runs a test program on Qt's wayland platform inside a headless weston of
# its own: a private runtime directory, a socket named for this run, and the
# compositor ended with the test.
#   run_wayland_test.sh WAYLAND_PLUGIN PROGRAM [ARGS...]
# WAYLAND_PLUGIN is the file of Qt's wayland platform plugin. Without it or
# without weston the test is skipped (exit 77), saying why, unless
# RK_REQUIRE_WAYLAND=1 (scripts/dev.sh sets it) makes that a failure.
set -euo pipefail

plugin=$1
program=$2
shift 2

missing=()
command -v weston >/dev/null || missing+=("weston (Debian package weston)")
[ -f "$plugin" ] || missing+=("Qt's wayland platform plugin (Debian package qt6-wayland)")
if [ ${#missing[@]} -gt 0 ]; then
    for what in "${missing[@]}"; do echo "wayland test: missing $what" >&2; done
    if [ "${RK_REQUIRE_WAYLAND:-0}" = 1 ]; then
        echo "wayland test: FAILED, the test command installs both (scripts/dev.sh test)" >&2
        exit 1
    fi
    echo "wayland test: skipped" >&2
    exit 77
fi

# weston wants a runtime directory that only its user can enter; root in CI
# has none of its own.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/rk9417ev-wayland.XXXXXX")
chmod 700 "$runtime"
socket=rk9417ev-test-$$
weston_pid=
stop_weston() {
    if [ -n "$weston_pid" ]; then
        kill "$weston_pid" 2>/dev/null || true
        wait "$weston_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap stop_weston EXIT

export XDG_RUNTIME_DIR=$runtime
# A screen larger than the window and its decorations, at scale 1.
weston --backend=headless-backend.so --use-pixman --no-config --idle-time=0 \
    --width=1280 --height=1024 --socket="$socket" --log="$runtime/weston.log" &
weston_pid=$!

# The socket appears once weston listens; it starts in well under a second.
for _ in $(seq 100); do
    [ -S "$runtime/$socket" ] && break
    if ! kill -0 "$weston_pid" 2>/dev/null; then
        weston_pid=
        echo "wayland test: weston ended at start:" >&2
        cat "$runtime/weston.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
    echo "wayland test: weston did not open its socket within 10 s:" >&2
    cat "$runtime/weston.log" >&2
    exit 1
fi

# No fallback: the plugin must connect to this compositor or the test fails.
# The headless compositor has no seat (no keyboard, no pointer), yet offers
# text input; Qt's wayland input context then reaches for the missing seat
# on a key release and crashes. With no keyboard there is nothing for an
# input method to serve, so the test uses Qt's compose context, as on X11.
env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland QT_IM_MODULE=compose "$program" "$@"
