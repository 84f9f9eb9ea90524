// The auto-save's per-frame work while nothing changes: snapshot the running state of
// 10 panels x 10 windows x 8 curves with 2 000 glossary entries, turn it into compact text and
// compare it with the text written last (goal: at most 1 ms at the 95th percentile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "layout_document.h"
#include "shell/layout_apply.h"
#include "shell/layout_snapshot.h"
#include "persistence/settings_files.h"

namespace {

lum::AppState make_state() {
    lum::AppState app = lum::make_app_state(lum::Lang::En, lum::Theme::Dark);
    lum::Dataset ds;
    for (int i = 0; i < 100; ++i) ds.time.push_back(i * 0.01);
    for (int k = 0; k < 800; ++k) {
        lum::Channel ch;
        ch.name = "channel_" + std::to_string(k);
        ch.values.assign(100, double(k));
        if (k % 10 == 0) ch.cal = lum::ChannelCal{1.8, 32.0, "°F"};
        ds.channels.push_back(std::move(ch));
    }
    app.dataset = std::move(ds);

    lum::apply_layout(app, lum::bench::benchmark_layout());
    return app;
}

// The auto-save's own frame step, as the program runs it.
void BM_SnapshotAndCompare(benchmark::State& state) {
    lum::AppState app = make_state();
    int writes = 0;
    const lum::LayoutWriter count = [&writes](const std::filesystem::path&, std::string_view) {
        ++writes;
        return lum::Status{};
    };
    (void)lum::layout_to_compact_json(lum::snapshot_layout(app), app.last_layout_json);
    std::vector<double> ms;
    double now = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        bool wrote = lum::layout_autosave(app, now, count);
        benchmark::DoNotOptimize(wrote);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        now += 0.016;
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
    state.counters["text_kb"] = double(app.last_layout_json.size()) / 1024.0;
    if (writes != 0) state.SkipWithError("an unchanged layout was written");
}
BENCHMARK(BM_SnapshotAndCompare)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The compact text of a ready document alone, into a buffer that keeps its capacity.
void BM_CompactTextOnly(benchmark::State& state) {
    lum::AppState app = make_state();
    const lum::LayoutConfig doc = lum::snapshot_layout(app);
    std::string text;
    for (auto _ : state) {
        text.clear();
        (void)lum::layout_to_compact_json(doc, text);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_CompactTextOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The snapshot alone, to tell its share from the writer's.
void BM_SnapshotOnly(benchmark::State& state) {
    lum::AppState app = make_state();
    for (auto _ : state) {
        lum::LayoutConfig doc = lum::snapshot_layout(app);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_SnapshotOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
