#!/usr/bin/env bash
# harness/scripts/run.sh and harness/scripts/run-qemu.sh without a machine: QEMU is
# fake-qemu/qemu-system-x86_64, which writes the console a boot would. Checks
# run.sh's exit status (2 for a file it cannot use, 1 for a failed verdict, 0
# for a passed one), what it says of a memory map given as a record, MAP=,
# FIT= and PLAN=boot's refusals, and that run-qemu.sh stops at once on a
# firmware's failed ASSERT.
#
#   tests/harness/scripts/scripts-test.sh WORKDIR
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../../../harness/lib.sh"
export PATH="$here/fake-qemu:$PATH"
rm -rf "$work"
mkdir -p "$work"

# Runs harness/scripts/run.sh with FAKE_QEMU=$1 and the other arguments; the status
# must be $2. Output in $work/out.txt (stdout) and $work/err.txt.
run() {
  local mode=$1 want=$2 status=0
  shift 2
  FAKE_QEMU=$mode RUN_WORKDIR=$work/run QEMU_CPU='' QEMU_ACCEL=tcg "$root/harness/scripts/run.sh" "$@" >"$work/out.txt" 2>"$work/err.txt" ||
    status=$?
  if [ "$status" -ne "$want" ]; then
    cat "$work/out.txt" "$work/err.txt"
    fail "run.sh $* exited $status, not $want"
  fi
}
has() { grep -qxF -- "$2" "$work/$1" || { cat "$work/$1"; fail "no line '$2' in $1"; }; }

# A memory map given as a record: one line saying what it is and what to use.
run works 2 "$root/examples/desktop.map"
[ "$(cat "$work/err.txt")" = "run.sh: $root/examples/desktop.map is a memory map, not a settings record:\
 MAP=$root/examples/desktop.map plans and boots it (mtrr-settings plan $root/examples/desktop.map writes the record)" ] ||
  { cat "$work/err.txt"; fail "SETTINGS= given a map did not say so in one line"; }

# An option given last with no value: 2, naming it.
run works 2 --map
has err.txt "run.sh: --map needs a value"

# A record that cannot be used: 2, with the tool's message.
printf 'phys-bits 40\n0 4G XB\n' >"$work/bad.mtrr"
run works 2 "$work/bad.mtrr"
has err.txt "mtrr-settings: $work/bad.mtrr:2: expected a memory type (UC, WC, WT, WP or WB), found 'XB'"
has err.txt "run.sh: $work/bad.mtrr cannot be used as a settings record"

# A boot whose verdict fails: 1; one that passes: 0.
run broken 1 "$root/examples/desktop.mtrr"
grep -q '^Verdict: NOT as the record says: range 0 holds 0x0/0x0' "$work/out.txt" ||
  { cat "$work/out.txt"; fail "no failed verdict"; }
run works 0 "$root/examples/desktop.mtrr"
has out.txt "Verdict: as the record says: ranges 0-7 hold the record's values."

# MAP=: the planned record first, then the boot of it.
run works 0 --map "$root/examples/desktop.map"
has out.txt "  0xfe000000     32M  UC"
[ "$(grep -n '^The record planned for the map' "$work/out.txt" | cut -d: -f1)" -lt \
  "$(grep -n '^Booting the driver' "$work/out.txt" | cut -d: -f1)" ] || fail "the planned record was not shown first"
has out.txt "Verdict: as the record says: ranges 0-7 hold the record's values."
run works 2 --map "$root/examples/desktop.map" "$root/examples/desktop.mtrr"
has err.txt "run.sh: give SETTINGS=FILE or MAP=FILE, not both"

# Nine separate pages take nine ranges, one more than QEMU's processors have.
{
  echo "phys-bits 40"
  echo "default-type UC"
  for page in 0 2 4 6 8 10 12 14 16; do echo "$((page * 4096)) 4K WB"; done
} >"$work/nine.map"
run works 2 --map "$work/nine.map"
has err.txt "run.sh: $work/nine.map needs more ranges than QEMU's 8: FIT=1 plans it within them, uncached where it must"
grep -q 'no record to boot' "$work/err.txt" && { cat "$work/err.txt"; fail "MAP= over QEMU's ranges said it twice"; }
run works 0 --map "$work/nine.map" --fit
grep -q '^  # --fit: the map needs 9 ranges; the 8 below fit the budget of 8' "$work/out.txt" ||
  { cat "$work/out.txt"; fail "FIT=1 did not plan within 8 ranges"; }

# Without CPU=, QEMU's processor gets the record's width, said in one line;
# every example boots and passes but server.mtrr, whose 9 ranges are refused
# before booting (its own purpose: a record for a processor with more).
for example in "$root"/examples/*.mtrr; do
  name=$(basename "$example" .mtrr)
  bits=$(sed -nE 's/^phys-bits[[:space:]]+([0-9]+).*/\1/p' "$example")
  if [ "$name" = server ]; then
    run works 2 "$example"
    has err.txt "run.sh: $example needs 9 variable ranges, more than the 8 of QEMU's processor:\
 MAP=$example FIT=1 plans the memory it describes within 8, giving up caching where it must"
    grep -q '^Booting' "$work/out.txt" && fail "server.mtrr was booted"
    continue
  fi
  run works 0 "$example"
  has out.txt "(QEMU's processor gets the record's $bits physical address bits: CPU=qemu64,phys-bits=$bits;\
 CPU= chooses another)"
  grep -q "^Processor: .*, $bits physical address bits\$" "$work/out.txt" || { cat "$work/out.txt"; fail "$name: not booted at $bits bits"; }
  grep -q '^Verdict: as the record says: ' "$work/out.txt" || { cat "$work/out.txt"; fail "$name: no passing verdict"; }
done
# CPU= given: the record boots on that processor as it is, and fails there.
status=0
FAKE_QEMU=works RUN_WORKDIR=$work/run QEMU_CPU=qemu64,phys-bits=40 QEMU_ACCEL=tcg "$root/harness/scripts/run.sh" \
  "$root/examples/embedded.mtrr" >"$work/out.txt" 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat "$work/out.txt"; fail "embedded.mtrr on CPU=qemu64,phys-bits=40 exited $status, not 1"; }

# Every `make run` line of the README and docs/ does what its comment says,
# as far as a stand-in for QEMU shows: each line's variables as the Makefile
# passes them, my-board.* as examples, and the result it should give.
# OS=linux, ACCEL=kvm, PLAN=boot and FLASH=1 need a real machine (the firmware.* tests
# boot them; tests/docs/check-docs.sh names which).
in_root() { case "$1" in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }
readme_run() {
  local line=$1 want=$2 says=$3 status=0 word
  local -a args=() env=(FAKE_QEMU=works "RUN_WORKDIR=$work/run" QEMU_CPU= QEMU_ACCEL=tcg QEMU_SMP=2)
  for word in ${line#make run}; do
    [ "$word" != "#" ] || break
    case "$word" in
      SETTINGS=*) args+=("$(in_root "${word#SETTINGS=}")") ;;
      MAP=*) args+=(--map "$(in_root "${word#MAP=}")") ;;
      FIT=1) args+=(--fit) ;;
      FIRMWARE=*) args+=(--firmware "${word#FIRMWARE=}") ;;
      CPU=*) env+=("QEMU_CPU=${word#CPU=}") ;;
      SMP=*) env+=("QEMU_SMP=${word#SMP=}") ;;
      *) fail "README: no translation for '$word' in '$line'" ;;
    esac
  done
  env "${env[@]}" "$root/harness/scripts/run.sh" "${args[@]}" >"$work/out.txt" 2>&1 || status=$?
  [ "$status" -eq "$want" ] || { cat "$work/out.txt"; fail "README's '$line' exited $status, not $want"; }
  grep -qF -- "$says" "$work/out.txt" || { cat "$work/out.txt"; fail "README's '$line' did not say '$says'"; }
}
board_map=$work/my-board.map
cp "$work/nine.map" "$board_map"
checked=0
while IFS= read -r line; do
  command=${line%%#*}
  command=${command//my-board.mtrr/examples/embedded.mtrr}
  command=${command//my-board.map/$board_map}
  case "$command" in
    *OS=* | *ACCEL=* | *PLAN=* | *FLASH=*) continue ;;
    *FIT=1*) readme_run "$command" 0 "the 8 below fit the budget of 8" ;;
    *SMP=4*) readme_run "$command" 0 "Processor 3" ;;
    *phys-bits=36*) readme_run "$command" 0 "36 physical address bits" ;;
    *) readme_run "$command" 0 "Verdict: as the record says: " ;;
  esac
  checked=$((checked + 1))
done < <(grep -hE '^make run( |$)' "$root/README.md" "$root"/docs/*.md)
[ "$checked" -ge 6 ] || fail "only $checked of the make run lines in README.md and docs/ checked"
# QEMU's -cpu at 32 bits, on the default record: the sample that fits.
readme_run "make run CPU=qemu64,phys-bits=32" 0 "Verdict: as the record says: "

# PLAN=boot plans its own record from its own map, under OVMF only.
run works 2 --plan board
has err.txt "run.sh: PLAN must be boot or empty, not 'board'"
run works 2 --plan boot --firmware uboot
has err.txt "run.sh: PLAN=boot needs OVMF: U-Boot has no PI HOB list to find the memory in, nor a dispatcher"
run works 2 --plan boot "$root/examples/desktop.mtrr"
has err.txt "run.sh: PLAN=boot plans its own record: no SETTINGS="
for given in "--map $root/examples/desktop.map" --fit; do
  # shellcheck disable=SC2086 # the option and its value, split
  run works 2 --plan boot $given
  has err.txt "run.sh: PLAN=boot builds its own map and fits it when it must: no MAP= or FIT=1"
done

# Linux's messages (harness/scripts/linux-report.sh): each shown once, where it first
# appears, with its count; the lines on processors that disagree explained
# once, after the last of them.
"$root/build/mtrr-settings" encode -o "$work/record.bin" "$root/examples/embedded.mtrr" 2>/dev/null
mask='mtrr: your BIOS has configured an incorrect mask, fixing it.'
{
  echo "run: physical-address-width 40"
  echo "run: mtrrcap 0x508"
  echo "linux: kernel 6.1.0"
  echo "linux: /proc/mtrr begin"
  echo "reg00: base=0x000000000 (    0MB), size= 1024MB, count=1: write-back"
  echo "reg01: base=0x03f000000 ( 1008MB), size=   16MB, count=1: write-through"
  echo "reg02: base=0x0ff000000 ( 4080MB), size=   16MB, count=1: write-protect"
  echo "linux: /proc/mtrr end"
  echo "linux: log begin"
  echo "x86/PAT: Configuration [0-7]: WB  WC  UC- UC  WB  WP  UC- WT  "
  for line in "$mask" "$mask" "$mask" "mtrr: your CPUs had inconsistent fixed MTRR settings" \
    "mtrr: your CPUs had inconsistent variable MTRR settings" "mtrr: your CPUs had inconsistent MTRRdefType settings" \
    "mtrr: probably your BIOS does not setup all CPUs." "mtrr: corrected configuration." "$mask" "$mask" "$mask"; do
    echo "$line"
  done
  echo "linux: log end"
  echo "linux: end"
} >"$work/linux-console.txt"
"$root/harness/scripts/linux-report.sh" "$work/linux-console.txt" "$work/record.bin" "$work/linux" >"$work/out.txt" ||
  { cat "$work/out.txt"; fail "linux-report.sh failed on a console where Linux agrees"; }
sed -n '/^Linux.s MTRR messages:$/,$p' "$work/out.txt" >"$work/messages.txt"
for shown in "  $mask (6 times)" "  mtrr: your CPUs had inconsistent variable MTRR settings" \
  "  x86/PAT: Configuration [0-7]: WB  WC  UC- UC  WB  WP  UC- WT"; do
  has messages.txt "$shown"
done
[ "$(sort "$work/messages.txt" | uniq -d)" = "" ] || { cat "$work/messages.txt"; fail "a line of Linux's shown twice"; }
[ "$(grep -c 'the driver programs only the processor it runs on' "$work/messages.txt")" -eq 1 ] ||
  { cat "$work/messages.txt"; fail "the inconsistent lines not explained exactly once"; }
[ "$(grep -A1 'does not setup all CPUs' "$work/messages.txt" | grep -c 'the driver programs only')" -eq 1 ] ||
  { cat "$work/messages.txt"; fail "the inconsistent lines' explanation is not after the last of them"; }

# A failed ASSERT ends the boot at once, named, long before the time limit.
status=0
FAKE_QEMU=assert QEMU_TIMEOUT=60 QEMU_ACCEL=tcg "$root/harness/scripts/run-qemu.sh" ovmf "$root/build/VariableMtrrFirmwareTest.efi" \
  "$work/assert" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 1 ] || { cat "$work/err.txt"; fail "run-qemu.sh exited $status on a failed ASSERT, not 1"; }
grep -q ': the firmware stopped on a failed assertion after [0-9]*s under ovmf:$' "$work/err.txt" ||
  { cat "$work/err.txt"; fail "the failed ASSERT was not named"; }
has err.txt "  ASSERT [DxeCore] /build/MdeModulePkg/Core/Dxe/Mem/Page.c(1023): !EFI_ERROR (Status)"
echo "scripts test: run.sh's statuses, the record's width, every example and README line, map messages, MAP=," \
  "FIT= and PLAN=boot's refusals, and run-qemu.sh's stop on ASSERT hold"
