#!/usr/bin/env bash
# Everything again with AddressSanitizer and UndefinedBehaviorSanitizer, every run
# logging JSON, which the harness parses and checks line by line.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
name_server_roots
cmake --workflow --preset sanitize
