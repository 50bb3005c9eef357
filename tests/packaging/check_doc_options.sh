#!/usr/bin/env bash
# Every option and command that a program's --help lists is described in
# its man page, and for rk9417ctl offered by its bash completion.
#   tests/packaging/check_doc_options.sh PROGRAM MAN_PAGE [COMPLETION_FILE]
set -uo pipefail

program=$1
man_page=$2
completion=${3:-}
help=$(QT_QPA_PLATFORM=offscreen "$program" --help) || { echo "not ok - $program --help failed"; exit 1; }
# shellcheck source=tests/packaging/tap.sh
source "$(dirname "${BASH_SOURCE[0]}")/tap.sh"

# Man pages write a minus as \-.
in_man_page() { grep -qF -- "$(sed 's/-/\\-/g' <<<"$1")" "$man_page"; }
in_completion() { grep -qE -- "(^|[ \"])$1([ \"|)]|$)" "$completion"; }

options=$(grep -oE -- '(^|[][ ,])--[a-z][a-z-]*' <<<"$help" | tr -d ' ,[]' | sort -u)
[ -n "$options" ] || { echo "not ok - no options found in $program --help"; exit 1; }
for option in $options; do
    check "$option in the man page" in_man_page "$option"
    [ -z "$completion" ] || check "$option in the completion" in_completion "$option"
done
# rk9417ctl's commands: the words at the start of the lines of "Commands:".
commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$help")
for command in $commands; do
    check "command $command in the man page" grep -qE "^\.B(I)? \"?$command" "$man_page"
    [ -z "$completion" ] || check "command $command in the completion" in_completion "$command"
done

finish "$(basename "$program") documentation"
