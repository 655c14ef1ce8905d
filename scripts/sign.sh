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
# A key that is not the certificate's is refused before anything is signed
# (exit 2). The images are signed into a folder beside OUTDIR, which replaces
# OUTDIR only once every one is signed and verified: after a failure OUTDIR
# holds what it held before.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 KEY CERT OUTDIR IMAGE..." >&2; exit 2; }
key=$1
cert=$2
out=${3%/}
shift 3
for tool in sbsign sbverify openssl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing; run 'make deps'" >&2; exit 2; }
done
for file in "$key" "$cert" "$@"; do
  [ -f "$file" ] && [ -r "$file" ] || { echo "$0: $file: not a readable file" >&2; exit 2; }
done

# The key's public half against the certificate's (a key with a passphrase
# asks for it here too).
cert_public=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) ||
  { echo "$0: $cert is not a PEM certificate" >&2; exit 2; }
key_public=$(openssl pkey -in "$key" -pubout 2>/dev/null) ||
  { echo "$0: $key is not a PEM private key (or its passphrase was wrong)" >&2; exit 2; }
[ "$key_public" = "$cert_public" ] ||
  { echo "$0: $key is not the private key of $cert: they do not match; nothing signed" >&2; exit 2; }

mkdir -p "$(dirname "$out")"
staging=$(mktemp -d "$out.new.XXXXXX")
trap 'rm -rf "$staging" "$out.old.$$"' EXIT
signed_lines=()
for image in "$@"; do
  name=$(basename "$image")
  signed=$staging/$name
  sbsign --key "$key" --cert "$cert" --output "$signed" "$image" 2> >(grep -v '^Signing Unsigned original image$' >&2) ||
    { echo "$0: sbsign could not sign $image; $out left as it was" >&2; exit 1; }
  sbverify --cert "$cert" "$signed" >/dev/null 2>&1 ||
    { echo "$0: $image signed does not verify against $cert; $out left as it was" >&2; exit 1; }
  signed_lines+=("signed: $out/$name ($(stat -c %s "$signed") bytes, from $(stat -c %s "$image"))")
done

# Every image signed: the new folder takes OUTDIR's place.
chmod 755 "$staging"
[ ! -e "$out" ] || mv "$out" "$out.old.$$"
mv "$staging" "$out"
printf '%s\n' "${signed_lines[@]}"
