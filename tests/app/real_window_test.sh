#!/usr/bin/env bash
# Starts the built program on a recording in a virtual X display, finds its window by title,
# takes a screenshot, checks that it is not blank and quits through File > Quit.
# Usage: real_window_test.sh PROGRAM RECORDING. Exit 77 (skipped) without Xvfb or its tools.
set -u
PROGRAM="$1"
RECORDING="$2"
for tool in xvfb-run Xvfb xdpyinfo xdotool import convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
LIB="$(cd "$(dirname "$0")" && pwd)/program_window.sh"
source "$LIB"
use_fresh_home

cat > "$WORK/inside.sh" <<'INSIDE'
set -u
PROGRAM="$1"; RECORDING="$2"; WORK="$3"
source "$4"
start_program program.log
# The first frames may take a while under the sanitizers: wait for a painted screen.
COLOURS=0
for _ in $(seq 1 30); do
  sleep 0.5
  import -window root "$WORK/shot.png"
  COLOURS="$(convert "$WORK/shot.png" -format '%k' info:)"
  [ "$COLOURS" -gt 20 ] && break
done
echo "screenshot colours: $COLOURS"
quit_program program.log 600 400
# A blank screen has one or two colours; the program's window has many.
[ "$COLOURS" -gt 20 ] || { echo "the screenshot is blank"; exit 1; }
echo "window shown and closed"
INSIDE
source "$(dirname "$0")/../support/virtual_display.sh"
in_virtual_display 150 1400x900x24 bash "$WORK/inside.sh" "$PROGRAM" "$RECORDING" "$WORK" "$LIB"
