#!/usr/bin/env bash
# Checks the Debian package on Debian 13 as an operator there gets it: installs it
# with dpkg in a throwaway copy of a minimal Debian 13 system (ci/provision/rootfs.sh
# debian13), which refuses it where its Depends are not met there, then runs the
# installed program with chroot against a MariaDB 11.8 server of its own, logging in
# with PARSEC, which Debian 13's Connector/C has: created, then found, over a plain
# link and with DB_SSL_MODE=REQUIRED. The copy and the server go again, also when a
# check fails. Where the mirror cannot supply Debian 13, it says so and checks nothing.
#
#   tests/artifacts/debian13-package-check.sh DEB
set -euo pipefail
deb=$(realpath "${1:?usage: debian13-package-check.sh DEB}")
cd "$(dirname "$0")/../.."
. ci/lib.sh

if ! root=$(ci/provision/rootfs.sh debian13 | tail -n 1); then
  echo "skipping the Debian 13 check: the mirror cannot supply Debian 13"
  exit 0
fi
if ! CREATE_ADMIN_MARIADB_11_8_ROOT=$(ci/provision/rootfs.sh mariadb-11.8 | tail -n 1); then
  echo "skipping the Debian 13 check: the mirror cannot supply MariaDB 11.8"
  exit 0
fi
export CREATE_ADMIN_MARIADB_11_8_ROOT
work=$(mktemp -d /tmp/create-admin-debian13.XXXXXX)
cleanup() {
  [[ -f "$work/server.env" ]] && tests/fixtures/test-server.sh stop "$work/server.env"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/system"
cp -a "$root/." "$work/system/"
cp "$deb" "$work/system/tmp/create-admin.deb"
chroot "$work/system" dpkg -i /tmp/create-admin.deb >/dev/null
echo "installed on Debian $(cat "$work/system/etc/debian_version"), Connector/C" \
  "$(connector_version "$work/system/usr/lib/$(uname -m)-linux-gnu/libmariadb.so.3")"

tests/fixtures/test-server.sh start "$work/server.env" mariadb-11.8 >/dev/null
port=$(grep '^PORT=' "$work/server.env" | cut -d= -f2)
sql() {
  mariadb --no-defaults --protocol=tcp --skip-ssl --host=127.0.0.1 --port="$port" --user=root \
    --batch --skip-column-names -e "$1"
}
sql "INSTALL SONAME 'auth_parsec'; CREATE DATABASE debian13; USE debian13;
  $(cat examples/users-table.sql);
  CREATE USER parsec_app@'%' IDENTIFIED VIA parsec USING PASSWORD('Debian13-app-pw');
  GRANT SELECT, INSERT ON debian13.users TO parsec_app@'%'"

# Runs the installed program in the Debian 13 system; its log lines without their times.
run() {
  chroot "$work/system" env -i TZ=UTC0 DB_PORT="$port" DB_USER=parsec_app \
    DB_PASSWORD=Debian13-app-pw DB_NAME=debian13 ADMIN_PASSWORD=Debian13-Admin-pw "$@" \
    /usr/bin/create-admin 2>&1 | cut -d' ' -f3-
}
expect() {
  local got=$1 want=$2
  [[ "$got" == "$want" ]] || { printf 'expected:\n%s\ngot:\n%s\n' "$want" "$got" >&2; exit 1; }
}
connected="Successfully connected to MySQL database: debian13"
expect "$(run)" "$connected
Admin user created successfully with ID: 1
Email: admin@quorlane.com
Role: admin
Database connection closed"
expect "$(run DB_SSL_MODE=REQUIRED | grep -v '^Link: TLS')" "$connected
Admin user already exists with ID: 1
Database connection closed"
echo "on Debian 13, a PARSEC login: created, then found (plain and REQUIRED)"
