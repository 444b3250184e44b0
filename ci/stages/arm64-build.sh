#!/usr/bin/env bash
# Cross-builds the test and bench build for Linux arm64 with Debian's cross compiler
# against Debian 12's arm64 libraries (a cached folder of them) and runs its unit tests
# under qemu-user, bcrypt's vectors among them. Needs nothing of the other stages.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
CREATE_ADMIN_ARM64_ROOT=$(ci/provision/rootfs.sh arm64-build | tail -n 1)
export CREATE_ADMIN_ARM64_ROOT
library=$(connector_version "$CREATE_ADMIN_ARM64_ROOT/usr/lib/aarch64-linux-gnu/libmariadb.so.3")
CREATE_ADMIN_CLIENT_LIBRARY="Connector/C $library (Debian's arm64 package): unit tests under qemu-user" \
  cmake --workflow --preset arm64
