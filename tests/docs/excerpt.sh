#!/usr/bin/env bash
# An excerpt of a boot's output that a page shows (a ```text excerpt-of=TEST
# block) against what the test TEST's run printed: its lines must appear in
# that order, others may stand between them. A line that is only "..." (any
# indent) stands for the lines left out; "..." inside a line for what
# changes from run to run (a time, a cycle count, an address).
#
#   tests/docs/excerpt.sh PAGE TEST OUTPUT
#
# PAGE is relative to the repository root. docs.commands checks that each
# such block names a test whose script calls this with the page and its name.
# Exits 0 when the output holds the excerpt, 1 naming the first line it
# lacks, 2 when the page has no such block.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PAGE TEST OUTPUT" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
page=$1
test=$2
output=$3
fence='```'
excerpt=$(awk -v open="${fence}text excerpt-of=$test" -v shut="$fence" \
  '$0 == shut && on { exit } on { print } $0 == open { on = 1 }' "$root/$page")
[ -n "$excerpt" ] || { echo "$page: no '${fence}text excerpt-of=$test' block" >&2; exit 2; }
missing=$(awk 'NR == FNR {
    if ($0 ~ /^ *\.\.\.$/) next
    line = $0; re = ""
    # Each character taken as it is, "..." as any text.
    while (length(line) > 0) {
      if (substr(line, 1, 3) == "...") { re = re ".*"; line = substr(line, 4); continue }
      c = substr(line, 1, 1); line = substr(line, 2)
      re = re (c ~ /[][\\^$.|?*+(){}\/]/ ? "\\" c : c)
    }
    want[++n] = "^" re "$"; shown[n] = $0; next
  }
  i < n && $0 ~ want[i + 1] { i++ }
  END { if (i < n) print shown[i + 1] }' <(printf '%s\n' "$excerpt") "$output")
if [ -n "$missing" ]; then
  echo "$page: the excerpt of $test's run shows a line the run did not print, in order: '$missing'" >&2
  exit 1
fi
