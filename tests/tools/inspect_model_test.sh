#!/usr/bin/env bash
# lumorant-inspect --model on the real splat and mesh files: the key names outside checks read.
set -euo pipefail
INSPECT="$1"
REAL="$2"
[ -f "$REAL/splat/three.ply" ] && [ -f "$REAL/obj/cow/cow.obj" ] || exit 77
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$INSPECT" --model "$REAL/splat/three.ply" >"$out/splat.json"
"$INSPECT" --model "$REAL/splat/three.ply" --cap 2 >"$out/thin.json"
"$INSPECT" --model "$REAL/obj/cow/cow.obj" >"$out/mesh.json"
if "$INSPECT" --model "$out/none.splat" --lang fr >"$out/error.json"; then echo "a missing file succeeded"; exit 1; fi
# What the 3D Render window warns of: a whole record past a PLY's vertices, a mesh's library
# outside its folder and its damaged texture.
cp "$REAL/splat/three.ply" "$out/longer.ply"
head -c 248 /dev/zero >>"$out/longer.ply"
"$INSPECT" --model "$out/longer.ply" --lang en >"$out/longer.json"
"$INSPECT" --model "$out/longer.ply" --lang fr >"$out/longer_fr.json"
mkdir "$out/model"
printf 'newmtl other\n' >"$out/elsewhere.mtl"
printf 'newmtl skin\nmap_Kd broken.png\n' >"$out/model/here.mtl"
printf 'not an image' >"$out/model/broken.png"
printf 'mtllib ../elsewhere.mtl\nmtllib here.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl skin\nf 1 2 3\n' >"$out/model/plain.obj"
"$INSPECT" --model "$out/model/plain.obj" --lang en >"$out/plain.json"
python3 - "$out" <<'PY'
import json, sys
d = sys.argv[1]
s = json.load(open(d + "/splat.json"))
assert s["kind"] == "splat" and s["count"] == 3 and s["source_count"] == 3, s
assert [r["index"] for r in s["records"]] == [0, 1, 2], s
for r in s["records"]:
    assert len(r["position"]) == 3 and len(r["covariance"]) == 6 and len(r["colour"]) == 4, r
assert len(s["centre"]) == 3
t = json.load(open(d + "/thin.json"))
assert t["count"] == 2 and t["source_count"] == 3, t
m = json.load(open(d + "/mesh.json"))
assert m["kind"] == "mesh" and m["vertices"] == 3225 and m["indices"] == 17568, m
assert m["submeshes"] == [{"first_index": 0, "index_count": 17568, "material": 0}], m
assert [(x["width"], x["height"], len(x["first_pixel"])) for x in m["textures"]] == [(1024, 1024, 4)], m
assert m["warnings"] == [], m
assert abs(m["centre"][1] - 0.108431) < 1e-6 and abs(m["centre"][2] - 0.1900455) < 1e-6, m
assert s["warnings"] == [], s
w = json.load(open(d + "/longer.json"))
assert w["count"] == 3, w
assert w["warnings"] == ["PLY: 248 byte(s) after the 3 declared vertices, which no element declares, ignored."], w
w = json.load(open(d + "/longer_fr.json"))
assert w["warnings"] == ["PLY : 248 octet(s) après les 3 sommets annoncés, qu'aucun élément ne déclare, ignorés."], w
p = json.load(open(d + "/plain.json"))
assert p["warnings"] == ["Material library \u201c../elsewhere.mtl\u201d skipped: outside the model's folder.",
                         "Texture \u201cbroken.png\u201d skipped: damaged or unreadable image."], p
e = json.load(open(d + "/error.json"))
assert e["error"].startswith("Ouverture impossible : "), e
PY
echo "inspect --model: ok"
