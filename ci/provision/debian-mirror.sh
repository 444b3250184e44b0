#!/usr/bin/env bash
# Prints the Debian mirror that this machine's apt sources name for its own release
# (not the security archive), so that other suites can be fetched from the same place;
# with --security, the security archive they name for it.
set -euo pipefail
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
[[ "${1:-}" == --security ]] && codename="$codename-security"

from_deb822() {
  # Stanzas of "Types: deb" whose Suites include the release itself.
  awk -v want="$codename" '
    function flush() {
      if (!done && types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ")) {
        print uris; done = 1; exit
      }
      types = ""; suites = ""; uris = ""
    }
    /^[[:space:]]*$/ { flush(); next }
    /^Types:/  { sub(/^Types:[[:space:]]*/, "");  types = $0 }
    /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
    /^URIs:/   { sub(/^URIs:[[:space:]]*/, "");   split($0, u, " "); uris = u[1] }
    END { flush() }
  ' "$@"
}

from_one_line() {
  awk -v want="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) break;
    if ($(i + 1) == want) { print $i; exit } }' "$@"
}

mirror=""
shopt -s nullglob
sources=(/etc/apt/sources.list.d/*.sources)
lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
[[ ${#sources[@]} -gt 0 ]] && mirror=$(from_deb822 "${sources[@]}")
if [[ -z "$mirror" ]]; then
  existing=()
  for f in "${lists[@]}"; do [[ -f "$f" ]] && existing+=("$f"); done
  [[ ${#existing[@]} -gt 0 ]] && mirror=$(from_one_line "${existing[@]}")
fi
[[ -n "$mirror" ]] || { echo "no Debian mirror for $codename in the apt sources" >&2; exit 1; }
echo "${mirror%/}"
