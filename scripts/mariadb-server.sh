#!/usr/bin/env bash
# Starts or stops a throwaway MariaDB server on 127.0.0.1 for tests and the demo.
#
#   mariadb-server.sh start STATE_FILE   data in a new temporary folder, a free port;
#                                        writes DIR, PORT and PID to STATE_FILE
#   mariadb-server.sh stop STATE_FILE    stops that server by its process id and
#                                        removes its folder and STATE_FILE
#   mariadb-server.sh app-db STATE_FILE  creates the application's quorlane database
#                                        with a users table (scripts/users-table.sql)
#
# The server reads no option files, listens on 127.0.0.1 only, and its root account
# logs in with an empty password.
set -euo pipefail

command=${1:?usage: mariadb-server.sh start|stop|app-db STATE_FILE}
state=${2:?usage: mariadb-server.sh start|stop|app-db STATE_FILE}

stop_server() {
  [[ -f "$state" ]] || return 0
  # shellcheck disable=SC1090
  source "$state"
  if [[ -n "${PID:-}" ]] && kill -0 "$PID" 2>/dev/null; then
    kill "$PID" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$PID" 2>/dev/null || true
  fi
  [[ -n "${DIR:-}" && -d "$DIR" ]] && rm -rf "$DIR"
  rm -f "$state"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_server() {
  stop_server  # a server left behind by an interrupted run
  local dir port pid user
  dir=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-mariadb.XXXXXX")
  user=$(id -un)
  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
    cat "$dir/install.log" >&2
    rm -rf "$dir"
    return 1
  fi
  port=$(free_port)
  mariadbd --no-defaults --datadir="$dir/data" --user="$user" \
    --bind-address=127.0.0.1 --port="$port" --socket="$dir/mariadbd.sock" \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
    --innodb-buffer-pool-size=32M --skip-log-bin </dev/null >/dev/null 2>&1 &
  pid=$!
  printf 'DIR=%q\nPORT=%q\nPID=%q\n' "$dir" "$port" "$pid" >"$state"

  for _ in $(seq 1 300); do
    if mariadb-admin --no-defaults --protocol=tcp --host=127.0.0.1 --port="$port" \
        --user=root ping >/dev/null 2>&1; then
      echo "MariaDB $(mariadbd --version | awk '{print $3}') on 127.0.0.1:$port (pid $pid, data in $dir)"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "MariaDB server exited during start-up:" >&2
      cat "$dir/error.log" >&2
      stop_server
      return 1
    fi
    sleep 0.1
  done
  echo "MariaDB server did not answer within 30 seconds:" >&2
  cat "$dir/error.log" >&2
  stop_server
  return 1
}

create_app_database() {
  # shellcheck disable=SC1090
  source "$state"
  local sql=(mariadb --no-defaults --protocol=tcp --host=127.0.0.1 --port="$PORT" --user=root)
  "${sql[@]}" -e "CREATE DATABASE quorlane"
  "${sql[@]}" quorlane <"$(dirname "$0")/users-table.sql"
}

case "$command" in
  start) start_server ;;
  stop) stop_server ;;
  app-db) create_app_database ;;
  *) echo "usage: mariadb-server.sh start|stop|app-db STATE_FILE" >&2; exit 2 ;;
esac
