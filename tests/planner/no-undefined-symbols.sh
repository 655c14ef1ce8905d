#!/usr/bin/env bash
# Each archive given defines every symbol it uses: no compiler runtime
# (__udivdi3 and the like) and no library call (memset, memcpy).
# Usage: no-undefined-symbols.sh NM ARCHIVE...
set -euo pipefail
nm=$1
shift
status=0
for archive in "$@"; do
  if [ ! -f "$archive" ]; then
    echo "FAIL: $archive is missing; run 'make image host' first"
    status=1
    continue
  fi
  undefined=$("$nm" -u "$archive" | awk 'NF == 2 { print $2 }')
  if [ -n "$undefined" ]; then
    echo "FAIL: $archive needs $(echo $undefined)"
    status=1
  else
    echo "PASS: $archive needs nothing from outside"
  fi
done
exit $status
