#!/usr/bin/env bash
# Runs the whole test suite on a Debian machine: installs what is missing, builds
# with warnings as errors, and runs every test (the tests start and stop their own
# MariaDB server on 127.0.0.1).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
