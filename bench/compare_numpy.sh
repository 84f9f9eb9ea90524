#!/usr/bin/env bash
# Runs bench_formulas and numpy on the same arrays and expressions, checks that both give the same
# values, and prints each formula's time, first evaluation and re-evaluation, beside numpy's with the
# ratios (goal: at most 1.0 for both, speed_vs_gps at most 0.8). numpy makes its result afresh at
# every call, so its one figure is the anchor of both.
#   bench/compare_numpy.sh [BUILD_DIR]     (the benchmark is built there; default build/formulas-rel)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
BUILD="${1:-$ROOT/build/formulas-rel}"
BENCH="$BUILD/bench/bench_formulas"
bench_build "$BUILD" bench_formulas
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
LUMORANT_BENCH_DUMP="$WORK" "$BENCH" --benchmark_out="$WORK/bench.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$WORK" <<'PY'
import json, sys, time
import numpy as np

work = sys.argv[1]
load = lambda name: np.fromfile(f"{work}/{name}.f64", dtype=np.float64)
t, tg = load("time"), load("gps_time")
ax, ay, speed, rpm, thr, gps = (load(n) for n in ("acc_x", "acc_y", "speed", "rpm", "throttle", "gps_speed"))
nan = np.nan

def deriv(x):
    out = np.full(x.size, nan)
    fin = np.isfinite(x)
    def pair(lo, hi, dst):
        dt = t[hi] - t[lo]
        ok = (dt > 0) & fin[lo] & fin[hi]
        with np.errstate(all="ignore"):
            out[dst] = np.where(ok, (x[hi] - x[lo]) / dt, nan)
    pair(slice(0, -2), slice(2, None), slice(1, -1))
    pair(slice(0, 1), slice(1, 2), slice(0, 1))
    pair(slice(-2, -1), slice(-1, None), slice(-1, None))
    return out

def integ(x):
    fin = np.isfinite(x)
    step = (x[1:] + x[:-1]) * 0.5 * np.maximum(np.diff(t), 0.0)
    step[~(fin[1:] & fin[:-1])] = 0.0
    return np.concatenate(([0.0], np.cumsum(step)))

def throttle_gate():
    missing = np.isnan(speed) | np.isnan(rpm)
    out = np.where((speed > 100) & (rpm < 9000), thr, 0.0)
    out[missing] = nan
    return out

exprs = {
    "combined_g": lambda: np.sqrt(ax**2 + ay**2),
    "deriv_speed": lambda: deriv(speed),
    "distance": lambda: integ(speed / 3.6),
    "throttle_gate": throttle_gate,
    "speed_vs_gps": lambda: speed - np.interp(t, tg, gps, left=nan, right=nan),
}

first, again = {}, {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    kind, name = b["name"].split("/")[:2]
    (first if kind == "BM_FormulaFirst" else again)[name] = b["real_time"]  # milliseconds
goals = {"speed_vs_gps": 0.8}

print(f"{'formula':<16}{'first ms':>10}{'again ms':>10}{'numpy ms':>10}{'first':>7}{'again':>7}{'goal':>6}  same values")
missed = 0
for name, fn in exprs.items():
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        r = fn()
        best = min(best, time.perf_counter() - t0)
    mine = load(f"result_{name}")
    same = mine.shape == r.shape and np.allclose(mine, r, rtol=1e-9, atol=1e-9, equal_nan=True)
    goal = goals.get(name, 1.0)
    r_first, r_again = first[name] / (best * 1000), again[name] / (best * 1000)
    ok = r_first <= goal and r_again <= goal and same
    missed += not ok
    print(f"{name:<16}{first[name]:>10.1f}{again[name]:>10.1f}{best * 1000:>10.1f}{r_first:>7.2f}{r_again:>7.2f}"
          f"{goal:>6.2f}  {'yes' if same else 'NO'}{'' if ok else '  MISSED'}")
print(f"{missed} goal(s) missed (goal: first evaluation and re-evaluation at most 1.00x numpy, speed_vs_gps 0.80x)")
PY
