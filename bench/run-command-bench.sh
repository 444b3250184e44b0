#!/usr/bin/env bash
# Starts a throwaway MariaDB server, runs command_bench against it, and stops it.
#   bench/run-command-bench.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake --preset bench >/dev/null
cmake --build --preset bench

server=tests/fixtures/test-server.sh
state=$(mktemp -u "${TMPDIR:-/tmp}/create-admin-bench.XXXXXX")
trap '"$server" stop "$state"' EXIT
"$server" start "$state"
"$server" app-db "$state"
# shellcheck disable=SC1090
source "$state"
"$build/bench/command_bench" "$build/cmd/create-admin/create-admin" "$PORT" "${1:-9}"
