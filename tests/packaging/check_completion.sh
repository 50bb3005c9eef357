#!/usr/bin/env bash
# Sources the bash completion of rk9417ctl and asks it for completions as
# bash would, at a few points of a command line.
#   tests/packaging/check_completion.sh COMPLETION_FILE RK9417CTL
set -uo pipefail

completion_file=$1
ctl=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/packaging/tap.sh
source "$(dirname "${BASH_SOURCE[0]}")/tap.sh"

# shellcheck source=/dev/null
source "$completion_file"

# A stand-in for the program, so that the adapters `list` prints are known.
mkdir "$work/bin" "$work/files"
fake_ctl=$work/bin/rk9417ctl
printf '#!/bin/sh\n[ "$1" = list ] && printf "i2c-7\\ni2c-12\\n"\n' >"$fake_ctl"
chmod +x "$fake_ctl"
touch "$work/files/settings.txt" "$work/files/other.txt"

# Completes the last word of the command line given as arguments and prints
# the replies, sorted, on one line.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _rk9417ctl
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

expect() {
    local what=$1 wanted=$2
    shift 2
    local got
    got=$(complete_line "$@")
    if [ "$got" = "$wanted" ]; then
        pass "$what"
    else
        fail "$what: got '$got', wanted '$wanted'"
    fi
}

expect "commands" "apply dump list read save watch write" "$ctl" ""
expect "commands after an option and its value" "read" "$ctl" --adapter sim re
expect "register names for read" "charge-current charge-option charge-voltage" "$ctl" read charge-
expect "more registers after the first" "device-id" "$ctl" read charge-option dev
expect "write offers writable registers only" \
    "charge-current charge-option charge-voltage input-current" "$ctl" write ""
expect "no completion for the value of write" "" "$ctl" write charge-current ""
expect "options" "--adapter" "$ctl" --ad
expect "write's own option" "--force" "$ctl" write --f
expect "watch's own options" "--count" "$ctl" watch --co
expect "no --force for read" "" "$ctl" read --f
expect "read's own option" "--decode" "$ctl" read --de
expect "files for --trace-file" "$work/files/other.txt $work/files/settings.txt" "$ctl" --trace-file "$work/files/"
# The adapter forms as rk9417ctl --help lists them, read from its text: a
# line "  sim[:nocharger][:flaky=P][:stall[=MS]]  ..." gives sim,
# sim:nocharger, sim:flaky= (the value typed after the "="), sim:stall and
# sim:stall=; placeholders such as i2c-N are no forms to offer.
option_group='\[:[^][]+(\[=[^]]+\])?\]'
help_forms() {
    local name base group
    while read -r name; do
        base=${name%%\[*}
        echo "$base"
        while read -r group; do
            [ -n "$group" ] || continue
            group=${group#[}
            group=${group%]}
            if [[ $group == *"[="* ]]; then
                echo "$base${group%%\[*}"
                echo "$base${group%%\[*}="
            elif [[ $group == *=* ]]; then
                echo "$base${group%%=*}="
            else
                echo "$base$group"
            fi
        done <<<"$(grep -oE "$option_group" <<<"$name")"
    done < <("$ctl" --help | sed -n '/^Options:/,$p' | grep -oE "^  [a-z][a-z0-9-]*($option_group)*  " | sed 's/ //g')
}
sim_forms=$(help_forms)
[ -n "$sim_forms" ] || fail "no adapter forms found in $ctl --help"
expect "adapters: the forms --help lists and those list prints" \
    "$(printf '%s\n' i2c-12 i2c-7 "$sim_forms" | sort | paste -sd' ')" "$fake_ctl" --adapter ""
expect "adapter by prefix" "i2c-12 i2c-7" "$fake_ctl" --adapter i2c
expect "files for apply" "$work/files/other.txt $work/files/settings.txt" "$ctl" apply "$work/files/"
expect "the real program's adapters filtered by prefix: the forms --help lists after sim:" \
    "$(grep '^sim:' <<<"$sim_forms" | sort | paste -sd' ')" "$ctl" --adapter sim:
expect "nothing after --period" "" "$ctl" watch file --period ""
registered() { [ "$(complete -p rk9417ctl 2>/dev/null)" = "complete -F _rk9417ctl rk9417ctl" ]; }
check "registered for rk9417ctl" registered

finish "completion"
