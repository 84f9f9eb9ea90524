#!/usr/bin/env bash
# Starts the built program on a recording in a virtual X display with damaged profile files: a
# FIFO and a link to /dev/zero as the layout and preferences files, a layout whose tab name is
# 19 MB of text, one with 50 000 aliases. Each time the window must come up painted, the program
# must answer and quit normally, and the layout file it writes must be a regular file within the
# bounds (the unreadable one kept aside as .bak, a copy of the one cut to the bounds kept there). With SHOTS set, a screenshot of each case is
# kept there.
# Usage: profile_files_test.sh PROGRAM RECORDING [CASE...]; with no case named, every case runs. Exit 77
# (skipped) without Xvfb, its tools or python3.
set -u
PROGRAM="$1"
RECORDING="$2"
CASES="${*:3}"
LIB="$(cd "$(dirname "$0")" && pwd)/program_window.sh"
source "$LIB"
need_tools xvfb-run Xvfb xdpyinfo xdotool import convert python3
use_fresh_home

cat > "$WORK/inside.sh" <<'INSIDE'
set -u
PROGRAM="$1"; RECORDING="$2"; WORK="$3"; CASES="$5"
source "$4"
LAYOUT="$HOME/.corvex_viewer_layout.json"
PREFS="$HOME/.corvex_viewer_prefs.json"

# One case: $1 names it, $2 is a shell command that damages the profile, $3 what the written
# layout must hold, $4 the type the kept .bak must have ("none" when nothing is kept aside, "copy"
# for the layout as it was before the bounds cut it).
run_case() {
  local name="$1" damage="$2" check="$3" kept="$4"
  [ -z "$CASES" ] || [[ " $CASES " == *" $name "* ]] || return 0
  rm -rf "$HOME" && mkdir -p "$HOME"
  eval "$damage"
  start_program "$name.log"
  painted || { echo "$name: the window stays blank"; kill "$PID"; exit 1; }
  layout_holds "$check" || { echo "$name: no layout file within the bounds"; kill "$PID"; exit 1; }
  # Still answering: it draws more frames once the pointer moves.
  xdotool mousemove --window "$WIN" 400 300
  sleep 0.5
  kill -0 "$PID" 2>/dev/null || { echo "$name: the program ended"; cat "$WORK/$name.log"; exit 1; }
  local bak="$LAYOUT.bak"
  case "$kept" in
    none) [ ! -e "$bak" ] && [ ! -L "$bak" ] || { echo "$name: a copy was kept aside"; kill "$PID"; exit 1; } ;;
    fifo) [ -p "$bak" ] || { echo "$name: the FIFO was not kept aside"; kill "$PID"; exit 1; } ;;
    link) [ -L "$bak" ] || { echo "$name: the link was not kept aside"; kill "$PID"; exit 1; } ;;
    copy) [ -f "$bak" ] && [ ! -L "$bak" ] && [ "$(stat -c %s "$bak")" -gt "$(stat -c %s "$LAYOUT")" ] ||
      { echo "$name: the layout as it was is not kept"; kill "$PID"; exit 1; } ;;
  esac
  [ -n "${SHOTS:-}" ] && cp "$WORK/shot.png" "$SHOTS/$name.png" && import -window root "$SHOTS/$name-later.png"
  quit_program "$name.log" 1100 650
  echo "$name: alive, drawn, quit"
  RAN="$RAN $name"
}
RAN=""

# A layout of `count` aliases, or with one tab named `name_mb` megabytes of text.
big_layout() {
  python3 - "$LAYOUT" "$1" "$2" <<'PY'
import json, sys
path, name_mb, aliases = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
doc = {"tabs": [{"name": "x" * (name_mb << 20), "windows": []}],
       "aliases": [{"target": "alias%d" % i, "candidates": [{"channel": "rpm", "scale": 1.0, "offset": 0.0}]}
                   for i in range(aliases)]}
open(path, "w").write(json.dumps(doc))
PY
}

run_case fifo-layout 'mkfifo "$LAYOUT"' 'len(d["tabs"]) == 1' fifo
run_case zero-layout 'ln -s /dev/zero "$LAYOUT"' 'len(d["tabs"]) == 1' link
run_case fifo-prefs 'mkfifo "$PREFS"' 'len(d["tabs"]) == 1' none
run_case zero-prefs 'ln -s /dev/zero "$PREFS"' 'len(d["tabs"]) == 1' none
run_case long-tab-name 'big_layout 19 0' 'len(d["tabs"][0]["name"]) == 1024' copy
run_case many-aliases 'big_layout 0 50000' 'len(d["aliases"]) == 256' copy
for name in $CASES; do
  [[ " $RAN " == *" $name "* ]] || { echo "no case named $name"; exit 1; }
done
INSIDE
source "$(dirname "$0")/../support/virtual_display.sh"
in_virtual_display $((700 + $$ % 200)) 1400x900x24 bash "$WORK/inside.sh" "$PROGRAM" "$RECORDING" "$WORK" "$LIB" "$CASES"
