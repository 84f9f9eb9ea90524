# Runs a command in a virtual X display of its own, for the tests that need one.
# xvfb-run only moves on from a display number whose lock file it sees; a server that lost the
# number to another one, or that never answers, would leave the command with a dead display. So
# the command starts only once the display answers, and a display that does not is dropped for
# another number. The server's own messages are shown when something fails. The test programs
# keep this display (LUMORANT_TEST_OWN_DISPLAY), where they drop any other one.
# Usage: in_virtual_display FIRST_NUMBER SCREEN COMMAND...; returns the command's exit code.
in_virtual_display() {
  local number="$1" screen="$2"
  shift 2
  local errors rc=75
  errors="$(mktemp)"
  for _ in 1 2 3 4; do
    : > "$errors"
    LUMORANT_TEST_OWN_DISPLAY=1 xvfb-run -a -n "$number" -e "$errors" -s "-screen 0 $screen" bash -c '
      for _ in $(seq 1 100); do
        xdpyinfo >/dev/null 2>&1 && exec "$@"
        sleep 0.1
      done
      echo "display $DISPLAY does not answer"
      exit 75' in-display "$@"
    rc=$?
    [ "$rc" -eq 0 ] && break
    echo "virtual display :$number ended with $rc; its server said:"
    cat "$errors"
    [ "$rc" -eq 75 ] || break
    number=$((number + 1 + RANDOM % 40))
  done
  rm -f "$errors"
  return "$rc"
}
