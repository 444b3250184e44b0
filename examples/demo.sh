#!/usr/bin/env bash
# Runs create-admin for real against a throwaway MariaDB server on 127.0.0.1: installs
# what the demo needs (a compiler, CMake, Connector/C, a MariaDB server), builds the
# program, starts the server in a temporary folder (tests/fixtures/test-server.sh),
# creates the application's quorlane database and users table, runs the command twice
# (created, then found) and stops the server again.
set -euo pipefail
cd "$(dirname "$0")/.."

ci/provision/install-deps.sh demo
cmake --preset release >/dev/null
cmake --build --preset release --target create-admin

server=tests/fixtures/test-server.sh
state=$(mktemp -u "${TMPDIR:-/tmp}/create-admin-demo.XXXXXX")
trap '"$server" stop "$state"' EXIT
"$server" start "$state"
"$server" app-db "$state"
# shellcheck disable=SC1090
source "$state"

binary=build/release/cmd/create-admin/create-admin
run() {
  local status=0
  "$binary" || status=$?
  echo "exit status $status"
  echo
}

echo
echo "\$ DB_PORT=$PORT ADMIN_PASSWORD=... create-admin      # no administrator yet"
DB_PORT=$PORT ADMIN_PASSWORD=${ADMIN_PASSWORD:-demo-Admin-passw0rd} run
echo "\$ DB_PORT=$PORT create-admin                         # found: no password needed"
DB_PORT=$PORT run
echo "The users table now holds:"
mariadb --no-defaults --protocol=tcp --host=127.0.0.1 --port="$PORT" --user=root quorlane \
  --table -e "SELECT id, name, email, role, verified, CONCAT(LEFT(password_hash, 12), '...') AS password_hash FROM users"
