#!/usr/bin/env bash
# firmware.linux: for each record, what `make run OS=linux` does: the driver
# runs on it under OVMF, then Linux boots; passes only when the driver left
# every range as the record says and Linux's /proc/mtrr agrees with the
# record range by range. With QEMU_CPU naming a width (CPU=...,phys-bits=N),
# each record is booted at that width.
#
#   harness/firmware-tests/linux-test.sh APP DRIVER WORKDIR RECORD...
set -euo pipefail
app=$1
driver=$2
work=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
[ ! "$driver" -nt "$app" ] || fail "$app embeds an older $driver; run 'make'"

# With CPU= naming a width, each record is booted at it, as `make run`
# boots its sample record at the processor's width.
bits=
[[ ",${QEMU_CPU:-}," =~ ,phys-bits=([0-9]+), ]] && bits=${BASH_REMATCH[1]}
for record in "$@"; do
  name=$(basename "$record" .mtrr)
  mkdir -p "$work"
  echo "=== $record"
  if [ -n "$bits" ]; then
    LC_ALL=C sed -E "s/^phys-bits[[:space:]]+[0-9]+/phys-bits $bits/" "$record" >"$work/$name.at-$bits.mtrr"
    record=$work/$name.at-$bits.mtrr
    echo "(for the $bits physical address bits of CPU=$QEMU_CPU: $record)"
  fi
  status=0
  RUN_WORKDIR="$work/$name" "$here/../scripts/run.sh" --os linux "$record" >"$work/$name.out" 2>&1 || status=$?
  cat "$work/$name.out"
  if [ "$status" -ne 0 ]; then
    disagreements=$(grep -E 'DISAGREES|^Verdict: |^Linux gave no result|^  mtrr-settings: ' "$work/$name.out" || true)
    fail "$name: ${disagreements:-make run OS=linux exited $status}"
  fi
  grep -qE '^  Linux agrees with the record on [0-9]+ valid ranges?$' "$work/$name.out" ||
    fail "$name: no agreement line from the comparison"
done
echo "firmware.linux: Linux agrees with each of $# records"
