#!/usr/bin/env bash
# Checks the Linux arm64 build on this machine under qemu-user: the package (lintian,
# checksum, the same libraries as the native program, whose dependencies it took), the
# unit tests built for arm64 (bcrypt's test vectors among them), then the command's
# black-box tests against the real MariaDB server with the arm64 program run in the
# arm64 image's file system, its libraries and plugins. Says how long it took.
#
#   scripts/arm64-check.sh ARM64_DEB NATIVE_DEB IMAGE    needs build/ci and build/arm64
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
deb=$(realpath "${1:?usage: arm64-check.sh ARM64_DEB NATIVE_DEB IMAGE}")
native=$(realpath "${2:?usage: arm64-check.sh ARM64_DEB NATIVE_DEB IMAGE}")
image=$(realpath "${3:?usage: arm64-check.sh ARM64_DEB NATIVE_DEB IMAGE}")
qemu=$(command -v qemu-aarch64-static)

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

# The unit tests, under qemu-user with the arm64 libraries' folder as their root.
CREATE_ADMIN_ARM64_ROOT=$(scripts/rootfs.sh arm64-build | tail -n 1)
export CREATE_ADMIN_ARM64_ROOT
rm -f build/arm64/junit.xml
library=$(scripts/connector-version.sh "$CREATE_ADMIN_ARM64_ROOT/usr/lib/aarch64-linux-gnu/libmariadb.so.3")
CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $library (Debian's arm64 package): unit tests under qemu-user" \
  ctest --preset arm64 --output-junit junit.xml

# The black-box tests: the program of the arm64 image, in that image's file system.
/usr/bin/python3 scripts/oci-check.py "$image" --unpack arm64 "$unpacked/image"
size=$(/usr/bin/python3 scripts/oci-check.py "$image" arm64 | sed -n 's/^arm64: \([0-9.]* MB unpacked\).*/\1/p')
rm -f build/ci/junit-arm64.xml
CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $library (Debian's arm64 package): the arm64 image's program under qemu-user, $size" \
  CREATE_ADMIN_EXE="$unpacked/image/usr/bin/create-admin" CREATE_ADMIN_RUNNER=$qemu \
  QEMU_LD_PREFIX="$unpacked/image" \
  ctest --preset arm64-image --output-junit junit-arm64.xml
echo "arm64 check took $(( $(date +%s) - started )) s"
