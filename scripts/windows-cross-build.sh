#!/usr/bin/env bash
# Builds create-admin.exe for 64-bit Windows on Debian with mingw-w64: first MariaDB
# Connector/C from Debian's own mariadb source package (static, with the
# caching_sha2_password, sha256_password and client_ed25519 plugins built in), then
# the command, statically linked so that it needs no DLL beside it.
#
#   scripts/windows-cross-build.sh [BUILD_DIR]     (default build/windows)
#
# Prints the path of the finished create-admin.exe on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-build/windows}")
mkdir -p "$out"

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive

need=()
for package in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake ninja-build dpkg-dev xz-utils; do
  [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" == "install ok installed" ]] ||
    need+=("$package")
done
if [[ ${#need[@]} -gt 0 ]]; then
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# Debian's source of the same mariadb version as the installed client library.
src="$out/connector-src"
if [[ ! -f "$src/CMakeLists.txt" ]]; then
  if ! apt-cache showsrc mariadb >/dev/null 2>&1 || [[ -z "$(apt-cache showsrc mariadb 2>/dev/null)" ]]; then
    echo "adding deb-src entries for Debian's suites"
    list=/etc/apt/sources.list.d/create-admin-deb-src.sources
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${as_root[@]}" tee "$list" >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        "${as_root[@]}" tee /etc/apt/sources.list.d/create-admin-deb-src.list >/dev/null
    fi
    "${as_root[@]}" apt-get update -qq
  fi
  download="$out/download"
  mkdir -p "$download"
  # Newest first; a version whose source the mirror does not serve is skipped.
  fetched=""
  for version in $(apt-cache showsrc mariadb | sed -n 's/^Version: //p' | sort -rV | uniq); do
    if (cd "$download" && apt-get source --download-only "mariadb=$version" >/dev/null 2>&1); then
      fetched=$version
      break
    fi
    rm -f "$download"/*
  done
  [[ -n "$fetched" ]] || { echo "no mariadb source package could be downloaded" >&2; exit 1; }
  tarball=$(ls "$download"/mariadb_*.orig.tar.* | head -n 1)
  version=$(basename "$tarball" | sed -E 's/^mariadb_([^-]+)\.orig\.tar\..*$/\1/')
  echo "MariaDB Connector/C from Debian's mariadb $version source"
  rm -rf "$src" "$out/extract"
  mkdir -p "$out/extract"
  tar -xf "$tarball" -C "$out/extract" --wildcards '*/libmariadb/*'
  mv "$out"/extract/*/libmariadb "$src"
  rm -rf "$out/extract" "$download"
fi

toolchain="$root/cmake/mingw-w64-x86_64.cmake"
connector="$out/connector"
if [[ ! -f "$connector/lib/libmariadbclient.a" ]]; then
  cmake -S "$src" -B "$out/connector-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$connector" \
    -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_SSL=SCHANNEL \
    -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
    -DCLIENT_PLUGIN_DIALOG=OFF -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=OFF \
    -DCLIENT_PLUGIN_REMOTE_IO=OFF -DCLIENT_PLUGIN_PVIO_NPIPE=STATIC \
    -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC >"$out/connector-configure.log" 2>&1 ||
    { cat "$out/connector-configure.log" >&2; exit 1; }
  cmake --build "$out/connector-build" --target mariadbclient >"$out/connector-build.log" 2>&1 ||
    { tail -50 "$out/connector-build.log" >&2; exit 1; }
  # Only the static library is built, so it and the headers are gathered by hand.
  rm -rf "$connector"
  mkdir -p "$connector/include" "$connector/lib"
  cp -r "$src"/include/. "$out"/connector-build/include/*.h "$connector/include/"
  cp "$out/connector-build/libmariadb/libmariadbclient.a" "$connector/lib/"
fi

cmake -S "$root" -B "$out/app" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCREATE_ADMIN_BUILD_TESTS=OFF -DCREATE_ADMIN_BUILD_BENCH=OFF \
  -DMariaDBClient_INCLUDE_DIR="$connector/include" \
  -DMariaDBClient_LIBRARY="$connector/lib/libmariadbclient.a" \
  -DMariaDBClient_PLUGIN_DIR="" >/dev/null
cmake --build "$out/app" --target create-admin
echo "$out/app/cmd/create-admin/create-admin.exe"
