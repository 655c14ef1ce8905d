#!/usr/bin/env bash
# The release check a producer runs on each standalone archive: the undefined
# symbols of each member, which must be none. A symbol one member needs and
# another defines counts too, so each archive must be one object.
# Usage: release-check.sh ARCHIVE...
set -euo pipefail
status=0
for lib in "$@"; do
  if [ ! -f "$lib" ]; then
    echo "FAIL: $lib is missing; run 'make image host' first"
    status=1
    continue
  fi
  undefined=$(llvm-nm -u "$lib" | awk 'NF && $NF !~ /:$/ {print $NF}' | sort -u)
  if [ -n "$undefined" ]; then
    echo "FAIL: a member of $lib needs $(echo $undefined)"
    status=1
  else
    echo "PASS: no member of $lib needs anything"
  fi
done
exit $status
