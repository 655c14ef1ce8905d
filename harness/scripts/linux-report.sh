#!/usr/bin/env bash
# What Linux made of the MTRRs the driver left, from the console of a boot
# that started the Linux guest (harness/scripts/linux-guest.sh) after the driver.
#
#   harness/scripts/linux-report.sh CONSOLE RECORD WORKDIR
#
# Prints Linux's /proc/mtrr, whether it agrees with RECORD (the payload the
# driver ran on) range by range, as `mtrr-settings compare` finds, and the
# kernel's MTRR and PAT messages, with what the common ones mean. The
# processor's variable-range count and width come from the application's
# "run: " lines. Leaves proc-mtrr.txt and linux-log.txt in WORKDIR. Exits 0
# when every range agrees, 1 when one does not or Linux gave no result.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 CONSOLE RECORD WORKDIR" >&2; exit 2; }
console=$1
record=$2
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$root/harness/lib.sh"
tool=$root/build/mtrr-settings
mkdir -p "$work"

# The lines between two of the guest's markers.
section() { awk -v begin="linux: $1 begin" -v end="linux: $1 end" '$0 == end { on = 0 } on { print } $0 == begin { on = 1 }' "$console"; }

if ! grep -q '^linux: end$' "$console"; then
  echo "Linux gave no result:"
  if grep -q '^linux: not started: ' "$console"; then
    sed -n 's/^linux: not started: /  /p' "$console"
  else
    tail -n 15 "$console" | sed 's/^/  /'
  fi
  exit 1
fi
vcnt=$(($(run_value mtrrcap "$console") & 0xFF))
bits=$(run_value physical-address-width "$console")
section /proc/mtrr >"$work/proc-mtrr.txt"
section log >"$work/linux-log.txt"

echo "Linux $(sed -n 's/^linux: kernel //p' "$console" | head -n 1), /proc/mtrr:"
if [ -s "$work/proc-mtrr.txt" ]; then
  sed 's/^/  /' "$work/proc-mtrr.txt"
else
  echo "  (empty: no valid range)"
fi
echo
echo "Linux against the record, range by range:"
status=0
"$tool" compare --vcnt "$vcnt" --phys-bits "$bits" --as Linux "$record" "$work/proc-mtrr.txt" >"$work/compare.out" 2>&1 ||
  status=1
sed 's/^/  /' "$work/compare.out"
echo

"$(dirname "$0")/linux-messages.sh" "$work/linux-log.txt" "$bits"
exit $status
