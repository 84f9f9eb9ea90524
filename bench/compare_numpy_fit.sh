#!/usr/bin/env bash
# The XY fit against numpy.polyfit of the same degree on the same strided pairs: runs the fit bench
# with LUMORANT_BENCH_DUMP, checks the coefficients and prints both times, the ratio (goal at most
# 2x, CPU time of both) and the bytes the fit allocated (goal at most 16 MB).
#   bench/compare_numpy_fit.sh [BUILD_DIR]   (the benchmark is built there; default build/bench-rel)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
BUILD="${1:-$ROOT/build/bench-rel}"
BENCH="$BUILD/bench/bench_instrument_frames_gui"
PY=/usr/bin/python3
"$PY" -c "import numpy" || { echo "needs Debian's python3-numpy" >&2; exit 1; }
bench_build "$BUILD" bench_instrument_frames_gui
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
LUMORANT_BENCH_DUMP="$WORK" "$BENCH" --benchmark_filter='^Fit/' --benchmark_min_time=1 \
  --benchmark_out="$WORK/bench.json" --benchmark_out_format=json >/dev/null
"$PY" - "$WORK" <<'PY'
import json, sys, time
import numpy as np

d = sys.argv[1]
x, y, mine = (np.fromfile(f"{d}/fit_{n}.f64") for n in ("x", "y", "c"))
b = [r for r in json.load(open(f"{d}/bench.json"))["benchmarks"] if r["name"].startswith("Fit/")][0]
ours_ms, allocated = b["cpu_time"], b["allocated_MB"]  # CPU time: a shared machine stretches wall time
best, ref = float("inf"), None
for _ in range(50):
    t0 = time.process_time()
    ref = np.polyfit(x, y, 5)
    best = min(best, time.process_time() - t0)
numpy_ms = best * 1000
ref = ref[::-1]  # ascending powers, as ours
worst = float(np.max(np.abs(mine - ref) / np.maximum(np.abs(ref), np.abs(ref).max() * 1e-12)))
print(f"pairs {x.size}, degree 5")
print(f"ours  {ours_ms:.2f} ms   numpy.polyfit {numpy_ms:.2f} ms   ratio {ours_ms / numpy_ms:.2f} (goal <= 2)")
print(f"allocated by the fit {allocated:.2f} MB (goal <= 16 MB)")
print(f"coefficients: largest difference relative to numpy's {worst:.3g}")
# Both fit on scaled columns, where a degree-5 fit of noisy data is well conditioned: they agree
# to about 1e-12, and each to the exact least-squares polynomial.
ok = ours_ms <= 2 * numpy_ms and allocated <= 16 and worst <= 1e-9
sys.exit(0 if ok else 1)
PY
