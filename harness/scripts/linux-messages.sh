#!/usr/bin/env bash
# Linux's MTRR and PAT messages, from the log section of a boot of the Linux
# guest (harness/scripts/linux-init), each once with its count and what the common
# ones mean; `make run OS=linux` and `make run FLASH=1 OS=linux` show them.
#
#   harness/scripts/linux-messages.sh LOG BITS
#
# BITS is the processor's physical address width (the incorrect-mask
# message names it).
set -euo pipefail
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"
[ $# -eq 2 ] || { echo "usage: $0 LOG BITS" >&2; exit 2; }
log=$1
bits=$2

# One line on each message a firmware engineer meets most often.
explain() {
  case "$1" in
    *"configured an incorrect mask"*)
      echo "the record's masks were made for fewer physical address bits than this processor's $bits:" \
        "encode it for $bits bits (a 'phys-bits $bits' line)" ;;
    *"corrected configuration"*)
      echo "Linux copied the boot processor's MTRRs to the other processors, which now agree" ;;
    *"x86/PAT: Configuration"*)
      echo "the page attribute table Linux uses with the MTRRs (information)" ;;
    *"huge-page mapping due to MTRR override"*)
      echo "the MTRRs give that 2M page more than one type (a range starts, ends or overlaps another in it)," \
        "so Linux maps it in 4K pages" ;;
  esac
}
# Linux's lines on processors that disagree, explained once after the last.
inconsistent='inconsistent (fixed|variable) MTRR settings|inconsistent MTRRdefType settings|does not setup all CPUs'
inconsistent_meaning="the other processors' MTRRs are not the boot processor's: the firmware left them so,"
inconsistent_meaning+=" and the driver programs only the processor it runs on; the operating system brings the others in line"
echo "Linux's MTRR messages:"
if [ -s "$log" ]; then
  # Each message once, where it first appears, with how often Linux printed it.
  mapfile -t counted < <(awk '{ sub(/[ \t]+$/, "") } !($0 in seen) { order[++n] = $0 } { seen[$0]++ }
    END { for (i = 1; i <= n; i++) print seen[order[i]] "\t" order[i] }' "$log")
  last_inconsistent=-1
  for i in "${!counted[@]}"; do
    [[ ! "${counted[i]#*$'\t'}" =~ $inconsistent ]] || last_inconsistent=$i
  done
  for i in "${!counted[@]}"; do
    count=${counted[i]%%$'\t'*}
    line=${counted[i]#*$'\t'}
    echo "  $line$([ "$count" -eq 1 ] || echo " ($count times)")"
    if [[ "$line" =~ $inconsistent ]]; then
      meaning=$([ "$i" -ne "$last_inconsistent" ] || echo "$inconsistent_meaning")
    else
      meaning=$(explain "$line")
    fi
    [ -z "$meaning" ] || echo "      -> $meaning"
  done
else
  echo "  (none)"
fi
