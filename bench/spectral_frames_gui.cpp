// The PSD and rainfall windows over the long recording (8 channels of 7.2 M samples over 2 h).
//   Psd/PanFrames: whole headless frames of a PSD window of 4 curves at n = 1024 following a 60 s
//     view panned across the run (goal p95 ≤ 16 ms).
//   Rainfall/Lane/N: one lane of 2 h at 1 kHz built from nothing: resampling, spectrogram, levels
//     and heat pixels; its anchor is numpy.interp + scipy.signal.spectrogram (numpy.fft.rfft on the
//     same segments when they do not overlap) + the heat mapping in numpy
//     (bench/compare_scipy.sh rainfall; goal at most 1.0×).
//   Rainfall/RangeDrag/N: whole frames of that lane while its dynamic range is dragged (goal p95 ≤
//     33 ms); also the bytes the lane keeps a pixel beside its texture (goal at most 4).
// Frame figures are CPU time of the process per frame (p50, p95) beside the same frames with the
// window emptied of curves. With LUMORANT_BENCH_DUMP=DIR the input and the lanes' pixels are
// written there.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "program_host.h"
#include "shell/theme.h"
#include "windows/spectral/rainfall.h"

namespace lum {
namespace {

const Dataset& recording() {
    static const Dataset d = bench::frame_recording(false);
    return d;
}

std::vector<PlotCurve> curves(const Dataset& ds, std::size_t n) { return bench::prepared_curves(ds, n); }

// One program with one maximised window of `kind` on `count` curves (or none).
struct Program : bench::ProgramHost {
    Program(WindowKind kind, std::size_t count, unsigned nfft) : ProgramHost(recording()) {
        PlotWindow w = new_plot_window(0, "s", curves(*app->dataset, count), YLayout{YLayoutKind::Overlay, 0, 0});
        w.kind = kind;
        w.psd_nfft = nfft;
        w.rain_nfft = nfft;
        add_maximised(std::move(w));
        settle();
    }
};

constexpr int kFrames = 60;

void pan(Program& p, int i) {
    const double t0 = (bench::kLongDuration - 60.0) * i / (kFrames - 1);
    p.app->shared_x_range = Range2{t0, t0 + 60.0};
    p.app->cursor = t0 + 30.0;
}

void drag(Program& p, int i) {
    p.app->windows[0].rain_db = 80.0f - float(i % 40);
    p.h.move_mouse(ImVec2(200.0f + 10.0f * float(i), 300.0f));
}

void frames(benchmark::State& state, WindowKind kind, std::size_t count, unsigned nfft,
            void (*step)(Program&, int)) {
    for (auto _ : state) {
        std::vector<double> ms, anchor;
        double kept = 0.0;
        {
            Program p(kind, count, nfft);
            ms = bench::timed_frames(p, kFrames, step);
            for (const RainfallCurveState& st : p.app->windows[0].rain_cache)
                if (st.built && st.texture)
                    kept = double(st.levels.capacity() * sizeof(float) + st.pixels.capacity()) /
                           double(st.width * st.height);
        }
        {
            Program p(kind, 0, nfft);
            anchor = bench::timed_frames(p, kFrames, step);
        }
        bench::frame_counters(state, ms, anchor);
        if (kind == WindowKind::Rainfall) state.counters["kept_bytes_per_pixel"] = kept;
    }
}

void BM_PsdPan(benchmark::State& state) { frames(state, WindowKind::Psd, 4, 1024, pan); }

void BM_RangeDrag(benchmark::State& state) {
    frames(state, WindowKind::Rainfall, 1, unsigned(state.range(0)), drag);
}

void BM_Lane(benchmark::State& state) {
    const Dataset& ds = recording();
    PlotWindow w = new_plot_window(0, "r", curves(ds, 1), YLayout{});
    w.kind = WindowKind::Rainfall;
    w.rain_nfft = unsigned(state.range(0));
    for (auto _ : state) {
        w.rain_cache.clear();
        refresh_rainfall_states(w, ds);
        benchmark::DoNotOptimize(w.rain_cache[0].pixels.data());
    }
    const RainfallCurveState& st = w.rain_cache[0];
    state.counters["columns"] = double(st.width);
    state.counters["bins"] = double(st.height);
    if (std::getenv("LUMORANT_BENCH_DUMP")) {
        if (state.range(0) == 256) {
            bench::dump("time.f64", ds.channels[0].time->data(), ds.channels[0].time->size() * 8);
            bench::dump("values.f64", ds.channels[0].values.data(), ds.channels[0].values.size() * 8);
        }
        bench::dump("rain_" + std::to_string(state.range(0)) + ".rgba", st.pixels.data(), st.pixels.size());
    }
}

BENCHMARK(BM_Lane)->Name("Rainfall/Lane")->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RangeDrag)->Name("Rainfall/RangeDrag")->Arg(256)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdPan)->Name("Psd/PanFrames")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
