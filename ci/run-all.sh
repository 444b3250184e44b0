#!/usr/bin/env bash
# The whole test run on a Debian machine, as CI runs it: installs what is missing, then
# runs the stages of ci/stages/ in order (ci/README.md says what each takes and gives)
# and ends with the artifacts, their sizes and checksums, and a summary of what ran
# against what. A stage that fails fails the run; the stages after it still run. The
# tests start and stop their own servers; any a broken stage left behind are stopped
# on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."
. ci/lib.sh

stop_servers() {
  local state
  for state in build/*/test-server-galera-1.env; do
    [[ -f "$state" ]] && tests/fixtures/galera-cluster.sh stop "${state%-1.env}"
  done
  for state in build/*/test-server*.env; do
    [[ -f "$state" ]] && tests/fixtures/test-server.sh stop "$state"
  done
  return 0
}
trap stop_servers EXIT

ci/provision/install-deps.sh
# Compiler output is cached between runs (ccache, keyed by each compilation's inputs;
# paths below the project count from it, so any clone of it shares the cache).
export CREATE_ADMIN_COMPILER_LAUNCHER=ccache CCACHE_DIR="$(cache_dir)/ccache"
export CCACHE_BASEDIR=$PWD CCACHE_MAXSIZE=2G CCACHE_NOHASHDIR=1
ccache --zero-stats >/dev/null 2>&1 || true
mkdir -p build
rm -f build/*/junit*.xml

status=0
for stage in native deb arm64 image connector-c-3.4 sanitize fuzz windows sboms; do
  echo "=== stage $stage"
  started=$(date +%s)
  if ! "ci/stages/$stage.sh"; then
    echo "=== stage $stage failed"
    status=1
  fi
  echo "=== stage $stage took $(( $(date +%s) - started )) s"
done

echo "artifacts:"
ls -l build/package/create-admin_*_amd64.deb build/package-arm64/create-admin_*_arm64.deb \
  build/image/create-admin-*-oci.tar build/image/create-admin-*-oci-*.tar \
  build/windows-mingw/create-admin-*-windows-x64.zip build/package/*.cdx.json \
  build/package-arm64/*.cdx.json build/image/*.cdx.json build/windows-mingw/*.cdx.json |
  awk '{ printf "  %s  %d bytes\n", $NF, $5 }' || true
cat build/package/SHA256SUMS build/package-arm64/SHA256SUMS build/image/SHA256SUMS \
  build/windows-mingw/SHA256SUMS 2>/dev/null | sed 's/^/  sha256 /' || true
ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses' | sed 's/^/  ccache /' || true
/usr/bin/python3 -B ci/summary.py build/ci build/ci:junit-image build/arm64 build/ci:junit-arm64 \
  build/ci:junit-wine build/ci-connector-c-3.4 build/ci-connector-c-debian13 build/sanitize build/fuzz \
  build/ci:junit-sboms
exit "$status"
