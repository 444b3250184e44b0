#!/usr/bin/env bash
# The Debian package for Linux arm64, cross-built against Debian 12's arm64 libraries
# (as the arm64-build stage left them), whose dependencies are those of the native
# package (from the deb stage), checked beside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
native_deb=$(ls "$PWD"/build/package/create-admin_*_amd64.deb | tail -n 1)
CREATE_ADMIN_ARM64_ROOT=$(ci/provision/rootfs.sh arm64-build | tail -n 1)
export CREATE_ADMIN_ARM64_ROOT
CREATE_ADMIN_DEB_DEPENDS=$(dpkg-deb --field "$native_deb" Depends)
export CREATE_ADMIN_DEB_DEPENDS
rm -f build/package-arm64/*.deb
cmake --workflow --preset deb-arm64
tests/artifacts/arm64-package-check.sh "$(ls "$PWD"/build/package-arm64/create-admin_*_arm64.deb | tail -n 1)" \
  "$native_deb"
