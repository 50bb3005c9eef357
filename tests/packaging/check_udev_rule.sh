#!/usr/bin/env bash
# Evaluates the match keys of the udev rule, as written from the table of
# bridges, against fake sysfs trees: the i2c-dev node of a bridge of each
# driver of the table, the nodes of other USB devices' buses (a TV tuner, a
# laptop's camera controller), one on the main board's PCI SMBus
# controller, and other nodes of the same USB device. udevadm test needs
# the running system's /sys and udev, which a container or a build machine
# does not have; this checks the matching logic only.
#   tests/packaging/check_udev_rule.sh RULE_FILE RULE_WRITER
set -euo pipefail

rule_file=$1
rule_writer=$2
sysfs=$(mktemp -d)
trap 'rm -rf "$sysfs"' EXIT
# shellcheck source=tests/packaging/tap.sh
source "$(dirname "${BASH_SOURCE[0]}")/tap.sh"

# A device directory with its subsystem link, as sysfs has them.
device() {
    mkdir -p "$sysfs/$1" "$sysfs/subsystems/$2"
    ln -sfn "$sysfs/subsystems/$2" "$sysfs/$1/subsystem"
}

# The driver link of a bound device.
bind() {
    mkdir -p "$sysfs/drivers/$2"
    ln -sfn "$sysfs/drivers/$2" "$sysfs/$1/driver"
}

pci=devices/pci0000:00
device "$pci/0000:00:14.0" pci
device "$pci/0000:00:14.0/usb1" usb

# A USB device at port $1 whose interface (or a device below it, of
# subsystem $3) is bound to driver $2 and carries i2c-N, N=$4. Prints the
# path of the bound device.
usb_bus() {
    local port=$1 driver=$2 subsystem=$3 number=$4
    local interface=$pci/0000:00:14.0/usb1/$port/$port:1.0 parent
    device "$pci/0000:00:14.0/usb1/$port" usb
    device "$interface" usb
    parent=$interface
    [ "$subsystem" = usb ] || { parent=$interface/dev.$number; device "$parent" "$subsystem"; }
    bind "$parent" "$driver"
    device "$parent/i2c-$number" i2c
    device "$parent/i2c-$number/i2c-dev/i2c-$number" i2c-dev
    printf '%s\n' "$parent"
}

subsystem_of() { basename "$(readlink "$sysfs/$1/subsystem" 2>/dev/null)"; }
driver_of() { basename "$(readlink "$sysfs/$1/driver" 2>/dev/null)"; }

# udev patterns are shell globs, with | between alternatives.
matches() {
    local value=$1 pattern=$2 alternative
    [ -n "$pattern" ] || { [ -z "$value" ]; return; }
    local IFS='|'
    for alternative in $pattern; do
        # shellcheck disable=SC2053 # the pattern is meant as a glob
        [[ $value == $alternative ]] && return 0
    done
    return 1
}

# True when some device from $1 up to the root has a $3 (subsystem_of or
# driver_of) matching $2.
some_parent_in() {
    local path=$1 pattern=$2 what=$3 value
    while [ "$path" != devices ] && [ "$path" != . ]; do
        value=$($what "$path")
        [ -n "$value" ] && matches "$value" "$pattern" && return 0
        path=$(dirname "$path")
    done
    return 1
}

# Applies every rule of the file to the device at sysfs path $1 for
# ACTION $2, with the event's DRIVER $3; prints the assignments of the
# rules that match. Any key this evaluator does not know fails, so that an
# edit of the rule cannot pass unchecked. As udev does, matching DRIVERS
# reads the device's driver link and puts it in the event's DRIVER when the
# kernel named none, for the lines after it.
evaluate() {
    local devpath=$1 action=$2 event_driver=${3:-} line key op value all_match mark=''
    while IFS= read -r line; do
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        all_match=1
        local assignments=()
        # A key may carry an attribute in braces, as RUN{builtin}.
        while [[ $line =~ ^[[:space:]]*([A-Z_]+(\{[A-Za-z0-9_]+\})?)(==|!=|\+=|=)\"([^\"]*)\"[[:space:]]*,?(.*)$ ]]; do
            key=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} value=${BASH_REMATCH[4]} line=${BASH_REMATCH[5]}
            local result
            case $op in
                == | !=)
                    # udev stops at the first key that does not match.
                    [ "$all_match" = 1 ] || continue
                    case $key in
                        ACTION) matches "$action" "$value" && result=1 || result=0 ;;
                        SUBSYSTEM) matches "$(subsystem_of "$devpath")" "$value" && result=1 || result=0 ;;
                        KERNEL) matches "$(basename "$devpath")" "$value" && result=1 || result=0 ;;
                        SUBSYSTEMS) some_parent_in "$devpath" "$value" subsystem_of && result=1 || result=0 ;;
                        DRIVERS)
                            some_parent_in "$devpath" "$value" driver_of && result=1 || result=0
                            [ -n "$event_driver" ] || event_driver=$(driver_of "$devpath")
                            ;;
                        'ENV{DRIVER}') matches "$event_driver" "$value" && result=1 || result=0 ;;
                        'ENV{RK9417EV_BRIDGE}') matches "$mark" "$value" && result=1 || result=0 ;;
                        *) echo "evaluator: unknown match key $key" >&2; return 2 ;;
                    esac
                    [ "$op" = "!=" ] && result=$((1 - result))
                    [ "$result" = 1 ] || all_match=0
                    ;;
                *) assignments+=("$key$op\"$value\"") ;;
            esac
        done
        [ -z "${line//[[:space:]]/}" ] || { echo "evaluator: cannot read '$line'" >&2; return 2; }
        if [ "$all_match" = 1 ]; then
            printf '%s\n' "${assignments[@]}"
            for value in "${assignments[@]}"; do
                [[ $value =~ ^ENV\{RK9417EV_BRIDGE\}=\"(.*)\"$ ]] && mark=${BASH_REMATCH[1]}
            done
        fi
    done <"$rule_file"
    return 0
}

# True when the rules give the device at $1, on ACTION $2 with DRIVER $4,
# exactly the assignments $3 (one per line; empty: no rule matches).
gets() {
    local assigned
    assigned=$(evaluate "$1" "$2" "${4:-}") || return 1
    [ "$assigned" = "$3" ]
}

access='TAG+="uaccess"'
load='RUN{builtin}+="kmod load i2c-dev"'
bound='ENV{RK9417EV_BRIDGE}="bound"'
probing='ENV{RK9417EV_BRIDGE}="probing"'

# Every driver of the table: its bus gets access and loads i2c-dev, and its
# device is marked bound by an event that names it.
mapfile -t drivers < <("$rule_writer" --drivers)
check "the table lists drivers" test "${#drivers[@]}" -gt 5
number=10
for driver in "${drivers[@]}"; do
    parent=$(usb_bus "2-$number" "$driver" hid "$number")
    check "$driver: its node gets TAG uaccess" gets "$parent/i2c-$number/i2c-dev/i2c-$number" add "$access"
    check "$driver: its adapter loads i2c-dev when added" gets "$parent/i2c-$number" add "$load"
    check "$driver: its bind marks it bound" gets "$parent" bind "$bound" "$driver"
    number=$((number + 1))
done

# The events of one bridge in turn.
bridge=$(usb_bus 1-2 "${drivers[0]}" hid 7)
check "a change event of the node keeps the tag" gets "$bridge/i2c-7/i2c-dev/i2c-7" change "$access"
check "the adapter gets nothing on change" gets "$bridge/i2c-7" change ''
check "the add during the probe marks it probing" gets "$bridge" add "$probing"
check "a later add naming the driver keeps it bound" gets "$bridge" add "$bound" "${drivers[0]}"
check "a change naming the driver keeps it bound" gets "$bridge" change "$bound" "${drivers[0]}"
check "its unbind marks nothing" gets "$bridge" unbind ''

# Buses of other USB devices and of the main board stay with root.
tuner=$(usb_bus 1-3 em28xx usb 3)
camera=$(usb_bus 1-4 ljca usb 4)
device "$pci/0000:00:1f.4" pci
bind "$pci/0000:00:1f.4" i801_smbus
device "$pci/0000:00:1f.4/i2c-0" i2c
device "$pci/0000:00:1f.4/i2c-0/i2c-dev/i2c-0" i2c-dev
check "a TV tuner's node gets nothing" gets "$tuner/i2c-3/i2c-dev/i2c-3" add ''
check "a TV tuner's adapter loads nothing" gets "$tuner/i2c-3" add ''
check "a TV tuner's bind marks nothing" gets "$tuner" bind '' em28xx
check "a camera controller's node gets nothing" gets "$camera/i2c-4/i2c-dev/i2c-4" add ''
check "main-board SMBus node gets nothing" gets "$pci/0000:00:1f.4/i2c-0/i2c-dev/i2c-0" add ''
check "main-board i2c adapter loads nothing" gets "$pci/0000:00:1f.4/i2c-0" add ''

# Other devices below a bridge.
device "$bridge/i2c-7/7-0009" i2c
device "$bridge/hidraw/hidraw0" hidraw
check "i2c client below the bridge's adapter loads nothing" gets "$bridge/i2c-7/7-0009" add ''
check "hidraw node of the same bridge gets nothing" gets "$bridge/hidraw/hidraw0" add ''
# uaccess becomes an ACL in 73-seat-late.rules: the rule has to come first.
check "rule file sorts before 73-seat-late.rules" bash -c '[[ "$1" < "73-seat-late.rules" ]]' _ "$(basename "$rule_file")"

finish "udev rule"
