#!/usr/bin/env bash
# Makes (or reuses from the cache) a root file system of Debian packages, unpacked
# without running anything of them on the host (but debian13's, configured inside it),
# so that nothing of it enters the host:
#
#   ci/provision/rootfs.sh KIND
#
#   mysql-9, mariadb-11.8  a database server from sid or trixie, to run with chroot
#   arm64-build            Debian 12's arm64 libraries and headers that the arm64
#                          cross-build links against (beside Debian's cross compiler)
#   runtime-amd64, runtime-arm64
#                          what the program needs at run time, from Debian 13, for the
#                          container image
#   debian13               a minimal Debian 13 system (dpkg, apt, the program's
#                          libraries), set up as mmdebstrap's minbase variant, to install
#                          the package in with chroot
#
# Prints the folder on its last line. Exits with status 3, the reason on standard
# error, when the mirror cannot supply the suite. The cache is ci/lib.sh's cache_dir
# ($CREATE_ADMIN_CACHE, default ~/.cache/create-admin); a run without it starts anew. A
# cached folder keeps the package versions it was made with; the stable releases' are
# made anew once a day old, the servers' when deleted.
set -euo pipefail
cd "$(dirname "$0")"
. ../lib.sh
kind=${1:?usage: rootfs.sh mysql-9|mariadb-11.8|arm64-build|runtime-amd64|runtime-arm64|debian13}

options=()
variant=extract
# Whether it holds libraries that ship (in the image, the arm64 package) or that the
# package is installed beside: then from a stable release with its updates and security
# fixes, and made anew once a day old.
stable=0
case "$kind" in
  mysql-9)
    suite=sid
    include=mysql-server-core
    # sid's Release file is often past its Valid-Until date on mirrors.
    options=(--aptopt='Acquire::Check-Valid-Until "false"')
    ;;
  mariadb-11.8)
    suite=trixie
    include=mariadb-server,dash,coreutils,sed,grep,hostname
    ;;
  arm64-build)
    suite=bookworm
    stable=1
    include=libmariadb-dev,libssl-dev,libgtest-dev,libcrypt-dev,libbenchmark-dev
    options=(--architectures=arm64)
    ;;
  runtime-amd64 | runtime-arm64)
    # Debian 13: its Connector/C 3.4 has the parsec login method.
    suite=trixie
    stable=1
    # base-files: the OS's identity (os-release) and the licence texts copyright files
    # point to. The packages stay in var/cache/apt/archives: the image records each
    # one it takes files from, as dpkg would, for scanners.
    include=libmariadb3,libstdc++6,ca-certificates,tzdata,base-files
    options=(--architectures="${kind#runtime-}" --skip=essential/unlink --skip=cleanup/apt/cache)
    ;;
  debian13)
    # A Debian 13 system with dpkg, to install the package in as an operator would.
    suite=trixie
    stable=1
    include=libmariadb3,libstdc++6,ca-certificates,tzdata
    variant=minbase
    ;;
  *) echo "unknown server kind: $kind" >&2; exit 2 ;;
esac

root="$(cache_dir)/rootfs/$kind"
# A cached folder serves while it was made by the same recipe; a stable one for a day at
# most, so that the security archive's fixes reach it.
recipe="$suite $include ${options[*]}"
[[ "$variant" == extract ]] || recipe="$recipe --variant=$variant"
fresh=(-mmin -1440)
((stable)) || fresh=()
if [[ -f "$root/.complete" && "$(cat "$root/.complete")" == "$recipe" &&
      -n "$(find "$root/.complete" "${fresh[@]}")" ]]; then
  echo "$root"
  exit 0
fi

if ! command -v mmdebstrap >/dev/null; then
  echo "mmdebstrap is not installed (ci/provision/install-deps.sh installs it)" >&2
  exit 3
fi
mirror=$(./debian-mirror.sh) || exit 3
sources=("$mirror")
if ((stable)); then
  # What ships or links with the program gets its release's updates and security
  # fixes, as this machine does.
  sources=("deb $mirror $suite main" "deb $mirror $suite-updates main")
  security=$(./debian-mirror.sh --security 2>/dev/null) &&
    sources+=("deb $security $suite-security main")
fi
rm -rf "$root" "$root.partial"
mkdir -p "$(dirname "$root")"
if ! mmdebstrap --quiet --variant="$variant" --include="$include" "${options[@]}" \
    "$suite" "$root.partial" "${sources[@]}" >"$root.log" 2>&1; then
  echo "the mirror could not supply $include from $suite:" >&2
  tail -n 3 "$root.log" >&2
  rm -rf "$root.partial"
  exit 3
fi

# The extract variant runs no maintainer scripts: add what they would have.
(
  cd "$root.partial"
  for dir in bin sbin lib lib64; do
    [[ -e "$dir" || ! -d "usr/$dir" ]] || ln -s "usr/$dir" "$dir"
  done
  mkdir -p tmp && chmod 1777 tmp
  [[ -e usr/bin/sh || ! -e usr/bin/dash ]] || ln -s dash usr/bin/sh
  grep -q '^root:' etc/passwd 2>/dev/null || echo 'root:x:0:0:root:/root:/bin/sh' >>etc/passwd
  grep -q '^root:' etc/group 2>/dev/null || echo 'root:x:0:' >>etc/group
)
echo "$recipe" >"$root.partial/.complete"
mv "$root.partial" "$root"
echo "$root"
