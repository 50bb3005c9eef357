#!/usr/bin/env bash
# Every option and command that a program's --help lists is described in
# its man page, and for rk9417ctl offered by its bash completion; so is every
# form of --adapter NAME that --help lists.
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

# The man page roughly as printed: the arguments of the alternating-font
# macros (.BR, .RB, ...) joined, font escapes dropped, \- as a minus.
man_text=$(sed -E -e '/^\.(BR|RB|BI|IB|IR|RI) /{s/^\.[A-Z]{2} //;s/ //g;}' -e 's/^\.[BI] //' \
    -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$man_page")
# The adapter forms are the names of the "  NAME  description" lines that
# --help prints from the first one of the simulated charger on: each bus form
# of "i2c-N | /dev/i2c-N | ..." as an entry of its own, and the simulated
# charger's name with each of its [:OPTION] groups on its line.
adapter_names=$(sed -n '/^  sim/,/^\(  -\|$\)/p' <<<"$help" | grep -vE '^(  -|$)' | sed -E 's/^  ([^ ]+( [^ ]+)*)  .*$/\1/')
[ -n "$adapter_names" ] || { echo "not ok - no adapter forms found in $program --help"; exit 1; }
sim_form_has() { grep -E "^$1(\[|\$)" <<<"$man_text" | grep -qF -- "$2"; }
while IFS= read -r name; do
    [ "$name" = "(none)" ] && continue
    if [[ $name == *"[:"* ]]; then
        base=${name%%\[*}
        while IFS= read -r group; do
            check "--adapter $base$group in the man page" sim_form_has "$base" "$group"
        done < <(grep -oE '\[:[^]]+\]' <<<"$name")
        continue
    fi
    while IFS= read -r form; do
        form=${form//\"/}
        check "--adapter $form in the man page" grep -qxF -- "$form" <<<"$man_text"
    done <<<"${name// | /$'\n'}"
done <<<"$adapter_names"

finish "$(basename "$program") documentation"
