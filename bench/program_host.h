#pragma once
// The whole program run headless for the frame benchmarks: started on a fresh HOME with a
// recording installed, frames timed on the process's CPU clock, figures set as counters.
// Benchmarks derive from ProgramHost to add their windows and steps.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app.h"
#include "frame_timing.h"
#include "long_recording.h"
#include "platform/gui_harness.h"
#include "shell/open_save.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"

namespace lum::bench {

// The long recording as the frame benchmarks load it; `stamp_each_second` gives the shared axis
// one stamp a second over the run instead of its two end points.
inline Dataset frame_recording(bool stamp_each_second) {
    Dataset d = make_long_recording(false);
    d.source = "/bench/long.csv";
    if (stamp_each_second) {
        d.time.clear();
        for (int i = 0; i <= 7200; ++i) d.time.push_back(i);
    }
    return d;
}

// The first `n` channels of `ds` as prepared curves in the palette's order.
inline std::vector<PlotCurve> prepared_curves(const Dataset& ds, std::size_t n) {
    std::vector<PlotCurve> out;
    for (std::size_t k = 0; k < n; ++k) {
        out.push_back(new_plot_curve(k, curve_colour(k)));
        prepare_curve_data(out.back(), ds);
    }
    return out;
}

struct ProgramHost {
    test::GuiHarness h{1400, 900};
    std::unique_ptr<AppState> app;
    std::function<void()> body;
    std::filesystem::path home;

    // Each program starts from an empty home of its own, as a first start does: no layout saved
    // by an earlier run (or by another program of this one) adds windows to the ones measured.
    explicit ProgramHost(Dataset recording) {
        home = fresh_home();
        app = app_creator(std::nullopt);
        install_recording(*app, std::move(recording), std::nullopt);
        body = [this] { update_frame(*app); };
    }
    ~ProgramHost() {
        app.reset();  // may still save its layout there
        std::error_code ec;
        if (!home.empty()) std::filesystem::remove_all(home, ec);
    }
    ProgramHost(const ProgramHost&) = delete;
    ProgramHost& operator=(const ProgramHost&) = delete;

    // The program's only window, maximised.
    void add_maximised(PlotWindow w) {
        w.maximize_request = true;
        app->windows.push_back(std::move(w));
        app->next_window_id = 1;
    }
    // Four time windows of six curves each (or none), arranged in a 2 × 2 grid: five 1 kHz curves
    // and one 20 Hz curve per window.
    void add_time_windows(bool with_curves) {
        const Dataset& ds = *app->dataset;
        for (int w = 0; w < 4; ++w) {
            std::vector<PlotCurve> curves;
            for (int k = 0; with_curves && k < 6; ++k) {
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
    }
    // The frames that lay the windows out before any is measured.
    void settle() { h.frames(4, body); }

    double timed_frame() {
        const double t0 = cpu_ms();
        h.frame(body);
        return cpu_ms() - t0;
    }
};

// `frames` timed frames of `p`, each after `step(p, i)`.
template <class P, class Step>
std::vector<double> timed_frames(P& p, int frames, Step step) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        step(p, i);
        ms.push_back(p.timed_frame());
    }
    return ms;
}

// The frame figures beside those of the anchor's frames.
inline void frame_counters(benchmark::State& state, const std::vector<double>& ms, const std::vector<double>& anchor) {
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["anchor_p50_ms"] = percentile(anchor, 0.5);
    state.counters["anchor_p95_ms"] = percentile(anchor, 0.95);
}

}  // namespace lum::bench
