#!/usr/bin/env python3
"""Drives the installer's window in the current X display, as a person would, for the
end-to-end tests.

Usage: window_driver.py <installer> <output directory> <step>...

Runs the installer with its log at debug level in <output directory>/installer.log. The window
logs a "Layout {...}" line (the rectangles of its widgets, in window pixels) and a
"State {...}" line (a summary of the form) whenever they change; the steps read them:

  click:NAME        click the middle of widget NAME of the latest layout
  type:TEXT         type TEXT (the widget under the pointer has the keyboard)
  key:KEYS          give the window the keyboard and press KEYS, xdotool key names separated
                    by spaces (Tab, shift+Tab, Down, space, Return, Escape)
  press:KEY         give the window the keyboard, press KEY (an xdotool key name, modifiers
                    joined with "+": shift+Tab) and wait for a frame that saw it (the "keys_seen"
                    count of the latest state has grown by the keys pressed)
  scroll:NAME       drag the horizontal scroll bar along the bottom edge of area NAME to the
                    right: press, move, let go, each once the window has drawn and gone idle
                    after the one before, and the move once a new layout shows it
  resize:W,H        resize the window from outside to W by H pixels
  enforce:W,H       from now on act as a window manager that keeps the window at W by H: each
                    time it finds the window at another size it resizes it back
  size:W,H          wait until the window has settled at W by H pixels (the latest layout has
                    the window at that size, and "Window drawn and idle" came after it)
  stop              give the window the keyboard, then stop the installer (SIGSTOP) and wait
                    until it is stopped, as a loaded machine stops a busy window between frames
  ahead:KEYS        while it is stopped: press KEYS (as key:, 15 ms apart), typed ahead of it
  ahead-click:NAME  while it is stopped: move the pointer to the middle of widget NAME of the
                    latest layout and click there (press and let go)
  ahead-move:WHERE  while it is stopped: move the pointer to the middle of widget WHERE, or to
                    the window pixel X,Y
  down:KEY          hold KEY down (an xdotool key name); up:KEY lets it go
  hold:KEY,SECONDS  hold KEY down for SECONDS, then let it go
  repeat:DELAY,RATE set the X server's key repeat: the first repeat DELAY ms after the press,
                    then RATE a second (xset r rate)
  resume            let the stopped installer go on (SIGCONT), after checking that no frame saw
                    a key while it was stopped (the "keys_seen" count is unchanged), and wait
                    until frames have seen every press typed while it was stopped
  mark:NAME         write NAME and the number of log lines so far to <output directory>/marks
  expect:KEY=VALUE  wait until the latest state has KEY equal to VALUE ("true"/"false" for flags)
  log:REGEX         wait for a log line matching REGEX, later than the one matched before
  idle              wait until the window has settled after the latest state change or resize
                    (its "Window drawn and idle" line after the latest "State" line or resize)
  shot:NAME         save a screenshot of the window as NAME.png in the output directory
  release:PIPE      write one line to the named pipe PIPE (lets a held fake program answer)

ImGui reads where the pointer is and which buttons are down when a frame starts, not at each
event: an event that reaches the window before a frame has seen the one before it changes what
that one did (a press seen where the pointer moved on to, a click that never lets go). So an
input step (click, type, key) is followed by a step that waits for its own effect (expect:,
log:, idle) before the next input step; a click may also follow directly when its widget was
not in the layout at the input before (it appeared because a frame saw that input). The driver
fails a script that breaks this rule. The scroll step keeps it within itself. Keys and typed
text need no such wait among themselves: the window gives them to its frames one at a time.

At the end the window is closed as a window manager would close it, and the installer's exit
status is written to <output directory>/status. Every wait gives up after a generous limit as a
last guard: the driver then saves failure.png, ends the installer and exits with status 3.

With VALDRUN_DRIVER_RUNNING_MS=N in its environment, stop and resume leave the installer
running, and the keys and clicks of the steps between them reach it N ms apart: the same script
then types its keys ahead of a running window at a fast typist's pace."""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

LIMIT_SECONDS = 120
POLL_SECONDS = 0.05
RUNNING_MS = os.environ.get("VALDRUN_DRIVER_RUNNING_MS")
AHEAD_MS = RUNNING_MS or "15"

installer, out = sys.argv[1], sys.argv[2]
steps = sys.argv[3:]
here = os.path.dirname(os.path.abspath(__file__))
log_path = os.path.join(out, "installer.log")

env = dict(os.environ)
env["VALDRUN_LOG"] = "valdrun_installer=debug"
env["VALDRUN_LOG_STYLE"] = "never"
log_file = open(log_path, "wb")
program = subprocess.Popen([installer], stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file, env=env)
window = None
matched_lines = 0
resized_at = -1  # the number of log lines when the window was last resized from outside
enforcing = threading.Event()


def lines():
    """The log's complete lines: the installer may be writing the last one right now."""
    with open(log_path, "rb") as f:
        data = f.read()
    return data[: data.rfind(b"\n") + 1].decode("utf-8", "replace").splitlines()


def latest(kind):
    marker = "] " + kind + " "
    for line in reversed(lines()):
        at = line.find(marker)
        if at >= 0:
            return json.loads(line[at + len(marker):])
    return None


def fail(why):
    sys.stderr.write("window driver: %s\n" % why)
    sys.stderr.write("last state: %s\nlast layout: %s\n" % (latest("State"), latest("Layout")))
    if window:
        subprocess.run(["import", "-window", window, os.path.join(out, "failure.png")])
    program.kill()
    program.wait()
    with open(os.path.join(out, "status"), "w") as f:
        f.write("%d\n" % program.returncode)
    sys.exit(3)


def wait_for(what, check):
    deadline = time.monotonic() + LIMIT_SECONDS
    while True:
        found = check()
        if found is not None and found is not False:
            return found
        if program.poll() is not None:
            fail("the installer ended (status %d) while waiting for %s" % (program.returncode, what))
        if time.monotonic() > deadline:
            fail("gave up waiting for " + what)
        time.sleep(POLL_SECONDS)


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True)


def shown(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def window_size():
    found = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True)
    fields = dict(line.split("=", 1) for line in found.stdout.split() if "=" in line)
    return fields.get("WIDTH"), fields.get("HEIGHT")


def enforce(width, height):
    # A window manager keeps its size by answering each change; polling stands in for its
    # events here.
    while not enforcing.is_set():
        if window_size() != (width, height):
            subprocess.run(["xdotool", "windowsize", window, width, height])
        enforcing.wait(POLL_SECONDS)


def idle_since(count):
    """True once the window has drawn and gone idle after the first `count` log lines."""
    return any("Window drawn and idle" in l for l in lines()[count:])


def settled():
    """True once the window has drawn and gone idle after its latest state change or resize."""
    current = lines()
    state = max((i for i, l in enumerate(current) if "] State " in l), default=-1)
    state = max(state, resized_at - 1)
    return any("Window drawn and idle" in l for l in current[state + 1:])


def asleep():
    """True once the window has drawn and gone idle after its latest state or layout change or
    resize: it then draws nothing until the next event."""
    current = lines()
    change = max((i for i, l in enumerate(current) if "] State " in l or "] Layout " in l), default=-1)
    change = max(change, resized_at - 1)
    return any("Window drawn and idle" in l for l in current[change + 1:])


def find_window():
    found = subprocess.run(["xdotool", "search", "--name", "^Valdrun Installer "], capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


wait_for("the window to become idle", lambda: any("Window drawn and idle" in l for l in lines()))
window = wait_for("the window", find_window)


stopped_seen = None  # the "keys_seen" count when the installer was stopped; None while it runs
typed_ahead = 0  # the presses typed while it was stopped


def stopped():
    with open("/proc/%d/stat" % program.pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


# The input step sent last and the widgets of the layout then, while no frame is known to have
# seen it: ImGui reads where the pointer is and which buttons are down when a frame starts, so
# an event sent before a frame has seen the one before can change what that one did.
unseen = None

started = time.monotonic()
for step in steps:
    sys.stderr.write("%7.2fs %s\n" % (time.monotonic() - started, step))
    kind, _, arg = step.partition(":")
    if kind.startswith("ahead") and stopped_seen is None:
        fail("%s needs the installer stopped first (stop)" % step)
    if kind in ("click", "type", "key", "scroll", "stop") or (kind in ("down", "up", "hold") and stopped_seen is None):
        if unseen and not (kind == "click" and arg not in unseen[1]):
            fail("%s follows %s before a frame is known to have seen it: wait for its effect first "
                 "(expect:, log:, idle)" % (step, unseen[0]))
        widgets = set(latest("Layout") or {})
    if kind == "click":
        rect = wait_for("widget " + arg, lambda: (latest("Layout") or {}).get(arg))
        x, y = rect[0] + rect[2] // 2, rect[1] + rect[3] // 2
        # One connection to the display, so the pointer is there before the button goes down.
        xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")
    elif kind == "type":
        xdotool("type", "--delay", "40", arg)
    elif kind == "key":
        xdotool("windowfocus", "--sync", window, "key", "--delay", "60", *arg.split())
    elif kind == "press":
        # Under load two X events can reach one frame; the next event waits for this one's.
        seen = (latest("State") or {}).get("keys_seen", 0)
        wanted = seen + len(arg.split("+"))
        xdotool("windowfocus", "--sync", window, "key", arg)
        wait_for("a frame that saw " + arg, lambda: (latest("State") or {}).get("keys_seen", 0) >= wanted)
    elif kind == "stop":
        xdotool("windowfocus", "--sync", window)
        stopped_seen = (latest("State") or {}).get("keys_seen", 0)
        typed_ahead = 0
        if not RUNNING_MS:
            os.kill(program.pid, signal.SIGSTOP)
            wait_for("the installer to stop", stopped)
    elif kind == "ahead":
        xdotool("key", "--delay", AHEAD_MS, *arg.split())
        typed_ahead += sum(len(key.split("+")) for key in arg.split())
    elif kind in ("ahead-click", "ahead-move"):
        if "," in arg and arg not in (latest("Layout") or {}):
            x, y = arg.split(",")
        else:
            rect = (latest("Layout") or {}).get(arg)
            if not rect:
                fail("no widget %s in the layout" % arg)
            x, y = str(rect[0] + rect[2] // 2), str(rect[1] + rect[3] // 2)
        if RUNNING_MS:
            time.sleep(int(RUNNING_MS) / 1000)
        xdotool("mousemove", "--window", window, x, y, *(["click", "1"] if kind == "ahead-click" else []))
        if kind == "ahead-click":
            typed_ahead += 1
    elif kind in ("down", "up", "hold"):
        key, _, seconds = arg.partition(",")
        if kind == "hold":
            # One xdotool run times the hold: starting a second one could take longer than the
            # hold itself on a loaded machine.
            held = time.monotonic()
            xdotool("keydown", key, "sleep", seconds, "keyup", key)
            sys.stderr.write("        held %s for at most %.2fs\n" % (key, time.monotonic() - held))
        else:
            xdotool("key" + kind, key)
        if kind != "up" and stopped_seen is not None:
            typed_ahead += len(key.split("+"))
    elif kind == "repeat":
        subprocess.run(["xset", "r", "rate"] + arg.split(","), check=True)
    elif kind == "resume":
        if stopped_seen is None:
            fail("resume without stop")
        seen = (latest("State") or {}).get("keys_seen", 0)
        if seen != stopped_seen and not RUNNING_MS:
            fail("a frame saw keys while the installer was stopped (keys_seen %d, then %d)" % (stopped_seen, seen))
        if not RUNNING_MS:
            os.kill(program.pid, signal.SIGCONT)
        # Until every press typed ahead has reached a frame, the latest state is older than them.
        wanted = stopped_seen + typed_ahead
        wait_for("frames that saw the %d presses typed ahead" % typed_ahead,
                 lambda: (latest("State") or {}).get("keys_seen", 0) >= wanted)
        stopped_seen = None
    elif kind == "scroll":
        rect = wait_for("widget " + arg, lambda: (latest("Layout") or {}).get(arg))
        x, y = rect[0] + 20, rect[1] + rect[3] - 8
        # ImGui reads where the pointer is when a frame starts, not where it was at each event:
        # each event below is seen by a frame before the next one is sent. The window is asleep
        # first, so that the idle line awaited after the press cannot be one of a frame that was
        # already being drawn when the press came.
        wait_for("the window to settle", asleep)
        pressed = len(lines())
        xdotool("mousemove", "--window", window, str(x), str(y), "mousedown", "1")
        wait_for("a frame that saw the press", lambda: idle_since(pressed))
        before = sum(1 for l in lines() if "] Layout " in l)
        xdotool("mousemove", "--window", window, str(x + 300), str(y))
        # The button is let go of once a frame has seen it held at the new place.
        wait_for("the layout to change", lambda: sum(1 for l in lines() if "] Layout " in l) > before)
        wait_for("the window to settle", asleep)
        released = len(lines())
        xdotool("mouseup", "1")
        wait_for("a frame that saw the release", lambda: idle_since(released))
    elif kind == "resize":
        resized_at = len(lines())
        xdotool("windowsize", window, *arg.split(","))
    elif kind == "enforce":
        resized_at = len(lines())
        threading.Thread(target=enforce, args=tuple(arg.split(",")), daemon=True).start()
    elif kind == "size":
        wanted = [int(v) for v in arg.split(",")]

        def settled_at_size():
            current = lines()
            at = max((i for i, l in enumerate(current) if "] Layout " in l), default=-1)
            if at < 0:
                return False
            layout = json.loads(current[at][current[at].find("] Layout ") + 9:])
            return (layout.get("window") or [0, 0, 0, 0])[2:] == wanted and any(
                "Window drawn and idle" in l for l in current[at + 1:])

        wait_for("the window settled at " + arg, settled_at_size)
    elif kind == "mark":
        with open(os.path.join(out, "marks"), "a") as f:
            f.write("%s %d\n" % (arg, len(lines())))
    elif kind == "expect":
        key, _, value = arg.partition("=")
        wait_for("%s to be %s" % (key, value), lambda: shown((latest("State") or {}).get(key)) == value)
    elif kind == "log":
        pattern = re.compile(arg)

        def later_match():
            global matched_lines
            current = lines()
            for i in range(matched_lines, len(current)):
                if pattern.search(current[i]):
                    matched_lines = i + 1
                    return True
            return False

        wait_for("a log line like " + arg, later_match)
    elif kind == "idle":
        wait_for("the window to settle", settled)
    elif kind == "shot":
        subprocess.run(["import", "-window", window, os.path.join(out, arg + ".png")], check=True)
    elif kind == "release":
        with open(arg, "w") as pipe:
            pipe.write("\n")
    else:
        fail("unknown step " + step)
    if kind in ("click", "type", "key") or (kind in ("down", "up", "hold") and stopped_seen is None):
        unseen = (step, widgets)
    elif kind == "resume":
        unseen = (step, set(latest("Layout") or {}))
    elif kind in ("scroll", "expect", "log", "idle", "size"):
        unseen = None

enforcing.set()
subprocess.run([sys.executable, os.path.join(here, "close_window.py"), window], check=True)
try:
    program.wait(timeout=LIMIT_SECONDS)
except subprocess.TimeoutExpired:
    fail("the installer did not end after its window was closed")
with open(os.path.join(out, "status"), "w") as f:
    f.write("%d\n" % program.returncode)
