#!/usr/bin/env bash
# Checks `make flash`'s images with a reader of its own, Debian's UEFIExtract
# (uefitool-cli): each parses with no complaint, and holds the publisher
# PEIM as a PEI module and the driver as a DXE driver, each once and under
# its name, inside the compressed volume where the Debian image keeps its
# PEI and DXE modules; every file the Debian image holds is still there.
#
#   tests/tools/image/check-flash.sh FLASH_DIR
set -euo pipefail
flash=$1
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../../../harness/lib.sh"
command -v UEFIExtract >/dev/null || fail "UEFIExtract is missing; run 'make deps' (Debian's uefitool-cli)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The report's file rows: depth, type, name and UI name (sizes left out).
files() {
  grep -E '^ File ' "$1" | awk -F'|' '{ for (i = 2; i <= 7; i++) { gsub(/^ +| +$/, "", $i) } print $2 "|" $6 "|" $7 }'
}

for image in OVMF_CODE_4M.fd OVMF_CODE_4M.secboot.fd OVMF_CODE.fd; do
  [ -f "$flash/$image" ] || fail "$flash/$image is missing; run 'make flash'"
  cp "$flash/$image" "$work/flash.fd"
  cp "/usr/share/OVMF/$image" "$work/debian.fd"
  for which in flash debian; do
    (cd "$work" && UEFIExtract "$which.fd" report) >"$work/$which.messages"
    [ -f "$work/$which.fd.report.txt" ] || fail "UEFIExtract wrote no report for the $which $image"
  done
  # Complaints of its own the Debian image may already draw are not ours.
  if ! diff <(sort "$work/debian.messages") <(sort "$work/flash.messages") >"$work/diff"; then
    cat "$work/diff" >&2
    fail "UEFIExtract says more of $flash/$image than of Debian's"
  fi
  files "$work/flash.fd.report.txt" >"$work/flash.files"
  files "$work/debian.fd.report.txt" >"$work/debian.files"
  [ "$(grep -cE '^PEI module\|------ [0-9A-F-]{36}\|VariableMtrrPublisherPei$' "$work/flash.files")" -eq 1 ] ||
    fail "$image: no single PEI module VariableMtrrPublisherPei in the PEI volume"
  [ "$(grep -cE '^DXE driver\|------ [0-9A-F-]{36}\|VariableMtrrDriver$' "$work/flash.files")" -eq 1 ] ||
    fail "$image: no single DXE driver VariableMtrrDriver in the DXE volume"
  # Debian's files, in order, with ours (and a pad file placing the PEIM) added.
  grep -vE 'VariableMtrr|^Pad\|' "$work/flash.files" >"$work/flash.rest"
  grep -vE '^Pad\|' "$work/debian.files" >"$work/debian.rest"
  cmp -s "$work/flash.rest" "$work/debian.rest" || fail "$image: Debian's files are not all there, in order"
  echo "UEFIExtract on $image: the PEIM and the driver in their volumes, Debian's $(wc -l <"$work/debian.rest") files kept, no complaint"
  rm -f "$work"/*.report.txt
done
