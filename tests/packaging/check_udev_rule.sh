#!/usr/bin/env bash
# Evaluates the match keys of the shipped udev rule against fake sysfs
# trees: an i2c-dev node whose adapter sits on a USB device, one on the
# main board's PCI SMBus controller, and other nodes of the same USB device.
# udevadm test needs the running system's /sys and udev, which a container
# or a build machine does not have; this checks the matching logic only.
#   tests/packaging/check_udev_rule.sh RULE_FILE
set -euo pipefail

rule_file=$1
sysfs=$(mktemp -d)
trap 'rm -rf "$sysfs"' EXIT
# shellcheck source=tests/packaging/tap.sh
source "$(dirname "${BASH_SOURCE[0]}")/tap.sh"


# A device directory with its subsystem link, as sysfs has them.
device() {
    mkdir -p "$sysfs/$1" "$sysfs/subsystems/$2"
    ln -sfn "$sysfs/subsystems/$2" "$sysfs/$1/subsystem"
}

pci=devices/pci0000:00
device "$pci/0000:00:14.0" pci
device "$pci/0000:00:14.0/usb1" usb
device "$pci/0000:00:14.0/usb1/1-2" usb
device "$pci/0000:00:14.0/usb1/1-2/1-2:1.0" usb
hid=$pci/0000:00:14.0/usb1/1-2/1-2:1.0/0003:10C4:EA90.0001
device "$hid" hid
device "$hid/i2c-7" i2c
device "$hid/i2c-7/7-0009" i2c
device "$hid/i2c-7/i2c-dev/i2c-7" i2c-dev
device "$hid/hidraw/hidraw0" hidraw
device "$pci/0000:00:1f.4" pci
device "$pci/0000:00:1f.4/i2c-0" i2c
device "$pci/0000:00:1f.4/i2c-0/i2c-dev/i2c-0" i2c-dev

subsystem_of() { basename "$(readlink "$sysfs/$1/subsystem" 2>/dev/null)"; }

# udev patterns are shell globs, with | between alternatives.
matches() {
    local value=$1 pattern=$2 alternative
    local IFS='|'
    for alternative in $pattern; do
        # shellcheck disable=SC2053 # the pattern is meant as a glob
        [[ $value == $alternative ]] && return 0
    done
    return 1
}

# True when some device from $1 up to the root has a subsystem matching $2.
some_parent_in() {
    local path=$1 pattern=$2
    while [ "$path" != devices ] && [ "$path" != . ]; do
        matches "$(subsystem_of "$path")" "$pattern" && return 0
        path=$(dirname "$path")
    done
    return 1
}

# Applies every rule of the file to the device at sysfs path $1 for
# ACTION $2; prints the assignments of the rules that match. Any key this
# evaluator does not know fails, so that an edit of the rule cannot pass
# unchecked.
evaluate() {
    local devpath=$1 action=$2 line key op value all_match
    while IFS= read -r line; do
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        all_match=1
        local assignments=()
        # A key may carry an attribute in braces, as RUN{builtin}.
        while [[ $line =~ ^[[:space:]]*([A-Z_]+(\{[a-z_]+\})?)(==|!=|\+=|=)\"([^\"]*)\"[[:space:]]*,?(.*)$ ]]; do
            key=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} value=${BASH_REMATCH[4]} line=${BASH_REMATCH[5]}
            local result
            case $op in
                == | !=)
                    case $key in
                        ACTION) matches "$action" "$value" && result=1 || result=0 ;;
                        SUBSYSTEM) matches "$(subsystem_of "$devpath")" "$value" && result=1 || result=0 ;;
                        KERNEL) matches "$(basename "$devpath")" "$value" && result=1 || result=0 ;;
                        SUBSYSTEMS) some_parent_in "$devpath" "$value" && result=1 || result=0 ;;
                        *) echo "evaluator: unknown match key $key" >&2; return 2 ;;
                    esac
                    [ "$op" = "!=" ] && result=$((1 - result))
                    [ "$result" = 1 ] || all_match=0
                    ;;
                *) assignments+=("$key$op\"$value\"") ;;
            esac
        done
        [ -z "${line//[[:space:]]/}" ] || { echo "evaluator: cannot read '$line'" >&2; return 2; }
        [ "$all_match" = 1 ] && printf '%s\n' "${assignments[@]}"
    done <"$rule_file"
    return 0
}

usb_node=$hid/i2c-7/i2c-dev/i2c-7
board_node=$pci/0000:00:1f.4/i2c-0/i2c-dev/i2c-0

# True when the rules give the device at $1, on ACTION $2, exactly the
# assignments $3 (one per line; empty: no rule matches).
gets() {
    local assigned
    assigned=$(evaluate "$1" "$2") || return 1
    [ "$assigned" = "$3" ]
}

check "USB-attached i2c-dev node gets TAG uaccess" gets "$usb_node" add 'TAG+="uaccess"'
check "change event of the USB node keeps the tag" gets "$usb_node" change 'TAG+="uaccess"'
check "main-board SMBus node gets nothing" gets "$board_node" add ''
check "USB i2c adapter loads i2c-dev when added" gets "$hid/i2c-7" add 'RUN{builtin}+="kmod load i2c-dev"'
check "USB i2c adapter gets nothing on change" gets "$hid/i2c-7" change ''
check "main-board i2c adapter loads nothing" gets "$pci/0000:00:1f.4/i2c-0" add ''
check "i2c client below the USB adapter loads nothing" gets "$hid/i2c-7/7-0009" add ''
check "hidraw node of the same bridge gets nothing" gets "$hid/hidraw/hidraw0" add ''
# uaccess becomes an ACL in 73-seat-late.rules: the rule has to come first.
check "rule file sorts before 73-seat-late.rules" bash -c '[[ "$1" < "73-seat-late.rules" ]]' _ "$(basename "$rule_file")"

finish "udev rule"
