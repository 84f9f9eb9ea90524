// Whole frames of the program, headless, with the lap and formula windows: the recording of the
// frame benchmarks (2 h, 8 channels at 1 kHz, 40 at 20 Hz, 4 time windows of 6 curves), 20
// formula channels and 80 laps from manual cuts. CPU time of the process per frame.
//   Idle: the laps, virtual channels and function reference windows open and the lap selector
//         shown, against the same frames with the windows closed and no laps (goal: p95 at most
//         2 ms above the anchor's).
//   TriggerDrag: frames dragging the threshold of a trigger on a 1 kHz channel, against one
//         `recompute_laps` of the same run (goal: p95 at most that plus 16 ms).
//   SelectFifthLap: the frame of a click that selects a fifth lap, against one
//         `apply_lap_selection` with its curve preparation from the same four laps to the same
//         five (goal: at most that plus 16 ms).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "analysis/vchan.h"
#include "program_host.h"
#include "shell/hooks.h"
#include "shell/theme.h"

namespace lum {
namespace {

// 20 formula channels beside the recording, most on the 20 Hz channels, two on 1 kHz ones.
Dataset with_formulas() {
    Dataset d = bench::frame_recording(true);
    for (int k = 0; k < 20; ++k) {
        Channel c;
        c.name = "formula_" + std::to_string(k);
        c.formula = k < 2 ? "fast_" + std::to_string(k) + " * 2 + 1"
                          : "slow_" + std::to_string(k) + " * slow_" + std::to_string(k + 1) + " + g";
        d.channels.push_back(std::move(c));
    }
    eval_virtual_channels(d);
    return d;
}

struct Program : bench::ProgramHost {
    Program() : ProgramHost(with_formulas()) {
        add_time_windows(true);
        settle();
    }

    void set_laps(bool on) {
        app->lap_config.manual.clear();
        if (on)
            for (int i = 1; i < 80; ++i) app->lap_config.manual.push_back(90.0 * i);
        recompute_laps(*app);
    }
    void open_windows(bool on) {
        app->laps_open = on;
        app->vchan_editor.open = on;
        app->vchan_editor.function_reference.open = on;
    }
    const ui::ItemRecord* by_id(std::string_view id) const {
        for (const ui::ItemRecord& r : h.last().items)
            if (r.id == id) return &r;
        return nullptr;
    }
};

Program& program() {
    static Program p;
    return p;
}

constexpr int kFrames = 120;

void BM_Idle(benchmark::State& state) {
    Program& p = program();
    for (auto _ : state) {
        std::vector<double> with, anchor;
        for (int round = 0; round < 2; ++round) {
            const bool on = round == 0;
            p.set_laps(on);
            p.open_windows(on);
            p.h.frames(3, p.body);
            for (int i = 0; i < kFrames; ++i) {
                p.app->cursor = 7200.0 * i / kFrames;  // the cut button's text changes every frame
                (on ? with : anchor).push_back(p.timed_frame());
            }
        }
        bench::frame_counters(state, with, anchor);
        state.counters["added_p95_ms"] = bench::percentile(with, 0.95) - bench::percentile(anchor, 0.95);
    }
    p.open_windows(false);
}

void BM_TriggerDrag(benchmark::State& state) {
    Program& p = program();
    for (auto _ : state) {
        p.set_laps(true);
        p.app->lap_config.trigger = TriggerConfig{"fast_0", 10.0, Edge::Rising};
        recompute_laps(*p.app);
        p.app->laps_open = true;
        p.h.frames(3, p.body);
        std::vector<double> anchor;
        for (int i = 0; i < 10; ++i) {
            const double t0 = bench::cpu_ms();
            recompute_laps(*p.app);
            anchor.push_back(bench::cpu_ms() - t0);
        }
        const ui::ItemRecord* field = p.by_id("##trigger_threshold");
        if (!field) {
            state.SkipWithError("no threshold field");
            break;
        }
        ImVec2 at = field->center();
        p.h.move_mouse(at);
        p.h.frame(p.body);
        p.h.press_mouse();
        p.h.frame(p.body);
        std::vector<double> ms;
        double last = p.app->lap_config.trigger->threshold;
        int moved = 0;
        for (int i = 0; i < 40; ++i) {
            at.x += (i % 20 < 10) ? 3.0f : -3.0f;
            p.h.move_mouse(at);
            ms.push_back(p.timed_frame());
            if (p.app->lap_config.trigger->threshold != last) ++moved;
            last = p.app->lap_config.trigger->threshold;
        }
        p.h.release_mouse();
        p.h.frame(p.body);
        state.counters["frames_moving"] = moved;
        state.counters["p50_ms"] = bench::percentile(ms, 0.5);
        state.counters["p95_ms"] = bench::percentile(ms, 0.95);
        state.counters["recompute_p50_ms"] = bench::percentile(anchor, 0.5);
        state.counters["goal_ms"] = bench::percentile(anchor, 0.5) + 16.0;
        p.app->lap_config.trigger.reset();
        p.app->laps_open = false;
        recompute_laps(*p.app);
    }
}

void BM_SelectFifthLap(benchmark::State& state) {
    Program& p = program();
    for (auto _ : state) {
        p.set_laps(true);
        std::vector<double> click_ms, anchor;
        for (int round = 0; round < 5; ++round) {
            // The anchor does the click's own work: from four laps shown to five.
            p.app->lap_selection = {0, 1, 2, 3};
            apply_lap_selection(*p.app);
            p.h.frames(3, p.body);
            {
                p.app->lap_selection = {0, 1, 2, 3, 4};
                const double t0 = bench::cpu_ms();
                apply_lap_selection(*p.app);
                anchor.push_back(bench::cpu_ms() - t0);
            }
            p.app->lap_selection = {0, 1, 2, 3};
            apply_lap_selection(*p.app);
            p.h.frames(3, p.body);
            const ui::ItemRecord* lap5 = nullptr;
            for (const ui::ItemRecord& r : p.h.last().items)
                if (r.id == "5##lap") lap5 = &r;
            if (!lap5) {
                state.SkipWithError("no button of lap 5");
                return;
            }
            p.h.move_mouse(lap5->center());
            p.h.frame(p.body);
            p.h.press_mouse();
            double worst = p.timed_frame();
            p.h.release_mouse();
            worst = std::max(worst, p.timed_frame());
            if (p.app->lap_selection.size() != 5) {
                state.SkipWithError("the click did not select lap 5");
                return;
            }
            click_ms.push_back(worst);
        }
        state.counters["click_frame_max_ms"] = *std::max_element(click_ms.begin(), click_ms.end());
        state.counters["click_frame_p50_ms"] = bench::percentile(click_ms, 0.5);
        state.counters["apply_p50_ms"] = bench::percentile(anchor, 0.5);
        state.counters["goal_ms"] = bench::percentile(anchor, 0.5) + 16.0;
        p.app->lap_selection.clear();
        apply_lap_selection(*p.app);
    }
}

BENCHMARK(BM_Idle)->Name("LapWindows/IdleOpen")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriggerDrag)->Name("LapWindows/TriggerDrag1kHz")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectFifthLap)->Name("LapWindows/SelectFifthLap")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
