#!/usr/bin/env bash
# Starts the built program on a recording in a virtual X display, finds its window by title,
# takes a screenshot, checks that it is not blank and quits through File > Quit.
# Usage: real_window_test.sh PROGRAM RECORDING. Exit 77 (skipped) without Xvfb or its tools.
set -u
PROGRAM="$1"
RECORDING="$2"
LIB="$(cd "$(dirname "$0")" && pwd)/program_window.sh"
source "$LIB"
need_tools xvfb-run Xvfb xdpyinfo xdotool import convert
use_fresh_home

cat > "$WORK/inside.sh" <<'INSIDE'
set -u
PROGRAM="$1"; RECORDING="$2"; WORK="$3"
source "$4"
start_program program.log
# The first frames may take a while under the sanitizers: wait for a painted screen.
painted
echo "screenshot colours: $COLOURS"
quit_program program.log 600 400
[ "$COLOURS" -gt 20 ] || { echo "the screenshot is blank"; exit 1; }
echo "window shown and closed"
INSIDE
source "$(dirname "$0")/../support/virtual_display.sh"
in_virtual_display 150 1400x900x24 bash "$WORK/inside.sh" "$PROGRAM" "$RECORDING" "$WORK" "$LIB"
