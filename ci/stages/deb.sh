#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it and runs the command's
# tests against the installed program (needs build/ci from the native stage).
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
rm -f build/package/*.deb
cmake --workflow --preset deb
tests/artifacts/package-check.sh "$(ls "$PWD"/build/package/create-admin_*_amd64.deb | tail -n 1)"
