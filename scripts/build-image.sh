#!/usr/bin/env bash
# Builds the container image as an OCI archive from the Debian packages of the program
# (one per architecture) and Debian 12's runtime packages; no registry is needed.
#
#   scripts/build-image.sh OUT DEB [DEB ...]
#
# Writes OUT/create-admin-<version>-oci.tar (every architecture) and, beside it,
# create-admin-<version>-oci-<arch>.tar for each with its CycloneDX SBOM
# (<archive>.cdx.json), and their SHA256SUMS, and prints the first one's path on the
# last line.
# SOURCE_DATE_EPOCH (default: the time of the last commit) stamps every file and the
# image, so the same packages give the same image digest.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:?usage: build-image.sh OUT DEB [DEB ...]}")
shift
[[ $# -gt 0 ]] || { echo "usage: build-image.sh OUT DEB [DEB ...]" >&2; exit 2; }

version=$(dpkg-deb --field "$1" Version)
revision=$(git rev-parse HEAD 2>/dev/null || echo unknown)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
images=()
for deb in "$@"; do
  arch=$(dpkg-deb --field "$deb" Architecture)
  rootfs=$(scripts/rootfs.sh "runtime-$arch" | tail -n 1)
  images+=("$arch=$rootfs,$(realpath "$deb")")
done

mkdir -p "$out"
archive="$out/create-admin-$version-oci.tar"
/usr/bin/python3 scripts/oci-image.py --out "$archive" --version "$version" \
  --revision "$revision" --source "https://create-admin.example.org/source" \
  --epoch "$epoch" "${images[@]}" >/dev/null
# Each architecture's SBOM beside its archive.
for single in "${archive%.tar}"-*.tar; do
  SOURCE_DATE_EPOCH=$epoch /usr/bin/python3 scripts/sbom.py image "$single" "$single.cdx.json"
done
(cd "$out" && sha256sum -- "$(basename "$archive")" "$(basename "${archive%.tar}")"-*.tar \
  "$(basename "${archive%.tar}")"-*.tar.cdx.json >SHA256SUMS)
echo "$archive"
