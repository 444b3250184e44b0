#!/usr/bin/env bash
# Runs the whole test suite on a Debian machine: installs what is missing, builds
# with warnings as errors and runs every test against Debian's Connector/C 3.3 (the
# tests start and stop their own servers on 127.0.0.1: Debian's MariaDB, and MySQL 9
# and MariaDB 11.8 from cached root file systems); then the same against upstream
# Connector/C 3.4, and the login tests against Debian 13's 3.4; then everything again
# built with AddressSanitizer and UndefinedBehaviorSanitizer; then cross-builds the Windows program and its zip and
# runs the black-box tests against the program unpacked from the zip under wine.
# Between them it builds the Debian package, checks it with lintian, installs it and
# tests the installed program; cross-builds the arm64 program and package and runs
# their tests under qemu-user; builds the container image of both architectures and
# runs it under podman. Ends with the artifacts, their sizes and checksums, and a
# summary of what ran against what.
set -euo pipefail
cd "$(dirname "$0")/.."

builds=(build/ci build/ci-connector-c-3.4 build/ci-connector-c-debian13 build/sanitize)
stop_servers() {
  for build in "${builds[@]}"; do
    for state in "$build"/test-server*.env; do
      [[ -f "$state" ]] && scripts/test-server.sh stop "$state"
    done
  done
  return 0
}
# The tests stop their servers themselves; this catches an interrupted run.
trap stop_servers EXIT

scripts/install-deps.sh
status=0
run_suite() {
  local preset=$1
  rm -f "build/$preset/junit.xml"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --output-junit junit.xml || status=1
}

run_suite ci
# The Debian package, checked with lintian and tested as installed.
rm -f build/package/*.deb
cmake --workflow --preset deb
deb=$(ls "$PWD"/build/package/create-admin_*_amd64.deb | tail -n 1)
scripts/package-check.sh "$deb" || status=1
# Linux arm64 and the container image of both architectures, tested under qemu-user
# and podman.
arm64_deb=$(scripts/arm64-build.sh "$deb" | tail -n 1)
image=$(scripts/build-image.sh build/image "$deb" "$arm64_deb" | tail -n 1)
scripts/image-check.sh "$image" "$deb" "$arm64_deb" || status=1
scripts/arm64-check.sh "$arm64_deb" "$deb" "$image" || status=1
scripts/build-connector-c.sh build/connector-c-3.4 >/dev/null
run_suite ci-connector-c-3.4
# A cheap third: Debian 13's own 3.4 build, with the login tests only.
rm -f build/ci-connector-c-debian13/junit.xml
if scripts/debian13-connector.sh build/connector-c-debian13; then
  CREATE_ADMIN_CLIENT_LIBRARY=$(cat build/connector-c-debian13/description) \
    run_suite ci-connector-c-debian13
else
  echo "skipping Debian 13's Connector/C: the mirror cannot supply trixie"
fi
run_suite sanitize
# The parsers of outside input, each fuzzed for a bounded time over its corpus.
run_suite fuzz
scripts/windows-check.sh || status=1
# The SBOM beside every artifact, validated with the CycloneDX library.
scripts/scanners.sh build/tools/scanners >/dev/null
rm -f build/ci/junit-sboms.xml
CREATE_ADMIN_ARTIFACTS="$(realpath build/package/create-admin_*_amd64.deb \
  build/package-arm64/create-admin_*_arm64.deb build/image/create-admin-*-oci-*.tar \
  build/windows/app/create-admin-*-windows-x64.zip | tr '\n' ' ')" \
  CREATE_ADMIN_SBOM_VALIDATOR=$PWD/build/tools/scanners/validate-sbom.cjs \
  ctest --preset sboms --output-junit junit-sboms.xml || status=1

echo "artifacts:"
ls -l build/package/create-admin_*_amd64.deb build/package-arm64/create-admin_*_arm64.deb \
  build/image/create-admin-*-oci.tar build/image/create-admin-*-oci-*.tar \
  build/windows/app/create-admin-*-windows-x64.zip build/package/*.cdx.json \
  build/package-arm64/*.cdx.json build/image/*.cdx.json build/windows/app/*.cdx.json |
  awk '{ printf "  %s  %d bytes\n", $NF, $5 }'
cat build/package/SHA256SUMS build/package-arm64/SHA256SUMS build/image/SHA256SUMS \
  build/windows/app/SHA256SUMS 2>/dev/null | sed 's/^/  sha256 /' || true
scripts/test-summary.py build/ci build/ci:junit-image build/arm64 build/ci:junit-arm64 \
  build/ci:junit-wine build/ci-connector-c-3.4 build/ci-connector-c-debian13 build/sanitize build/fuzz \
  build/ci:junit-sboms
exit "$status"
