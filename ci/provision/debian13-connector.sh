#!/usr/bin/env bash
# Takes Connector/C as Debian 13 ships it (trixie's libmariadb3, 3.4.x, built with
# certificate verification off by default) out of the MariaDB 11.8 root file system,
# so that the tests can run against a third client library build without installing
# anything of trixie on the host: the library alone (it needs glibc 2.34 and OpenSSL 3,
# which Debian 12 has) and its login plugins.
#
#   ci/provision/debian13-connector.sh [OUT]    (default build/connector-c-debian13)
#
# Writes OUT/lib/libmariadb.so.3, OUT/plugin/*.so and OUT/description; exits with
# status 3 when the mirror cannot supply trixie.
set -euo pipefail
out=$(realpath -m "${1:-build/connector-c-debian13}")
cd "$(dirname "$0")"
. ../lib.sh
root=$(./rootfs.sh mariadb-11.8 | tail -n 1) || exit 3
lib="$root/usr/lib/x86_64-linux-gnu"

rm -rf "$out"
mkdir -p "$out/lib" "$out/plugin"
cp "$lib/libmariadb.so.3" "$out/lib/"
ln -s libmariadb.so.3 "$out/lib/libmariadb.so"
cp "$lib"/libmariadb3/plugin/*.so "$out/plugin/"
version=$(connector_version "$lib/libmariadb.so.3")
echo "Connector/C $version (Debian 13's package)" >"$out/description"
cat "$out/description"
