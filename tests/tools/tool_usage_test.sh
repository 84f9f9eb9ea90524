#!/usr/bin/env bash
# Every command-line tool prints its usage for --help (exit 0) and refuses a word it does not know
# (exit 2, the word named on standard error), and neither writes a file: each case runs in an
# empty folder that must stay empty.
#   tool_usage_test.sh SOURCE_DIR INSPECT GNSS ENCODE MAKE_DEMO MAKE_FUSION_SIM MAKE_TWO_RATE_LD GNSS_LOOPBACK
set -euo pipefail
SRC="$1"
declare -A TOOL=([inspect]="$2" [gnss]="$3" [encode]="$4" [make-demo]="$5" [make-fusion-sim]="$6"
                 [make-two-rate-ld]="$7" [gnss-loopback]="$8"
                 [loopback_tiles]="/usr/bin/python3 $SRC/scripts/loopback_tiles.py"
                 [mutate]="/usr/bin/python3 $SRC/scripts/mutate.py")
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failed=0
# tool | arguments | exit status | what standard output (1) or error (2) holds
while IFS='|' read -r tool args want stream text; do
  [ -n "$tool" ] || continue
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
done <<'CASES'
inspect|--help|0|1|usage: lumorant-inspect
inspect|run.csv --halp|2|2|unknown option: --halp
inspect|run.csv --save-cvx|2|2|--save-cvx needs a value
inspect|run.csv --save-cvx --help|0|1|usage: lumorant-inspect
inspect|run.csv --lang de|2|2|unknown language: de
inspect|run.csv --halp --lang fr|2|2|option inconnue : --halp
gnss|--help|0|1|usage: lumorant-gnss
gnss|obs --help|0|1|usage: lumorant-gnss
gnss|obs a.obs --halp|2|2|unknown option: --halp
encode|--help|0|1|usage: lumorant-encode
encode|- 2 2 out.mp4 --halp|2|2|unknown option: --halp
encode|- 2 2 --out|2|2|unknown option: --out
make-demo|--help|0|1|usage: make-demo
make-demo|out.csv --halp|2|2|unknown option: --halp
make-demo|out.csv --truth|2|2|--truth needs a value
make-demo|-o|2|2|unknown option: -o
make-fusion-sim|--help|0|1|usage: make-fusion-sim
make-fusion-sim|out.csv drive --help|0|1|usage: make-fusion-sim
make-fusion-sim|--out out.csv|2|2|unknown option: --out
make-fusion-sim|out.csv drive --heading|2|2|--heading needs a value
make-two-rate-ld|--help|0|1|usage: make-two-rate-ld
make-two-rate-ld|-h|0|1|usage: make-two-rate-ld
make-two-rate-ld|--seconds 10|2|2|unknown option: --seconds
gnss-loopback|--help|0|1|usage: gnss-loopback
gnss-loopback|--caster|2|2|unknown option: --caster
loopback_tiles|--help|0|1|usage: loopback_tiles.py
loopback_tiles|--port|2|2|not a port: --port
mutate|--help|0|1|usage: mutate.py
mutate|--halp|2|2|unrecognized arguments: --halp
CASES
[ "$failed" = 0 ] && echo "tool usage: ok"
exit "$failed"
