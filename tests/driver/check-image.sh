#!/usr/bin/env bash
# Checks the form of the driver image: PE32+ x86-64 boot-service driver with
# the expected entry point, no imports, 4 KiB sections, no section both
# writable and executable, NX-compatible, no SSE/MMX/x87 instruction, and the
# same bytes when built again in another folder.
set -euo pipefail
image=$1
source_dir=$2
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../../harness/lib.sh"

[ -f "$image" ] || fail "$image is missing; run 'make' first"
headers=$(llvm-readobj --file-headers --sections "$image")
expect() { grep -qE "$1" <<<"$headers" || fail "$2"; }
expect 'Format: COFF-x86-64' "not a COFF x86-64 image"
expect 'Magic: 0x20B' "not PE32+"
expect 'Machine: IMAGE_FILE_MACHINE_AMD64' "machine is not x86-64"
expect 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER \(0xB\)' "subsystem is not 11"
expect 'SectionAlignment: 4096' "sections are not 4 KiB aligned"
expect 'IMAGE_DLL_CHARACTERISTICS_NX_COMPAT' "not NX-compatible"
expect 'ImportTableSize: 0x0$' "the image has an import directory"
grep -q 'IMAGE_SCN_MEM_EXECUTE' <<<"$headers" || fail "no executable section"

# No section is both writable and executable.
awk '/Section \{/ {w=0; x=0; name=""} /Name:/ {name=$2} /IMAGE_SCN_MEM_WRITE/ {w=1} /IMAGE_SCN_MEM_EXECUTE/ {x=1}
     /^  \}/ { if (w && x) { print name; bad=1 } } END { exit bad }' <<<"$headers" ||
  fail "a section is writable and executable"

# The entry point is VariableMtrrDriverEntryPoint, by the linker map.
map=${image%.efi}.map
[ -f "$map" ] || fail "the linker map $map is missing"
entry=$(llvm-readobj --file-headers "$image" | awk '/AddressOfEntryPoint:/ {print $2}')
grep -qiE "^ *[0-9a-f]{4}:[0-9a-f]{8} +VariableMtrrDriverEntryPoint +0*14000$(printf '%04x' $((entry)))\b" "$map" ||
  fail "entry point $entry is not VariableMtrrDriverEntryPoint"

# General-purpose registers only. Only the code is disassembled: the map's
# ".text CODE" line (" 0001:00000000 00000251H .text CODE") gives its length,
# and the data merged after it (.rdata) is never read as instructions.
code_length=$(awk '$3 == ".text" && $4 == "CODE" && $1 ~ /^0001:/ && $2 ~ /^[0-9A-Fa-f]+H$/ {
                     split($1, a, ":"); print a[2] " " substr($2, 1, length($2) - 1); exit }' "$map")
[ -n "$code_length" ] || fail "the linker map $map has no '.text CODE' line in section 0001; cannot tell where the code ends"
read -r code_start code_size <<<"$code_length"
text_rva=$(awk '/Section \{/ {name=""} /Name: \.text / {name=".text"} name == ".text" && /VirtualAddress:/ {print $2; exit}' <<<"$headers")
[ -n "$text_rva" ] || fail "the image has no .text section"
image_base=0x140000000
code_end=$((image_base + text_rva + 0x$code_start + 0x$code_size))
text=$(llvm-objdump -d --no-show-raw-insn --stop-address=$code_end "$image")
if awk '$1 ~ /^[0-9a-f]+:$/ && ($2 ~ /^(f|emms|ldmxcsr|stmxcsr)/ || $0 ~ /%[xyz]mm|%mm[0-7]|%st/) { print; bad=1 }
        END { exit !bad }' <<<"$text"; then
  fail "the image uses SSE, MMX or x87 registers"
fi

# Two clean builds in other folders give the same bytes.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1 2; do
  cmake -S "$source_dir" -B "$work/build$n/tree" -G Ninja --toolchain "$source_dir/cmake/x86_64-uefi.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARIABLE_MTRR_IMAGE_DIR="$work/out$n" >/dev/null
  cmake --build "$work/build$n/tree" >/dev/null
done
cmp "$work/out1/VariableMtrrDriver.efi" "$work/out2/VariableMtrrDriver.efi" || fail "two clean builds differ"
cmp "$work/out1/VariableMtrrDriver.efi" "$image" || fail "the image in build/ differs from a clean build"
echo "image form ok: $(stat -c %s "$image") bytes, reproducible"
