#!/usr/bin/env bash
# Checks the 64-bit Windows build on this Linux machine: cross-builds create-admin.exe
# and its zip, checks that the program unpacked from the zip is a PE32+ x86-64
# console program importing only system DLLs, with version information and a
# manifest, and runs the black-box tests against it under wine, talking to a real
# MariaDB server and to the scripted MySQL peer on 127.0.0.1: the command's
# behaviour, every login, DLLs a server could make it load, text on a console.
#
# Needs the Linux test build (build/ci, from scripts/test.sh) for the test programs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
started=$(date +%s)

install_missing wine64 unzip

zip=$(scripts/windows-cross-build.sh build/windows | tail -n 1)
echo "$(basename "$zip"):"
unzip -l "$zip"
# The program under test is the one from the zip, as an operator unpacks it.
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-zip.XXXXXX")
unzip -q "$zip" -d "$unpacked"
exe=$(ls "$unpacked"/*/create-admin.exe)
folder=$(dirname "$exe")
(cd "$(dirname "$zip")" && sha256sum --quiet -c SHA256SUMS)

# What the zip must carry beside the program: text files with Windows line ends, the
# LGPL's source and relinking note, the runtime licenses.
for file in README.txt LICENSE.txt THIRD_PARTY_NOTICES.txt COPYING.LIB.txt source/RELINKING.txt \
    licenses/gcc-mingw-w64-base.txt licenses/mingw-w64-common.txt; do
  [[ -s "$folder/$file" ]] || { echo "the zip lacks $file" >&2; exit 1; }
  if grep -q $'[^\r]$' "$folder/$file"; then echo "$file has lines without CRLF" >&2; exit 1; fi
done
ls "$folder"/source/mariadb-connector-c-*.tar.gz >/dev/null
grep -q '%ERRORLEVEL%' "$folder/README.txt" && grep -q 'LASTEXITCODE' "$folder/README.txt"
# The same sources give the same program: no build folder inside, no link time.
if grep -q "$PWD" "$exe"; then echo "$exe names the build folder $PWD" >&2; exit 1; fi
grep -Eq '^Time/Date\s+Thu Jan  1 00:00:00 1970' <<<"$(x86_64-w64-mingw32-objdump -p "$exe")" ||
  { echo "$exe carries a link time stamp" >&2; exit 1; }

headers=$(x86_64-w64-mingw32-objdump -f -p "$exe")
grep -q "file format pei-x86-64" <<<"$headers" || { echo "$exe is not PE32+ x86-64" >&2; exit 1; }
grep -Eq "^Subsystem\s+0+3\s" <<<"$headers" || { echo "$exe is not a console program" >&2; exit 1; }
system_dlls='^(kernel32|advapi32|bcrypt|crypt32|msvcrt|ucrtbase|secur32|shlwapi|ws2_32|ncrypt|user32|api-ms-win-.*)\.dll$'
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
echo "$exe imports: $(echo $imports)"
while read -r dll; do
  grep -Eqi "$system_dlls" <<<"$dll" || { echo "$exe needs $dll, which Windows does not ship" >&2; exit 1; }
done <<<"$imports"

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

# Version information and the manifest, as Windows programs carry them.
/usr/bin/python3 - "$exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for text in ("FileVersion", "ProductVersion", "create-admin"):
    assert text.encode("utf-16-le") in data, "no version information: " + text
assert b"<supportedOS Id=" in data and b"asInvoker" in data, "no manifest"
PY

# A DLL for the program to refuse to load, whatever name or folder a server or the
# environment suggests.
planted="$WINEPREFIX/planted.dll"
x86_64-w64-mingw32-gcc -shared -O2 -o "$planted" tests/windows/planted_dll.c

# For the test summary: what these runs used.
rm -f build/ci/junit-wine.xml
CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $CONNECTOR_C_VERSION (upstream, cross-built with Schannel): create-admin.exe under wine" \
  CREATE_ADMIN_EXE=$exe CREATE_ADMIN_RUNNER=/usr/lib/wine/wine64 CREATE_ADMIN_PLANTED_DLL=$planted \
  ctest --preset wine --output-junit junit-wine.xml
echo "Windows check took $(( $(date +%s) - started )) s"
