#!/usr/bin/env bash
# The udev rule under udev's own rule engine: Debian's udevadm runs `udevadm
# test` with the rule written from the table of bridges and Debian's uaccess
# and seat rules as its only rules, on fake sysfs trees laid out as each
# driver of the table lays out its devices. Everything runs in a small root
# of its own (a chroot in a private mount namespace, the libraries bound in
# read-only), so the machine's /sys, /dev, /run/udev and rules are never
# looked at or touched; no udev daemon is needed. The maintainer script's
# `udevadm trigger` is run there too, as a dry run, to see what it reaches.
#   check_udev_rule_engine.sh RULE_FILE RULE_WRITER POSTINST CACHE_DIR
# Needs root (the mount namespace and chroot); otherwise it is skipped with
# exit status 77.
set -euo pipefail

rule_file=$1
rule_writer=$2
postinst=$3
cache=$4
# shellcheck source=tests/packaging/tap.sh
source "$(dirname "${BASH_SOURCE[0]}")/tap.sh"

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
    echo "skipped: the rule engine runs in a private mount namespace and a chroot, which need root"
    exit 77
fi
# Inside a chroot whose root is no mount point the namespace cannot be made
# private; that is the machine's limit, not the rule's.
if ! unshare -m --propagation private true 2>/dev/null; then
    echo "skipped: this machine gives no private mount namespace (a chroot whose root is no mount point?)"
    exit 77
fi

# udevadm from Debian's udev package, the uaccess and seat rules from its
# systemd package, both unpacked into the cache once. Offline, the
# machine's own copies stand in when they are there.
fetch() {
    local package=$1
    [ -d "$cache/$package" ] && return 0
    mkdir -p "$cache"
    (cd "$cache" && apt-get download "$package" >/dev/null 2>&1) || return 1
    dpkg-deb -x "$cache/${package}"_*.deb "$cache/$package.part" && mv "$cache/$package.part" "$cache/$package"
}
udevadm=/bin/udevadm
rules_dir=/lib/udev/rules.d
if fetch udev && fetch systemd; then
    udevadm=$cache/udev/bin/udevadm
    rules_dir=$cache/systemd/lib/udev/rules.d
else
    echo "# Debian's udev and systemd packages could not be fetched; the machine's udevadm and rules stand in"
fi
for needed in "$udevadm" "$rules_dir/70-uaccess.rules" "$rules_dir/71-seat.rules" "$rules_dir/73-seat-late.rules"; do
    [ -e "$needed" ] || { echo "not ok - no $needed"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,usr/lib/udev/rules.d,usr/lib/x86_64-linux-gnu,lib64,sys,dev,run,etc/udev,proc}
ln -s usr/lib "$root/lib"
cp "$udevadm" "$root/bin/udevadm"
cp "$rule_file" "$rules_dir"/{70-uaccess,71-seat,73-seat-late}.rules "$root/usr/lib/udev/rules.d/"
sys=$root/sys

# A device directory with its subsystem link and uevent file, as sysfs has
# them; the uevent file holds what the kernel puts in the device's events.
# i2c-dev is a class: its devices are listed below /sys/class.
device() {
    local path=$1 subsystem=$2 uevent=${3:-} list
    list=$sys/bus/$subsystem/devices
    [ "$subsystem" = i2c-dev ] && list=$sys/class/$subsystem
    mkdir -p "$sys/$path" "$list"
    ln -sfn "/sys/${list#"$sys"/}" "$sys/$path/subsystem"
    [ "$subsystem" = i2c-dev ] || ln -sfn "/sys/bus/$subsystem" "$sys/$path/subsystem"
    printf '%b' "$uevent" >"$sys/$path/uevent"
    ln -sfn "/sys/$path" "$list/$(basename "$path")"
}

# The driver link of a device being probed or bound, and whether the kernel
# names the driver in its events (it does once the device is bound).
bind_driver() {
    local path=$1 subsystem=$2 driver=$3 named=$4
    mkdir -p "$sys/bus/$subsystem/drivers/$driver"
    ln -sfn "/sys/bus/$subsystem/drivers/$driver" "$sys/$path/driver"
    sed -i '/^DRIVER=/d' "$sys/$path/uevent"
    [ "$named" = named ] && echo "DRIVER=$driver" >>"$sys/$path/uevent"
    return 0
}

# The adapter i2c-N below path, with its i2c-dev node and a client at 0x09.
adapter() {
    local path=$1 number=$2
    device "$path/i2c-$number" i2c 'DEVTYPE=i2c_adapter\n'
    device "$path/i2c-$number/i2c-dev/i2c-$number" i2c-dev "MAJOR=89\nMINOR=$number\nDEVNAME=i2c-$number\n"
    device "$path/i2c-$number/$number-0009" i2c 'MODALIAS=i2c:rk9417\n'
}

pci=devices/pci0000:00
mkdir -p "$sys/$pci"
device "$pci/0000:00:14.0" pci 'DRIVER=xhci_hcd\n'
device "$pci/0000:00:14.0/usb1" usb 'DEVTYPE=usb_device\n'

# A USB device at port $1 laid out as driver $2 lays out its bridge: the
# device the driver binds is the USB interface itself, a HID device below
# it, or a platform cell of a multi-function driver bound to the
# interface. Prints the bound device's path.
bridge() {
    local port=$1 driver=$2 number=$3
    local interface=$pci/0000:00:14.0/usb1/$port/$port:1.0 bound subsystem
    device "$pci/0000:00:14.0/usb1/$port" usb 'DEVTYPE=usb_device\n'
    device "$interface" usb 'DEVTYPE=usb_interface\n'
    case $driver in
        mcp2221 | cp2112 | ft260)
            subsystem=hid bound=$interface/0003:04D8:00DD.00$number
            device "$bound" hid
            bind_driver "$interface" usb usbhid named
            ;;
        dln2-i2c | viperboard-i2c)
            subsystem=platform bound=$interface/$driver.$number
            device "$bound" platform
            bind_driver "$interface" usb "${driver%-i2c}" named
            ;;
        *) subsystem=usb bound=$interface ;;
    esac
    adapter "$bound" "$number"
    printf '%s %s\n' "$bound" "$subsystem"
}

# udevadm with these arguments inside the small root, in a mount namespace
# of its own with the libraries and /proc bound in read-only. The fake
# sysfs is no sysfs, and the root is no chroot to refuse work in.
in_root() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare -m --propagation private bash -c '
        root=$1; shift
        mount --bind -o ro /usr/lib/x86_64-linux-gnu "$root/usr/lib/x86_64-linux-gnu" &&
        mount --bind -o ro /lib64 "$root/lib64" && mount --bind -o ro /proc "$root/proc" &&
        SYSTEMD_DEVICE_VERIFY_SYSFS=0 SYSTEMD_IGNORE_CHROOT=1 exec chroot "$root" /bin/udevadm "$@"' \
        _ "$root" "$@"
}

# udevadm test of one event; prints its properties and "run:" lines. udev's
# daemon never reads a device's earlier database entry into a new event, so
# none is kept from one test to the next.
udev_test() {
    local action=$1 path=$2
    rm -rf "${root:?}/run/udev" "${root:?}/dev"
    mkdir -p "$root/dev"
    in_root test --action="$action" "/sys/$path" 2>"$work/udevadm.err"
}

# True when the event of ACTION $1 on device $2 gives a property or run line
# $3 (a regular expression on a whole line); with "!" before it, when not.
gives() {
    local action=$1 path=$2 expected=$3 negate=0 out
    [ "${expected:0:1}" = '!' ] && negate=1 expected=${expected:1}
    out=$(udev_test "$action" "$path") || { cat "$work/udevadm.err" >&2; return 1; }
    if grep -qx -- "$expected" <<<"$out"; then
        [ "$negate" = 0 ]
    else
        [ "$negate" = 1 ] || { printf '%s\n' "$out" >&2; return 1; }
    fi
}

access='TAGS=.*:uaccess:.*'
load="run: 'kmod load i2c-dev'"
mapfile -t drivers < <("$rule_writer" --drivers)
check "the table lists drivers" test "${#drivers[@]}" -gt 5
number=10
for driver in "${drivers[@]}"; do
    read -r bound subsystem < <(bridge "2-$number" "$driver" "$number")
    # Added while its driver probes: the driver link is there, the kernel's
    # event names no driver.
    bind_driver "$bound" "$subsystem" "$driver" unnamed
    check "$driver: an add during the probe marks it probing" gives add "$bound" 'RK9417EV_BRIDGE=probing'
    check "$driver: its adapter's add loads i2c-dev" gives add "$bound/i2c-$number" "$load"
    check "$driver: its node gets uaccess" gives add "$bound/i2c-$number/i2c-dev/i2c-$number" "$access"
    bind_driver "$bound" "$subsystem" "$driver" named
    check "$driver: its bind marks it bound" gives bind "$bound" 'RK9417EV_BRIDGE=bound'
    check "$driver: a triggered add of it bound marks it bound" gives add "$bound" 'RK9417EV_BRIDGE=bound'
    check "$driver: its client at 0x09 gets nothing" gives add "$bound/i2c-$number/$number-0009" "!$load"
    number=$((number + 1))
done

# A TV tuner, a laptop's camera controller and the PC's own SMBus.
tuner=$pci/0000:00:14.0/usb1/1-3/1-3:1.0
device "$pci/0000:00:14.0/usb1/1-3" usb 'DEVTYPE=usb_device\n'
device "$tuner" usb 'DEVTYPE=usb_interface\n'
bind_driver "$tuner" usb em28xx named
adapter "$tuner" 3
smbus=$pci/0000:00:1f.4
device "$smbus" pci
bind_driver "$smbus" pci i801_smbus named
adapter "$smbus" 0
for place in "a TV tuner|$tuner|3" "the PC's SMBus|$smbus|0"; do
    IFS='|' read -r what path n <<<"$place"
    check "$what: its node gets no uaccess" gives add "$path/i2c-$n/i2c-dev/i2c-$n" "!$access"
    check "$what: its adapter loads nothing" gives add "$path/i2c-$n" "!$load"
    check "$what: its device is not marked" gives add "$path" '!RK9417EV_BRIDGE=.*'
done

# The maintainer script's trigger reaches the adapters and their nodes, and
# none of the machine's I2C clients.
trigger_line=$(grep -o 'udevadm trigger [^|]*' "$postinst" | sed 's/ *$//')
check "postinst has a trigger" test -n "$trigger_line"
read -ra trigger_args <<<"$(sed "s/^udevadm trigger //; s/'//g" <<<"$trigger_line")"
triggered=$(in_root trigger --dry-run --verbose "${trigger_args[@]}" 2>/dev/null | sed 's|^/sys||' | sort)
check "the trigger reaches every adapter and node" test "$(grep -c '/i2c-[0-9]*$' <<<"$triggered")" -eq \
    $((2 * (${#drivers[@]} + 2)))
no_client() { ! grep -q -- '-0009$' <<<"$1"; }
check "the trigger reaches no I2C client" no_client "$triggered"

finish "udev rule under the rule engine"
