// The PSD window on the real MoTeC file: "Engine RPM" agrees with scipy.signal.welch (symmetric
// Hann, same segments, constant detrend) on the same grid. Skipped without the file or without
// Debian's python3-scipy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "importers/read_data_file.h"
#include "support/temp_dir.h"
#include "windows/time_graph/curve_data.h"
#include "windows/spectral/psd.h"

namespace lum {
namespace {

// Bare doubles in the machine's byte order with no header, which is the layout numpy's fromfile
// reads by default.
void write_raw(const std::filesystem::path& p, std::span<const double> v) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(double)));
}

TEST(PsdRealData, MotecEngineRpmAgreesWithScipy) {
    const auto path = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    // A non-zero status covers a missing interpreter as well as a missing module.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy.signal' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no numpy and scipy";
    auto ds = read_data_file(path);
    ASSERT_TRUE(ds.ok()) << ds.error();
    const ChannelLookup rpm = find_channel(*ds, "Engine RPM");
    ASSERT_TRUE(rpm.found);
    PlotWindow w = new_plot_window(1, "PSD", {}, YLayout{});
    w.kind = WindowKind::Psd;
    w.curves.push_back(new_plot_curve(rpm.index, Rgba{255, 0, 0, 255}));
    prepare_curve_data(w.curves[0], *ds);
    // One curve, so one state is computed, and the cache entry read below exists.
    ASSERT_EQ(refresh_psd_states(w, *ds), 1u);
    const PsdCurveState& st = w.psd_cache[0];
    ASSERT_EQ(st.densities.size(), 512u);

    test::TempDir dir;
    // No period means the whole series, the same samples the fresh window without a zoom has just
    // analysed.
    const SeriesSlice s = psd_curve_slice(w.curves[0], *ds, std::nullopt);
    write_raw(dir.file("t.f64"), s.times);
    write_raw(dir.file("v.f64"), s.values);
    write_raw(dir.file("d.f64"), st.densities);
    // The same estimate is handed to the script, so both sides resample onto the same grid.
    const double rate = estimate_sample_rate(*ds, rpm.index);
    // scipy returns 513 bins from 0 Hz up, while the window stores 512 without the first; hence
    // mine[:-1] is compared with ref[1:-1]. The last bin is checked apart: scipy does not double
    // it in a one-sided density and the window does, so the ratio must be 2.
    const std::string script = R"PY(
import sys
import numpy as np
from scipy import signal
d, fs = sys.argv[1], float(sys.argv[2])
t, v, mine = (np.fromfile(f"{d}/{n}.f64") for n in ("t", "v", "d"))
count = int(min(np.floor((t[-1] - t[0]) * fs) + 1, 4_000_000))
g = np.interp(t[0] + np.arange(count) / fs, t, v)
f, ref = signal.welch(g, fs=fs, window=signal.get_window("hann", 1024, fftbins=False), nperseg=1024,
                      noverlap=512, detrend="constant", scaling="density")
rel = np.abs(mine[:-1] - ref[1:-1]) / np.abs(ref[1:-1])
print("max relative difference", rel.max(), "nyquist ratio", mine[-1] / ref[-1])
sys.exit(0 if rel.max() <= 1e-9 and abs(mine[-1] / ref[-1] - 2) <= 1e-9 else 1)
)PY";
    { std::ofstream(dir.file("check.py")) << script; }
    // 17 significant digits carry a double through text unchanged; a rounded rate would shift the
    // grid and break the 1e-9 limit.
    const std::string cmd = "/usr/bin/python3 " + dir.file("check.py").string() + " " + dir.path().string() + " " +
                            fmt::format("{:.17g}", rate);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace lum
