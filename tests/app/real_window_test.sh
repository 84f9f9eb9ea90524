#!/usr/bin/env bash
# Starts the built program on a recording in a virtual X display, finds its window by title,
# takes a screenshot, checks that it is not blank and quits through File > Quit.
# Usage: real_window_test.sh PROGRAM RECORDING. Exit 77 (skipped) without Xvfb or its tools.
set -u
PROGRAM="$1"
RECORDING="$2"
for tool in xvfb-run Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" USERPROFILE="$WORK/home"
mkdir -p "$HOME"
# The graphics and toolkit libraries leak at exit; the sanitizer build must not fail on that.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

cat > "$WORK/inside.sh" <<'INSIDE'
set -u
PROGRAM="$1"; RECORDING="$2"; WORK="$3"
"$PROGRAM" "$RECORDING" > "$WORK/program.log" 2>&1 &
PID=$!
WIN=""
for _ in $(seq 1 300); do
  WIN="$(xdotool search --name 'Lumorant — v0144' 2>/dev/null | head -1)"
  [ -n "$WIN" ] && break
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$WIN" ]; then
  echo "no window titled 'Lumorant — v0144'"; cat "$WORK/program.log"; kill "$PID" 2>/dev/null; exit 1
fi
# The first frames may take a while under the sanitizers: wait for a painted screen.
COLOURS=0
for _ in $(seq 1 30); do
  sleep 0.5
  import -window root "$WORK/shot.png"
  COLOURS="$(convert "$WORK/shot.png" -format '%k' info:)"
  [ "$COLOURS" -gt 20 ] && break
done
echo "screenshot colours: $COLOURS"
# File > Quit: the File menu at the left end of the bar, Quit its last item. A click in the
# central area first closes whatever menu a slow earlier try left open.
for _ in 1 2 3; do
  xdotool mousemove --window "$WIN" 600 400 click 1
  sleep 0.5
  xdotool mousemove --window "$WIN" 30 10 click 1
  sleep 1
  xdotool mousemove --window "$WIN" 30 135 click 1
  for _ in $(seq 1 50); do
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$PID" 2>/dev/null || break
done
if kill -0 "$PID" 2>/dev/null; then
  echo "the program did not quit"; kill "$PID"; wait "$PID"; exit 1
fi
wait "$PID"
RC=$?
[ "$RC" -eq 0 ] || { echo "exit code $RC"; cat "$WORK/program.log"; exit 1; }
# A blank screen has one or two colours; the program's window has many.
[ "$COLOURS" -gt 20 ] || { echo "the screenshot is blank"; exit 1; }
echo "window shown and closed"
INSIDE
xvfb-run -a -s "-screen 0 1400x900x24" bash "$WORK/inside.sh" "$PROGRAM" "$RECORDING" "$WORK"
