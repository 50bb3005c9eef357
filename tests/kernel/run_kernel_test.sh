#!/bin/bash
# Boots Debian's own kernel under qemu (software emulation) with i2c-stub
# standing in for the charger at 0x09, and at24 as a driver that can claim
# that address, and runs the statically linked check program inside it
# against /dev/i2c-0.
#
#   run_kernel_test.sh GUEST_PROGRAM CACHE_DIR
#   run_kernel_test.sh GUEST_PROGRAM CACHE_DIR BRIDGE_EMULATOR RK9417CTL RK9417EV [UDEV_RULES]
#
# The second form adds USB-attached buses: dummy_hcd and configfs gadgets
# made by the bridge emulator, one a FunctionFS function for the kernel's
# i2c-tiny-usb driver, one a HID function for hid-mcp2221, two FunctionFS
# HID interfaces for hid-ft260 and hid-cp2112, plugged in turn;
# rk9417ctl and rk9417ev run in the guest with the shared libraries they
# need. RK_KERNEL_TEST_BRIDGES may name the bridges to run
# ("tiny-usb,ft260,hid-i2c", the default, or some of them, or cp2112, run
# only when named); RK_KERNEL_TEST_HOTPLUG=0
# leaves out the checks of programs that follow the bridge through udev's
# events, and RK_KERNEL_TEST_WATCH_AT_START=0 leaves watch started with no
# bridge plugged in out of them. For the window the
# guest also gets Qt's offscreen platform plugin and evdev mouse plugin (the
# check program works the window with a uinput mouse), a font and a minimal
# fontconfig. That part
# of the initramfs changes only when the host's Qt does: it is kept in
# CACHE_DIR as an archive of its own, which the kernel unpacks before the
# part made for each run. With UDEV_RULES, a udev rules file, the guest runs
# Debian's systemd-udevd (fetched like the kernel) from before the first
# plug, with that file as its only rules, and udevadm test shows afterwards
# what the file does for each i2c-dev node; RK_KERNEL_TEST_NO_UDEV=1 leaves
# udev out, and i2c-dev is then loaded at start as before.
#
# The kernel and busybox packages are fetched with apt-get download into
# CACHE_DIR and unpacked there; nothing is installed on the host. Exits 0 only
# when the guest printed its result line with no failed check.
set -u -o pipefail

guest_program=${1:?guest program}
cache=${2:?cache directory}
bridge_emulator=${3:-}
ctl_program=${4:-}
window_program=${5:-}
boot_timeout=${RK_KERNEL_TEST_BOOT_TIMEOUT:-90}
download_timeout=${RK_KERNEL_TEST_DOWNLOAD_TIMEOUT:-100}
udev_rules=${6:-}
[[ "${RK_KERNEL_TEST_NO_UDEV:-0}" == 1 ]] && udev_rules=""
result_tag="KERNEL-I2C-RESULT"
mode=i2c
if [[ -n "$bridge_emulator" ]]; then
    mode=usb
    result_tag="KERNEL-USB-RESULT"
    boot_timeout=${RK_KERNEL_TEST_BOOT_TIMEOUT:-280}
fi

fail() {
    echo "kernel test: $*" >&2
    exit 1
}

[[ -x "$guest_program" ]] || fail "guest program '$guest_program' is missing"
if [[ $mode == usb ]]; then
    [[ -x "$bridge_emulator" ]] || fail "bridge emulator '$bridge_emulator' is missing"
    [[ -x "$ctl_program" ]] || fail "rk9417ctl '$ctl_program' is missing"
    [[ -x "$window_program" ]] || fail "rk9417ev '$window_program' is missing"
fi
command -v qemu-system-x86_64 >/dev/null ||
    fail "cannot run: qemu-system-x86_64 is not installed (apt-get install qemu-system-x86)"
for tool in apt-get apt-cache dpkg-deb timeout; do
    command -v "$tool" >/dev/null || fail "cannot run: $tool is missing"
done

mkdir -p "$cache" || fail "cannot create $cache"
cache=$(cd "$cache" && pwd)
# The guests share the cache and may run side by side (ctest -j): one at a
# time fetches, unpacks and packs its initramfs; the boots then overlap.
exec {prepare_lock}>"$cache/prepare.lock" || fail "cannot open $cache/prepare.lock"
flock "$prepare_lock" || fail "cannot lock $cache/prepare.lock"

# The kernel package is whatever linux-image-amd64 depends on today: old ABI
# packages leave the archive, so no version is written down here.
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
[[ -n "$kernel_package" ]] ||
    fail "cannot run: apt knows no linux-image-amd64 (run apt-get update first)"

fetch() {
    local package=$1
    local deb
    deb=$(ls "$cache"/"${package}"_*.deb 2>/dev/null | head -n 1)
    if [[ -z "$deb" ]]; then
        (cd "$cache" && timeout "$download_timeout" apt-get download -q "$package" >&2) ||
            fail "cannot run: apt-get download $package failed"
        deb=$(ls "$cache"/"${package}"_*.deb 2>/dev/null | head -n 1)
    fi
    [[ -n "$deb" ]] || fail "cannot run: no package file for $package"
    echo "$deb"
}

unpack() {
    local deb=$1 into=$2
    if [[ ! -e "$into/.unpacked-$(basename "$deb")" ]]; then
        rm -rf "$into" && mkdir -p "$into" && dpkg-deb -x "$deb" "$into" ||
            fail "cannot unpack $deb"
        touch "$into/.unpacked-$(basename "$deb")"
    fi
}

kernel_deb=$(fetch "$kernel_package") || exit 1
busybox_deb=$(fetch busybox-static) || exit 1
unpack "$kernel_deb" "$cache/kernel"
unpack "$busybox_deb" "$cache/busybox"

vmlinuz=$(ls "$cache"/kernel/boot/vmlinuz-* 2>/dev/null | head -n 1)
kernel_release=${vmlinuz##*/vmlinuz-}
busybox="$cache/busybox/bin/busybox"
[[ -f "$vmlinuz" ]] || fail "no kernel image in $kernel_deb"
[[ -x "$busybox" ]] || fail "no busybox in $busybox_deb"

find_module() {
    local found
    found=$(find "$cache/kernel/lib/modules" -name "$1.ko*" | head -n 1)
    [[ -n "$found" ]] || fail "module $1 is not in $kernel_deb"
    echo "$found"
}
if [[ $mode == usb ]]; then
    module_names=(i2c-dev i2c-stub usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_fs usb_f_hid
        i2c-tiny-usb hid usbhid hid-mcp2221 hid-ft260 hid-cp2112 evdev uinput at24)
else
    module_names=(i2c-dev i2c-stub at24)
fi
modules=()
for name in "${module_names[@]}"; do
    module=$(find_module "$name") || exit 1
    modules+=("$module")
done

# The initramfs: busybox, the modules, the check program and /init.
root=$(mktemp -d "$cache/initramfs.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,run,modules}
cp "$busybox" "$root/bin/busybox"
cp "$guest_program" "$root/bin/kernel_check"

# The shared libraries ldd names for a program, and those the programs open
# only when a command needs them (libudev, for device events), each copied to
# its own path below a root.
opened_libraries=(libudev.so.1)
copy_libraries() {
    local program=$1 into_root=$2 library name
    local libraries
    libraries=$(ldd "$program" | grep -o '/[^ ]*')
    for name in "${opened_libraries[@]}"; do
        library=$(/sbin/ldconfig -p | awk -v name="$name" '$1 == name && /x86-64/ { print $NF; exit }')
        [ -n "$library" ] || fail "cannot find $name"
        libraries+=$'\n'$library
    done
    for library in $libraries; do
        mkdir -p "$into_root/$(dirname "$library")"
        cp -L "$library" "$into_root/$library" || fail "cannot copy $library"
    done
}
copy_with_libraries() {
    local program=$1 into=$2
    cp "$program" "$root/$into" || fail "cannot copy $program"
    copy_libraries "$program" "$root"
}

# What the window needs besides itself, as an archive of its own, cached
# under a name made of the files that go in.
qt_plugins=/usr/lib/x86_64-linux-gnu/qt6/plugins
window_runtime() {
    local plugins=("$qt_plugins/platforms/libqoffscreen.so" "$qt_plugins/generic/libqevdevmouseplugin.so"
        "$qt_plugins/generic/libqevdevkeyboardplugin.so")
    local fonts=(/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
    local font plugin
    for font in "${fonts[@]}"; do
        [[ -f "$font" ]] || fail "cannot run: the font $font is missing (apt-get install fonts-dejavu-core)"
    done
    for plugin in "${plugins[@]}"; do
        [[ -f "$plugin" ]] || fail "cannot run: Qt plugin $plugin is missing (apt-get install qt6-base-dev)"
    done
    local inputs key
    inputs=$( (ldd "$window_program" && for plugin in "${plugins[@]}"; do ldd "$plugin"; done) |
        grep -o '/[^ ]*' | sort -u)
    # shellcheck disable=SC2086 # one path a word
    key=$(stat -L -c '%n %s %Y' $inputs "${plugins[@]}" "${fonts[@]}" "${BASH_SOURCE[0]}" | sha1sum | cut -c1-16)
    local archive="$cache/window-runtime-$key.cpio"
    if [[ ! -s "$archive" ]]; then
        rm -f "$cache"/window-runtime-*.cpio
        local tree
        tree=$(mktemp -d "$cache/window-runtime.XXXXXX")
        for plugin in "${plugins[@]}"; do
            mkdir -p "$tree/$(dirname "$plugin")"
            cp "$plugin" "$tree/$plugin" || fail "cannot copy $plugin"
            copy_libraries "$plugin" "$tree"
        done
        copy_libraries "$window_program" "$tree"
        mkdir -p "$tree/usr/share/fonts/truetype" "$tree/etc/fonts"
        cp -L "${fonts[@]}" "$tree/usr/share/fonts/truetype/" || fail "cannot copy the fonts"
        printf '%s
' '<?xml version="1.0"?>' '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'             '<fontconfig><dir>/usr/share/fonts</dir><cachedir>/run/fontconfig</cachedir></fontconfig>'             >"$tree/etc/fonts/fonts.conf"
        (cd "$tree" && find . | "$busybox" cpio -o -H newc >"$archive.part" 2>/dev/null) &&
            mv "$archive.part" "$archive" || fail "cannot build the window's part of the initramfs"
        rm -rf "$tree"
    fi
    echo "$archive"
}

# Debian's systemd-udevd and udevadm, with the libraries they need fetched
# like the kernel (so the host needs none of them), the project's rule file
# in /lib/udev/rules.d, and the modules below /lib/modules with the index
# that udev's kmod builtin looks them up in (made by the kmod package's
# depmod, run on the host from its unpacked tree).
udev_packages=(udev kmod libkmod2 libacl1 libblkid1 libcap2 libselinux1 libzstd1 liblzma5 libssl3 libpcre2-8-0)
install_udev() {
    local package deb
    for package in "${udev_packages[@]}"; do
        deb=$(fetch "$package") || exit 1
        unpack "$deb" "$cache/udev-packages/$package"
    done
    local library_path="" directory
    for directory in "$cache"/udev-packages/*/lib/x86_64-linux-gnu "$cache"/udev-packages/*/usr/lib/x86_64-linux-gnu; do
        [[ -d "$directory" ]] && library_path="$library_path${library_path:+:}$directory"
    done
    mkdir -p "$root/lib/systemd" "$root/lib/udev/rules.d" "$root/etc/udev" "$root/lib/x86_64-linux-gnu"
    cp "$cache/udev-packages/udev/bin/udevadm" "$root/bin/udevadm" || fail "cannot copy udevadm"
    local library
    for library in $(LD_LIBRARY_PATH="$library_path" ldd "$root/bin/udevadm" | grep -o '/[^ ]*'); do
        # The fetched libraries go where the guest's loader looks for them.
        case "$library" in
        "$cache"/*) cp -L "$library" "$root/lib/x86_64-linux-gnu/" ;;
        *) mkdir -p "$root/$(dirname "$library")" && cp -L "$library" "$root/$library" ;;
        esac || fail "cannot copy $library"
    done
    ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
    cp "$udev_rules" "$root/lib/udev/rules.d/" || fail "cannot copy $udev_rules"
    printf 'root:x:0:\ni2c:x:998:\nplugdev:x:46:\n' >"$root/etc/group"
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
    udev_modules="$root/lib/modules/$kernel_release"
    mkdir -p "$udev_modules/kernel"
    ln -sf "$cache/udev-packages/kmod/bin/kmod" "$cache/udev-packages/depmod"
}

# The index of the modules in the guest's /lib/modules, once they are there.
index_modules() {
    [[ -n "${udev_modules:-}" ]] || return 0
    local library_path="" directory
    for directory in "$cache"/udev-packages/*/lib/x86_64-linux-gnu "$cache"/udev-packages/*/usr/lib/x86_64-linux-gnu; do
        [[ -d "$directory" ]] && library_path="$library_path${library_path:+:}$directory"
    done
    # The lists a kernel's own install carries; empty, as the guest's
    # modules are all loadable ones.
    touch "$udev_modules"/modules.{order,builtin,builtin.modinfo}
    LD_LIBRARY_PATH="$library_path" "$cache/udev-packages/depmod" -b "$root" "$kernel_release" ||
        fail "depmod failed for the guest's modules"
}

if [[ $mode == usb ]]; then
    cp "$bridge_emulator" "$root/bin/usb_bridge_emulator"
    copy_with_libraries "$ctl_program" bin/rk9417ctl
    cp "$window_program" "$root/bin/rk9417ev" || fail "cannot copy $window_program"
    mkdir -p "$root/tmp"
    if [[ -n "$udev_rules" ]]; then
        install_udev
    fi
fi
for module in "${modules[@]}"; do
    name=$(basename "$module")
    case "$name" in
    *.ko.xz) "$busybox" unxz -c "$module" >"$root/modules/${name%.xz}" ;;
    *.ko.zst) command -v zstd >/dev/null || fail "module $name is zstd-compressed and zstd is missing"
              zstd -q -d -c "$module" >"$root/modules/${name%.zst}" ;;
    *.ko) cp "$module" "$root/modules/$name" ;;
    *) fail "unexpected module file $name" ;;
    esac
done
if [[ -n "${udev_modules:-}" ]]; then
    ln "$root"/modules/*.ko "$udev_modules/kernel/" || fail "cannot place the modules for udev"
    index_modules
fi
if [[ $mode == usb ]]; then
    # What the guest's start-up needs to know of the udev set-up: whether
    # systemd-udevd runs, and whether the rule file loads i2c-dev itself.
    udev_loads_i2c_dev=0
    if [[ -n "${udev_modules:-}" ]] && grep -q 'kmod load i2c-dev' "$udev_rules"; then
        udev_loads_i2c_dev=1
    fi
    printf '#!/bin/busybox sh\nrk_udev=%s\nrk_udev_loads_i2c_dev=%s\nexport rk_udev rk_udev_loads_i2c_dev\n' \
        "$([[ -n "${udev_modules:-}" ]] && echo 1 || echo 0)" "$udev_loads_i2c_dev" >"$root/init"
    cat >>"$root/init" <<'EOF'
bb=/bin/busybox
$bb mount -t proc proc /proc
$bb mount -t sysfs sysfs /sys
$bb mount -t devtmpfs devtmpfs /dev
$bb mount -t tmpfs tmpfs /run
modules="usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_fs usb_f_hid i2c-tiny-usb
    hid usbhid hid-mcp2221 hid-ft260 hid-cp2112 evdev uinput at24"
# With the rule that loads i2c-dev, the first USB bridge loads it.
[ "$rk_udev_loads_i2c_dev" = 1 ] || modules="i2c-dev $modules"
for module in $modules; do
    $bb insmod /modules/$module.ko || echo "KERNEL-USB-RESULT fail: insmod $module"
done
$bb insmod /modules/i2c-stub.ko chip_addr=0x09 || echo "KERNEL-USB-RESULT fail: insmod i2c-stub"
$bb mount -t configfs configfs /sys/kernel/config
if [ "$rk_udev" = 1 ]; then
    # udev as a desktop runs it, before any bridge is plugged: the programs
    # hear of bridges through its events.
    /lib/systemd/systemd-udevd --daemon --resolve-names=never >/run/udevd.log 2>&1 ||
        echo "KERNEL-USB-RESULT fail: starting systemd-udevd"
    /bin/udevadm trigger --action=add
    /bin/udevadm settle --timeout=60 || echo "KERNEL-USB-RESULT fail: udevadm settle"
fi
# The bridges' gadgets, made by the emulators and left unbound: the check
# program plugs each into the one port of dummy_hcd while its checks run.
/bin/usb_bridge_emulator tiny-usb tiny /run/tiny-ready /run/chip-absent &
/bin/usb_bridge_emulator --silent-file /run/bridge-silent hid-i2c hid /run/hid-ready /run/chip-absent \
    /run/hid-bridge.log &
/bin/usb_bridge_emulator --silent-file /run/bridge-silent ft260 ft260 /run/ft260-ready /run/chip-absent \
    /run/ft260-bridge.log &
/bin/usb_bridge_emulator --silent-file /run/bridge-silent cp2112 cp2112 /run/cp2112-ready /run/chip-absent \
    /run/cp2112-bridge.log &
for i in $($bb seq 100); do
    [ -e /run/tiny-ready ] && [ -e /run/hid-ready ] && [ -e /run/ft260-ready ] && [ -e /run/cp2112-ready ] && break
    $bb sleep 0.1
done
# Interfaces get a driver only once authorized; the check program authorizes
# the bridge's interface 0 alone, as udev would.
echo 0 >/sys/bus/usb/devices/usb1/interface_authorized_default
/bin/kernel_check
if [ "$rk_udev" = 1 ]; then
    for node in /sys/class/i2c-dev/*; do
        echo "udev rules on $node:"
        /bin/udevadm test "$node" 2>&1 | $bb grep -iE 'MODE|GROUP|OWNER|TAG|rules' | $bb sed 's/^/  /'
    done
fi
$bb poweroff -f
EOF
else
    cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox insmod /modules/i2c-dev.ko || echo "KERNEL-I2C-RESULT fail: insmod i2c-dev"
/bin/busybox insmod /modules/i2c-stub.ko chip_addr=0x09 || echo "KERNEL-I2C-RESULT fail: insmod i2c-stub"
# A driver to bind at the charger's address, for the held-address checks.
/bin/busybox insmod /modules/at24.ko || echo "KERNEL-I2C-RESULT fail: insmod at24"
/bin/kernel_check
/bin/busybox poweroff -f
EOF
fi
chmod +x "$root/init"
initramfs="$cache/initramfs-$mode${RK_KERNEL_TEST_BRIDGES:+-$RK_KERNEL_TEST_BRIDGES}.cpio"
(cd "$root" && find . | "$busybox" cpio -o -H newc >"$initramfs" 2>/dev/null) ||
    fail "cannot build the initramfs"
memory=256M
if [[ $mode == usb ]]; then
    # The kernel unpacks concatenated archives one after the other.
    runtime=$(window_runtime) || exit 1
    cat "$runtime" "$initramfs" >"$initramfs.all" && mv "$initramfs.all" "$initramfs" ||
        fail "cannot build the initramfs"
    memory=512M
fi

# Words of the form name=value on the kernel command line reach /init, and
# the check program, as environment variables.
guest_environment=""
[[ -n "${RK_KERNEL_TEST_BRIDGES:-}" ]] && guest_environment="rk_bridges=$RK_KERNEL_TEST_BRIDGES"
[[ "${RK_KERNEL_TEST_HOTPLUG:-1}" == 0 ]] && guest_environment="$guest_environment rk_hotplug=0"
[[ "${RK_KERNEL_TEST_WATCH_AT_START:-1}" == 0 ]] && guest_environment="$guest_environment rk_watch_at_start=0"

log="$cache/qemu-$mode${RK_KERNEL_TEST_BRIDGES:+-$RK_KERNEL_TEST_BRIDGES}.log"
exec {prepare_lock}>&-
# no_timer_check: on a busy host the emulated CPU can be too slow for the
# kernel's early check of the IO-APIC timer, which then panics at boot.
echo "kernel test: booting $(basename "$vmlinuz") under qemu (timeout ${boot_timeout}s)"
timeout --kill-after=10 "$boot_timeout" qemu-system-x86_64 -accel tcg -m "$memory" -nographic -no-reboot -nic none \
    -kernel "$vmlinuz" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 rdinit=/init quiet no_timer_check $guest_environment" </dev/null >"$log" 2>&1
qemu_status=$?
tr -d '\r' <"$log" | grep -v "^$result_tag" | sed 's/^/guest: /'

results=$(tr -d '\r' <"$log" | grep "^$result_tag")
if [[ $qemu_status -eq 124 || $qemu_status -eq 137 ]]; then
    fail "qemu did not finish within ${boot_timeout}s"
fi
[[ -n "$results" ]] || fail "the guest printed no result line (qemu exit status $qemu_status)"
echo "$results"
# Exactly one line, and it says ok: a failed module load adds a line of its own.
[[ "$results" == "$result_tag ok "* && "$results" != *$'\n'* ]] || fail "checks failed in the guest"
exit 0
