#!/usr/bin/env bash
# Builds and runs the archive check benchmark (bench/archive_check.cpp): the check of a 50 MB
# jar with the service's SHA-1, and with every entry read to its end instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# The same build as scripts/test: build/ in Release.
BUILD_DIR=${BUILD_DIR:-build}
scripts/build >/dev/null
"$BUILD_DIR/bench_archive_check" "$@"
