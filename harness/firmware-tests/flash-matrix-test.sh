#!/usr/bin/env bash
# `make flash`'s images against Debian's own on ordinary QEMU command lines:
# each line boots through `make run FLASH=1 OS=linux`'s script, which boots
# the stock image beside ours and passes only when the platform's verdict
# holds (harness/scripts/platform-verdict.sh: what the stock image keeps UC stays
# uncached outside usable RAM, usable RAM is WB, no PCI window holding a BAR
# nor memory BAR is cacheable), and where the q35 map does not hold for the
# processor's width, a warning names both. A few lines at a time, side by side.
#
#   harness/firmware-tests/flash-matrix-test.sh WORKDIR [FLASH_DIR]
#
# FLASH_DIR: the images to judge (default build/flash).
set -euo pipefail
work=$1
flash=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"
parallel=${MATRIX_PARALLEL:-3}

# NAME IMAGE CPU MEMORY PROCESSORS QEMU_ARGS...; virtio-rng-pci's BAR is
# 64-bit: OVMF puts it in the 64-bit window.
rng='-device virtio-rng-pci'
lines=(
  "256m 4m qemu64 256 2 $rng"
  "2g-36 4m qemu64,phys-bits=36 2G 2 $rng"
  "2g-39 4m qemu64,phys-bits=39 2G 2 $rng"
  "2g-40 4m qemu64 2G 2 $rng"
  "2g-46 4m qemu64,phys-bits=46 2G 2 $rng"
  "8g-40 4m qemu64 8G 2 $rng"
  "mmio64-256g 4m qemu64 2G 2 $rng -fw_cfg name=opt/ovmf/X-PciMmio64Mb,string=262144"
  "smp4-39 4m qemu64,phys-bits=39 2G 4 $rng"
  "2m-8g-36 2m qemu64,phys-bits=36 8G 2 $rng"
  "2m-2g-39 2m qemu64,phys-bits=39 2G 2 $rng"
  "secboot-36 4m-secboot qemu64,phys-bits=36 2G 2 $rng"
)

rm -rf "$work"
mkdir -p "$work"
"$root/harness/scripts/linux-guest.sh" "$root/build/linux" >/dev/null || fail "no Linux guest"
one() {
  local name=$1 image=$2 cpu=$3 memory=$4 smp=$5
  shift 5
  local status=0
  QEMU_CPU=$cpu QEMU_MEMORY=$memory QEMU_SMP=$smp QEMU_ARGS="$*" RUN_WORKDIR=$work/$name \
    RUN_FLASH_DIR=${flash:-$root/build/flash} \
    "$root/harness/scripts/run-flash.sh" --os linux --image "$image" >"$work/$name.txt" 2>&1 || status=$?
  echo "$status" >"$work/$name.status"
}
for line in "${lines[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  # shellcheck disable=SC2086 # the line's words
  one $line &
done
wait

failed=()
for line in "${lines[@]}"; do
  name=${line%% *}
  status=$(cat "$work/$name.status")
  verdict=$(grep -m 1 -E '^Platform verdict: ' "$work/$name.txt" || echo "no platform verdict (exit $status)")
  printf '%-12s %s\n' "$name" "$verdict"
  grep -E '^  0x[0-9a-f]+-0x[0-9a-f]+: ' "$work/$name.txt" | sed 's/^/             /' || true
  # The q35 map holds for 40 to 46 bits: at another width a warning names
  # both widths, and at those none.
  bits=40
  [[ "$line" =~ phys-bits=([0-9]+) ]] && bits=${BASH_REMATCH[1]}
  warning="warning: the board's map was written for 40 bits (it holds for 40-46), this processor has $bits: "
  if [ "$bits" -ge 40 ] && [ "$bits" -le 46 ]; then
    ! grep -q '^warning: ' "$work/$name.txt" || { failed+=("$name"); echo "             a warning at $bits bits"; }
  elif ! grep -qF -- "$warning" "$work/$name.txt"; then
    failed+=("$name")
    echo "             no '$warning...' line"
  fi
  if [ "$status" -ne 0 ] || [[ "$verdict" != "Platform verdict: as the stock image keeps it"* ]]; then
    failed+=("$name")
    [[ "$verdict" == "Platform verdict: "* ]] || tail -n 8 "$work/$name.txt" | sed 's/^/             /'
  fi
done
[ ${#failed[@]} -eq 0 ] || fail "not as it should be on $(printf "%s\n" "${failed[@]}" | sort -u | tr "\n" " ")(the runs: $work/NAME.txt)"
echo "firmware test flash-matrix: ${#lines[@]} lines, ours as the stock image keeps them on each"
