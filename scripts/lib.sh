# Sourced by the scripts in this folder: what several of them need, written once.
#
#   . "$(dirname "$0")/lib.sh"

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
