#!/usr/bin/env bash
# Builds the source and binary packages with dpkg-buildpackage from a copy
# of the source tree, then checks what they hold, that the build ran its
# tests, what the binary package depends on, that lintian finds nothing in
# either, and that both programs carry the hardening flags.
#   tests/packaging/check_deb.sh [BUILD_DIR]     default: build-package
# With RK_INSTALL_DEB=1 it also installs the package with apt, runs the
# installed programs, purges the package and checks that nothing is left
# (root only; changes the machine).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-package}
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
tree=$build_dir/rk9417ev-$version

# dpkg-buildpackage works inside the source tree and writes the package
# beside it, so it gets a copy of its own: the checkout stays clean.
copy_source() {
    rm -rf "$build_dir"
    mkdir -p "$tree"
    if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$source_dir" && git ls-files -z -co --exclude-standard |
            while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
            tar --null -T - -cf -) | tar -xf - -C "$tree"
    else
        tar -C "$source_dir" --exclude='./build*' -cf - . | tar -xf - -C "$tree"
    fi
}

copy_source
# The files the build is given, listed before it adds its own, to compare
# the source package with.
(cd "$tree" && find . -type f | sed 's|^\./||' | sort) >"$build_dir/given-files"
# debhelper gives the build a HOME of its own, so ccache is told where its
# cache is.
if command -v ccache >/dev/null && [ -d /usr/lib/ccache ]; then
    export PATH=/usr/lib/ccache:$PATH
    CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
    export CCACHE_DIR
fi
export DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}"
started=$SECONDS
# With RK_TIMES_FILE set (.ci/run), the package build's seconds go there,
# its test step's (ctest's own total) apart from the rest; the checks below
# count as "check".
record_times() {
    [ -n "${RK_TIMES_FILE:-}" ] || return 0
    local took=$((SECONDS - started)) tests
    tests=$(sed -nE 's/^Total Test time \(real\) = +([0-9]+)(\.[0-9]+)? sec$/\1/p' "$build_dir/build.log" | tail -1)
    tests=${tests:-0}
    printf 'build %d\ntest %d\n' $((took - tests)) "$tests" >>"$RK_TIMES_FILE"
    started=$SECONDS
}
trap '[ -z "${RK_TIMES_FILE:-}" ] || echo "check $((SECONDS - started))" >>"$RK_TIMES_FILE"' EXIT
if ! (cd "$tree" && dpkg-buildpackage -us -uc) >"$build_dir/build.log" 2>&1; then
    record_times
    tail -8 "$build_dir/build.log" | cut -c1-300 >&2
    echo "packaging: dpkg-buildpackage failed; the whole log is $build_dir/build.log" >&2
    exit 1
fi
record_times

debs=("$build_dir"/rk9417ev_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "packaging: expected one rk9417ev_*.deb in $build_dir" >&2; exit 1; }
deb=${debs[0]}
dsc=$build_dir/rk9417ev_$version.dsc
[ -f "$dsc" ] || { echo "packaging: expected the source package $(basename "$dsc") in $build_dir" >&2; exit 1; }
echo "packaging: built $(basename "$dsc") and $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
depends=$(dpkg-deb -f "$deb" Depends)
unpacked=$build_dir/unpacked
dpkg-deb -x "$deb" "$unpacked"
# shellcheck source=tests/packaging/tap.sh
source "$(dirname "${BASH_SOURCE[0]}")/tap.sh"

has_file() { grep -qx "./$1" <<<"$contents"; }
readme() { grep -qE '^\./usr/share/doc/rk9417ev/README\.md(\.gz)?$' <<<"$contents"; }
# Every relative link of the installed Markdown documents ("](target)" or
# "](target#anchor)") names a file that the package installs.
links_resolve() {
    local doc target broken=0
    while IFS= read -r doc; do
        while IFS= read -r target; do
            target=${target%%#*}
            [ -n "$target" ] || continue
            [ -e "$(dirname "$doc")/$target" ] || { echo "broken link in ${doc#"$unpacked"}: $target" >&2; broken=1; }
        done < <(grep -oE '\]\([^)]+\)' "$doc" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:')
    done < <(find "$unpacked/usr/share/doc/rk9417ev" -name '*.md')
    return $broken
}
depends_on() { grep -qE "(^|, )$1( |,|$)" <<<"$depends"; }
executable() { dpkg-deb -c "$deb" | grep -E "\./usr/bin/$1\$" | grep -q '^-rwxr-xr-x'; }
# The one maintainer script is postinst, which asks a running udev to apply
# the rule to bridges already plugged in; a chroot has no udev to ask.
maintainer_scripts() {
    dpkg-deb -I "$deb" | sed -nE 's/^ +[0-9]+ bytes, +[0-9]+ lines +\*? *((pre|post)(inst|rm)).*/\1/p' | sort | tr '\n' ' '
}
only_postinst() { [ "$(maintainer_scripts)" = "postinst " ]; }
postinst_asks_udev() {
    local script
    script=$(dpkg-deb -I "$deb" postinst)
    grep -q 'udevadm trigger --action=add' <<<"$script" && grep -q '\[ -S /run/udev/control \]' <<<"$script"
}
postinst_harmless_without_udev() {
    local dir
    dir=$(mktemp -d) && dpkg-deb -I "$deb" postinst >"$dir/postinst" &&
        PATH=/nonexistent /bin/sh "$dir/postinst" configure
    local status=$?
    rm -rf "$dir"
    return $status
}
same_version() {
    local project
    project=$(sed -n 's/^project(rk9417EV VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
    [ "$project" = "$version" ]
}

# Hardening as the loader and the symbol table show it: full RELRO with
# BIND_NOW, a position-independent executable, the stack protector's
# failure handler and fortified (_chk) C library calls. The output is
# taken whole before grep reads it: grep -q ending a pipe early would make
# readelf fail under pipefail.
elf() { readelf "$@" 2>/dev/null || true; }
bind_now() { grep -qE 'FLAGS.*\bNOW\b|BIND_NOW' <<<"$(elf -d "$unpacked/usr/bin/$1")"; }
relro() { grep -q GNU_RELRO <<<"$(elf -lW "$unpacked/usr/bin/$1")"; }
pie() { grep -qE 'FLAGS_1.*\bPIE\b' <<<"$(elf -d "$unpacked/usr/bin/$1")"; }
stack_protector() { grep -q '__stack_chk_fail' <<<"$(elf --dyn-syms -W "$unpacked/usr/bin/$1")"; }
fortified() { grep -qE '__[a-z0-9_]+_chk@' <<<"$(elf --dyn-syms -W "$unpacked/usr/bin/$1")"; }

# The source package holds the files the build was given, no more and no
# less: no build tree, no leftovers of the build. dpkg-source leaves the
# version-control files (.gitignore and the like) out by default.
source_is_checkout() {
    local tarball listed copied
    tarball=$(compgen -G "$build_dir/rk9417ev_$version.tar.*" | head -1)
    [ -n "$tarball" ] || { echo "no source tarball beside $(basename "$dsc")" >&2; return 1; }
    listed=$(tar -tf "$tarball" | grep -v '/$' | sed "s|^rk9417ev-$version/||" | sort)
    copied=$(grep -vE '(^|/)\.(git(ignore|attributes|modules|review)?|mailmap)$' "$build_dir/given-files")
    [ "$listed" = "$copied" ] && return 0
    diff <(echo "$copied") <(echo "$listed") | sed -n -e 's/^< /  missing: /p' -e 's/^> /  extra: /p' | head -20 >&2
    return 1
}
# dh_auto_test ran ctest and every test passed; the tests that need no
# display and no kernel of their own are among them.
build_ran_tests() {
    local summary
    grep -qE '^ +dh_auto_test' "$build_dir/build.log" || { echo "dh_auto_test did not run" >&2; return 1; }
    summary=$(grep -E '^100% tests passed, 0 tests failed out of [1-9][0-9]*$' "$build_dir/build.log") ||
        { echo "no passing ctest summary in $build_dir/build.log" >&2; return 1; }
    echo "packaging: the build's test step: ${summary#100% tests passed, }" >&2
    local test
    for test in tst_valuetext tst_i2cdev tst_rk9417ctl tst_rk9417ev_options metainfo bash_completion; do
        grep -qE "Test +#[0-9]+: $test [.]+ +Passed" "$build_dir/build.log" || { echo "$test did not run" >&2; return 1; }
    done
}

# lintian over a package file (.deb or .dsc); any tag fails.
lintian_clean() {
    local report
    # lintian remarks on being run as root; that is about the run, not the package.
    if report=$(lintian --pedantic --fail-on error,warning,pedantic "$1" 2>&1); then
        report=$(grep -v 'running with root privileges is not recommended' <<<"$report")
        [ -z "$report" ] && return 0
    fi
    printf '%s\n' "$report" >&2
    return 1
}

check "file name rk9417ev_<version>_<arch>.deb" grep -qE '^rk9417ev_[0-9.]+_[a-z0-9]+\.deb$' <<<"$(basename "$deb")"
check "changelog version is the project version" same_version
for program in rk9417ev rk9417ctl; do
    check "program /usr/bin/$program" has_file "usr/bin/$program"
    check "$program is executable" executable "$program"
    check "man page $program(1)" has_file "usr/share/man/man1/$program.1.gz"
    check "$program: BIND_NOW" bind_now "$program"
    check "$program: RELRO" relro "$program"
    check "$program: PIE" pie "$program"
    check "$program: stack protector" stack_protector "$program"
    check "$program: fortified functions" fortified "$program"
done
check "copyright" has_file usr/share/doc/rk9417ev/copyright
check "changelog" has_file usr/share/doc/rk9417ev/changelog.gz
check "README" readme
check "example input data file" has_file usr/share/doc/rk9417ev/examples/rk9417InputData.txt
for guide in user-guide.md hardware.md cli.md developing.md mainwindow.png about.png; do
    check "docs/$guide beside the README" has_file "usr/share/doc/rk9417ev/docs/$guide"
done
check "the documents' relative links lead to installed files" links_resolve
check "bash completion" has_file usr/share/bash-completion/completions/rk9417ctl
check "udev rule for USB-attached buses" has_file usr/lib/udev/rules.d/70-rk9417ev-usb-i2c.rules
check "i2c-dev loaded at boot" has_file usr/lib/modules-load.d/rk9417ev.conf
check "desktop entry" has_file usr/share/applications/rk9417ev.desktop
check "software-centre entry" has_file usr/share/metainfo/invalid.rk9417ev.rk9417ev.metainfo.xml
check "software-centre and desktop entries as installed" bash "$(dirname "${BASH_SOURCE[0]}")/check_metainfo.sh" \
    "$unpacked/usr/share/metainfo/invalid.rk9417ev.rk9417ev.metainfo.xml" \
    "$unpacked/usr/share/applications/rk9417ev.desktop" "$source_dir/debian/changelog"
for size in 16 32 48 256; do
    check "icon ${size}x${size}" has_file "usr/share/icons/hicolor/${size}x${size}/apps/rk9417ev.png"
done
check "scalable icon" has_file usr/share/icons/hicolor/scalable/apps/rk9417ev.svg
check "depends on libqt6widgets6" depends_on libqt6widgets6
check "depends on libqt6gui6" depends_on libqt6gui6
check "depends on libqt6core6" depends_on libqt6core6
check "depends on qt6-qpa-plugins" depends_on qt6-qpa-plugins
# Opened at run time, so that no shared-library dependency names it.
check "depends on libudev1" depends_on libudev1
check "recommends qt6-wayland" grep -qE '(^|, )qt6-wayland( |,|$)' <<<"$(dpkg-deb -f "$deb" Recommends)"
check "postinst is the only maintainer script" only_postinst
check "postinst asks a running udev to apply the rule" postinst_asks_udev
check "postinst does nothing where udevadm is missing" postinst_harmless_without_udev
check "the build ran the headless tests, all passing" build_ran_tests
check "the source package holds the checked-in files" source_is_checkout
check "lintian --pedantic finds nothing in the binary package" lintian_clean "$deb"
check "lintian --pedantic finds nothing in the source package" lintian_clean "$dsc"

if [ "${RK_INSTALL_DEB:-0}" = 1 ]; then
    installed() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null 2>&1 && dpkg -s rk9417ev >/dev/null; }
    check "apt installs the package" installed
    files=$(dpkg -L rk9417ev 2>/dev/null | while read -r path; do [ -f "$path" ] && echo "$path"; done)
    check "rk9417ctl --adapter sim dump" bash -c "rk9417ctl --adapter sim dump | grep -q '^device-id 0xFF 0x9417'"
    check "rk9417ev answers --version" bash -c "QT_QPA_PLATFORM=offscreen rk9417ev --version 2>/dev/null | grep -q $version"
    if command -v man >/dev/null; then
        check "man rk9417ctl" bash -c "MANPAGER=cat man rk9417ctl 2>/dev/null | grep -qE 'rk9417ctl +- +read and write'"
    fi
    purged() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq rk9417ev >/dev/null 2>&1 && ! dpkg -s rk9417ev >/dev/null 2>&1; }
    check "apt purges the package" purged
    nothing_left() {
        local left=0 path
        while read -r path; do [ -n "$path" ] && [ -e "$path" ] && { echo "left behind: $path" >&2; left=1; }; done <<<"$files"
        compgen -G '/var/lib/dpkg/info/rk9417ev.*' >/dev/null && { echo "left behind: dpkg's records" >&2; left=1; }
        return $left
    }
    check "purge leaves nothing behind" nothing_left
fi

finish "packaging"
