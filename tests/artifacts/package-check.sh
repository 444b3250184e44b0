#!/usr/bin/env bash
# Checks the Debian package as an operator gets it: lintian, then installs it with
# apt-get, runs the black-box command tests against /usr/bin/create-admin, renders the
# man page, and purges the package again (also when a check fails).
#
#   tests/artifacts/package-check.sh DEB     needs the Linux test build (build/ci)
set -euo pipefail
deb=$(realpath "${1:?usage: package-check.sh DEB}")
cd "$(dirname "$0")/../.."
# As root: apt-get installs and purges the package.
as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

echo "lintian $(basename "$deb"):"
# Errors fail the check; warnings and notes are shown.
lintian --fail-on error --info "$deb"
dpkg-deb --field "$deb" Depends | sed 's/^/Depends: /'
# Connector/C 3.3 at least, which Debian's libmariadb3 has from 1:10.11 on.
dpkg-deb --field "$deb" Depends | grep -q 'libmariadb3 (>= 1:10.11)'
# Named once: the version the command needs, not the library's soname minimum too.
[[ $(dpkg-deb --field "$deb" Depends | grep -o 'libmariadb3' | wc -l) -eq 1 ]] ||
  { echo "Depends names libmariadb3 more than once" >&2; exit 1; }
[[ $(dpkg-deb --field "$deb" Recommends) == "ca-certificates, tzdata" ]] ||
  { echo "the package does not recommend ca-certificates and tzdata" >&2; exit 1; }
(cd "$(dirname "$deb")" && sha256sum --quiet -c SHA256SUMS)

if dpkg-query -W create-admin >/dev/null 2>&1; then
  echo "create-admin is already installed here; not touching it" >&2
  exit 1
fi
trap 'as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq create-admin >/dev/null' EXIT
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
[[ "$(command -v create-admin)" == /usr/bin/create-admin ]]
# Without the compilers' version notes. Nothing checks for the CET note: the objects
# are built with -fcf-protection, but Debian 12's crt1.o lacks the note, so the
# linked program cannot carry it.
if readelf -S /usr/bin/create-admin | grep -q '\.comment'; then
  echo "/usr/bin/create-admin keeps its .comment section" >&2
  exit 1
fi
[[ -f /usr/share/doc/create-admin/README.md.gz ]]
# The README, docs/ and the examples, each link leading to a shipped file.
/usr/bin/python3 -B tests/artifacts/doc_links_check.py /usr/share/doc/create-admin

CREATE_ADMIN_PROGRAM=/usr/bin/create-admin \
  ctest --preset installed

page=$(man --warnings -l /usr/share/man/man1/create-admin.1.gz 2>&1 >/dev/null || true)
[[ -z "$page" ]] || { echo "man page warnings: $page" >&2; exit 1; }
MANWIDTH=200 man -l /usr/share/man/man1/create-admin.1.gz | grep -q "create-admin.*make sure a MySQL database"
echo "man page renders"
