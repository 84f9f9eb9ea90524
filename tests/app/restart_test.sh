#!/usr/bin/env bash
# Arranges windows in the built program with scripted input in a virtual X display, quits through
# File > Quit, starts it again on the same recording with the same HOME, quits, and checks that
# the layout file holds the arrangement and is the same text after the restart.
# Usage: restart_test.sh PROGRAM RECORDING. Exit 77 (skipped) without Xvfb, its tools or python3.
set -u
PROGRAM="$1"
RECORDING="$2"
LIB="$(cd "$(dirname "$0")" && pwd)/program_window.sh"
source "$LIB"
need_tools xvfb-run Xvfb xdpyinfo xdotool python3
use_fresh_home

cat > "$WORK/inside.sh" <<'INSIDE'
set -u
PROGRAM="$1"; RECORDING="$2"; WORK="$3"
source "$4"
# A try on another display starts again from an empty home.
rm -rf "$HOME" && mkdir -p "$HOME"
LAYOUT="$HOME/.corvex_viewer_layout.json"
PID=""
WIN=""

# Polls the layout file until the Python expression on its document `d` holds (about 10 s).
layout_holds() {
  for _ in $(seq 1 50); do
    python3 - "$LAYOUT" "$1" <<'PY' 2>/dev/null && return 0
import json, sys
d = json.load(open(sys.argv[1]))
wins = [[(w["title"].split(" — ")[0], [c["channel"] for c in w["curves"]], w["rect"]) for w in t["windows"]]
        for t in d["tabs"]]
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
    sleep 0.2
  done
  return 1
}

# Does one scripted step, then waits for the layout file to show it; tries the step twice.
step() {
  local what="$1" check="$2"
  shift 2
  for try in 1 2; do
    "$@"
    if layout_holds "$check"; then
      [ "$try" -eq 1 ] || echo "step needed a second try: $what"
      return 0
    fi
  done
  echo "step failed: $what"; cat "$LAYOUT"; echo; kill "$PID" 2>/dev/null; exit 1
}

start() {
  start_program "program-$1.log"
  # The first frame with the recording writes the layout file.
  layout_holds 'len(d["tabs"]) >= 1' || { echo "no layout file after start $1"; kill "$PID"; exit 1; }
}

quit() { quit_program "program-$1.log" 1100 650; }

double_click() { xdotool mousemove --window "$WIN" "$1" "$2" click --repeat 2 --delay 80 1; sleep 0.3; }
click() { xdotool mousemove --window "$WIN" "$1" "$2" click 1; sleep 0.5; }
# Drags a row of the channel list onto the window under (x, y).
# Each move is a frame apart, so the toolkit sees the press, the start of the drag and the drop.
drag() {
  xdotool mousemove --window "$WIN" "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  for x in $(($1 + 5)) $(($1 + 15)) 130 180 250 350 450 "$3"; do
    xdotool mousemove --window "$WIN" "$x" "$4"
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
  sleep 0.3
}
# View > Tile windows, the last item of the View menu.
tile() { click 76 10; sleep 0.5; click 112 332; }

# Channel rows of the demo in the list: rpm, throttle, brake, gear (after the GPS, inertial and
# magnetometer channels).
start 1
step "double-click rpm" 'wins[0] and wins[0][0][1] == ["rpm"]' double_click 100 504
step "double-click throttle" 'len(wins[0]) == 2 and wins[0][1][1] == ["throttle"]' double_click 110 531
step "drag brake onto the throttle window" 'wins[0][1][1] == ["throttle", "brake"]' drag 104 557 500 300
step "add a panel" 'len(d["tabs"]) == 2 and d["active_tab"] == 1' click 303 745
step "double-click gear" 'wins[1] and wins[1][0][1] == ["gear"]' double_click 100 583
step "tile the second panel" 'wins[1][0][2] == [0.0, 0.0, 1.0, 1.0]' tile
step "back to the first panel" 'd["active_tab"] == 0' click 237 742
step "tile the first panel" '[w[2] for w in wins[0]] == [[0.0, 0.0, 0.5, 1.0], [0.5, 0.0, 0.5, 1.0]]' tile
quit 1
cp "$HOME/.corvex_viewer_layout.json" "$WORK/before.json"

start 2
# Long enough for the auto-save to write whatever the applied layout changes.
sleep 2
quit 2
if ! cmp -s "$WORK/before.json" "$LAYOUT"; then
  echo "the layout file changed across the restart"
  python3 - "$WORK/before.json" "$LAYOUT" <<'PY'
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
def diff(x, y, path=""):
    if isinstance(x, dict) and isinstance(y, dict):
        for k in x:
            diff(x[k], y.get(k), path + "." + k)
    elif isinstance(x, list) and isinstance(y, list) and len(x) == len(y):
        for i, (u, v) in enumerate(zip(x, y)):
            diff(u, v, "%s[%d]" % (path, i))
    elif x != y:
        print(" ", path, ":", json.dumps(x), "->", json.dumps(y))
diff(a, b)
PY
  exit 1
fi
echo "the arrangement survived the restart"
INSIDE
# Display numbers away from the 99 where the other window test starts looking, so that the two
# can run side by side.
source "$(dirname "$0")/../support/virtual_display.sh"
in_virtual_display $((200 + $$ % 500)) 1400x900x24 bash "$WORK/inside.sh" "$PROGRAM" "$RECORDING" "$WORK" "$LIB"
