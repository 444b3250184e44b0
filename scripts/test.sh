#!/usr/bin/env bash
# Runs the whole test suite on a Debian machine: installs what is missing, builds
# with warnings as errors, and runs every test (the tests start and stop their own
# MariaDB server on 127.0.0.1); then runs them all again built with AddressSanitizer
# and UndefinedBehaviorSanitizer; then cross-builds the Windows program and runs the
# black-box tests against it under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# The tests stop their server themselves; this catches an interrupted run.
trap 'scripts/test-server.sh stop build/ci/test-server.env' EXIT

scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci

trap 'scripts/test-server.sh stop build/ci/test-server.env; scripts/test-server.sh stop build/sanitize/test-server.env' EXIT
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize

scripts/windows-check.sh
