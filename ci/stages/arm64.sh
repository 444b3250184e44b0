#!/usr/bin/env bash
# Cross-builds for Linux arm64 with Debian's cross compiler against Debian 12's arm64
# libraries (a cached folder of them): the test and bench build, whose unit tests run
# under qemu-user (bcrypt's vectors among them), and the Debian package, whose
# dependencies are those of the native package (from the deb stage), checked beside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
started=$(date +%s)
native_deb=$(ls "$PWD"/build/package/create-admin_*_amd64.deb | tail -n 1)
CREATE_ADMIN_ARM64_ROOT=$(ci/provision/rootfs.sh arm64-build | tail -n 1)
export CREATE_ADMIN_ARM64_ROOT
library=$(connector_version "$CREATE_ADMIN_ARM64_ROOT/usr/lib/aarch64-linux-gnu/libmariadb.so.3")
CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $library (Debian's arm64 package): unit tests under qemu-user" \
  cmake --workflow --preset arm64
CREATE_ADMIN_DEB_DEPENDS=$(dpkg-deb --field "$native_deb" Depends)
export CREATE_ADMIN_DEB_DEPENDS
rm -f build/package-arm64/*.deb
cmake --workflow --preset deb-arm64
tests/artifacts/arm64-package-check.sh "$(ls "$PWD"/build/package-arm64/create-admin_*_arm64.deb | tail -n 1)" \
  "$native_deb"
echo "arm64 stage took $(( $(date +%s) - started )) s"
