#!/usr/bin/env bash
# Checks the Windows zip as an operator unpacks it: its checksum; text files with
# Windows line ends beside the program (README, licenses, notices, the LGPL's source
# and relinking note); a PE32+ x86-64 console program that imports only system DLLs,
# carries version information and a manifest, no build folder and no link time.
#
#   tests/artifacts/windows-zip-check.sh ZIP FOLDER
#
# Unpacks the zip into FOLDER and prints the program's path on the last line.
set -euo pipefail
usage="usage: windows-zip-check.sh ZIP FOLDER"
zip=$(realpath "${1:?$usage}")
folder=$(realpath -m "${2:?$usage}")
source_root=$(realpath "$(dirname "$0")/../..")

echo "$(basename "$zip"):" >&2
unzip -l "$zip" >&2
unzip -q "$zip" -d "$folder"
exe=$(ls "$folder"/*/create-admin.exe)
program_folder=$(dirname "$exe")
(cd "$(dirname "$zip")" && sha256sum --quiet -c SHA256SUMS)

for file in README.txt LICENSE.txt THIRD_PARTY_NOTICES.txt COPYING.LIB.txt source/RELINKING.txt \
    licenses/gcc-mingw-w64-base.txt licenses/mingw-w64-common.txt; do
  [[ -s "$program_folder/$file" ]] || { echo "the zip lacks $file" >&2; exit 1; }
  if grep -q $'[^\r]$' "$program_folder/$file"; then echo "$file has lines without CRLF" >&2; exit 1; fi
done
ls "$program_folder"/source/mariadb-connector-c-*.tar.gz >/dev/null
grep -q '%ERRORLEVEL%' "$program_folder/README.txt" && grep -q 'LASTEXITCODE' "$program_folder/README.txt"
# The same sources give the same program: no build folder inside, no link time.
if grep -q "$source_root" "$exe"; then echo "$exe names the build folder $source_root" >&2; exit 1; fi
grep -Eq '^Time/Date\s+Thu Jan  1 00:00:00 1970' <<<"$(x86_64-w64-mingw32-objdump -p "$exe")" ||
  { echo "$exe carries a link time stamp" >&2; exit 1; }

headers=$(x86_64-w64-mingw32-objdump -f -p "$exe")
grep -q "file format pei-x86-64" <<<"$headers" || { echo "$exe is not PE32+ x86-64" >&2; exit 1; }
grep -Eq "^Subsystem\s+0+3\s" <<<"$headers" || { echo "$exe is not a console program" >&2; exit 1; }
system_dlls='^(kernel32|advapi32|bcrypt|crypt32|msvcrt|ucrtbase|secur32|shlwapi|ws2_32|ncrypt|user32|api-ms-win-.*)\.dll$'
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
echo "$exe imports: $(echo $imports)" >&2
while read -r dll; do
  grep -Eqi "$system_dlls" <<<"$dll" || { echo "$exe needs $dll, which Windows does not ship" >&2; exit 1; }
done <<<"$imports"

# Version information and the manifest, as Windows programs carry them.
/usr/bin/python3 - "$exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for text in ("FileVersion", "ProductVersion", "create-admin"):
    assert text.encode("utf-16-le") in data, "no version information: " + text
assert b"<supportedOS Id=" in data and b"asInvoker" in data, "no manifest"
PY
echo "$exe"
