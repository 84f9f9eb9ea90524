// Whole frames of the program, headless, with the glossary window open over a recording of 2 000
// channels and a glossary of 2 000 entries (half of them for channels the recording lacks), a
// search typed. Figures: CPU time of the process per frame (p50, p95), beside the same frames with
// the window closed. Goal: p95 at most 2 ms, an eighth of the 16 ms frame budget.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "frame_timing.h"
#include "app/app.h"
#include "platform/gui_harness.h"
#include "shell/open_save.h"

namespace lum {
namespace {

std::vector<double> run_frames(bool open, const std::string& search) {
    const std::filesystem::path dir = bench::fresh_home();
    if (dir.empty()) return {};
    std::vector<double> ms;
    {
        test::GuiHarness h{1400, 900};
        std::unique_ptr<AppState> app = app_creator(std::nullopt);
        Dataset ds;
        ds.source = "/bench/wide.csv";
        ds.time = {0.0, 1.0};
        for (int i = 0; i < 2000; ++i) {
            Channel c;
            c.name = fmt::format("Channel_{:04d}_sensor", i);
            c.values = {0.0, 1.0};
            ds.channels.push_back(std::move(c));
        }
        install_recording(*app, std::move(ds), std::nullopt);
        for (int i = 0; i < 2000; ++i)
            app->glossary[fmt::format("Channel_{:04d}_sensor", i * 2)] = fmt::format("Description of sensor {}", i);
        app->glossary_search = search;
        app->glossary_open = open;
        auto body = [&] { update_frame(*app); };
        h.frames(4, body);
        for (int i = 0; i < 120; ++i) {
            h.move_mouse(ImVec2(200.0f + float(i % 40) * 10.0f, 300.0f));
            const double t0 = bench::cpu_ms();
            h.frame(body);
            ms.push_back(bench::cpu_ms() - t0);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ms;
}

void BM_Glossary(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<double> ms = run_frames(true, "sensor");
        const std::vector<double> all = run_frames(true, "");
        const std::vector<double> closed = run_frames(false, "sensor");
        state.counters["search_p50_ms"] = bench::percentile(ms, 0.5);
        state.counters["search_p95_ms"] = bench::percentile(ms, 0.95);
        state.counters["nosearch_p95_ms"] = bench::percentile(all, 0.95);
        state.counters["closed_p50_ms"] = bench::percentile(closed, 0.5);
        state.counters["closed_p95_ms"] = bench::percentile(closed, 0.95);
        state.counters["nosearch_p50_ms"] = bench::percentile(all, 0.5);
    }
}

BENCHMARK(BM_Glossary)->Name("Glossary/2000x2000Search")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
