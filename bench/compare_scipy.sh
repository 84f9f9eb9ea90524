#!/usr/bin/env bash
# Runs the analysis benches with LUMORANT_BENCH_DUMP, then numpy and scipy (Debian's) on the same
# arrays: checks that both give the same values and prints each figure beside its anchor with the
# ratio. One section per bench; each section is a function that returns non-zero when its values
# disagree or a goal is missed.
#   bench/compare_scipy.sh [BUILD_DIR [SECTION...]]   (the benchmarks are built there;
#                                                      default build/bench-rel, every section)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
BUILD="${1:-$ROOT/build/bench-rel}"
shift || true
PY=/usr/bin/python3
"$PY" -c "import numpy, scipy.signal" || { echo "needs Debian's python3-numpy and python3-scipy" >&2; exit 1; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

bench_binary() {
  bench_build "$BUILD" "$1" >&2 || return 1
  echo "$BUILD/bench/$1"
}

# ---------------------------------------------------------------------------------------------
# spectral: psd_welch (n = 65 536, 16 384, 1 024) and spectrogram (n = 1 024, 4 096) on 2 h at
# 1 kHz against numpy.interp + scipy.signal (symmetric Hann, same segments, constant detrend).
# Goal: at most 0.5x; density within 1e-9 relative on bins 1 … n/2 − 1 and twice scipy's at
# Nyquist; columns equal scipy's density × fs × Σw² / 2 within 1e-6.
section_spectral() {
  local bench dir
  bench="$(bench_binary bench_spectral)" || return 1
  dir="$WORK/spectral"
  mkdir -p "$dir"
  LUMORANT_BENCH_DUMP="$dir" "$bench" --benchmark_out="$dir/bench.json" --benchmark_out_format=json | grep '^memory' || true
  "$PY" - "$dir" <<'PY'
import json, sys, time
import numpy as np
from scipy import signal

d = sys.argv[1]
t = np.fromfile(f"{d}/time.f64")
v = np.fromfile(f"{d}/values.f64")
fs = 1000.0
count = int(min(np.floor((t[-1] - t[0]) * fs) + 1, 4_000_000))

def grid():
    return np.interp(t[0] + np.arange(count) / fs, t, v)

def best(fn, runs=3):
    b, out = float("inf"), None
    for _ in range(runs):
        t0 = time.perf_counter()
        out = fn()
        b = min(b, time.perf_counter() - t0)
    return b * 1000, out

ours = {}
for b in json.load(open(f"{d}/bench.json"))["benchmarks"]:
    ours["/".join(b["name"].split("/")[:2])] = b["real_time"]  # ms; the name carries min_time too

ok, worst = True, 0.0
print(f"{'spectral':<22}{'lumorant ms':>12}{'numpy+scipy ms':>16}{'ratio':>8}  same values")
for n in (65536, 16384, 1024):
    win = signal.get_window("hann", n, fftbins=False)
    def anchor():
        g = grid()
        return signal.welch(g, fs=fs, window=win, nperseg=n, noverlap=n // 2, detrend="constant", scaling="density")
    ms, (f, dens) = best(anchor)
    mine = np.fromfile(f"{d}/psd_{n}.f64")
    inner = np.abs(mine[:-1] - dens[1:-1]) / np.abs(dens[1:-1])
    same = mine.size == n // 2 and inner.max() <= 1e-9 and abs(mine[-1] / dens[-1] - 2.0) <= 1e-9
    ratio = ours[f"BM_Psd/{n}"] / ms
    worst = max(worst, ratio)
    ok &= bool(same)
    print(f"{'psd n=' + str(n):<22}{ours[f'BM_Psd/{n}']:>12.1f}{ms:>16.1f}{ratio:>8.2f}  "
          f"{'yes' if same else 'NO'} (max rel {inner.max():.1e})")

meta = {int(a): (int(b), int(c)) for a, b, c in (l.split() for l in open(f"{d}/spectrogram.txt"))}
for n in (1024, 4096):
    cols, bins = meta[n]
    hop = max((count - n) // 4096 + 1, n // 2)
    win = signal.get_window("hann", n, fftbins=False)
    def anchor():
        g = grid()
        return signal.spectrogram(g, fs=fs, window=win, nperseg=n, noverlap=n - hop, detrend="constant",
                                  scaling="density", mode="psd")
    ms, (f, tt, sxx) = best(anchor)
    mine = np.fromfile(f"{d}/spectrogram_{n}.f32", dtype=np.float32).reshape(cols, bins).astype(np.float64)
    want = sxx[1:, :].T * fs * np.sum(win**2) / 2.0
    want[:, -1] *= 2.0  # scipy leaves the Nyquist bin single
    rel = np.abs(mine[:, :-1] - want[:, :-1]) / np.maximum(np.abs(want[:, :-1]), 1e-300)
    relnyq = np.abs(mine[:, -1] - want[:, -1]) / np.maximum(np.abs(want[:, -1]), 1e-300)
    same = sxx.shape[1] == cols and max(rel.max(), relnyq.max()) <= 1e-6
    ratio = ours[f"BM_Spectrogram/{n}"] / ms
    worst = max(worst, ratio)
    ok &= bool(same)
    print(f"{'spectrogram n=' + str(n) + ' ' + str(cols) + ' col':<22}{ours[f'BM_Spectrogram/{n}']:>12.1f}{ms:>16.1f}"
          f"{ratio:>8.2f}  {'yes' if same else 'NO'} (max rel {max(rel.max(), relnyq.max()):.1e})")
print(f"spectral worst ratio {worst:.2f} (goal <= 0.50)")
sys.exit(0 if ok and worst <= 0.5 else 1)
PY
}

# ---------------------------------------------------------------------------------------------
# rainfall: one rainfall lane of 2 h at 1 kHz built from nothing (resampling, spectrogram, levels,
# heat pixels) against numpy.interp + scipy.signal.spectrogram (numpy.fft.rfft on the segments
# when they do not overlap) + the heat mapping in numpy, at n = 256 and 4096. Goal: at most 1.0x;
# pixels equal to one level per colour channel (levels are 32-bit here, 64-bit in numpy, and each
# channel is truncated); the share off by one is printed.
# Also prints the frame figures of the same bench (PSD panning, range drag) against their goals.
section_rainfall() {
  local bench dir
  bench="$(bench_binary bench_spectral_frames_gui)" || return 1
  dir="$WORK/rainfall"
  mkdir -p "$dir"
  LUMORANT_BENCH_DUMP="$dir" "$bench" --benchmark_out="$dir/bench.json" --benchmark_out_format=json >/dev/null
  "$PY" - "$dir" <<'PY'
import json, sys, time
import numpy as np
from scipy import signal

d = sys.argv[1]
t = np.fromfile(f"{d}/time.f64")
v = np.fromfile(f"{d}/values.f64")
fs, D = 1000.0, 80.0
count = int(min(np.floor((t[-1] - t[0]) * fs) + 1, 4_000_000))
stops = np.array([0.0, 0.4, 0.7, 1.0])
ramp = np.array([[24, 42, 74], [47, 182, 214], [245, 166, 35], [224, 58, 58]], dtype=np.float64)

def best(fn, runs=3):
    b, out = float("inf"), None
    for _ in range(runs):
        t0 = time.perf_counter()
        out = fn()
        b = min(b, time.perf_counter() - t0)
    return b * 1000, out

def heat(power):  # bins × columns, row 0 the lowest bin
    level = 10.0 * np.log10(np.maximum(power, 1e-30)).astype(np.float32)
    top = np.float32(10.0 * np.log10(max(float(np.nanmax(power)), 1e-30)))
    x = np.clip((level[::-1].astype(np.float64) - (float(top) - D)) / D, 0.0, 1.0)
    out = np.empty(x.shape + (4,), dtype=np.uint8)
    exact = np.empty(x.shape + (3,), dtype=np.float64)
    for c in range(3):
        exact[..., c] = np.interp(x, stops, ramp[:, c])
        out[..., c] = exact[..., c].astype(np.uint8)
    out[..., 3] = 190
    return out, exact

bench = {b["name"].split("/min_time")[0]: b for b in json.load(open(f"{d}/bench.json"))["benchmarks"]}
ok, worst = True, 0.0
print(f"{'rainfall lane':<22}{'lumorant ms':>12}{'numpy+scipy ms':>16}{'ratio':>8}  same pixels")
for n in (256, 4096):
    hop = max((count - n) // 4096 + 1, n // 2)
    win = signal.get_window("hann", n, fftbins=False)
    cols = (count - n) // hop + 1
    def anchor():
        g = np.interp(t[0] + np.arange(count) / fs, t, v)
        if hop >= n:
            seg = np.lib.stride_tricks.as_strided(g, shape=(cols, n), strides=(hop * 8, 8))
            seg = (seg - seg.mean(axis=1, keepdims=True)) * win
            p = np.abs(np.fft.rfft(seg, axis=1)[:, 1:]) ** 2
            p = p.T.astype(np.float32)
        else:
            _, _, sxx = signal.spectrogram(g, fs=fs, window=win, nperseg=n, noverlap=n - hop, detrend="constant",
                                           scaling="density", mode="psd")
            p = sxx[1:, :]
            p[-1, :] *= 2.0  # scipy leaves the Nyquist bin single
            p = p.astype(np.float32)
        return heat(p)
    ms, (want, exact) = best(anchor)
    b = bench[f"Rainfall/Lane/{n}"]
    mine = np.fromfile(f"{d}/rain_{n}.rgba", dtype=np.uint8).reshape(int(b["bins"]), int(b["columns"]), 4)
    same = mine.shape == want.shape
    off = 1.0
    if same:
        # A colour channel may differ by one level: the levels come through 32-bit powers and
        # logarithms here and 64-bit ones in numpy, and each channel is truncated (the ramp itself
        # is checked exactly by RainfallData.EveryPixelIsTheRampOfItsLevel). Alpha is exact.
        diff = np.abs(mine.astype(np.int16) - want.astype(np.int16))
        off = float(np.mean(diff[..., :3].max(axis=2) > 0))
        far = float(np.mean(np.abs(exact - np.round(exact))[diff[..., :3] > 0] > 0.05)) if off else 0.0
        same = diff.max() <= 1 and not np.any(diff[..., 3])
    ratio = b["real_time"] / ms
    worst = max(worst, ratio)
    ok &= bool(same)
    print(f"{'n=' + str(n) + ' ' + str(mine.shape[1]) + ' col':<22}{b['real_time']:>12.1f}{ms:>16.1f}{ratio:>8.2f}  "
          f"{'yes' if same else 'NO'} ({off * 100:.3f} % off by one level, {far * 100:.0f} % of those "
          f"farther than 0.05 from a level)")
print(f"rainfall lane worst ratio {worst:.2f} (goal <= 1.00)")
for name, goal in (("Psd/PanFrames", 16.0), ("Rainfall/RangeDrag/256", 33.0), ("Rainfall/RangeDrag/4096", 33.0)):
    b = next(x for k, x in bench.items() if k.startswith(name))
    extra = f", keeps {b['kept_bytes_per_pixel']:.2f} B a pixel (goal <= 4)" if "kept_bytes_per_pixel" in b else ""
    met = b["p95_ms"] <= goal and b.get("kept_bytes_per_pixel", 0.0) <= 4.0
    ok &= met
    print(f"{name:<24} p50 {b['p50_ms']:.1f} ms p95 {b['p95_ms']:.1f} ms (goal p95 <= {goal:.0f}; empty window p95 "
          f"{b['anchor_p95_ms']:.1f}){extra} {'ok' if met else 'MISSED'}")
sys.exit(0 if ok and worst <= 1.0 else 1)
PY
}

# ---------------------------------------------------------------------------------------------
# Sections run in this order; name some on the command line to run only those.
SECTIONS=(spectral rainfall)
[ $# -gt 0 ] && SECTIONS=("$@")
status=0
for s in "${SECTIONS[@]}"; do
  echo "== $s"
  "section_$s" || status=1
done
exit $status
