#!/usr/bin/env bash
# Cross-builds create-admin for Linux arm64 with Debian's cross compiler against Debian
# 12's arm64 libraries (a cached folder of them, scripts/rootfs.sh arm64-build): the
# test and bench build (build/arm64) and the Debian package
# create-admin_<version>_arm64.deb (build/package-arm64), whose dependencies are those
# of the native package DEB.
#
#   scripts/arm64-build.sh DEB      prints the arm64 package's path on the last line
set -euo pipefail
cd "$(dirname "$0")/.."
native_deb=${1:?usage: arm64-build.sh DEB}

CREATE_ADMIN_ARM64_ROOT=$(scripts/rootfs.sh arm64-build | tail -n 1)
export CREATE_ADMIN_ARM64_ROOT
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 >&2
CREATE_ADMIN_DEB_DEPENDS=$(dpkg-deb --field "$native_deb" Depends)
export CREATE_ADMIN_DEB_DEPENDS
rm -f build/package-arm64/*.deb
cmake --workflow --preset deb-arm64 >&2
ls "$PWD"/build/package-arm64/create-admin_*_arm64.deb | tail -n 1
