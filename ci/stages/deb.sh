#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it and runs the command's
# tests against the installed program (needs build/ci from the native stage), then
# installs it on Debian 13 too and logs in there with PARSEC.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
rm -f build/package/*.deb
cmake --workflow --preset deb
deb=$(ls "$PWD"/build/package/create-admin_*_amd64.deb | tail -n 1)
tests/artifacts/package-check.sh "$deb"
tests/artifacts/debian13-package-check.sh "$deb"
