#!/usr/bin/env bash
# Signs UEFI images for Secure Boot with sbsign (Debian's sbsigntool) and
# checks each signature against the certificate. The signed copies go to
# OUTDIR under their own names; the unsigned images, whose bytes are the
# reproducible ones, are left as they are.
#
#   scripts/sign.sh KEY CERT OUTDIR IMAGE...
#
# KEY is the PEM private key (sbsign asks for its passphrase when it has
# one), CERT the PEM certificate whose key is enrolled in the firmware's db.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 KEY CERT OUTDIR IMAGE..." >&2; exit 2; }
key=$1
cert=$2
out=$3
shift 3
command -v sbsign >/dev/null || { echo "$0: sbsign is missing; run 'make deps'" >&2; exit 2; }
for file in "$key" "$cert" "$@"; do
  [ -f "$file" ] && [ -r "$file" ] || { echo "$0: $file: not a readable file" >&2; exit 2; }
done
mkdir -p "$out"
for image in "$@"; do
  signed=$out/$(basename "$image")
  sbsign --key "$key" --cert "$cert" --output "$signed" "$image" 2> >(grep -v '^Signing Unsigned original image$' >&2)
  sbverify --cert "$cert" "$signed" >/dev/null || { echo "$0: $signed does not verify against $cert" >&2; exit 1; }
  echo "signed: $signed ($(stat -c %s "$signed") bytes, from $(stat -c %s "$image"))"
done
