# Sourced by the scripts of ci/: what several of them need, written once.
#
#   . "$(dirname "$0")/../lib.sh"     (from ci/stages/ and ci/provision/)

# How many tests a stage's CTest runs at once (where its preset does not say): most
# of them wait on servers and deadlines more than on the processor, so half the
# cores, at least two and at most eight. Each server's tests still share it only as
# far as its slots allow (tests/CMakeLists.txt).
cores=$(nproc)
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(( cores < 4 ? 2 : cores > 16 ? 8 : cores / 2 ))}
unset cores

# Runs a command as root: as it is when this is root, else through sudo.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  else
    sudo "$@"
  fi
}

# Whether Debian package $1 is installed.
installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

# Installs those of the given Debian packages that are missing, without their
# recommendations; waits up to 15 minutes for another package manager's lock.
install_missing() {
  local missing=() package
  for package in "$@"; do
    installed "$package" || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "installing: ${missing[*]}" >&2
  local wait_for_lock=(-o DPkg::Lock::Timeout=900)
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait_for_lock[@]}" update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait_for_lock[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
}

# The upstream Connector/C snapshot in third_party/ (CONNECTOR_C_VERSION,
# CONNECTOR_C_COMMIT, CONNECTOR_C_TARBALL relative to the project's root), as
# third_party/connector-c.env defines it for the scripts and for CMake alike.
# shellcheck source=../third_party/connector-c.env
. "$(dirname "${BASH_SOURCE[0]}")/../third_party/connector-c.env"

# The Connector/C version (3.x.y) that libmariadb.so.3 file $1 carries, read from the
# file itself, so that it also works for a library of another architecture or suite.
connector_version() {
  strings "$1" | grep -E '^3\.[0-9]+\.[0-9]+$' | sort -u | head -n 1
}

# The folder every cached thing of the test run lives under (root file systems, tool
# downloads, compiler output); a run without it starts anew.
cache_dir() {
  local home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
  echo "${CREATE_ADMIN_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/create-admin}"
}

# The project's root folder, whichever ci/ script sourced this.
project_root() { realpath "$(dirname "${BASH_SOURCE[0]}")/.."; }

# Names the root file systems of the servers from other Debian suites for the tests
# (CREATE_ADMIN_MYSQL_9_ROOT, CREATE_ADMIN_MARIADB_11_8_ROOT), making them where the
# cache lacks them. One the mirror cannot supply stays unnamed: its tests skip.
name_server_roots() {
  local kind root variable
  for kind in mysql-9 mariadb-11.8; do
    variable="CREATE_ADMIN_$(tr 'a-z.-' 'A-Z__' <<<"$kind")_ROOT"
    if root=$("$(project_root)/ci/provision/rootfs.sh" "$kind" | tail -n 1); then
      export "$variable=$root"
    else
      echo "no $kind for the tests: the mirror cannot supply it" >&2
    fi
  done
}

# Runs workflow preset $1, which builds into build/$1/install, unless the cache holds
# that install folder made from the same inputs (the files $2..., and the compiler
# `cc --version` of $CC_FOR_KEY names): then it is copied from there.
cached_workflow() {
  local preset=$1
  shift
  local key cached
  key=$( (cat "$@"; "${CC_FOR_KEY:-cc}" --version) | sha256sum | cut -c1-16)
  cached="$(cache_dir)/builds/$preset-$key"
  if [[ -f "$cached/.complete" ]]; then
    rm -rf "build/$preset/install"
    mkdir -p "build/$preset"
    cp -a "$cached" "build/$preset/install"
    echo "$preset: from the cache ($cached)"
    return 0
  fi
  cmake --workflow --preset "$preset" >"build/$preset.log" 2>&1 ||
    { tail -n 50 "build/$preset.log" >&2; return 1; }
  rm -rf "$cached" "$cached.partial"
  mkdir -p "$(dirname "$cached")"
  cp -a "build/$preset/install" "$cached.partial"
  touch "$cached.partial/.complete"
  mv "$cached.partial" "$cached"
}
