#!/usr/bin/env bash
# Checks the zip of the 64-bit Windows program (from the windows-build stage) as an
# operator unpacks it, then runs the black-box tests against the program from the zip
# under wine, talking to a real MariaDB server and to the scripted MySQL peer: the
# command's behaviour, every login, DLLs a server could make it load, text on a
# console. Needs build/ci for the test programs.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
# MariaDB 11.8 for the PARSEC login, which the Windows program has built in.
name_server_roots
zip=$(ls "$PWD"/build/windows-mingw/create-admin-*-windows-x64.zip | tail -n 1)
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-zip.XXXXXX")
exe=$(tests/artifacts/windows-zip-check.sh "$zip" "$unpacked" | tail -n 1)

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$unpacked"
}
trap cleanup EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -p || true  # keeps it for the whole check (the cleanup ends it): one that
# ends between two runs can reset the connection of the next one

# A DLL for the program to refuse to load, whatever name or folder a server or the
# environment suggests.
planted="$WINEPREFIX/planted.dll"
x86_64-w64-mingw32-gcc -shared -O2 -o "$planted" tests/windows/planted_dll.c

CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $CONNECTOR_C_VERSION (upstream, cross-built with Schannel): create-admin.exe under wine" \
  CREATE_ADMIN_EXE=$exe CREATE_ADMIN_RUNNER=/usr/lib/wine/wine64 CREATE_ADMIN_PLANTED_DLL=$planted \
  ctest --preset wine
