#!/usr/bin/env bash
# Cross-builds the 64-bit Windows program with mingw-w64 (Connector/C from the upstream
# snapshot with Schannel, static, cached) and packs its zip. Needs nothing of the
# other stages.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
CC_FOR_KEY=x86_64-w64-mingw32-gcc-posix cached_workflow connector-c-windows \
  "$CONNECTOR_C_TARBALL" cmake/ConnectorC.cmake cmake/mingw-w64-x86_64.cmake
rm -f build/windows-mingw/*.zip
cmake --workflow --preset windows >/dev/null
ls "$PWD"/build/windows-mingw/create-admin-*-windows-x64.zip
