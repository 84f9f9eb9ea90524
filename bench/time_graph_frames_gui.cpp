// Whole frames of the program, headless: 4 floating time windows of 6 curves each over 8 channels
// at 1 kHz for 2 hours (own axes) and 40 at 20 Hz. Scenarios: a 60 s view panned across the run,
// a zoom from 10 s to the whole run, the whole run in view while the cursor moves. Figures are
// CPU time of the process per frame (p50, p95; worker threads included) beside the anchor of the
// same frames with the windows emptied of curves (menus, panels, frames and axes only).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <imgui.h>

#include "program_host.h"
#include "shell/theme.h"

namespace lum {
namespace {

constexpr double kDuration = bench::kLongDuration;

// One program with the recording installed and 4 windows arranged in a 2 × 2 grid.
struct Program : bench::ProgramHost {
    explicit Program(bool with_curves) : ProgramHost(bench::frame_recording(true)) {
        add_time_windows(with_curves);
        settle();
    }

    // Runs one frame per view (the first window is asked for it; the others follow the link).
    // Also keeps the largest vertex count the frame handed to the renderer.
    int max_vertices = 0;
    template <class Setup>
    std::vector<double> run(int frames, Setup setup) {
        std::vector<double> ms;
        max_vertices = 0;
        for (int i = 0; i < frames; ++i) {
            setup(*app, i);
            ms.push_back(timed_frame());
            if (const ImDrawData* d = ImGui::GetDrawData()) max_vertices = std::max(max_vertices, d->TotalVtxCount);
        }
        return ms;
    }
};

void report(benchmark::State& state, std::vector<double> ms, std::vector<double> anchor, int vertices) {
    bench::frame_counters(state, ms, anchor);
    state.counters["max_vertices"] = vertices;
}

Program& loaded(bool curves) {
    static Program with(true), without(false);
    return curves ? with : without;
}

constexpr int kFrames = 120;

void pan(AppState& a, int i) {
    const double t0 = (kDuration - 60.0) * i / (kFrames - 1);
    a.windows[0].imposed_range = Range2{t0, t0 + 60.0};
}
void zoom(AppState& a, int i) {
    const double w = 10.0 * std::pow(kDuration / 10.0, double(i) / (kFrames - 1));
    const double c = kDuration / 2;
    a.windows[0].imposed_range = Range2{std::max(c - w / 2, 0.0), std::min(c + w / 2, kDuration)};
}
void cursor(AppState& a, int i) {
    if (i == 0) a.windows[0].imposed_range = Range2{0.0, kDuration};
    a.cursor = kDuration * i / (kFrames - 1);
}

template <void (*Setup)(AppState&, int)>
void BM_Frames(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> ms = loaded(true).run(kFrames, Setup);
        const int vertices = loaded(true).max_vertices;
        std::vector<double> anchor = loaded(false).run(kFrames, Setup);
        report(state, std::move(ms), std::move(anchor), vertices);
    }
}

BENCHMARK_TEMPLATE(BM_Frames, pan)->Name("Frames/Pan60s")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Frames, zoom)->Name("Frames/Zoom10sToWholeRun")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Frames, cursor)->Name("Frames/WholeRunCursorMoves")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
