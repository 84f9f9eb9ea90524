#!/usr/bin/env bash
# Alignment and merge: runs their benchmarks with LUMORANT_BENCH_DUMP, then numpy and scipy (Debian) on the
# same arrays: checks the values and prints each figure beside its anchor with the ratio.
#   bench/compare_scipy_align_merge.sh [BUILD_DIR]     (the benchmarks are built there; default build/bench-rel)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
BUILD="${1:-$ROOT/build/bench-rel}"
bench_build "$BUILD" bench_align_merge
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# ---- align: 8 channels of two 2 h recordings at 1 kHz, whole files (goal: at most half numpy) ----
if [ -x "$BUILD/bench/bench_align_merge" ]; then
mkdir -p "$WORK/align"
LUMORANT_BENCH_DUMP="$WORK/align" "$BUILD/bench/bench_align_merge" --benchmark_filter='Align|Merge' \
    --benchmark_out="$WORK/align/bench.json" --benchmark_out_format=json >/dev/null
# The demo searches as the UI thread runs them: on one core (the first this shell may use).
taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')" "$BUILD/bench/bench_align_merge" \
    --benchmark_filter='Align/demo' --benchmark_out="$WORK/align/demo.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$WORK/align" <<'PY'
import json, sys, time
import numpy as np

work = sys.argv[1]
ours = {b["name"].split("/min_time")[0]: b for b in json.load(open(f"{work}/bench.json"))["benchmarks"]}
ours_offset = float(open(f"{work}/align_offset.txt").read())

# The same arrays as bench/align_merge.cpp.
n, delay = 7_200_001, 1.7
t = np.arange(n, dtype=np.float64) * 0.001
def signal(k, x):
    return 50.0 * np.sin(x * (0.005 + 0.001 * k)) + 20.0 * np.sin(x * 0.0123 + k) + 10.0 * np.sin(x * 0.0071 * (k + 1))
ref = [signal(k, t) for k in range(8)]
other = [signal(k, t - delay) for k in range(8)]

# The search as specified: 300 probes, variance floor, half the probes to count, 401 + 41 offsets.
def align(pairs, base, dur, start, w):
    p = np.arange(300) * dur / 299
    p[-1] = dur
    probes = []
    for (rt, rv, ot, ov) in pairs:
        r = np.interp(base + p, rt, rv, left=np.nan, right=np.nan)
        f = np.isfinite(r)
        var = max(r[f].var(), 1e-12) if f.sum() >= 2 else 1e-12
        probes.append((r, f, var))
    def cost(x):
        total, q = 0.0, 0
        for (rt, rv, ot, ov), (r, f, var) in zip(pairs, probes):
            g = np.interp(start - x + p, ot, ov, left=np.nan, right=np.nan)
            ok = f & np.isfinite(g)
            c = ok.sum()
            if c < 150:
                continue
            total += (np.sum((r[ok] - g[ok]) ** 2) / c) / var
            q += 1
        return total / q if q else np.inf
    best, best_cost = 0.0, np.inf
    for h in range(401):
        x = h * (2 * w) / 400 - w
        c = cost(x)
        if c < best_cost:
            best, best_cost = x, c
    s = 2 * w / 400
    lo = best - s
    span = (best + s) - lo
    for c_ in range(41):
        x = c_ * span / 40 + lo
        c = cost(x)
        if c < best_cost:
            best, best_cost = x, c
    return best if np.isfinite(best_cost) else 0.0

pairs = [(t, ref[k], t, other[k]) for k in range(8)]
dur = t[-1] - t[0]
best_s = np.inf
for _ in range(3):
    t0 = time.perf_counter()
    off = align(pairs, 0.0, dur, 0.0, 0.5 * dur)
    best_s = min(best_s, time.perf_counter() - t0)
mine_ms = ours["Align/8x2h1kHz"]["real_time"]
ratio = mine_ms / (best_s * 1000)
fine = 2 * (0.5 * dur) / 400 / 20
same = abs(off - ours_offset) <= 1e-9 * max(1.0, abs(off))
print(f"align    lumorant {mine_ms:8.1f} ms  numpy {best_s * 1000:8.1f} ms  ratio {ratio:5.2f} (goal <= 0.50)  "
      f"offset {ours_offset:.6f} vs {off:.6f} {'same' if same else 'DIFFERENT'} (fine step {fine:.4f} s)")

# ---- the demo searches on one core: under 100 ms each, the offset within the fine step ----
for b in json.load(open(f"{work}/demo.json"))["benchmarks"]:
    print(f"{b['name'].split('/min_time')[0]:40s} {b['real_time']:8.1f} ms (goal < 100)  offset {b['offset_s']:.4f} s, "
          f"{b['error_per_fine_step']:.3f} fine steps off (goal <= 1)")

# ---- merge: the in-process anchor is the goal; numpy's copy of the same arrays for reference ----
m = ours["Merge/2x1h"]
a = ours["Merge/Anchor"]
print(f"merge    lumorant {m['real_time']:8.1f} ms  anchor {a['real_time']:8.1f} ms  ratio "
      f"{m['real_time'] / a['real_time']:5.2f} (goal <= 2.00)  peak growth {m['peak_growth_MB']:.0f} MB for "
      f"{m['output_MB']:.0f} MB of output (inputs {m['inputs_MB']:.0f} MB)")
PY
fi

# ---- spectral: added with the spectral benchmark ----
