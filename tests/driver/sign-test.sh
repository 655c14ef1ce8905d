#!/usr/bin/env bash
# make sign's script: a key that is not the certificate's is refused in one
# line before anything is signed, a failure part-way leaves the previous
# signed folder as it was, and a run that signs everything replaces it.
#
#   tests/driver/sign-test.sh DRIVER APP WORKDIR
set -euo pipefail
driver=$1
app=$2
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
sign=$root/scripts/sign.sh
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../../harness/lib.sh"

rm -rf "$work"
mkdir -p "$work"
for name in a b; do
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=sign test $name" -days 1 \
    -keyout "$work/$name.key" -out "$work/$name.pem" 2>/dev/null
done
out=$work/signed
previous() {
  rm -rf "$out"
  mkdir -p "$out"
  echo "from an earlier make sign" >"$out/earlier.txt"
}
unchanged() {
  [ "$(ls -A "$out")" = earlier.txt ] || fail "$1: $out now holds $(ls -A "$out" | tr '\n' ' ')"
  [ -z "$(find "$work" -maxdepth 1 -name 'signed.*')" ] || fail "$1: left behind $(find "$work" -maxdepth 1 -name 'signed.*')"
}

# A key and the certificate of another key.
previous
status=0
"$sign" "$work/a.key" "$work/b.pem" "$out" "$driver" "$app" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 2 ] || fail "mismatched key and certificate: exit $status, not 2"
[ "$(wc -l <"$work/err.txt")" -eq 1 ] || fail "mismatched key and certificate: not one line: $(cat "$work/err.txt")"
grep -q "do not match" "$work/err.txt" || fail "mismatched key and certificate: $(cat "$work/err.txt")"
[ ! -s "$work/out.txt" ] || fail "mismatched key and certificate: printed $(cat "$work/out.txt")"
unchanged "mismatched key and certificate"

# The second image cannot be signed: the first one's signed copy must not
# replace the earlier folder either.
previous
printf 'MZ not a PE image' >"$work/broken.efi"
status=0
"$sign" "$work/a.key" "$work/a.pem" "$out" "$driver" "$work/broken.efi" >/dev/null 2>"$work/err.txt" || status=$?
[ "$status" -ne 0 ] || fail "an image sbsign cannot sign: exit 0"
grep -q "left as it was" "$work/err.txt" || fail "an image sbsign cannot sign: $(cat "$work/err.txt")"
unchanged "an image sbsign cannot sign"

# Both signed and verified: the new folder replaces the earlier one.
previous
"$sign" "$work/a.key" "$work/a.pem" "$out" "$driver" "$app" >"$work/out.txt" || fail "matching pair: exit $?"
[ "$(ls -A "$out" | sort | tr '\n' ' ')" = "$(printf '%s\n' "$(basename "$app")" "$(basename "$driver")" | sort | tr '\n' ' ')" ] ||
  fail "matching pair: $out holds $(ls -A "$out" | tr '\n' ' ')"
for image in "$driver" "$app"; do
  sbverify --cert "$work/a.pem" "$out/$(basename "$image")" >/dev/null 2>&1 || fail "$(basename "$image") does not verify"
  grep -qF "signed: $out/$(basename "$image") (" "$work/out.txt" || fail "no 'signed:' line for $(basename "$image")"
done
[ -z "$(find "$work" -maxdepth 1 -name 'signed.*')" ] || fail "left behind $(find "$work" -maxdepth 1 -name 'signed.*')"
echo "sign.sh: mismatched pair refused, earlier folder kept on failure, replaced on success"
