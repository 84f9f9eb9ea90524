#!/usr/bin/env bash
# lumorant-inspect --merge on the demo recording and the real MoTeC file: both files' channels
# under their prefixes, the MoTeC file's no-clock note, and a failed read reported on stderr.
set -euo pipefail
INSPECT="$1"
DEMO="$2"
REAL="$3"
[ -f "$DEMO" ] && [ -f "$REAL/motec/output.ld" ] || exit 77
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$INSPECT" --merge "$DEMO" "$REAL/motec/output.ld" >"$out/merged.json"
"$INSPECT" "$DEMO" >"$out/demo.json"
"$INSPECT" --merge "$DEMO" "$REAL/motec/output.ld" --lang fr >"$out/fr.json"
if "$INSPECT" --merge "$DEMO" "$out/none.csv" 2>"$out/err.txt" >/dev/null; then echo "a missing file succeeded"; exit 1; fi
[ -s "$out/err.txt" ]
python3 - "$out" <<'PY'
import json, sys
d = sys.argv[1]
m = json.load(open(d + "/merged.json"))
demo = json.load(open(d + "/demo.json"))
names = [c["name"] for c in m["channels"]]
want = ["demo:" + c["name"] for c in demo["channels"]]
assert names[:len(want)] == want, names[:5]
rest = names[len(want):]
assert len(rest) == 29 and rest[0] == "output:Engine RPM", rest[:3]
assert m["channels"][len(want)]["count"] == 11507
assert m["source"] == "demo + 1 source(s)", m["source"]
assert m["warnings"][0] == "\u201coutput\u201d has no UTC clock: placed at +0.000 s from the start (adjustable).", m["warnings"]
assert m["warnings"][-1].startswith("Common origin (earliest UTC): "), m["warnings"]
f = json.load(open(d + "/fr.json"))
assert f["warnings"][0] == "\u00ab output \u00bb n'a pas d'horloge UTC : placée à +0.000 s du début (réglable).", f["warnings"]
PY
