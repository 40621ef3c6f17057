#!/usr/bin/env bash
# The window under Xvfb with the version lists served by the local stand-in. Prints:
#  - the time from the program's start to its first frame and to its first idle moment, against
#    the time `glxinfo -B` takes to start and get an OpenGL context on the same display;
#  - what the Chinese and Japanese fallback fonts cost: first frame and peak memory (VmHWM) with
#    the system's fonts against the same runs with fontconfig limited to DejaVu
#    (goals: at most 0.1 s and 25 MB more);
#  - the CPU the open window uses over 10 s while idle (goal: under 1 % of one core) and while
#    its progress bar turns behind the popup of a failed installation (goal: at most 10 %).
# Start-up figures are medians of RUNS runs of each kind.
# Usage: bench/window.sh [RUNS]   (default 5; BUILD_DIR selects the build, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${1:-5}
if [ -z "${VALDRUN_BENCH_IN_XVFB:-}" ]; then
    # The same build as scripts/test: build/ in Release.
    scripts/build >/dev/null
    exec env VALDRUN_BENCH_IN_XVFB=1 tests/support/with_xvfb.sh "$0" "$@"
fi

work=$(mktemp -d)
standin=""
installer=""
trap 'kill $standin $installer 2>/dev/null || true; rm -rf "$work"' EXIT

# The Zelk archive answers 404, so an installation fails after its first steps.
ZELK_FILE=/maven/api/maven/latest/file/releases/net/valdrunmc/zelk
: >"$work/standin.out"
"$BUILD_DIR/valdrun-standin" --not-found "$ZELK_FILE" >>"$work/standin.out" &
standin=$!
# The stand-in prints its base address once it listens.
timeout 30 grep -q -m1 "^http" <(tail -n +1 -f "$work/standin.out" --pid="$standin")
base=$(head -n 1 "$work/standin.out")

# fontconfig that sees DejaVu only: no fallback font for Chinese and Japanese. Its cache is
# built before the first measured run.
mkdir -p "$work/fc-cache"
cat >"$work/dejavu.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$work/fc-cache</cachedir>
</fontconfig>
EOF
FONTCONFIG_FILE="$work/dejavu.conf" fc-list >/dev/null

now() { date +%s.%N; }
# Starts the installer with the extra environment given ("NAME=value"...); sets $installer.
start_installer() {
    : >"$work/installer.log"
    env -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 VALDRUN_LOG=valdrun_installer=debug VALDRUN_LOG_STYLE=never \
        VALDRUN_META_URL="$base/meta" VALDRUN_SITE_URL="$base/site" VALDRUN_MAVEN_URL="$base/maven" "$@" \
        "$BUILD_DIR/valdrun-installer" 2>>"$work/installer.log" &
    installer=$!
}
# Waits for a log line of the installer; ends at it, or when the program ends without it.
wait_for() { timeout 120 grep -q -m1 "$1" <(tail -n +1 -f "$work/installer.log" --pid="$installer"); }
window_id() { xdotool search --name '^Valdrun Installer 0\.5\.1$' | head -n 1; }
close_installer() {
    python3 tests/support/close_window.py "$(window_id)"
    wait "$installer" || true
    installer=""
}
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$installer/status"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$installer/stat"; }
# Percent of one core the installer uses over 10 s.
cpu_over_10s() {
    local before after
    before=$(ticks)
    sleep 10
    after=$(ticks)
    awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (a - b) / hz / 10 * 100 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# Clicks the middle of a widget of the window's latest layout line.
click() {
    local at
    at=$(grep "] Layout " "$work/installer.log" | tail -n 1 | sed 's/.*] Layout //' |
        python3 -c 'import json, sys; r = json.load(sys.stdin)[sys.argv[1]]; print(r[0] + r[2] // 2, r[1] + r[3] // 2)' "$1")
    # shellcheck disable=SC2086
    xdotool mousemove --window "$(window_id)" $at click 1
}
# Waits until the latest layout line names a widget.
wait_for_widget() {
    for _ in $(seq 1200); do
        grep "] Layout " "$work/installer.log" | tail -n 1 | grep -q "\"$1\"" && return 0
        sleep 0.1
    done
    echo "no widget $1" >&2
    return 1
}

# Start-up: one run with the system's fonts and one with DejaVu only, RUNS times in turn.
for run in $(seq "$RUNS"); do
    for fonts in system dejavu; do
        extra=()
        [ "$fonts" = dejavu ] && extra=(FONTCONFIG_FILE="$work/dejavu.conf")
        start=$(now)
        start_installer "${extra[@]}"
        wait_for "First frame drawn"
        first=$(now)
        wait_for "Window drawn and idle"
        idle=$(now)
        echo "$first $start" | awk '{ print $1 - $2 }' >>"$work/first.$fonts"
        echo "$idle $start" | awk '{ print $1 - $2 }' >>"$work/idle.$fonts"
        peak_kb >>"$work/peak.$fonts"
        grep -q "No system font found" "$work/installer.log" && touch "$work/warned.$fonts"
        close_installer
    done
    start=$(now)
    glxinfo -B >/dev/null
    echo "$(now) $start" | awk '{ print $1 - $2 }' >>"$work/glxinfo"
done
[ -e "$work/warned.system" ] && echo "warning: no Chinese or Japanese font among the system's fonts" >&2
[ -e "$work/warned.dejavu" ] || echo "warning: the DejaVu-only runs found a fallback font" >&2

# CPU: idle with the form, then while the bar turns behind the failure popup.
home="$work/home"
mkdir -p "$home/.minecraft"
echo '{"profiles":{}}' >"$home/.minecraft/launcher_profiles.json"
start_installer HOME="$home"
wait_for "Window drawn and idle"
idle_cpu=$(cpu_over_10s)
# Each input waits for the state it leads to: the window reads the pointer once a frame, so an
# input sent before a frame has seen the one before can change what that one did.
click version.field
wait_for_widget version.entry:1.9.4
xdotool type --delay 40 1.9.4
wait_for '"dropdown":true,.*"version":"1.9.4"'
click version.entry:1.9.4
wait_for '"dropdown":false,.*"version":"1.9.4"'
click install
wait_for "Displaying dialog: "
sleep 1 # the popup's backdrop has faded in
spinning_cpu=$(cpu_over_10s)
close_installer

m() { median <"$work/$1"; }
awk -v ff="$(m first.system)" -v fi="$(m idle.system)" -v gl="$(m glxinfo)" \
    -v df="$(m first.dejavu)" -v pk="$(m peak.system)" -v dpk="$(m peak.dejavu)" \
    -v ic="$idle_cpu" -v sc="$spinning_cpu" -v runs="$RUNS" 'BEGIN {
    printf "medians of %d runs\n", runs
    printf "start to first frame:           %.3f s (glxinfo -B: %.3f s, %.2f times as long)\n", ff, gl, ff / gl
    printf "start to idle window:           %.3f s\n", fi
    printf "first frame, DejaVu only:       %.3f s; the CJK fonts add %.3f s (goal: at most 0.1 s)\n", df, ff - df
    printf "peak memory (VmHWM):            %.1f MB; DejaVu only %.1f MB; the CJK fonts add %.1f MB (goal: at most 25 MB)\n",
        pk / 1024, dpk / 1024, (pk - dpk) / 1024
    printf "idle CPU over 10 s:             %.2f %% of one core (goal: under 1 %%)\n", ic
    printf "CPU, bar behind failure popup:  %.2f %% of one core over 10 s (goal: at most 10 %%)\n", sc
}'
