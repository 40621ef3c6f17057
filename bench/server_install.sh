#!/usr/bin/env bash
# Builds and runs the server install benchmark (bench/server_install.cpp): prints the install's
# wall time against its critical-path bound and its library round against curl --parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
# The same build as scripts/test: build/ in Release.
BUILD_DIR=${BUILD_DIR:-build}
scripts/build >/dev/null
exec "$BUILD_DIR/bench_server_install"
