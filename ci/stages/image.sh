#!/usr/bin/env bash
# Builds the container image of both architectures from the two Debian packages and
# Debian 13's runtime packages, builds it a second time and compares the bytes, checks
# each architecture's metadata and size, runs it under podman against the real MariaDB
# and has Trivy read it, then runs the arm64 image's program under qemu-user in that
# image's file system against the same server (needs build/ci).
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
images=()
for deb in build/package/create-admin_*_amd64.deb build/package-arm64/create-admin_*_arm64.deb; do
  arch=$(dpkg-deb --field "$deb" Architecture)
  images+=("$arch=$(ci/provision/rootfs.sh "runtime-$arch" | tail -n 1),$deb")
done
rm -rf build/image build/image-again
archive=$(packaging/image/build.sh build/image "${images[@]}" | tail -n 1)
(cd build/image && sha256sum --quiet -c SHA256SUMS)
packaging/image/build.sh build/image-again "${images[@]}" >/dev/null
for built in build/image/*.tar build/image/*.cdx.json; do
  cmp "$built" "build/image-again/$(basename "$built")" ||
    { echo "a second build of $(basename "$built") differs" >&2; exit 1; }
done
echo "$(basename "$archive") and the one-architecture archives: the same bytes from a second build"
sizes=$(/usr/bin/python3 -B tests/artifacts/oci_check.py "$archive" amd64 arm64)
echo "$sizes"

status=0
library=$(connector_version "$(ci/provision/rootfs.sh runtime-amd64 | tail -n 1)/usr/lib/x86_64-linux-gnu/libmariadb.so.3")
size=$(sed -n 's/^amd64: \([0-9.]* MB unpacked\).*/\1/p' <<<"$sizes")
trivy=$(ci/provision/scanners.sh build/tools/scanners | tail -n 1)
CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $library (Debian's package): the amd64 image under podman, $size" \
  CREATE_ADMIN_IMAGE=$(realpath "$archive") CREATE_ADMIN_TRIVY=$trivy ctest --preset image || status=1

# The arm64 image's program, in that image's file system, under qemu-user.
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-arm64-image.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
/usr/bin/python3 -B tests/artifacts/oci_check.py "$archive" --unpack arm64 "$unpacked"
size=$(sed -n 's/^arm64: \([0-9.]* MB unpacked\).*/\1/p' <<<"$sizes")
library=$(connector_version "$unpacked/usr/lib/aarch64-linux-gnu/libmariadb.so.3")
CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $library (Debian's arm64 package): the arm64 image's program under qemu-user, $size" \
  CREATE_ADMIN_EXE="$unpacked/usr/bin/create-admin" CREATE_ADMIN_RUNNER=$(command -v qemu-aarch64-static) \
  QEMU_LD_PREFIX="$unpacked" ctest --preset arm64-image || status=1
exit "$status"
