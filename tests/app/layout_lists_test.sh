#!/usr/bin/env bash
# Starts the built program on a recording in a virtual X display with profile layouts whose lists
# run far past their bounds: thousands of curves in one time graph, a curve with a million
# reference lines, a thousand windows of five curves, thousands of curves in the single-panel form
# of the document. Each time the window must come up painted
# with the "reduced layout" notice (red) in its status strip, the program must answer and quit
# normally, and the layout it writes back must be within the bounds. Its peak memory is printed
# (and held under 1 GB for a build without the sanitizers). With SHOTS set, a screenshot of each
# case is kept there.
# Usage: layout_lists_test.sh PROGRAM RECORDING [CASE...]; with no case named, every case runs. Exit 77 (skipped) without Xvfb, its tools or python3.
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
# The sanitizers' shadow memory is no part of the program's own.
SANITIZED=0
grep -qa __asan_init "$PROGRAM" && SANITIZED=1

# A layout of `windows` time windows of `curves` curves each, the first curve holding `lines`
# reference lines (`kind` "Min" or "Custom"), written as the program writes its records: in one
# tab, or with `single` in the single-panel form (the windows at the top, no tabs).
write_layout() {
  python3 - "$LAYOUT" "$@" <<'PY'
import json, sys
path, windows, curves, lines, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
single = len(sys.argv) > 6 and sys.argv[6] == "single"
names = ["rpm", "throttle", "brake", "gps_speed_kmh", "steering", "water_temp"]
def curve(i, refs):
    return {"channel": names[i % len(names)], "color": [90, 156, 248, 255], "filter": "None", "y_mode": "AutoFull",
            "hidden": False, "shift_x": 0.0, "ref_lines": refs, "area": 0, "man_top": 0.0, "man_bottom": 1.0,
            "best_fit": None, "x_axis": 0}
# The text of a curve without reference lines is made once for each channel and repeated: dumping
# a hundred thousand curves one by one took seconds of the test's two cores.
plain = [json.dumps(curve(i, [])) for i in range(len(names))]
refs = ", ".join(['"Min"'] * lines if kind == "Min" else ['{"Custom": %r}' % (i * 0.5) for i in range(lines)])
first = json.dumps(curve(0, [])).replace('"ref_lines": []', '"ref_lines": [%s]' % refs)
def window(w):
    texts = [first if w == 0 and i == 0 else plain[i % len(names)] for i in range(curves)]
    head = json.dumps({"title": "W%d" % w, "y_layout": "Lanes", "curves": []})
    return head[:-3] + "[" + ", ".join(texts) + "]}"
windows_text = "[" + ", ".join(window(w) for w in range(windows)) + "]"
tab = json.dumps({"name": "", "windows": [], "map_open": False, "map_rect": None, "map_lat": None, "map_lng": None})
tab = tab.replace('"windows": []', '"windows": ' + windows_text)
open(path, "w").write('{"tabs": [], "windows": %s}' % windows_text if single else '{"tabs": [%s]}' % tab)
PY
}

# Red text (the status message's colour) in the bottom strip of the window.
notice_shown() {
  eval "$(xdotool getwindowgeometry --shell "$WIN")"
  local red
  red="$(convert "$WORK/shot.png" -crop "${WIDTH}x28+${X}+$((Y + HEIGHT - 28))" +repage -fuzz 8% \
    -fill black +opaque 'rgb(220,80,80)' -fill white -opaque 'rgb(220,80,80)' -format '%[fx:int(mean*w*h+0.5)]' info:)"
  [ "$red" -gt 20 ]
}

# One case: $1 names it, $2 the arguments of write_layout, $3 what the written layout must hold.
run_case() {
  local name="$1" args="$2" check="$3"
  [ -z "$CASES" ] || [[ " $CASES " == *" $name "* ]] || return 0
  rm -rf "$HOME" && mkdir -p "$HOME"
  # shellcheck disable=SC2086
  write_layout $args
  echo "$name: $(du -k "$LAYOUT" | cut -f1) kB of layout"
  local started=$SECONDS
  start_program "$name.log"
  painted || { echo "$name: the window stays blank"; kill "$PID"; exit 1; }
  layout_holds "$check" || { echo "$name: no layout file within the bounds"; kill "$PID"; exit 1; }
  # The first frames may still be under way: the notice is looked for a few times.
  local seen=0
  for _ in $(seq 1 10); do
    import -window root "$WORK/shot.png"
    notice_shown && { seen=1; break; }
    sleep 0.5
  done
  [ "$seen" -eq 1 ] || { echo "$name: no notice in the status strip"; kill "$PID"; exit 1; }
  xdotool mousemove --window "$WIN" 400 300
  sleep 0.5
  kill -0 "$PID" 2>/dev/null || { echo "$name: the program ended"; cat "$WORK/$name.log"; exit 1; }
  local peak
  peak="$(awk '/^VmHWM/ {print $2}' "/proc/$PID/status")"
  [ -n "${SHOTS:-}" ] && cp "$WORK/shot.png" "$SHOTS/$name.png"
  quit_program "$name.log" 1100 650
  echo "$name: alive, drawn, notice shown, quit after $((SECONDS - started)) s; peak $((peak / 1024)) MB"
  if [ "$SANITIZED" -eq 0 ] && [ "$peak" -gt 1048576 ]; then echo "$name: over 1 GB"; exit 1; fi
  RAN="$RAN $name"
}
RAN=""

windows_of='[len(w["curves"]) for t in d["tabs"] for w in t["windows"]]'
lines_of='[len(c["ref_lines"]) for t in d["tabs"] for w in t["windows"] for c in w["curves"]]'
run_case curves-5000 '1 5000 0 Min' "$windows_of == [128]"
run_case curves-20000 '1 20000 0 Min' "$windows_of == [128]"
run_case curves-50000 '1 50000 0 Min' "$windows_of == [128]"
run_case curves-100000 '1 100000 0 Min' "$windows_of == [128]"
run_case lines-100000-custom '1 1 100000 Custom' "$lines_of == [64]"
run_case lines-1000000-min '1 1 1000000 Min' "$lines_of == [64]"
run_case lines-1000000-custom '1 1 1000000 Custom' "$lines_of == [64]"
run_case windows-1000-of-5 '1000 5 0 Min' "sum($windows_of) == 1024 and max($windows_of) == 5"
# The program writes a single-panel layout back in one tab.
run_case single-panel-curves-20000 '1 20000 100000 Min single' "$windows_of == [128] and $lines_of[0] == 64"
for name in $CASES; do
  [[ " $RAN " == *" $name "* ]] || { echo "no case named $name"; exit 1; }
done
INSIDE
source "$(dirname "$0")/../support/virtual_display.sh"
in_virtual_display $((500 + $$ % 200)) 1400x900x24 bash "$WORK/inside.sh" "$PROGRAM" "$RECORDING" "$WORK" "$LIB" "$CASES"
