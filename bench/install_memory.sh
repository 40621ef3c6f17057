#!/usr/bin/env bash
# Builds and runs the install memory benchmark (bench/install_memory.cpp): the peak resident
# memory of a server install whose libraries or game archive never end (1, 4 and 8 of them, or
# the counts given; and an endless library beside one that announces 500 MiB and holds back its
# last byte), against an ordinary install's peak plus 1.1 GiB.
set -euo pipefail
cd "$(dirname "$0")/.."
# The same build as scripts/test: build/ in Release.
BUILD_DIR=${BUILD_DIR:-build}
scripts/build bench_install_memory >/dev/null
"$BUILD_DIR/bench_install_memory" "$@"
