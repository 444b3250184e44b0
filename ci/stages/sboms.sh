#!/usr/bin/env bash
# The SBOM beside every artifact: made again from the artifact into a folder of its
# own, then validated with the CycloneDX library and compared (tests/artifacts).
set -euo pipefail
cd "$(dirname "$0")/../.."
artifacts=("$PWD"/build/package/create-admin_*_amd64.deb "$PWD"/build/package-arm64/create-admin_*_arm64.deb
  "$PWD"/build/image/create-admin-*-oci-*.tar "$PWD"/build/windows-mingw/create-admin-*-windows-x64.zip)
ci/provision/scanners.sh build/tools/scanners >/dev/null
again=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-sboms.XXXXXX")
trap 'rm -rf "$again"' EXIT
for artifact in "${artifacts[@]}"; do
  case "$artifact" in
    *.deb) kind=deb ;;
    *.tar) kind=image ;;
    *.zip) kind=windows ;;
  esac
  /usr/bin/python3 -B packaging/sbom/sbom.py "$kind" "$artifact" "$again/$(basename "$artifact").cdx.json"
done
CREATE_ADMIN_ARTIFACTS="${artifacts[*]}" CREATE_ADMIN_SCANNERS=$PWD/build/tools/scanners \
  CREATE_ADMIN_SBOMS_AGAIN=$again ctest --preset sboms
