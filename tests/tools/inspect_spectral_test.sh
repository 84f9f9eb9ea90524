#!/usr/bin/env bash
# lumorant-inspect --psd / --spectrogram on a logger CSV written here: the key names outside checks
# read, the density against scipy's Welch estimate of the same grid, and the refusals.
set -euo pipefail
INSPECT="$1"
PY=/usr/bin/python3
"$PY" -c "import numpy, scipy.signal" 2>/dev/null || exit 77
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$PY" - "$out/run.csv" <<'PY'
import math, sys, datetime
start = datetime.datetime(2024, 5, 18, 14, 0, 0)
with open(sys.argv[1], "w") as f:
    f.write("time,wave,flat\n")
    for i in range(6000):
        t = start + datetime.timedelta(milliseconds=10 * i)
        v = math.sin(2 * math.pi * 12.5 * i / 100.0) + 0.3 * math.sin(2 * math.pi * 31.0 * i / 100.0 + 0.4)
        f.write(f"{t.strftime('%Y-%m-%d %H:%M:%S.%f')[:-3]},{v:.9f},2.0\n")
PY
"$INSPECT" "$out/run.csv" --psd wave --fft 500 --window Hann >"$out/psd.json"
"$INSPECT" "$out/run.csv" --spectrogram wave --fft 128 --columns 10 --window rect >"$out/sg.json"
"$INSPECT" "$out/run.csv" --psd flat --window hamming >"$out/flat.json"
if "$INSPECT" "$out/run.csv" --psd nothing >"$out/missing.json"; then echo "an unknown channel succeeded"; exit 1; fi
for bad in "--window blackman" "--fft -3" "--fft 18446744073709551616" "--columns x" "--fft 64"; do
  set +e
  # shellcheck disable=SC2086
  "$INSPECT" "$out/run.csv" --psd wave $bad >/dev/null 2>&1
  rc=$?
  set -e
  if [ "$bad" = "--fft 64" ]; then [ $rc -eq 0 ] || { echo "--fft 64 refused"; exit 1; }
  else [ $rc -eq 2 ] || { echo "$bad gave $rc"; exit 1; }; fi
done
set +e; "$INSPECT" "$out/run.csv" --fft 64 >/dev/null 2>&1; rc=$?; set -e
[ $rc -eq 2 ] || { echo "--fft without --psd gave $rc"; exit 1; }
"$PY" - "$out" <<'PY'
import json, sys
import numpy as np
from scipy import signal
d = sys.argv[1]
p = json.load(open(d + "/psd.json"))
assert p["channel"] == "wave" and p["fft_length"] == 512 and p["window"] == "hann", p.keys()
assert p["analysed_until"] is None
fs = p["sample_rate_hz"]
assert abs(fs - 100.0) < 1e-6, fs
f, dens = np.array(p["psd"]["frequencies"]), np.array(p["psd"]["density"])
assert f.size == 256 and abs(f[0] - fs / 512) < 1e-12 and abs(f[-1] - fs / 2) < 1e-9
assert abs(f[np.argmax(dens)] - 12.5) < fs / 512
# The same grid through scipy: the CSV's times are 10 ms steps from 0.
t = np.arange(6000) * 0.01
v = np.sin(2 * np.pi * 12.5 * np.arange(6000) / 100.0) + 0.3 * np.sin(2 * np.pi * 31.0 * np.arange(6000) / 100.0 + 0.4)
v = np.round(v, 9)
count = int(np.floor((t[-1] - t[0]) * fs)) + 1
grid = np.interp(t[0] + np.arange(count) / fs, t, v)
sf, sd = signal.welch(grid, fs=fs, window=signal.get_window("hann", 512, fftbins=False), nperseg=512,
                      noverlap=256, detrend="constant", scaling="density")
rel = np.abs(dens[:-1] - sd[1:-1]) / np.maximum(sd[1:-1], 1e-300)
assert rel.max() < 1e-6, rel.max()
assert abs(dens[-1] / sd[-1] - 2.0) < 1e-6
s = json.load(open(d + "/sg.json"))
assert s["fft_length"] == 128 and s["columns_requested"] == 10 and s["window"] == "rect"
g = s["spectrogram"]
assert g["bins"] == 64 and len(g["columns"]) == 10 and all(len(c) == 64 for c in g["columns"])
assert abs(g["first_time"] - 0.64) < 1e-6, g["first_time"]
fl = json.load(open(d + "/flat.json"))
assert fl["fft_length"] == 1024 and all(x == 0.0 for x in fl["psd"]["density"]), fl["fft_length"]
m = json.load(open(d + "/missing.json"))
assert "nothing" in m["error"], m
PY
echo "inspect --psd/--spectrogram: ok"
