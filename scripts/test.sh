#!/usr/bin/env bash
# Runs the whole test suite on a Debian machine: installs what is missing, builds
# with warnings as errors and runs every test against Debian's Connector/C 3.3 (the
# tests start and stop their own servers on 127.0.0.1: Debian's MariaDB, and MySQL 9
# and MariaDB 11.8 from cached root file systems); then the same against upstream
# Connector/C 3.4; then everything again built with AddressSanitizer and
# UndefinedBehaviorSanitizer; then cross-builds the Windows program and runs the
# black-box tests against it under wine. Ends with a summary of what ran against what.
set -euo pipefail
cd "$(dirname "$0")/.."

builds=(build/ci build/ci-connector-c-3.4 build/sanitize)
stop_servers() {
  for build in "${builds[@]}"; do
    for state in "$build"/test-server*.env; do
      [[ -f "$state" ]] && scripts/test-server.sh stop "$state"
    done
  done
  return 0
}
# The tests stop their servers themselves; this catches an interrupted run.
trap stop_servers EXIT

scripts/install-deps.sh
status=0
run_suite() {
  local preset=$1
  rm -f "build/$preset/junit.xml"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --output-junit junit.xml || status=1
}

run_suite ci
scripts/build-connector-c.sh build/connector-c-3.4 >/dev/null
run_suite ci-connector-c-3.4
run_suite sanitize
scripts/windows-check.sh || status=1

scripts/test-summary.py "${builds[@]}"
exit "$status"
