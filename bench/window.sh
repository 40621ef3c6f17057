#!/usr/bin/env bash
# The window under Xvfb with the version lists served by the local stand-in: prints the time
# from the program's start to its first frame and to its first idle moment, and the CPU the
# open, idle window uses over 10 s (goal: under 1% of one core).
# Usage: bench/window.sh   (BUILD_DIR selects the build, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${VALDRUN_BENCH_IN_XVFB:-}" ]; then
    exec env VALDRUN_BENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill "$standin" "$installer" 2>/dev/null || true; rm -rf "$work"' EXIT

: >"$work/standin.out"
: >"$work/installer.log"
"$BUILD_DIR/valdrun-standin" >>"$work/standin.out" &
standin=$!
# The stand-in prints its base address once it listens.
timeout 30 grep -q -m1 "^http" <(tail -n +1 -f "$work/standin.out" --pid="$standin")
base=$(head -n 1 "$work/standin.out")

start=$(date +%s.%N)
env -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 VALDRUN_LOG=valdrun_installer=debug \
    VALDRUN_META_URL="$base/meta" VALDRUN_SITE_URL="$base/site" VALDRUN_MAVEN_URL="$base/maven" \
    "$BUILD_DIR/valdrun-installer" 2>>"$work/installer.log" &
installer=$!
# Each wait ends at its log line, or when the program ends without it.
wait_for() { timeout 120 grep -q -m1 "$1" <(tail -n +1 -f "$work/installer.log" --pid="$installer"); }
wait_for "First frame drawn"
first_frame=$(date +%s.%N)
wait_for "Window drawn and idle"
idle=$(date +%s.%N)

ticks() { awk '{ print $14 + $15 }' "/proc/$installer/stat"; }
before=$(ticks)
sleep 10
after=$(ticks)
hz=$(getconf CLK_TCK)

window=$(xdotool search --name '^Valdrun Installer 0\.5\.1$' | head -n 1)
python3 tests/support/close_window.py "$window"
wait "$installer" || true

awk -v s="$start" -v f="$first_frame" -v i="$idle" -v b="$before" -v a="$after" -v hz="$hz" 'BEGIN {
    printf "start to first frame:      %.3f s\n", f - s
    printf "start to idle window:      %.3f s\n", i - s
    printf "idle CPU over 10 s:        %.2f %% of one core (goal: under 1 %%)\n", (a - b) / hz / 10 * 100
}'
