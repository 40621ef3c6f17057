#!/usr/bin/env bash
# Builds and runs the server install benchmark (bench/server_install.cpp): prints the install's
# wall time against its critical-path bound and its library round against curl --parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" --target bench_server_install >/dev/null
exec "$BUILD_DIR/bench_server_install"
