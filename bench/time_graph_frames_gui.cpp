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
#include <system_error>
#include <vector>

#include <imgui.h>

#include "frame_timing.h"
#include "app.h"
#include "long_recording.h"
#include "platform/gui_harness.h"
#include "shell/open_save.h"
#include "shell/theme.h"
#include "windows/curve_data.h"

namespace lum {
namespace {

constexpr double kDuration = bench::kLongDuration;

Dataset make_recording() {
    Dataset d = bench::make_long_recording(false);
    d.source = "/bench/long.csv";
    d.time.clear();
    for (int i = 0; i <= 7200; ++i) d.time.push_back(i);
    return d;
}

// Each program starts from an empty home of its own, as a first start does: no layout saved by
// an earlier run (or by the other program of this one) adds windows to the ones measured.
// One program with the recording installed and 4 windows arranged in a 2 × 2 grid.
struct Program {
    test::GuiHarness h{1400, 900};
    std::unique_ptr<AppState> app;
    std::function<void()> body;

    std::filesystem::path home;

    explicit Program(bool with_curves) {
        home = bench::fresh_home();
        app = app_creator(std::nullopt);
        install_recording(*app, make_recording(), std::nullopt);
        const Dataset& ds = *app->dataset;
        for (int w = 0; w < 4; ++w) {
            std::vector<PlotCurve> curves;
            for (int k = 0; with_curves && k < 6; ++k) {
                // Five 1 kHz curves and one 20 Hz curve per window.
                const std::size_t ch = k < 5 ? std::size_t((w * 2 + k) % 8) : std::size_t(8 + w);
                PlotCurve c = new_plot_curve(ch, curve_colour(std::size_t(k)));
                prepare_curve_data(c, ds);
                curves.push_back(std::move(c));
            }
            app->windows.push_back(
                new_plot_window(std::uint64_t(w), "w", std::move(curves), YLayout{YLayoutKind::Lanes, 0, 0}));
        }
        app->next_window_id = 4;
        app->arrange_frames = 3;
        body = [this] { update_frame(*app); };
        h.frames(4, body);
    }

    ~Program() {
        app.reset();  // may still save its layout there
        std::error_code ec;
        if (!home.empty()) std::filesystem::remove_all(home, ec);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Runs one frame per view (the first window is asked for it; the others follow the link).
    // Also keeps the largest vertex count the frame handed to the renderer.
    int max_vertices = 0;
    template <class Setup>
    std::vector<double> run(int frames, Setup setup) {
        std::vector<double> ms;
        max_vertices = 0;
        for (int i = 0; i < frames; ++i) {
            setup(*app, i);
            const double t0 = bench::cpu_ms();
            h.frame(body);
            ms.push_back(bench::cpu_ms() - t0);
            if (const ImDrawData* d = ImGui::GetDrawData()) max_vertices = std::max(max_vertices, d->TotalVtxCount);
        }
        return ms;
    }
};

void report(benchmark::State& state, std::vector<double> ms, std::vector<double> anchor, int vertices) {
    state.counters["p50_ms"] = bench::percentile(ms, 0.5);
    state.counters["p95_ms"] = bench::percentile(ms, 0.95);
    state.counters["anchor_p50_ms"] = bench::percentile(anchor, 0.5);
    state.counters["anchor_p95_ms"] = bench::percentile(anchor, 0.95);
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
