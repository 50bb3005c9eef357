#!/usr/bin/env bash
# Checks the software-centre entry and the desktop entry as software centres
# and the desktop read them: appstreamcli and desktop-file-validate find
# nothing, the entry names no address but those the build was given, and it
# agrees with the desktop entry, the programs and the newest release in
# debian/changelog.
#   tests/packaging/check_metainfo.sh METAINFO DESKTOP_ENTRY CHANGELOG [URL...]
# URL: the addresses the build options named (RK_HOMEPAGE_URL,
# RK_SCREENSHOT_URL); none by default.
set -euo pipefail

metainfo=$1
desktop=$2
changelog=$3
shift 3
given_urls=("$@")
# shellcheck source=tests/packaging/tap.sh
source "$(dirname "${BASH_SOURCE[0]}")/tap.sh"

for tool in appstreamcli:appstream desktop-file-validate:desktop-file-utils dpkg-parsechangelog:dpkg-dev; do
    command -v "${tool%%:*}" >/dev/null || { echo "metainfo: ${tool%%:*} missing (Debian package ${tool#*:})" >&2; exit 1; }
done

# The text of every ELEMENT in the file, one a line (the entry keeps one
# element to a line).
elements() { sed -n "s|^ *<$1[^>]*>\(.*\)</$1>.*|\1|p" "$2"; }
attribute() { sed -n "s|^ *<$1 .*$2=\"\([^\"]*\)\".*|\1|p" "$3" | head -1; }

id=$(elements id "$metainfo")
# Every address in the entry, one a line.
urls() { grep -oE '[a-z][a-z0-9+.-]*://[^<>" ]+' "$metainfo" | sed 's/&amp;/\&/g' || true; }
# appstreamcli fetches the addresses the entry names (a screenshot that is
# not there is a warning). Where one of their hosts does not resolve there is
# no network to ask, and the entry is validated with --no-net; with no
# address at all nothing is fetched, so the full validation runs anywhere.
network_option() {
    local url host
    while IFS= read -r url; do
        [ -n "$url" ] || continue
        host=${url#*://}
        host=${host%%[/:?#]*}
        if ! getent hosts "$host" >/dev/null; then
            echo "metainfo: $host does not resolve; validated without the network" >&2
            echo --no-net
            return
        fi
    done <<<"$(urls)"
}
# An address nobody gave the build is an invented one.
only_given_urls() {
    local url given invented=0
    while IFS= read -r url; do
        [ -n "$url" ] || continue
        for given in "${given_urls[@]}"; do
            [ "$url" = "$given" ] && continue 2
        done
        echo "metainfo names $url, which no build option gave" >&2
        invented=1
    done <<<"$(urls)"
    return $invented
}
# The project has no domain of its own: the id lies under rk9417ev.invalid,
# the maintainer address's domain, whose top-level domain appstreamcli does
# not know and remarks on (an info, not a warning). That one remark is
# accepted for this id; any other message fails.
validator_clean() {
    local report remarks net
    net=$(network_option)
    # shellcheck disable=SC2086 # empty, or the one option
    report=$(appstreamcli validate --pedantic $net --no-color "$metainfo" 2>&1) || { printf '%s\n' "$report" >&2; return 1; }
    remarks=$(grep -E '^[EWIP]: ' <<<"$report" | grep -vE "^I: $id:[0-9]+: cid-maybe-not-rdns $id\$" || true)
    [ -z "$remarks" ] && return 0
    printf '%s\n' "$report" >&2
    return 1
}
desktop_clean() {
    local report
    report=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$report" ] && return 0
    printf '%s\n' "$report" >&2
    return 1
}
named_for_id() { [ "$(basename "$metainfo")" = "$id.metainfo.xml" ]; }
launches_desktop_entry() { [ "$(elements launchable "$metainfo")" = "$(basename "$desktop")" ]; }
same_categories() {
    local listed
    listed=$(sed -n 's/^Categories=//p' "$desktop" | tr ';' '\n' | sed '/^$/d')
    [ "$(elements category "$metainfo")" = "$listed" ]
}
provides_both_programs() { [ "$(elements binary "$metainfo" | tr '\n' ' ')" = "rk9417ev rk9417ctl " ]; }
release_is_changelogs() {
    local version date
    version=$(dpkg-parsechangelog -l "$changelog" -S Version)
    date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)
    [ "$(attribute release version "$metainfo")" = "$version" ] && [ "$(attribute release date "$metainfo")" = "$date" ]
}
has_content_rating() { grep -q '<content_rating type="oars-1.1"' "$metainfo"; }

check "no address but those the build was given" only_given_urls
check "appstreamcli validate --pedantic finds nothing" validator_clean
check "desktop-file-validate finds nothing" desktop_clean
check "file named for the id $id" named_for_id
check "launches $(basename "$desktop")" launches_desktop_entry
check "categories as in the desktop entry" same_categories
check "provides rk9417ev and rk9417ctl" provides_both_programs
check "release is the newest in debian/changelog" release_is_changelogs
check "a content rating" has_content_rating
finish "metainfo"
