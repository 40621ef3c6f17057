#!/bin/bash
# Runs the installer in the current X display until its window has drawn and gone idle, saves
# the window's geometry and a screenshot of it, closes it as a window manager would, and
# writes the installer's exit status. Usage: window_session.sh <installer> <output directory>
set -u
installer=$1
out=$2
here=$(dirname "$0")
log="$out/installer.log"

# The log exists before the installer starts, so reading it cannot come too early.
: >"$log"
VALDRUN_LOG=valdrun_installer=debug "$installer" 2>>"$log" &
pid=$!
# The window logs this line once it is drawn and waiting for events. Reading the log as it
# grows ends at that line, or when the installer ends without it; the limit is a last guard.
if ! timeout 120 grep -q -m1 "Window drawn and idle" <(tail -n +1 -f "$log" --pid="$pid"); then
    echo "the window never became idle" >&2
    kill "$pid" 2>/dev/null
    wait "$pid"
    echo "$?" >"$out/status"
    exit 3
fi
window=$(xdotool search --name '^Valdrun Installer 0\.5\.1$' | head -n 1)
if [ -z "$window" ]; then
    echo "no window with the expected title" >&2
    kill "$pid" 2>/dev/null
    wait "$pid"
    echo "$?" >"$out/status"
    exit 4
fi
xdotool getwindowgeometry --shell "$window" >"$out/geometry"
# The icon's first two numbers are its width and height; the size hints tell resizability.
{ xprop -id "$window" -len 8 _NET_WM_ICON; xprop -id "$window" WM_NORMAL_HINTS; } >"$out/properties"
import -window "$window" "$out/screenshot.png"
python3 "$here/close_window.py" "$window"
wait "$pid"
echo "$?" >"$out/status"
