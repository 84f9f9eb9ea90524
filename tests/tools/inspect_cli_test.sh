#!/usr/bin/env bash
# lumorant-inspect's own refusals: a model of another kind names the accepted ones, --fusion takes
# its mode in any letter case and the usage lists the modes.
set -euo pipefail
INSPECT="$1"
DEMO="$2"
[ -f "$DEMO" ] || exit 77
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf 'newmtl a\nKd 1 0 0\n' >"$out/a.mtl"
if "$INSPECT" --model "$out/a.mtl" >"$out/mtl.json"; then echo "an .mtl succeeded"; exit 1; fi
python3 - "$out/mtl.json" <<'PY'
import json, sys
e = json.load(open(sys.argv[1]))
assert e["error"] == "Unsupported format (expected a 3DGS .ply, a .splat or an .obj).", e
PY
status=0
"$INSPECT" 2>"$out/usage.txt" || status=$?
[ "$status" -eq 2 ] || { echo "usage exit $status"; exit 1; }
grep -q "MODE: Orientation, OrientationMag, Navigation or MonoAntenna" "$out/usage.txt" || { cat "$out/usage.txt"; exit 1; }
# The demo's first minute: each mode's run reads and fuses it as it does the eight.
head -n 6001 "$DEMO" >"$out/minute.csv"
for mode in Navigation navigation NAVIGATION monoantenna; do
  "$INSPECT" "$out/minute.csv" --fusion "$mode" >"$out/fused.csv" || { echo "--fusion $mode refused"; exit 1; }
  [ -s "$out/fused.csv" ] || { echo "--fusion $mode printed nothing"; exit 1; }
done
status=0
"$INSPECT" "$DEMO" --fusion Sideways >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "an unknown mode gave $status"; exit 1; }
echo "inspect cli: ok"
