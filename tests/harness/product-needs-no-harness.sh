#!/usr/bin/env bash
# The product never depends on the harness: no file under driver/, cpu/,
# firmware/, planner/, publisher/ or tools/ includes a harness/ file or
# builds from one, and none of them includes, directly or through another
# header, a firmware/ layout that harness/firmware-layouts.txt marks as the
# harness's.
#
#   tests/harness/product-needs-no-harness.sh SOURCE_ROOT
set -euo pipefail
root=$(cd "$1" && pwd)
# shellcheck source=harness/lib.sh
. "$root/harness/lib.sh"
cd "$root"
product=(driver cpu firmware planner publisher tools)

named=$( (grep -rlE '^#include "harness/' "${product[@]}"; find "${product[@]}" -name CMakeLists.txt -exec grep -lE '^[^#]*harness' {} +) || true)
[ -z "$named" ] || fail "the product names harness/: $named"

mapfile -t marked < <(grep -v '^#' harness/firmware-layouts.txt)
[ "${#marked[@]}" -gt 0 ] || fail "harness/firmware-layouts.txt marks nothing"
# The headers the product's own files reach, one include at a time.
reached=$(mktemp)
trap 'rm -f "$reached"' EXIT
find driver cpu planner publisher tools firmware/FirmwareTables.cpp -type f -name '*.[ch]*' >"$reached.todo"
: >"$reached"
while [ -s "$reached.todo" ]; do
  sed -n 's/^#include "\(.*\)"$/\1/p' $(cat "$reached.todo") | sort -u | while read -r header; do
    [ -f "$header" ] && ! grep -qxF "$header" "$reached" && echo "$header"
  done >"$reached.next" || true
  cat "$reached.next" >>"$reached"
  mv "$reached.next" "$reached.todo"
done
rm -f "$reached.todo"
for header in "${marked[@]}"; do
  [ -f "$header" ] || fail "harness/firmware-layouts.txt marks $header, which is not there"
  ! grep -qxF "$header" "$reached" || fail "the product includes $header, which harness/firmware-layouts.txt marks as the harness's"
done
echo "the product names no harness/ file and reaches none of the ${#marked[@]} layouts marked as the harness's"
