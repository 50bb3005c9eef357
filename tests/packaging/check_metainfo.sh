#!/usr/bin/env bash
# Checks the software-centre entry and the desktop entry as software centres
# and the desktop read them: appstreamcli and desktop-file-validate find
# nothing, and the entry agrees with the desktop entry, the programs and the
# newest release in debian/changelog.
#   tests/packaging/check_metainfo.sh METAINFO DESKTOP_ENTRY CHANGELOG
set -euo pipefail

metainfo=$1
desktop=$2
changelog=$3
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
# The project has no domain of its own: the id lies under rk9417ev.invalid,
# the maintainer address's domain, whose top-level domain appstreamcli does
# not know and remarks on (an info, not a warning). That one remark is
# accepted for this id; any other message fails.
validator_clean() {
    local report remarks
    report=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) || { printf '%s\n' "$report" >&2; return 1; }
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
has_screenshot() { elements image "$metainfo" | grep -qE '^https://.+\.png$'; }
has_content_rating() { grep -q '<content_rating type="oars-1.1"' "$metainfo"; }

check "appstreamcli validate --pedantic finds nothing" validator_clean
check "desktop-file-validate finds nothing" desktop_clean
check "file named for the id $id" named_for_id
check "launches $(basename "$desktop")" launches_desktop_entry
check "categories as in the desktop entry" same_categories
check "provides rk9417ev and rk9417ctl" provides_both_programs
check "release is the newest in debian/changelog" release_is_changelogs
check "a screenshot" has_screenshot
check "a content rating" has_content_rating
finish "metainfo"
