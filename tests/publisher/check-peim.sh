#!/usr/bin/env bash
# Checks the form of a publisher PEIM image: PE32 for IA-32 or PE32+ for
# x86-64, boot-service driver subsystem, entry point
# VariableMtrrPublisherPeiEntryPoint, relocations kept (the PEI core may
# load it anywhere), no imports, section and file alignment 64, no section
# both writable and executable, no SSE/MMX/x87 instruction.
#   check-peim.sh IMAGE MAP IA32|X64
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 IMAGE MAP IA32|X64" >&2; exit 2; }
image=$1
map=$2
arch=$3
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../../harness/lib.sh"

[ -f "$image" ] || fail "$image: missing; run 'make image'"
[ -f "$map" ] || fail "$image: the linker map $map is missing"
case "$arch" in
  IA32) format='COFF-i386' magic=0x10B machine=IMAGE_FILE_MACHINE_I386 base=0x400000 symbol=_VariableMtrrPublisherPeiEntryPoint ;;
  X64) format='COFF-x86-64' magic=0x20B machine=IMAGE_FILE_MACHINE_AMD64 base=0x140000000 symbol=VariableMtrrPublisherPeiEntryPoint ;;
  *) echo "$0: ARCH is IA32 or X64, not '$arch'" >&2; exit 2 ;;
esac
headers=$(llvm-readobj --file-headers --sections "$image")
expect() { grep -qE "$1" <<<"$headers" || fail "$image: $2"; }
expect "Format: $format" "not $format"
expect "Magic: $magic" "not the PE form for $arch"
expect "Machine: $machine" "machine is not $arch"
expect 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER \(0xB\)' "subsystem is not 11"
expect 'SectionAlignment: 64$' "sections are not 64-byte aligned"
expect 'FileAlignment: 64$' "the file is not 64-byte aligned"
expect 'ImportTableSize: 0x0$' "the image has an import directory"
expect 'BaseRelocationTableSize: 0x[1-9A-F]' "the image has no base relocations"
! grep -q 'IMAGE_FILE_RELOCS_STRIPPED' <<<"$headers" || fail "$image: relocations stripped"
awk '/Section \{/ {w=0; x=0; name=""} /Name:/ {name=$2} /IMAGE_SCN_MEM_WRITE/ {w=1} /IMAGE_SCN_MEM_EXECUTE/ {x=1}
     /^  \}/ { if (w && x) { print name; bad=1 } } END { exit bad }' <<<"$headers" ||
  fail "$image: a section is writable and executable"

entry=$(awk '/AddressOfEntryPoint:/ {print $2}' <<<"$headers")
grep -qiE "^ *[0-9a-f]{4}:[0-9a-f]{8} +$symbol +0*$(printf '%x' $((base + entry)))\b" "$map" ||
  fail "$image: entry point $entry is not $symbol"

# General-purpose registers only, in the code (the map's ".text CODE" line
# gives its length; the constants merged after it are not instructions).
code_size=$(awk '$3 == ".text" && $4 == "CODE" && $1 ~ /^0001:/ { print substr($2, 1, length($2) - 1); exit }' "$map")
[ -n "$code_size" ] || fail "$image: the linker map has no '.text CODE' line"
text_rva=$(awk '/Section \{/ {name=""} /Name: \.text / {name=".text"} name == ".text" && /VirtualAddress:/ {print $2; exit}' <<<"$headers")
text=$(llvm-objdump -d --no-show-raw-insn --stop-address=$((base + text_rva + 0x$code_size)) "$image")
if awk '$1 ~ /^[0-9a-f]+:$/ && ($2 ~ /^(f|emms|ldmxcsr|stmxcsr)/ || $0 ~ /%[xyz]mm|%mm[0-7]|%st/) { print; bad=1 }
        END { exit !bad }' <<<"$text"; then
  fail "$image: the image uses SSE, MMX or x87 registers"
fi
echo "PEIM form ok: $image, $arch, $(stat -c %s "$image") bytes"
