#!/usr/bin/env bash
# Starts a throwaway MariaDB server, runs command_bench against it, and stops it.
#   bench/run-command-bench.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake --preset release -DCREATE_ADMIN_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target create-admin command_bench

state=$(mktemp -u "${TMPDIR:-/tmp}/create-admin-bench.XXXXXX")
trap 'scripts/test-server.sh stop "$state"' EXIT
scripts/test-server.sh start "$state"
scripts/test-server.sh app-db "$state"
# shellcheck disable=SC1090
source "$state"
"$build/bench/command_bench" "$build/cmd/create-admin/create-admin" "$PORT" "${1:-9}"
