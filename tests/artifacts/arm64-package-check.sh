#!/usr/bin/env bash
# Checks the Linux arm64 package beside the native one it took its dependencies from:
# lintian, its checksum, the same libraries as the native program, no glibc symbol
# newer than its Depends allow, and an AArch64 program.
#
#   tests/artifacts/arm64-package-check.sh ARM64_DEB NATIVE_DEB
set -euo pipefail
usage="usage: arm64-package-check.sh ARM64_DEB NATIVE_DEB"
deb=$(realpath "${1:?$usage}")
native=$(realpath "${2:?$usage}")

echo "lintian $(basename "$deb"):"
lintian --fail-on error --info "$deb"
(cd "$(dirname "$deb")" && sha256sum --quiet -c SHA256SUMS)
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-arm64.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked/arm64"
dpkg-deb -x "$native" "$unpacked/native"
# (The dynamic loader, which arm64 programs name too, is libc6's like libc itself.)
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux' | sort; }
if [[ "$(needed "$unpacked/arm64/usr/bin/create-admin")" != "$(needed "$unpacked/native/usr/bin/create-admin")" ]]; then
  echo "the arm64 program loads other libraries than the native one, whose dependencies it took" >&2
  exit 1
fi
# No glibc symbol newer than the libc6 the package depends on.
libc=$(dpkg-deb --field "$deb" Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
newest=$(readelf -V "$unpacked/arm64/usr/bin/create-admin" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
  sort -V | tail -n 1)
[[ "$(printf '%s\n%s\n' "$newest" "$libc" | sort -V | tail -n 1)" == "$libc" ]] ||
  { echo "the arm64 program needs glibc $newest, the package says libc6 (>= $libc)" >&2; exit 1; }
readelf -h "$unpacked/arm64/usr/bin/create-admin" | grep -q 'Machine: *AArch64'
echo "$(basename "$deb"): the native program's libraries, glibc up to $libc"
