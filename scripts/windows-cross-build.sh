#!/usr/bin/env bash
# Builds create-admin.exe for 64-bit Windows on Debian with mingw-w64: first MariaDB
# Connector/C from the upstream 3.4 snapshot in third_party/ (static, with the
# caching_sha2_password, sha256_password and client_ed25519 plugins built in), then
# the command, statically linked so that it needs no DLL beside it.
#
#   scripts/windows-cross-build.sh [BUILD_DIR]     (default build/windows)
#
# Then packs it with CPack into create-admin-<version>-windows-x64.zip and prints the
# zip's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$PWD
out=$(realpath -m "${1:-build/windows}")
mkdir -p "$out"

install_missing g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake ninja-build

# Connector/C from the upstream 3.4 snapshot in third_party/, as vcpkg's port gives it
# to MSVC users: Schannel, certificate verification on by default. Rebuilt whenever
# the snapshot or this script changes.
tarball="$root/$CONNECTOR_C_TARBALL"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
connector="$out/connector"
stamp=$(cat "$tarball" "$root/scripts/windows-cross-build.sh" "$toolchain" | sha256sum | cut -d' ' -f1)
if [[ "$(cat "$connector/.built-from" 2>/dev/null)" != "$stamp" ]]; then
  rm -rf "$out/connector-src" "$out/connector-build" "$connector"
  mkdir -p "$out/connector-src"
  tar -xzf "$tarball" -C "$out/connector-src" --strip-components=1
  # The login plugins the command allows besides the native one are built in (the
  # clear-text one for token logins, which the command allows only when asked); every
  # other login plugin is left out. The named-pipe and shared-memory transports
  # cannot be switched off: as loadable modules they are simply never built, since
  # only the static library is.
  cmake -S "$out/connector-src" -B "$out/connector-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$connector" \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$out/connector-src=connector-c" \
    -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_SSL=SCHANNEL \
    -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
    -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC -DCLIENT_PLUGIN_DIALOG=OFF \
    -DCLIENT_PLUGIN_PARSEC=OFF -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF \
    -DCLIENT_PLUGIN_REMOTE_IO=OFF -DCLIENT_PLUGIN_PVIO_NPIPE=DYNAMIC \
    -DCLIENT_PLUGIN_PVIO_SHMEM=DYNAMIC >"$out/connector-configure.log" 2>&1 ||
    { cat "$out/connector-configure.log" >&2; exit 1; }
  cmake --build "$out/connector-build" --target mariadbclient >"$out/connector-build.log" 2>&1 ||
    { tail -50 "$out/connector-build.log" >&2; exit 1; }
  # Only the static library is built, so it and the headers are gathered by hand.
  mkdir -p "$connector/include" "$connector/lib"
  cp -r "$out"/connector-src/include/. "$out"/connector-build/include/*.h "$connector/include/"
  cp "$out/connector-build/libmariadb/libmariadbclient.a" "$connector/lib/"
  echo "$stamp" >"$connector/.built-from"
fi

cmake -S "$root" -B "$out/app" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCREATE_ADMIN_BUILD_TESTS=OFF -DCREATE_ADMIN_BUILD_BENCH=OFF \
  -DMariaDBClient_INCLUDE_DIR="$connector/include" \
  -DMariaDBClient_LIBRARY="$connector/lib/libmariadbclient.a" \
  -DMariaDBClient_PLUGIN_DIR="" -DCREATE_ADMIN_LGPL_TEXT="$out/connector-src/COPYING.LIB" \
  -DCREATE_ADMIN_CONNECTOR_SOURCE="$tarball" \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root=create-admin" >/dev/null
cmake --build "$out/app" --target create-admin
# The zip operators install: the program, a Windows README, the licenses and notices,
# and the Connector/C source the program was linked with.
# CPack writes SHA256SUMS beside it.
(cd "$out/app" && rm -f ./*.zip && cpack -G ZIP >/dev/null)
ls "$out"/app/create-admin-*-windows-x64.zip | tail -n 1
