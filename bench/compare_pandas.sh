#!/usr/bin/env bash
# bench/compare_pandas.sh: builds the Release CSV load benchmark, then times pandas.read_csv +
# pandas.to_datetime of the time column and the logger CSV reader on the same generated 90 MB file,
# one after the other in this run. Prints both times, the ratio (goal >= 5) and the memory figure
# (peak RSS growth of one load against the decoded samples, goal < 1.4x).
#   BUILD=DIR to choose the build directory; RUNS=N for the number of timed runs of each (default 3).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
BUILD="${BUILD:-$ROOT/build/bench-release}"
RUNS="${RUNS:-3}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORANT_TESTS=OFF -DLUMORANT_GUI=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target bench_csv_load >/dev/null
BENCH="$BUILD/bench/bench_csv_load"

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
CSV="$TMP/benchmark.csv"
"$BENCH" --write-csv "$CSV"

PANDAS_S="$(/usr/bin/python3 - "$CSV" "$RUNS" <<'EOF'
import sys, time
import pandas as pd
path, runs = sys.argv[1], int(sys.argv[2])
best = None
for _ in range(runs):
    t = time.perf_counter()
    df = pd.read_csv(path)
    df[df.columns[0]] = pd.to_datetime(df[df.columns[0]])
    dt = time.perf_counter() - t
    best = dt if best is None else min(best, dt)
print(f"{best:.6f}")
EOF
)"

"$BENCH" --csv "$CSV" --benchmark_filter='BM_ReadLoggerCsv/0/' --benchmark_repetitions="$RUNS" \
  --benchmark_out="$TMP/out.json" --benchmark_out_format=json > "$TMP/bench.txt" 2>&1
grep '^memory:' "$TMP/bench.txt"

/usr/bin/python3 - "$TMP/out.json" "$PANDAS_S" <<'EOF'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
ours = min(b["real_time"] for b in runs) / 1000.0  # ms -> s
pandas = float(sys.argv[2])
print(f"pandas read_csv + to_datetime: {pandas * 1000:.0f} ms")
print(f"read_logger_csv:               {ours * 1000:.0f} ms")
print(f"ratio: {pandas / ours:.1f}x faster (goal >= 5x)")
EOF
