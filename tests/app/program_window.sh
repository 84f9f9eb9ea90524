# Steps shared by the tests that drive the built program in a virtual X display.

# Outside the display: exits 77 (skipped) unless every tool named is on the PATH.
need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
  done
}

# Outside the display: a work folder with an empty home in it, removed at exit; sets WORK.
use_fresh_home() {
  WORK="$(mktemp -d)"
  trap 'rm -rf "$WORK"' EXIT
  export HOME="$WORK/home" USERPROFILE="$WORK/home"
  mkdir -p "$HOME"
  # The graphics and toolkit libraries leak at exit; the sanitizer build must not fail on that.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# The steps below run inside the display; they need PROGRAM, RECORDING and WORK and set PID
# and WIN.

# Polls screenshots of the display until one has more than 20 colours (a blank screen has one or
# two, the program's window many); sets COLOURS to the last count, keeps the shot in $WORK/shot.png.
painted() {
  COLOURS=0
  for _ in $(seq 1 30); do
    import -window root "$WORK/shot.png"
    COLOURS="$(convert "$WORK/shot.png" -format '%k' info:)"
    [ "$COLOURS" -gt 20 ] && return 0
    sleep 0.5
  done
  return 1
}

# Polls until the profile's layout file is a regular JSON document for which the Python expression
# on `d` holds (about 20 s under the sanitizers).
layout_holds() {
  for _ in $(seq 1 100); do
    python3 - "$HOME/.corvex_viewer_layout.json" "$1" <<'PY' 2>/dev/null && return 0
import json, os, stat, sys
if not stat.S_ISREG(os.lstat(sys.argv[1]).st_mode):
    sys.exit(1)
d = json.load(open(sys.argv[1]))
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
    sleep 0.2
  done
  return 1
}

# Starts the program on the recording and waits for its window; $1 names its output file.
start_program() {
  "$PROGRAM" "$RECORDING" > "$WORK/$1" 2>&1 &
  PID=$!
  WIN=""
  for _ in $(seq 1 300); do
    WIN="$(xdotool search --name 'Lumorant — v0144' 2>/dev/null | head -1)"
    [ -n "$WIN" ] && break
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$WIN" ]; then
    echo "no window titled 'Lumorant — v0144'"; cat "$WORK/$1"; kill "$PID" 2>/dev/null
    # A display that went away under the program is the display's fault: another one is tried.
    grep -q "cannot initialise the windowing system" "$WORK/$1" && exit 75
    exit 1
  fi
}

# File > Quit: the File menu at the left end of the bar, Quit its last item. A click on an empty
# spot ($2, $3) first closes whatever menu a slow earlier try left open. Fails unless the
# program ends with code 0; $1 names its output file.
quit_program() {
  # Each try waits longer: a frame of a heavy layout under the sanitizers on a busy machine can take
  # seconds, and a click that lands before the menu is drawn is lost.
  for try in 1 2 3 4 5; do
    xdotool mousemove --window "$WIN" "$2" "$3" click 1
    sleep "$(( try ))"
    xdotool mousemove --window "$WIN" 30 10 click 1
    sleep "$(( try * 2 ))"
    xdotool mousemove --window "$WIN" 30 135 click 1
    for _ in $(seq 1 $(( try * 50 ))); do
      kill -0 "$PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$PID" 2>/dev/null || break
  done
  if kill -0 "$PID" 2>/dev/null; then
    echo "the program did not quit"; kill "$PID"; wait "$PID"; exit 1
  fi
  wait "$PID"
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "exit code $rc"; cat "$WORK/$1"; exit 1; }
}
