#!/usr/bin/env bash
# The Linux guest that `make run OS=linux` and the firmware.linux test start
# after the driver: Debian's cloud kernel (an EFI-stub image) and an
# initramfs holding a static busybox and harness/scripts/linux-init as /init.
#
#   harness/scripts/linux-guest.sh [OUTDIR]
#
# Writes OUTDIR/vmlinuz, OUTDIR/initrd.img and OUTDIR/version (default
# build/linux). The packages are fetched with `apt-get download` into
# OUTDIR/debs once and unpacked with `dpkg-deb -x`; nothing is installed on
# the machine. Prints the kernel version in use. Exits 1 with one line when a
# package cannot be fetched.
set -euo pipefail
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/linux}
debs=$out/debs
init=$root/harness/scripts/linux-init
kernel_meta=linux-image-cloud-amd64
busybox_package=busybox-static
mkdir -p "$debs"
out=$(cd "$out" && pwd)
debs=$out/debs

sudo=()
apt_options=()
if [ "$(id -u)" -eq 0 ]; then
  # Root downloads into a folder the _apt user may not write to.
  apt_options=(-o APT::Sandbox::User=root)
else
  sudo=(sudo)
fi
updated=false

cached() { compgen -G "$debs/$1_*.deb" | sort | tail -n 1 || true; }

# The cached .deb of a package, downloaded first when it is not there.
fetch() {
  local package=$1 deb log
  deb=$(cached "$package")
  if [ -z "$deb" ]; then
    log=$debs/apt-get.log
    while ! (cd "$debs" && apt-get download "${apt_options[@]}" "$package") >"$log" 2>&1; do
      # apt-get download needs the package lists; fetch them once.
      if ! $updated && grep -qE "Unable to locate package|has no installation candidate|Can't select" "$log"; then
        updated=true
        echo "linux guest: $package is not in the package lists; running apt-get update" >&2
        "${sudo[@]}" apt-get update -q >"$debs/apt-get-update.log" 2>&1 || true
        continue
      fi
      reason=$(grep -E '^E: ' "$log" | tail -n 1 | sed 's/^E: //')
      echo "linux guest: cannot fetch $package with apt-get download (no network, or no such package): ${reason:-see $log}" >&2
      exit 1
    done
    deb=$(cached "$package")
    [ -n "$deb" ] || die "apt-get download left no $package package in $debs"
  fi
  echo "$deb"
}

# The metapackage names the kernel image package it stands for.
meta_deb=$(fetch "$kernel_meta")
image_package=$(dpkg-deb -f "$meta_deb" Depends | tr ',' '\n' | sed -n 's/^ *\(linux-image-[^ ]*\).*/\1/p' | head -n 1)
[ -n "$image_package" ] || die "$meta_deb names no linux-image package"
image_deb=$(fetch "$image_package")
busybox_deb=$(fetch "$busybox_package")

# Unpacked once per package file; the stamp names the file it came from.
unpack() {
  local deb=$1 dir=$2
  if [ "$(cat "$dir.from" 2>/dev/null || true)" != "$(basename "$deb")" ]; then
    rm -rf "$dir" "$dir.from"
    dpkg-deb -x "$deb" "$dir"
    basename "$deb" >"$dir.from"
  fi
}
unpack "$image_deb" "$out/kernel"
unpack "$busybox_deb" "$out/busybox"

vmlinuz=$(compgen -G "$out/kernel/boot/vmlinuz-*" | head -n 1 || true)
[ -n "$vmlinuz" ] || die "$image_deb holds no boot/vmlinuz-*"
busybox=$out/busybox/bin/busybox
[ -x "$busybox" ] || die "$busybox_deb holds no bin/busybox"
version=${vmlinuz##*/vmlinuz-}
# Written beside and renamed, so that a boot started meanwhile reads whole
# files (the matrix test runs several at once).
cp "$vmlinuz" "$out/vmlinuz.tmp.$$" && mv "$out/vmlinuz.tmp.$$" "$out/vmlinuz"

# The initramfs as a newc cpio archive, written here so that no cpio program
# (nor root, for the console node) is needed. Every entry has owner 0 and
# time 0, so the same inputs give the same bytes.
inode=0
pad() { head -c $(((4 - $1 % 4) % 4)) /dev/zero; }
entry() { # NAME MODE [FILE | MAJOR MINOR]
  local name=$1 mode=$2 size=0 major=0 minor=0 file=
  case "$mode" in
    010*) file=$3; size=$(stat -c %s "$file") ;;
    020*) major=$3; minor=$4 ;;
  esac
  inode=$((inode + 1))
  printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' \
    "$inode" $((8#$mode)) 0 0 1 0 "$size" 0 0 "$major" "$minor" $((${#name} + 1)) 0
  printf '%s\0' "$name"
  pad $((110 + ${#name} + 1))
  if [ -n "$file" ]; then
    cat "$file"
    pad "$size"
  fi
}
{
  entry bin 040755
  entry bin/busybox 0100755 "$busybox"
  entry dev 040755
  entry dev/console 020600 5 1
  entry init 0100755 "$init"
  entry proc 040755
  entry sys 040755
  entry TRAILER!!! 0
} | gzip -n -9 >"$out/initrd.img.tmp.$$"
mv "$out/initrd.img.tmp.$$" "$out/initrd.img"

package_version=$(dpkg-deb -f "$image_deb" Version)
echo "$version" >"$out/version"
echo "Linux kernel: $version ($image_package $package_version, from Debian's $kernel_meta)"
