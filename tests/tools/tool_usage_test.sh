#!/usr/bin/env bash
# Every command-line tool prints its usage for --help (exit 0) and refuses a word it does not know
# (exit 2, the word named on standard error), and neither writes a file: each case runs in an
# empty folder that must stay empty. The tools are every executable the build defines but the
# program and the test programs (TOOLS_LIST, written by CMake: "NAME|PATH" a line), and the scripts.
#   tool_usage_test.sh SOURCE_DIR TOOLS_LIST
set -euo pipefail
SRC="$1"
declare -A TOOL=([loopback_tiles]="/usr/bin/python3 $SRC/scripts/loopback_tiles.py"
                 [mutate]="/usr/bin/python3 $SRC/scripts/mutate.py")
BUILT=()
while IFS='|' read -r name path; do
  [ -n "$name" ] || continue
  TOOL[$name]="$path"
  BUILT+=("$name")
done <"$2"
[ "${#BUILT[@]}" -gt 0 ] || { echo "no tool in $2"; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failed=0
# Each built tool at least says its usage and refuses an option it does not have.
GENERIC=""
for name in "${BUILT[@]}"; do
  GENERIC+="$name|--help|0|1|usage: $name"$'\n'"$name|--bogus|2|2|unknown option: --bogus"$'\n'
done
# tool | arguments | exit status | what standard output (1) or error (2) holds
while IFS='|' read -r tool args want stream text; do
  [ -n "$tool" ] || continue
  if [ -z "${TOOL[$tool]+set}" ]; then
    echo "$tool: no such tool"; failed=1; continue
  fi
  work="$out/work"
  rm -rf "$work" && mkdir "$work"
  status=0
  # shellcheck disable=SC2086
  (cd "$work" && exec ${TOOL[$tool]} $args </dev/null >"$out/stdout" 2>"$out/stderr") || status=$?
  left="$(ls -A "$work")"
  if [ "$status" != "$want" ]; then
    echo "$tool $args: exit $status, not $want"; cat "$out/stderr"; failed=1
  elif ! grep -qF -- "$text" "$out/std$([ "$stream" = 1 ] && echo out || echo err)"; then
    echo "$tool $args: no \"$text\" on stream $stream"; cat "$out/stdout" "$out/stderr"; failed=1
  elif [ -n "$left" ]; then
    echo "$tool $args: wrote $left"; failed=1
  fi
done < <(printf '%s' "$GENERIC"; cat <<'CASES'
lumorant-inspect|run.csv --halp|2|2|unknown option: --halp
lumorant-inspect|run.csv --save-cvx|2|2|--save-cvx needs a value
lumorant-inspect|run.csv --save-cvx --help|0|1|usage: lumorant-inspect
lumorant-inspect|run.csv --lang de|2|2|unknown language: de
lumorant-inspect|run.csv --halp --lang fr|2|2|option inconnue : --halp
lumorant-gnss|obs --help|0|1|usage: lumorant-gnss
lumorant-gnss|obs a.obs --halp|2|2|unknown option: --halp
lumorant-encode|- 2 2 out.mp4 --halp|2|2|unknown option: --halp
lumorant-encode|- 2 2 --out|2|2|unknown option: --out
make-demo|out.csv --halp|2|2|unknown option: --halp
make-demo|out.csv --truth|2|2|--truth needs a value
make-demo|-o|2|2|unknown option: -o
make-fusion-sim|out.csv drive --help|0|1|usage: make-fusion-sim
make-fusion-sim|--out out.csv|2|2|unknown option: --out
make-fusion-sim|out.csv drive --heading|2|2|--heading needs a value
make-two-rate-ld|-h|0|1|usage: make-two-rate-ld
make-two-rate-ld|--seconds 10|2|2|unknown option: --seconds
gnss-loopback|--caster|2|2|unknown option: --caster
bake-fonts|a.bin b.bin|2|2|usage: bake-fonts OUT
start-then-die|run.csv --wait --halp|2|2|unknown option: --halp
loopback_tiles|--help|0|1|usage: loopback_tiles.py
loopback_tiles|--port|2|2|not a port: --port
mutate|--help|0|1|usage: mutate.py
mutate|--halp|2|2|unrecognized arguments: --halp
CASES
)
[ "$failed" = 0 ] && echo "tool usage: ok"
exit "$failed"
