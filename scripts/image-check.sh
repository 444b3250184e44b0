#!/usr/bin/env bash
# Checks the container image archive: its checksum, that a second build from the same
# packages gives the same bytes, its metadata and size per architecture
# (scripts/oci-check.py), then runs it under podman against a real MariaDB server
# (tests/container). Needs the Linux test build (build/ci) for the test programs.
#
#   scripts/image-check.sh ARCHIVE DEB [DEB ...]    the packages it was built from
set -euo pipefail
cd "$(dirname "$0")/.."
archive=$(realpath "${1:?usage: image-check.sh ARCHIVE DEB [DEB ...]}")
shift

(cd "$(dirname "$archive")" && sha256sum --quiet -c SHA256SUMS)
again=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-image.XXXXXX")
trap 'rm -rf "$again"' EXIT
scripts/build-image.sh "$again" "$@" >/dev/null
for built in "$(dirname "$archive")"/*.tar "$(dirname "$archive")"/*.cdx.json; do
  cmp "$built" "$again/$(basename "$built")" ||
    { echo "a second build of $(basename "$built") differs" >&2; exit 1; }
done
echo "$(basename "$archive") and the one-architecture archives: the same bytes from a second build"
arches=()
for deb in "$@"; do arches+=("$(dpkg-deb --field "$deb" Architecture)"); done
sizes=$(/usr/bin/python3 scripts/oci-check.py "$archive" "${arches[@]}")
echo "$sizes"

# For the test summary: what these runs used.
library=$(scripts/connector-version.sh \
  "$(scripts/rootfs.sh runtime-amd64 | tail -n 1)/usr/lib/x86_64-linux-gnu/libmariadb.so.3")
size=$(sed -n 's/^amd64: \([0-9.]* MB unpacked\).*/\1/p' <<<"$sizes")
trivy=$(scripts/scanners.sh build/tools/scanners | tail -n 1)
rm -f build/ci/junit-image.xml
CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $library (Debian's package): the amd64 image under podman, $size" \
  CREATE_ADMIN_IMAGE=$archive CREATE_ADMIN_TRIVY=$trivy ctest --preset image --output-junit junit-image.xml
