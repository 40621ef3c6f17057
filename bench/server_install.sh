#!/usr/bin/env bash
# Builds and runs the server install benchmark (bench/server_install.cpp): prints the install's
# wall time against its critical-path bound, and the library round of 40, 200 and 1000
# libraries against curl --parallel; then the library rounds again with at most 512 open
# descriptors (ulimit -n 512), where one connection per library could not work.
set -euo pipefail
cd "$(dirname "$0")/.."
# The same build as scripts/test: build/ in Release.
BUILD_DIR=${BUILD_DIR:-build}
scripts/build >/dev/null
"$BUILD_DIR/bench_server_install" "$@"
echo "with ulimit -n 512:"
(ulimit -n 512 && exec "$BUILD_DIR/bench_server_install" --rounds-only 40 200 1000)
