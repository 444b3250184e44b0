#!/usr/bin/env bash
# The same suite against upstream Connector/C 3.4 (the snapshot in third_party/, built
# with upstream's defaults, cached), then the login tests against Debian 13's own 3.4.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
status=0
name_server_roots
cached_workflow connector-c-3.4 "$CONNECTOR_C_TARBALL" cmake/ConnectorC.cmake
cmake --workflow --preset ci-connector-c-3.4 || status=1
if ci/provision/debian13-connector.sh build/connector-c-debian13; then
  CREATE_ADMIN_CLIENT_LIBRARY=$(cat build/connector-c-debian13/description) \
    cmake --workflow --preset ci-connector-c-debian13 || status=1
else
  echo "skipping Debian 13's Connector/C: the mirror cannot supply trixie"
fi
exit "$status"
