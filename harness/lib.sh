# shellcheck shell=bash
# Sourced by every script of the harness and of the tests: one way to fail,
# to refuse bad input, to read the options' values and the application's
# console. A script's own messages start with its name ("run.sh: "), never
# with "run: ", which is the application's (tools/record/ConsoleLines.h).

# `fail MESSAGE`: a test's check did not hold (exit 1).
fail() { echo "FAIL: $*" >&2; exit 1; }

# `refuse MESSAGE`: bad input or a missing file, nothing done (exit 2).
refuse() { echo "${0##*/}: $*" >&2; exit 2; }

# `die MESSAGE`: the script could not do its job (exit 1).
die() { echo "${0##*/}: $*" >&2; exit 1; }

# `needs_value OPTION COUNT`: an option that takes a value has one; COUNT is
# the caller's $#, the option included.
needs_value() { [ "$2" -ge 2 ] || refuse "$1 needs a value"; }

# `show_help LAST`: the script's leading comment, lines 2 to LAST.
show_help() { sed -n "2,${1}p" "$0" | sed 's/^# \{0,1\}//'; }

# `run_lines KEY CONSOLE`: the fields of every "run: KEY ..." line, one a
# line; with run_value and run_finished, the scripts' one reader of the
# application's lines.
run_lines() { sed -n "s/^run: $1 //p" "$2"; }

# `run_value KEY CONSOLE`: the fields of the first "run: KEY ..." line.
run_value() { run_lines "$1" "$2" | head -n 1; }

# `run_finished CONSOLE`: the application printed its last line.
run_finished() { grep -q '^run: finished$' "$1"; }
