#!/usr/bin/env bash
# Prints the Connector/C version (3.x.y) that a libmariadb.so.3 carries, read from the
# file itself, so that it also works for a library of another architecture or suite.
#
#   scripts/connector-version.sh LIBRARY
set -euo pipefail
strings "${1:?usage: connector-version.sh LIBRARY}" | grep -E '^3\.[0-9]+\.[0-9]+$' | sort -u | head -n 1
