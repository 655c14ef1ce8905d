#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file that ships where
# docs/install.md says and nothing of the harness; the installed tools run
# on an example and agree with each other; each installed header compiles
# alone; the archives need nothing from outside and are of their
# architecture; docs/planning.md's C producer builds against the installed
# headers and archives (IA-32: run, printing what the host build's planner
# prints; x86-64 UEFI: linked alone into an image); then the Debian package
# holds the same files.
# Usage: install-test.sh HOST_BUILD_DIR SOURCE_ROOT WORK_DIR HOST_LIBPLANNER "UEFI_FLAGS" "UEFI_LINK_FLAGS"
set -euo pipefail
build=$1
root=$2
work=$3
host_planner=$4
# shellcheck source=harness/lib.sh
. "$root/harness/lib.sh"
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { sed 's/^/  | /' "$work/install.log"; fail "cmake --install failed; run 'make image host ffs peim' first"; }

shipped=(
  bin/firmware-image
  bin/make-ffs
  bin/mtrr-settings
  include/variable-mtrr/cpu/ArchitecturalMsr.h
  include/variable-mtrr/cpu/Cpuid.h
  include/variable-mtrr/driver/VariableMtrrSettings.h
  include/variable-mtrr/firmware/FirmwareTables.h
  include/variable-mtrr/firmware/HobTypes.h
  include/variable-mtrr/firmware/UefiTypes.h
  include/variable-mtrr/planner/VariableMtrrPlanner.h
  include/variable-mtrr/publisher/BoardMap.h
  include/variable-mtrr/publisher/BootMemoryMap.h
  include/variable-mtrr/publisher/VariableMtrrPublisher.h
  lib/variable-mtrr/IA32/libplanner.a
  lib/variable-mtrr/IA32/libpublisher.a
  lib/variable-mtrr/X64/libplanner.a
  lib/variable-mtrr/X64/libpublisher.a
  share/variable-mtrr/VariableMtrrDriver.efi
  share/variable-mtrr/VariableMtrrDriver.ffs
  share/variable-mtrr/VariableMtrrPublisherPei.IA32.efi
  share/variable-mtrr/VariableMtrrPublisherPei.IA32.ffs
  share/variable-mtrr/VariableMtrrPublisherPei.X64.efi
  share/variable-mtrr/VariableMtrrPublisherPei.X64.ffs
  share/variable-mtrr/boards/qemu-q35.map
)
(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/installed.txt"
printf '%s\n' "${shipped[@]}" | sort >"$work/shipped.txt"
missing=$(comm -23 "$work/shipped.txt" "$work/installed.txt")
[ -z "$missing" ] || fail "not installed: $(tr "\n" " " <<<"$missing")"
# Besides those only further board maps and headers the installed ones include.
extra=$(comm -13 "$work/shipped.txt" "$work/installed.txt" |
  grep -vE '^(share/variable-mtrr/boards/[^/]+\.map|include/variable-mtrr/[a-z]+/[A-Za-z]+\.h)$' || true)
[ -z "$extra" ] || fail "installed, but not shipped: $(tr "\n" " " <<<"$extra")"
echo "PASS: $(wc -l <"$work/installed.txt") files installed, each where it ships"

share=$prefix/share/variable-mtrr
# The installed tools on an example; the installed FFS files are what the
# installed make-ffs writes from the installed images and board map.
"$prefix/bin/mtrr-settings" check "$root/examples/desktop.mtrr" >"$work/check.txt" ||
  fail "the installed mtrr-settings does not check examples/desktop.mtrr"
"$prefix/bin/mtrr-settings" encode --hob -o "$work/desktop.hob" "$root/examples/desktop.mtrr"
"$prefix/bin/mtrr-settings" decode "$work/desktop.hob" >"$work/decoded.txt" ||
  fail "the installed mtrr-settings does not decode the HOB it wrote"
"$prefix/bin/make-ffs" "$share/VariableMtrrDriver.efi" --ffs "$work/driver.ffs"
cmp "$work/driver.ffs" "$share/VariableMtrrDriver.ffs" ||
  fail "the installed driver's FFS file is not what make-ffs writes from the installed image"
for arch in IA32 X64; do
  "$prefix/bin/make-ffs" --peim "$share/VariableMtrrPublisherPei.$arch.efi" --board "$share/boards/qemu-q35.map" \
    --ffs "$work/peim.$arch.ffs"
  cmp "$work/peim.$arch.ffs" "$share/VariableMtrrPublisherPei.$arch.ffs" ||
    fail "the installed $arch PEIM's FFS file is not what make-ffs writes from the installed image and board map"
done
ovmf=/usr/share/OVMF/OVMF_CODE_4M.fd
"$prefix/bin/firmware-image" insert "$ovmf" -o "$work/flash.fd" "$share/VariableMtrrPublisherPei.IA32.ffs" \
  "$share/VariableMtrrDriver.ffs" >"$work/insert.txt"
"$prefix/bin/firmware-image" list "$work/flash.fd" >"$work/list.txt"
for name in VariableMtrrPublisherPei VariableMtrrDriver; do
  grep -q " $name " "$work/list.txt" || fail "the installed firmware-image does not list $name in the image it wrote"
done
echo "PASS: the installed tools check, encode and decode an example, write the installed FFS files again and put them into $ovmf"

# Each installed header alone, as C++ (and the planner's as C too).
include=$prefix/include/variable-mtrr
while IFS= read -r header; do
  g++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I "$include" -x c++ "$prefix/$header" ||
    fail "$header does not compile alone against the installed headers"
done < <(grep '^include/.*\.h$' "$work/installed.txt")
gcc -std=c99 -pedantic -fsyntax-only -Wall -Wextra -Werror -I "$include" -x c "$include/planner/VariableMtrrPlanner.h" ||
  fail "planner/VariableMtrrPlanner.h is not plain C against the installed headers"
echo "PASS: each installed header compiles alone"

# The archives: their architecture, and nothing needed from outside.
lib=$prefix/lib/variable-mtrr
for archive in "$lib"/IA32/*.a "$lib"/X64/*.a; do
  case "$archive" in
    */IA32/*) want=elf32-i386 ;;
    *) want=coff-x86-64 ;;
  esac
  llvm-objdump -f "$archive" | grep -q "file format $want" || fail "$archive is not $want"
done
"$root/tests/planner/no-undefined-symbols.sh" llvm-nm "$lib"/IA32/libplanner.a "$lib"/IA32/libpublisher.a \
  "$lib"/X64/libplanner.a "$lib"/X64/libpublisher.a

# docs/planning.md's producer against the installed header and archives.
awk '/^## Planning at boot/ { section = 1 } section && /^```c$/ { code = 1; next }
     code && /^```$/ { exit } code { print }' "$root/docs/planning.md" >"$work/producer.c"
grep -q PlanVariableMtrrs "$work/producer.c" || fail "no C example under \"Planning at boot\" in docs/planning.md"
here=$(dirname "$0")
gcc -m32 -no-pie -std=c99 -O2 -Wall -Wextra -Werror -I "$include" "$work/producer.c" "$here/PlanSettingsMain.c" \
  "$lib/IA32/libplanner.a" -o "$work/producer-ia32" || fail "the producer does not build against the installed IA-32 archive"
gcc -std=c99 -O2 -Wall -Wextra -Werror -I "$include" "$work/producer.c" "$here/PlanSettingsMain.c" "$host_planner" \
  -o "$work/producer-host" || fail "the producer does not build against the host build's planner"
"$work/producer-ia32" >"$work/ia32.txt"
"$work/producer-host" >"$work/host.txt"
grep -q 'status success' "$work/host.txt" || fail "the producer plans nothing: $(head -1 "$work/host.txt")"
diff -u "$work/host.txt" "$work/ia32.txt" || fail "the installed IA-32 archive plans otherwise than the host build's planner"
read -r -a uefi_flags <<<"$5"
read -r -a uefi_link_flags <<<"$6"
clang --target=x86_64-unknown-windows -std=c99 -O2 -Wall -Wextra -Werror "${uefi_flags[@]}" -I "$include" \
  -c "$work/producer.c" -o "$work/producer.obj" || fail "the producer does not compile for x86-64 UEFI"
lld-link /nologo /subsystem:efi_boot_service_driver /entry:PlanSettings "${uefi_link_flags[@]}" \
  /out:"$work/producer.efi" "$work/producer.obj" "$lib/X64/libplanner.a" || fail "the producer does not link alone with the installed X64 archive"
echo "PASS: docs/planning.md's producer builds against the installed headers and archives and plans as the host's planner"

# The package holds the installed files, under /usr.
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { sed 's/^/  | /' "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' | sort >"$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || fail "$(basename "$deb") holds otherwise than cmake --install puts"
dpkg-deb -f "$deb" Depends | grep -q liblzma || fail "$(basename "$deb") does not depend on liblzma, which firmware-image links"
echo "PASS: $(basename "$deb") holds the $(wc -l <"$work/packaged.txt") installed files under /usr:"
sed 's|^|  /usr/|' "$work/packaged.txt"
