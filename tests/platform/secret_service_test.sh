#!/usr/bin/env bash
# Runs the live Secret Service tests of gui_tests against a keyring daemon on a D-Bus session
# of its own, in a temporary HOME. Usage: secret_service_test.sh GUI_TESTS.
# Exit 77 (skipped) when the session bus or the daemon cannot start.
set -u
TESTS="$1"
[ -x "$TESTS" ] || { echo "no test program at $TESTS"; exit 1; }
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" USERPROFILE="$WORK/home" XDG_RUNTIME_DIR="$WORK/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# GLib and D-Bus keep their singletons until exit; only our own leaks matter, and the other
# tests of the binary check those.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

cat > "$WORK/inside.sh" <<'INSIDE'
set -u
TESTS="$1"
# The daemon creates and unlocks the login keyring with this password, then forks away;
# it ends with the session bus.
if ! echo -n lumorant-test | gnome-keyring-daemon --unlock --components=secrets > "$HOME/daemon.env" 2>"$HOME/daemon.log"; then
  echo "skipped: the keyring daemon did not start"; cat "$HOME/daemon.log"; exit 77
fi
ready=0
for _ in $(seq 1 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then ready=1; break; fi
  sleep 0.1
done
[ "$ready" = 1 ] || { echo "skipped: no Secret Service on the session bus"; exit 77; }
LUMORANT_LIVE_SECRET_SERVICE=1 exec "$TESTS" --gtest_filter='SecretServiceLive.*'
INSIDE

dbus-run-session -- bash "$WORK/inside.sh" "$TESTS"
RC=$?
# A session bus that cannot start is a missing facility, not a failure.
[ "$RC" = 127 ] && { echo "skipped: dbus-run-session could not run"; exit 77; }
exit "$RC"
