#!/usr/bin/env bash
# `make esp`'s stick, booted as a board would boot it: OVMF finds
# \EFI\BOOT\BOOTX64.EFI on the image's EFI system partition, the application
# runs every scenario, writes \mtrr-results.txt beside it and returns to the
# firmware. Passes when every check passed and the file on the image holds
# exactly the lines the console showed.
#
#   harness/firmware-tests/esp-test.sh APP WORKDIR
set -euo pipefail
app=$1
work=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

mkdir -p "$work"
"$root/scripts/make-esp.sh" "$app" "$work/esp.img" "$work/esp" | sed 's/^/- /'
QEMU_CLOSING='^results (not )?written' "$root/harness/scripts/run-qemu.sh" ovmf "$work/esp.img" "$work" ||
  fail "no result from the application on the stick"
console=$work/console.txt
grep -E '^FAIL' "$console" || true
closing=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1)
echo "$closing"
grep -E '^(results|press a key)' "$console" || true
[ "${closing#*, }" = "0 failed" ] || fail "checks failed on the stick: $closing"
grep -qF 'results written to \mtrr-results.txt on the boot volume' "$console" ||
  fail "the results were not written: $(grep -E '^results' "$console")"

# The file holds the application's lines from its first to the closing one.
mtype -i "$work/esp.img@@1M" ::/mtrr-results.txt | tr -d '\r' >"$work/results.txt"
first=$(head -n 1 "$work/results.txt")
[ -n "$first" ] || fail "\\mtrr-results.txt on the stick is empty"
awk -v first="$first" '$0 == first {on=1} on {print} /^[0-9]+ passed, [0-9]+ failed$/ && on {exit}' "$console" \
  >"$work/console-lines.txt"
cmp -s "$work/results.txt" "$work/console-lines.txt" || {
  diff "$work/console-lines.txt" "$work/results.txt" | head -n 20 >&2
  fail "\\mtrr-results.txt differs from the console"
}
echo "esp test: $closing, \\mtrr-results.txt on the stick holds the same $(wc -l <"$work/results.txt") lines"
