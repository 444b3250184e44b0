#!/usr/bin/env bash
# The parsers of outside input, each fuzzed for a bounded time over its corpus
# (fuzz/): a crash fails the stage and leaves its input in build/fuzz/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/../.."
. ci/lib.sh
cmake --workflow --preset fuzz
