#!/bin/bash
# Boots Debian's own kernel under qemu (software emulation) with i2c-stub
# standing in for the charger at 0x09, and at24 as a driver that can claim
# that address, and runs the statically linked check program inside it
# against /dev/i2c-0.
#
#   run_kernel_test.sh GUEST_PROGRAM CACHE_DIR
#
# The kernel and busybox packages are fetched with apt-get download into
# CACHE_DIR and unpacked there; nothing is installed on the host. Exits 0 only
# when the guest printed its result line with no failed check.
set -u -o pipefail

guest_program=${1:?guest program}
cache=${2:?cache directory}
boot_timeout=${RK_KERNEL_TEST_BOOT_TIMEOUT:-90}
download_timeout=${RK_KERNEL_TEST_DOWNLOAD_TIMEOUT:-100}
result_tag="KERNEL-I2C-RESULT"

fail() {
    echo "kernel test: $*" >&2
    exit 1
}

[[ -x "$guest_program" ]] || fail "guest program '$guest_program' is missing"
command -v qemu-system-x86_64 >/dev/null ||
    fail "cannot run: qemu-system-x86_64 is not installed (apt-get install qemu-system-x86)"
for tool in apt-get apt-cache dpkg-deb timeout; do
    command -v "$tool" >/dev/null || fail "cannot run: $tool is missing"
done

mkdir -p "$cache" || fail "cannot create $cache"
cache=$(cd "$cache" && pwd)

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
busybox="$cache/busybox/bin/busybox"
[[ -f "$vmlinuz" ]] || fail "no kernel image in $kernel_deb"
[[ -x "$busybox" ]] || fail "no busybox in $busybox_deb"

find_module() {
    local found
    found=$(find "$cache/kernel/lib/modules" -name "$1.ko*" | head -n 1)
    [[ -n "$found" ]] || fail "module $1 is not in $kernel_deb"
    echo "$found"
}
module_i2c_dev=$(find_module i2c-dev) || exit 1
module_i2c_stub=$(find_module i2c-stub) || exit 1
module_at24=$(find_module at24) || exit 1

# The initramfs: busybox, the two modules, the check program and /init.
root=$(mktemp -d "$cache/initramfs.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,modules}
cp "$busybox" "$root/bin/busybox"
cp "$guest_program" "$root/bin/kernel_i2c_check"
for module in "$module_i2c_dev" "$module_i2c_stub" "$module_at24"; do
    name=$(basename "$module")
    case "$name" in
    *.ko.xz) "$busybox" unxz -c "$module" >"$root/modules/${name%.xz}" ;;
    *.ko.zst) command -v zstd >/dev/null || fail "module $name is zstd-compressed and zstd is missing"
              zstd -q -d -c "$module" >"$root/modules/${name%.zst}" ;;
    *.ko) cp "$module" "$root/modules/$name" ;;
    *) fail "unexpected module file $name" ;;
    esac
done
cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox insmod /modules/i2c-dev.ko || echo "KERNEL-I2C-RESULT fail: insmod i2c-dev"
/bin/busybox insmod /modules/i2c-stub.ko chip_addr=0x09 || echo "KERNEL-I2C-RESULT fail: insmod i2c-stub"
# A driver to bind at the charger's address, for the held-address checks.
/bin/busybox insmod /modules/at24.ko || echo "KERNEL-I2C-RESULT fail: insmod at24"
/bin/kernel_i2c_check
/bin/busybox poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc >"$cache/initramfs.cpio" 2>/dev/null) ||
    fail "cannot build the initramfs"

log="$cache/qemu.log"
echo "kernel test: booting $(basename "$vmlinuz") under qemu (timeout ${boot_timeout}s)"
timeout --kill-after=10 "$boot_timeout" qemu-system-x86_64 -accel tcg -m 256M -nographic -no-reboot -nic none \
    -kernel "$vmlinuz" -initrd "$cache/initramfs.cpio" \
    -append "console=ttyS0 panic=-1 rdinit=/init quiet" </dev/null >"$log" 2>&1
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
