#!/usr/bin/env bash
# Runs bench_lap_table_frames_gui and numpy on the same arrays: the lap statistics of 8 curves ×
# 100 laps against numpy on per-lap slices (same figures checked), and the table copy of 25 000 rows
# × 8 curves against numpy.savetxt of the same values; prints the frame figures beside their goals.
#   bench/compare_numpy_laps.sh [BUILD_DIR]   (the benchmark is built there; default build/bench-rel)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
BUILD="${1:-$ROOT/build/bench-rel}"
BENCH="$BUILD/bench/bench_lap_table_frames_gui"
bench_build "$BUILD" bench_lap_table_frames_gui
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
LUMORANT_BENCH_DUMP="$WORK" "$BENCH" --benchmark_out="$WORK/bench.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$WORK" <<'PY'
import io, json, sys, time
import numpy as np

work = sys.argv[1]
load = lambda name: np.fromfile(f"{work}/{name}.f64", dtype=np.float64)
t = load("time")
curves = [load(f"fast_{k}") for k in range(8)]
laps = [(72.0 * k, 72.0 * (k + 1)) for k in range(100)]

def lap_stats():
    out = []
    for v in curves:
        for a, b in laps:
            i0, i1 = np.searchsorted(t, a, "left"), min(np.searchsorted(t, b, "right"), v.size)
            s = v[i0:i1]
            s = s[np.isfinite(s)]
            out.append((s.min(), s.max(), s.mean(), s.size) if s.size else (np.nan, np.nan, np.nan, 0))
    return np.array(out, dtype=np.float64).ravel()

def best_of(fn, n=5):
    best, r = float("inf"), None
    for _ in range(n):
        t0 = time.perf_counter()
        r = fn()
        best = min(best, time.perf_counter() - t0)
    return best * 1000, r

bench = {b["name"].split("/min_time")[0].split("/iterations")[0]: b for b in json.load(open(f"{work}/bench.json"))["benchmarks"]}
np_ms, ref = best_of(lap_stats)
mine = load("lap_stats")
same = mine.shape == ref.shape and np.allclose(mine, ref, rtol=1e-12, atol=1e-9, equal_nan=True)
ours = bench["LapStats/8x100"]["real_time"]
print(f"{'step':<22}{'lumorant ms':>12}{'numpy ms':>10}{'ratio':>8}  goal")
print(f"{'lap statistics':<22}{ours:>12.1f}{np_ms:>10.1f}{ours / np_ms:>8.2f}  <= 0.70  same figures: {'yes' if same else 'NO'}")

# The copied values: 25 000 grid rows at 10 kHz, nearest sample of each curve (ties to the earlier).
rows = 25000
grid = np.arange(rows) * (1.0 / 10000.0)
i = np.clip(np.searchsorted(t, grid, "left"), 0, t.size - 1)
prev = np.clip(i - 1, 0, t.size - 1)
pick = np.where((i > 0) & (np.abs(t[prev] - grid) <= np.abs(t[i] - grid)), prev, i)
table = np.column_stack([grid] + [v[pick] for v in curves])
def savetxt():
    buf = io.StringIO()
    np.savetxt(buf, table, fmt=["%.4f"] + ["%.6f"] * 8, delimiter="\t")
    return buf.getvalue()
sv_ms, text = best_of(savetxt)
copied = open(f"{work}/copy.txt").read()
same_text = copied.split("\n", 1)[1] == text
ours = bench["Table/Copy200k"]["real_time"]
print(f"{'table copy 200k':<22}{ours:>12.1f}{sv_ms:>10.1f}{ours / sv_ms:>8.2f}  <= 1.00  same text: {'yes' if same_text else 'NO'}")
for name in ("Report/Frames", "Trend/Frames", "Table/CursorMoves"):
    b = bench[name]
    print(f"{name:<22} p50 {b['p50_ms']:.2f} ms  p95 {b['p95_ms']:.2f} ms  (empty window p95 {b['anchor_p95_ms']:.2f} ms)  goal p95 <= 16")
PY
