# Shared by the packaging checks: counts and prints "ok"/"not ok" lines.
#   source tap.sh; check WHAT COMMAND...; pass WHAT; fail WHAT; finish NAME
passed=0
failed=0

pass() {
    passed=$((passed + 1))
    echo "ok - $1"
}

fail() {
    failed=$((failed + 1))
    echo "not ok - $1"
}

# Runs COMMAND and counts it as WHAT.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# Prints the summary line; the exit status says whether everything passed.
finish() {
    echo "$1: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
