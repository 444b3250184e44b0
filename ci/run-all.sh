#!/usr/bin/env bash
# The whole test run on a Debian machine, as CI runs it: installs what is missing, then
# runs the stages of ci/stages/ (ci/README.md says what each takes and gives) and ends
# with the artifacts, their sizes and checksums, and a summary of what ran against
# what. A stage that fails fails the run; the stages after it still run.
#
# The stages that test in build/ci (native, deb, image, windows, sboms) and the
# packages between them (arm64) run one after the other: they share its test servers'
# state. Beside them from the start run the stages that need nothing of theirs
# (sanitize, connector-c-3.4, fuzz, and the arm64 and Windows cross-builds) and the
# provisioning of what the image stage takes. Each stage's output is shown in one
# piece when it ends. The tests start and stop their own servers; any a broken stage
# left behind are stopped on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."
. ci/lib.sh

stop_servers() {
  local state stage
  # A stage still running (the run was cut short) goes first, with all it started.
  for stage in "${pid[@]}"; do kill -- "-$stage" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for state in build/*/test-server-galera-1.env; do
    [[ -f "$state" ]] && tests/fixtures/galera-cluster.sh stop "${state%-1.env}"
  done
  for state in build/*/test-server-group-1.env; do
    [[ -f "$state" ]] && tests/fixtures/group-replication.sh stop "${state%-1.env}"
  done
  for state in build/*/test-server*.env; do
    [[ -f "$state" ]] && tests/fixtures/test-server.sh stop "$state"
  done
  return 0
}
declare -A pid started
trap stop_servers EXIT

ci/provision/install-deps.sh
# Compiler output is cached between runs (ccache, keyed by each compilation's inputs;
# paths below the project count from it, so any clone of it shares the cache).
export CREATE_ADMIN_COMPILER_LAUNCHER=ccache CCACHE_DIR="$(cache_dir)/ccache"
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=4G
ccache --zero-stats >/dev/null 2>&1 || true
mkdir -p build/logs
rm -f build/*/junit*.xml build/logs/*.log
# The servers' root file systems, which several stages take, made once before them.
name_server_roots

cores=$(nproc)
# The stages beside the chain compile with a share of the cores each, so that all
# the compilers running at once stay within the machine's memory.
side_builds=$(( cores / 3 > 1 ? cores / 3 : 1 ))
status=0

# Starts stage $1 in the background, in a process group of its own; `side` as $2 gives
# it the side share of the cores.
begin() {
  local stage=$1 jobs=$cores
  [[ "${2:-}" == side ]] && jobs=$side_builds
  started[$stage]=$(date +%s)
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs setsid "ci/stages/$stage.sh" >"build/logs/$stage.log" 2>&1 &
  pid[$stage]=$!
}

# Waits for stage $1 to end and shows its output; fails when the stage did.
end() {
  local stage=$1 failed=0
  wait "${pid[$stage]}" || failed=1
  echo "=== stage $stage"
  cat "build/logs/$stage.log"
  ((failed)) && echo "=== stage $stage failed" && status=1
  local began=${started[$stage]}
  echo "=== stage $stage took $(( $(date +%s) - began )) s (from $(( began - run_started )) s on)"
  return "$failed"
}

# Runs stage $1 in the chain: now, and to its end.
run() {
  begin "$1"
  end "$1" || true
}

run_started=$(date +%s)
begin native
for stage in sanitize connector-c-3.4 fuzz arm64-build windows-build; do begin "$stage" side; done
# What the image stage takes that needs nothing else: Debian 13's runtime packages of
# both architectures and the pinned scanners.
(
  for arch in amd64 arm64; do ci/provision/rootfs.sh "runtime-$arch" >/dev/null; done
  ci/provision/scanners.sh build/tools/scanners >/dev/null
) >build/logs/provision-image.log 2>&1 &
provision_image=$!

end native || true
run deb
end arm64-build || true
run arm64
wait "$provision_image" || { cat build/logs/provision-image.log; status=1; }
run image
end windows-build || true
run windows
run sboms
for stage in sanitize connector-c-3.4 fuzz; do end "$stage" || true; done

echo "artifacts:"
ls -l build/package/create-admin_*_amd64.deb build/package-arm64/create-admin_*_arm64.deb \
  build/image/create-admin-*-oci.tar build/image/create-admin-*-oci-*.tar \
  build/windows-mingw/create-admin-*-windows-x64.zip build/package/*.cdx.json \
  build/package-arm64/*.cdx.json build/image/*.cdx.json build/windows-mingw/*.cdx.json |
  awk '{ printf "  %s  %d bytes\n", $NF, $5 }' || true
cat build/package/SHA256SUMS build/package-arm64/SHA256SUMS build/image/SHA256SUMS \
  build/windows-mingw/SHA256SUMS 2>/dev/null | sed 's/^/  sha256 /' || true
ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses' | sed 's/^/  ccache /' || true
echo "the whole run took $(( $(date +%s) - run_started )) s"
/usr/bin/python3 -B ci/summary.py build/ci build/ci:junit-image build/arm64 build/ci:junit-arm64 \
  build/ci:junit-wine build/ci-connector-c-3.4 build/ci-connector-c-debian13 build/sanitize build/fuzz \
  build/ci:junit-sboms
exit "$status"
