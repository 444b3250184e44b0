#!/usr/bin/env bash
# Installs the Debian packages that the test run needs, if missing; with "demo", only
# what the demo needs (a compiler, CMake, Connector/C and a MariaDB server).
#
#   ci/provision/install-deps.sh [demo]
set -euo pipefail

demo=(
  g++ cmake ninja-build pkg-config libmariadb-dev libssl-dev
  mariadb-server mariadb-client python3 python3-cryptography
)
packages=("${demo[@]}"
  libgtest-dev libcrypt-dev nlohmann-json3-dev
  python3-bcrypt python3-yaml galera-4 rsync lsof
  valgrind ccache clang-14 libclang-rt-14-dev libfuzzer-14-dev
  mmdebstrap zlib1g-dev
  lintian man-db tzdata
  g++-aarch64-linux-gnu qemu-user-static podman runc
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 unzip
)
[[ "${1:-}" == demo ]] && packages=("${demo[@]}")

. "$(dirname "$0")/../lib.sh"
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# A fresh cloud machine's automatic updates hold apt's and dpkg's locks for minutes
# after boot: wait for them (up to 15 minutes) instead of failing at once. apt-get
# waits for dpkg's lock when asked to, but not for the package lists' lock, so that
# one is watched here (a held lock shows up in /proc/locks by its file's inode).
lock_held() {
  local inode
  inode=$(stat -c %i "$1" 2>/dev/null) || return 1
  grep -q ":$inode " /proc/locks
}
for _ in $(seq 900); do
  lock_held /var/lib/apt/lists/lock || lock_held /var/lib/dpkg/lock-frontend || break
  ((_ % 30 == 1)) && echo "waiting for another package manager to finish"
  sleep 1
done
install_missing "${missing[@]}"
