#!/bin/bash
# Runs a command in its own Xvfb server (1280x1024, 24-bit) and ends the server afterwards; the
# command's exit status is this script's. Usage: with_xvfb.sh COMMAND [ARG]...
# Xvfb picks a free display itself (-displayfd): choosing the number beforehand, as
# `xvfb-run -a` does, races against other servers starting at the same moment, and a client can
# then reach another run's server.
set -euo pipefail
dir=$(mktemp -d)
server=""
# True while the server runs (not yet ended, nor ended and waiting to be reaped).
running() {
    local stat
    stat=$(cat "/proc/$server/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}
finish() {
    if [ -n "$server" ]; then
        # A SIGTERM that lands just before Xvfb goes to sleep waiting for clients is only acted on
        # at its next event, which may never come: it is sent again until the server has gone,
        # and KILL ends it after 10 s.
        local tries=0
        kill "$server" 2>/dev/null || true
        while running && [ "$tries" -lt 50 ]; do
            sleep 0.2
            if running; then kill "$server" 2>/dev/null || true; fi
            tries=$((tries + 1))
        done
        if running; then kill -KILL "$server" 2>/dev/null || true; fi
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Only clients holding this cookie may connect. The server takes every cookie in its authority
# file whatever display the entry names; the entry for the real display is added once it is known.
cookie=$(mcookie)
export XAUTHORITY="$dir/Xauthority"
touch "$XAUTHORITY"
xauth -q add :0 . "$cookie"

# Xvfb writes its display number to the pipe once it accepts connections.
exec {numbers}< <(exec Xvfb -displayfd 1 -nolisten tcp -auth "$XAUTHORITY" -screen 0 1280x1024x24 2>"$dir/log")
server=$!
display=""
if ! read -r -t 60 display <&"$numbers" || [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
exec {numbers}<&-
xauth -q add ":$display" . "$cookie"
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
