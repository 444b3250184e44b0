#!/usr/bin/env bash
# Builds MariaDB Connector/C from the upstream 3.4 snapshot in third_party/ with its
# upstream defaults (certificate verification on, plugins as loadable modules), as
# vcpkg gives it to MSVC users, and installs it into OUT/install for the tests.
#
#   scripts/build-connector-c.sh [OUT]     (default build/connector-c-3.4)
#
# Prints the install folder on its last line. A finished build is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
tarball=$CONNECTOR_C_TARBALL
out=$(realpath -m "${1:-build/connector-c-3.4}")
stamp="$out/install/.built-from"
checksum=$(sha256sum "$tarball" | cut -d' ' -f1)

if [[ "$(cat "$stamp" 2>/dev/null)" != "$checksum" ]]; then
  rm -rf "$out"
  mkdir -p "$out/src"
  tar -xzf "$tarball" -C "$out/src" --strip-components=1
  # Only what this project's logins and tests need; no GSSAPI, parsec or remote I/O.
  cmake -S "$out/src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out/install" -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF \
    -DWITH_EXTERNAL_ZLIB=ON -DWITH_SSL=OPENSSL -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF \
    -DCLIENT_PLUGIN_PARSEC=OFF -DCLIENT_PLUGIN_REMOTE_IO=OFF >"$out/configure.log"
  cmake --build "$out/build" >"$out/build.log"
  cmake --install "$out/build" >"$out/install.log"
  echo "$checksum" >"$stamp"
fi
echo "MariaDB Connector/C $("$out/install/bin/mariadb_config" --cc_version) (upstream defaults)" >&2
echo "$out/install"
