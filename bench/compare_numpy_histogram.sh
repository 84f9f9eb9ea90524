#!/usr/bin/env bash
# Runs the histogram entry of bench_instrument_frames_3d_gui and numpy.histogram(values, bins=40)
# on the same 7.2 M values in the same run, and prints both times with the ratio (goal: at most 1.0).
#   bench/compare_numpy_histogram.sh [BUILD_DIR]     (the benchmark is built there; default build/bench)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
BUILD="${1:-$ROOT/build/bench}"
BENCH="$BUILD/bench/bench_instrument_frames_3d_gui"
bench_build "$BUILD" bench_instrument_frames_3d_gui
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
LUMORANT_BENCH_DUMP="$WORK" "$BENCH" --benchmark_filter='HistogramEntry|TwoPassLoop' \
  --benchmark_out="$WORK/bench.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$WORK" <<'PY'
import json, sys, time
import numpy as np
work = sys.argv[1]
v = np.fromfile(f"{work}/fast_0.f64", dtype=np.float64)
best = min((lambda t0: (np.histogram(v, bins=40), time.perf_counter() - t0)[1])(time.perf_counter()) for _ in range(5))
runs = {b["name"]: b["real_time"] for b in json.load(open(f"{work}/bench.json"))["benchmarks"]}
ours = runs["HistogramEntry/7.2M"]
print(f"numpy.histogram   {best * 1e3:8.1f} ms")
print(f"histogram entry   {ours:8.1f} ms   ratio {ours / (best * 1e3):.2f} (goal <= 1.0)")
print(f"two-pass loop     {runs['TwoPassLoop/7.2M']:8.1f} ms")
PY
