#!/usr/bin/env bash
# Builds the container image as an OCI archive from the Debian packages of the program
# (one per architecture) and a root file system of Debian 13's runtime packages for each
# (ci/provision/rootfs.sh runtime-ARCH makes them); no registry is needed.
#
#   packaging/image/build.sh OUT ARCH=ROOTFS,DEB [ARCH=ROOTFS,DEB ...]
#
# Writes OUT/create-admin-<version>-oci.tar (every architecture) and, beside it,
# create-admin-<version>-oci-<arch>.tar for each with its CycloneDX SBOM
# (<archive>.cdx.json), and their SHA256SUMS, and prints the first one's path on the
# last line.
# SOURCE_DATE_EPOCH (default: the time of the last commit) stamps every file and the
# image, so the same packages give the same image digest.
set -euo pipefail
usage="usage: build.sh OUT ARCH=ROOTFS,DEB [ARCH=ROOTFS,DEB ...]"
out=$(realpath -m "${1:?$usage}")
shift
[[ $# -gt 0 ]] || { echo "$usage" >&2; exit 2; }
images=()
for given in "$@"; do
  arch=${given%%=*} paths=${given#*=}
  images+=("$arch=$(realpath "${paths%%,*}"),$(realpath "${paths#*,}")")
done
first_deb=${images[0]#*,}
cd "$(dirname "$0")"

version=$(dpkg-deb --field "$first_deb" Version)
revision=$(git rev-parse HEAD 2>/dev/null || echo unknown)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}

mkdir -p "$out"
archive="$out/create-admin-$version-oci.tar"
/usr/bin/python3 -B -m oci_image --out "$archive" --version "$version" \
  --revision "$revision" --epoch "$epoch" "${images[@]}" >/dev/null
# Each architecture's SBOM beside its archive.
for single in "${archive%.tar}"-*.tar; do
  SOURCE_DATE_EPOCH=$epoch /usr/bin/python3 -B ../sbom/sbom.py image "$single" "$single.cdx.json"
done
(cd "$out" && sha256sum -- "$(basename "$archive")" "$(basename "${archive%.tar}")"-*.tar \
  "$(basename "${archive%.tar}")"-*.tar.cdx.json >SHA256SUMS)
echo "$archive"
