// The layout document as the auto-save builds it every frame while a recording is loaded:
// 10 panels x 10 windows x 8 curves and 2 000 glossary entries, written compactly (goal: at most
// 1 ms at the 95th percentile) and read back, beside nlohmann-json parsing and dumping the same
// text (a DOM without the reading rules) as the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/settings_files.h"

namespace {

lum::LayoutConfig make_layout() {
    lum::LayoutConfig doc;
    for (int t = 0; t < 10; ++t) {
        lum::TabConfig tab;
        tab.name = "Panel " + std::to_string(t + 1);
        tab.map_open = t % 3 == 0;
        for (int w = 0; w < 10; ++w) {
            lum::WindowConfig win;
            win.title = "Window " + std::to_string(t * 10 + w);
            win.kind = static_cast<lum::WindowKind>(w % 13);
            win.y_layout = w % 2 ? lum::YLayout{lum::YLayoutKind::Lanes} : lum::YLayout::shared_fixed(-12.5, 250.0);
            win.rect = lum::RectConfig{0.1f * w, 0.05f * t, 0.33f, 0.25f};
            win.area_heights = {0.6f, 0.4f};
            for (int c = 0; c < 8; ++c) {
                lum::CurveConfig curve;
                curve.channel = "channel_" + std::to_string(t * 80 + w * 8 + c);
                curve.color = {static_cast<std::uint8_t>(30 * c), 120, 200, 255};
                curve.filter = c % 3 == 0 ? lum::Filter::low_pass(12.5) : lum::Filter::none();
                curve.y_mode = c % 4 == 0 ? lum::CurveYMode::fixed(0.0, 13000.0) : lum::CurveYMode{};
                curve.shift_x = 0.125 * c;
                if (c % 2 == 0) curve.ref_lines = {lum::RefLine::custom(4.75), lum::RefLine{lum::RefLineKind::Avg}};
                curve.area = static_cast<std::uint64_t>(c % 2);
                curve.man_top = 0.1f * static_cast<float>(c % 5);
                win.curves.push_back(curve);
            }
            tab.windows.push_back(win);
        }
        doc.tabs.push_back(tab);
    }
    for (int i = 0; i < 2000; ++i) {
        doc.glossary.push_back({"channel_" + std::to_string(i), "Description of channel number " + std::to_string(i)});
    }
    doc.fusion = lum::FusionConfig{};
    doc.channel_cals.push_back({"channel_3", 1.8, 32.0, "°F"});
    return doc;
}

const lum::LayoutConfig& layout() {
    static const lum::LayoutConfig doc = make_layout();
    return doc;
}

const std::string& compact_text() {
    static const std::string text = [] {
        std::string s;
        (void)lum::layout_to_compact_json(layout(), s);
        return s;
    }();
    return text;
}

// Times every iteration and reports the 95th percentile in milliseconds.
template <class Fn>
void timed_loop(benchmark::State& state, Fn&& fn) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact_text().size()));
}

void BM_LayoutWriteCompact(benchmark::State& state) {
    std::string out;
    out.reserve(compact_text().size());
    timed_loop(state, [&] {
        out.clear();
        (void)lum::layout_to_compact_json(layout(), out);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_LayoutWriteCompact)->Unit(benchmark::kMicrosecond);

void BM_LayoutRead(benchmark::State& state) {
    timed_loop(state, [&] {
        auto doc = lum::parse_layout(compact_text());
        benchmark::DoNotOptimize(doc.ok());
    });
}
BENCHMARK(BM_LayoutRead)->Unit(benchmark::kMicrosecond);

void BM_AnchorNlohmannParse(benchmark::State& state) {
    timed_loop(state, [&] {
        auto j = nlohmann::json::parse(compact_text());
        benchmark::DoNotOptimize(j.size());
    });
}
BENCHMARK(BM_AnchorNlohmannParse)->Unit(benchmark::kMicrosecond);

void BM_AnchorNlohmannDump(benchmark::State& state) {
    const nlohmann::json j = nlohmann::json::parse(compact_text());
    timed_loop(state, [&] {
        std::string s = j.dump();
        benchmark::DoNotOptimize(s.data());
    });
}
BENCHMARK(BM_AnchorNlohmannDump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
