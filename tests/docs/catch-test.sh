#!/usr/bin/env bash
# check-docs.sh fails on each way a page can go wrong, naming it: a table of
# small pages, each with one fault, and the complaint each must give.
#
#   tests/docs/catch-test.sh SOURCE_ROOT HOST_BUILD_DIR WORK_DIR
set -euo pipefail
root=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
fence='```'
failures=0

# name|the complaint|the page (\n for a new line)
cases=(
  "wrong-output|printed otherwise than shown|${fence}console\n\$ build/mtrr-settings plan examples/desktop.map\nphys-bits 40\n${fence}"
  "short-output|printed otherwise than shown|${fence}console\n\$ build/mtrr-settings plan examples/desktop.map\nphys-bits 39\n${fence}"
  "wrong-status|exited 0, not 1|${fence}console\n\$ build/mtrr-settings check examples/desktop.mtrr  # exit 1\nok\n${fence}"
  "failing-sh|exited 2, not 0|${fence}sh\nbuild/mtrr-settings decode no-such-file.mtrr\n${fence}"
  "excerpt-missing|did not print, in order, the line 'default-type WB'|${fence}console excerpt\n\$ build/mtrr-settings plan examples/desktop.map\ndefault-type WB\n${fence}"
  "excerpt-order|did not print, in order, the line 'phys-bits 39'|${fence}console excerpt\n\$ build/mtrr-settings plan examples/desktop.map\ndefault-type UC\nphys-bits 39\n${fence}"
  "excerpt-empty|an excerpt of 'true' that shows no line|${fence}console excerpt\n\$ true\n${fence}"
  "uncovered-make|'make fuzz' is run by no test|${fence}sh\nmake fuzz   # runs the fuzzers\n${fence}"
  "uncovered-accel|'make run ACCEL=kvm' is run by no test|${fence}sh\nmake run ACCEL=kvm\n${fence}"
  "uncovered-sudo|'sudo rm -rf build' is run by no test|${fence}sh\nsudo rm -rf build\n${fence}"
  "ctest-selects-none|selects no test|${fence}sh\nctest --preset host -R '^no-such-layer\\\\.'\n${fence}"
  "file-differs|is not examples/desktop.map|${fence}text file=examples/desktop.map\nphys-bits 39\n${fence}"
  "bare-fence|a code block that does not say what it is|${fence}\nmake run\n${fence}"
  "unknown-kind|a block of 'python', which no rule checks|${fence}python\nprint(1)\n${fence}"
  "uncovered-c|'c:$work/uncovered-c.md' is run by no test|${fence}c\nint x;\n${fence}"
  "unclosed|a code block never closed|${fence}text\nphys-bits 39\n"
  "output-first|output before any command in a console block|${fence}console\nphys-bits 39\n${fence}"
  "writes-the-root|wrote desktop.bin into the checkout's root|${fence}sh\nbuild/mtrr-settings encode -o desktop.bin examples/desktop.mtrr\n${fence}"
  "excerpt-of-no-test|an excerpt of firmware.no-such's run, a test ctest does not list|${fence}text excerpt-of=firmware.no-such\nphys-bits 39\n${fence}"
  "excerpt-not-compared|an excerpt of firmware.ovmf's run that no test compares|${fence}text excerpt-of=firmware.ovmf\nphys-bits 39\n${fence}"
)
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  rest=${entry#*|}
  complaint=${rest%%|*}
  printf '%b\n' "${rest#*|}" >"$work/$name.md"
  status=0
  "$root/tests/docs/check-docs.sh" "$root" "$build" "$work/run" "$work/$name.md" >"$work/$name.out" 2>&1 || status=$?
  if [ "$status" -ne 1 ] || ! grep -qF -- "$complaint" "$work/$name.out"; then
    echo "FAIL: $name: exit $status, not 1 with \"$complaint\":"
    sed 's/^/  | /' "$work/$name.out"
    failures=$((failures + 1))
  fi
done
# And a page with none of these faults passes.
printf '%s\n' "${fence}console" '$ build/mtrr-settings plan examples/desktop.map' 'phys-bits 39' 'default-type UC' \
  '0x0            16G  WB' '0xfe000000     32M  UC' '0x400000000    32M  WB' '0x4000000000  256M  WC' "$fence" \
  "${fence}sh" 'make run   # covered by scripts.run' "$fence" >"$work/sound.md"
"$root/tests/docs/check-docs.sh" "$root" "$build" "$work/run" "$work/sound.md" >"$work/sound.out" 2>&1 || {
  echo "FAIL: a sound page is refused:"
  sed 's/^/  | /' "$work/sound.out"
  failures=$((failures + 1))
}
[ "$failures" -eq 0 ] || exit 1
echo "docs check: each of ${#cases[@]} faulty pages refused with its complaint, a sound page passed"
