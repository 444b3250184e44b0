#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, if missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libcrypt-dev libmariadb-dev nlohmann-json3-dev
  mariadb-server mariadb-client
  python3 python3-bcrypt python3-cryptography
  valgrind clang-14 libclang-rt-14-dev libfuzzer-14-dev
  mmdebstrap libssl-dev zlib1g-dev
  lintian man-db tzdata
  g++-aarch64-linux-gnu qemu-user-static podman runc
)

. "$(dirname "$0")/lib.sh"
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
