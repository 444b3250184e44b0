#!/usr/bin/env bash
# Builds the Debian package create-admin_<version>_amd64.deb with CPack (dependencies
# from dpkg-shlibdeps). Prints its path on the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset package >/dev/null
cmake --build --preset package
(cd build/package && rm -f ./*.deb && cpack -G DEB >/dev/null && sha256sum -- *.deb >SHA256SUMS)
ls "$PWD"/build/package/create-admin_*_amd64.deb | tail -n 1
