#!/usr/bin/env bash
# Starts or stops a throwaway database server on 127.0.0.1 for tests and the demo.
#
#   test-server.sh start STATE_FILE [KIND]  data in a new temporary folder, a free port;
#                                           writes DIR, PORT, PID and VERSION to STATE_FILE
#                                           (for Debian's MariaDB with TLS, its
#                                           certificates in DIR/tls)
#   test-server.sh stop STATE_FILE          stops that server by its process id and
#                                           removes its folder and STATE_FILE
#   test-server.sh app-db STATE_FILE        creates the application's quorlane database
#                                           with a users table (scripts/users-table.sql)
#
# KIND: mariadb (default; Debian's own MariaDB, installed on the host), mysql-9 or
# mariadb-11.8 (from Debian sid and trixie, run with chroot from a root file system
# that scripts/rootfs.sh makes). When such a root file system cannot be had,
# `start` writes SKIP=<reason> to STATE_FILE instead and succeeds, so that the tests
# of that server report themselves skipped.
#
# The server reads no option files, listens on 127.0.0.1 only, and its root account
# logs in with an empty password.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: test-server.sh start|stop|app-db STATE_FILE [mariadb|mysql-9|mariadb-11.8]"
command=${1:?$usage}
state=$(realpath -m "${2:?$usage}")
kind=${3:-mariadb}

stop_server() {
  [[ -f "$state" ]] || return 0
  local DIR="" PID=""
  # shellcheck disable=SC1090
  source "$state"
  if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then
    kill "$PID" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$PID" 2>/dev/null || true
  fi
  [[ -n "$DIR" && -d "$DIR" ]] && rm -rf "$DIR"
  rm -f "$state"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

admin() {
  mariadb-admin --no-defaults --protocol=tcp --skip-ssl --host=127.0.0.1 --port="$1" --user=root "${@:2}"
}

start_server() {
  stop_server  # a server left behind by an interrupted run
  local root="" run=() dir data port pid user version
  if [[ "$kind" != mariadb ]]; then
    if ! root=$(scripts/rootfs.sh "$kind" 2>"$state.why" | tail -n 1) || [[ -z "$root" ]]; then
      local reason
      reason="$kind not available: $(tr -s '\n' ' ' <"$state.why")"
      printf 'SKIP=%q\n' "$reason" >"$state"
      rm -f "$state.why"
      echo "skipping $kind: $reason"
      return 0
    fi
    rm -f "$state.why"
    run=(chroot "$root")
    # Inside the root file system, so that the chrooted server can reach it.
    dir=$(mktemp -d "$root/tmp/create-admin-server.XXXXXX")
    data=/tmp/$(basename "$dir")
  else
    dir=$(mktemp -d "${TMPDIR:-/tmp}/create-admin-mariadb.XXXXXX")
    data=$dir
  fi
  user=$(id -un)
  [[ -n "$root" ]] && user=root

  local init server
  case "$kind" in
    mysql-9)
      init=("${run[@]}" /usr/sbin/mysqld --no-defaults --user="$user" --initialize-insecure
        --innodb-redo-log-capacity=32M --datadir="$data/data")
      server=("${run[@]}" /usr/sbin/mysqld --no-defaults --mysqlx=OFF --performance-schema=OFF
        --secure-file-priv="$data")
      version=$("${run[@]}" /usr/sbin/mysqld --version | sed -E 's/.* Ver ([0-9.]+).*/\1/')
      ;;
    *)
      init=("${run[@]}" mariadb-install-db --no-defaults --datadir="$data/data" --user="$user"
        --auth-root-authentication-method=normal --skip-test-db)
      [[ -n "$root" ]] && init+=(--force)
      server=("${run[@]}" mariadbd --no-defaults --innodb-buffer-pool-size=32M)
      version=$("${run[@]}" mariadbd --version | sed -E 's/.* Ver ([0-9.]+).*/\1/')
      ;;
  esac
  # Debian's MariaDB offers TLS with certificates of a test CA (tests/tls/make_certs.py):
  # plain clients still get in, until a test requires secure transport.
  # It also checks accounts IDENTIFIED VIA pam, asking for the password as it is (the
  # clear-text method), as token logins do; the tests bring their own PAM service.
  local tls=()
  if [[ "$kind" == mariadb ]]; then
    /usr/bin/python3 tests/tls/make_certs.py "$dir/tls"
    tls=(--ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem"
      --ssl-key="$dir/tls/server-key.pem" --plugin-load-add=auth_pam
      --pam-use-cleartext-plugin=ON)
  fi
  if ! "${init[@]}" >"$dir/install.log" 2>&1; then
    cat "$dir/install.log" >&2
    rm -rf "$dir"
    return 1
  fi
  port=$(free_port)
  "${server[@]}" --datadir="$data/data" --user="$user" --bind-address=127.0.0.1 \
    --port="$port" --socket="$data/server.sock" --pid-file="$data/server.pid" \
    --log-error="$data/error.log" --skip-log-bin "${tls[@]}" </dev/null >/dev/null 2>&1 &
  pid=$!
  printf 'DIR=%q\nPORT=%q\nPID=%q\nVERSION=%q\nKIND=%q\n' "$dir" "$port" "$pid" "$version" "$kind" >"$state"

  for _ in $(seq 1 300); do
    if admin "$port" ping >/dev/null 2>&1; then
      echo "$kind $version on 127.0.0.1:$port (pid $pid, data in $dir)"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$kind server exited during start-up:" >&2
      cat "$dir/error.log" >&2
      stop_server
      return 1
    fi
    sleep 0.1
  done
  echo "$kind server did not answer within 30 seconds:" >&2
  cat "$dir/error.log" >&2
  stop_server
  return 1
}

create_app_database() {
  local PORT=""
  # shellcheck disable=SC1090
  source "$state"
  local sql=(mariadb --no-defaults --protocol=tcp --skip-ssl --host=127.0.0.1 --port="$PORT" --user=root)
  "${sql[@]}" -e "CREATE DATABASE quorlane"
  "${sql[@]}" quorlane <scripts/users-table.sql
}

case "$command" in
  start) start_server ;;
  stop) stop_server ;;
  app-db) create_app_database ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
