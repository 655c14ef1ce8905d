#!/usr/bin/env bash
# Each archive given defines every symbol it uses: no compiler runtime
# (__udivdi3 and the like) and no library call (memset, memcpy). A group
# A+B+... is checked as one: what A needs may come from B, nothing from
# outside the group.
# Usage: no-undefined-symbols.sh NM ARCHIVE[+ARCHIVE...]...
set -euo pipefail
nm=$1
shift
status=0
for group in "$@"; do
  IFS=+ read -r -a archives <<<"$group"
  missing=0
  for archive in "${archives[@]}"; do
    if [ ! -f "$archive" ]; then
      echo "FAIL: $archive is missing; run 'make image host' first"
      missing=1
    fi
  done
  if [ "$missing" -ne 0 ]; then
    status=1
    continue
  fi
  defined=$("$nm" --defined-only "${archives[@]}" | awk 'NF == 3 { print $3 }' | sort -u)
  undefined=$("$nm" -u "${archives[@]}" | awk 'NF == 2 { print $2 }' | sort -u | comm -23 - <(echo "$defined"))
  if [ -n "$undefined" ]; then
    echo "FAIL: $group needs $(echo $undefined)"
    status=1
  else
    echo "PASS: $group needs nothing from outside"
  fi
done
exit $status
