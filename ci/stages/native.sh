#!/usr/bin/env bash
# Builds with tests and benchmarks, warnings as errors, and runs every test against
# Debian's Connector/C 3.3 and the real servers (MariaDB 10.11, MySQL 9, MariaDB 11.8).
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
name_server_roots
cmake --workflow --preset ci
