// Layout > Load of an ordinary layout (two windows, three plain curves) on a 1.4 GB recording, beside
// the same document applied alone (no file, no keep): the time and the resident peak growth that
// the load adds to the apply (goal: under 50 ms, and at most 10 % of the recording's values).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/files.h"
#include "persistence/settings_files.h"
#include "process_memory.h"
#include "shell/layout_apply.h"
#include "shell/session_keep.h"

namespace {

// 4 hours at 1 kHz: a shared axis and 11 channels of 14.4 M samples, 1.38 GB of values.
constexpr std::size_t kSamples = 14'400'000, kChannels = 11;

// Built once, on the first call, by the static's initialiser. Later calls return the same object
// by reference, so what a load or an apply changes in it is still there in the next iteration.
lum::AppState& session() {
    static lum::AppState app = [] {
        lum::AppState a = lum::make_app_state(lum::Lang::En, lum::Theme::Dark);
        lum::Dataset ds;
        ds.source = "/logs/four_hours.csv";
        ds.time.resize(kSamples);
        // Steps of 1 ms: the last sample, index 14 399 999, lies at 14 399.999 s, just under four
        // hours.
        for (std::size_t i = 0; i < kSamples; ++i) ds.time[i] = static_cast<double>(i) * 0.001;
        for (std::size_t k = 0; k < kChannels; ++k) {
            lum::Channel ch;
            ch.name = "ch" + std::to_string(k);
            ch.values.resize(kSamples);
            for (std::size_t i = 0; i < kSamples; ++i) ch.values[i] = static_cast<double>((i * (k + 3)) % 4096);
            ds.channels.push_back(std::move(ch));
        }
        // Moved, not copied: a copy would hold the 1.38 GB twice while the state is being built.
        a.dataset = std::move(ds);
        return a;
    }();
    return app;
}

// One tab with two windows: ch0 and ch1 go to window 0, ch2 to window 1. The windows are sized
// before the loop because the curves index into them; window 0 merely gets its title "W0" set
// twice.
lum::LayoutConfig plain_layout() {
    lum::LayoutConfig doc;
    doc.tabs.resize(1);
    doc.tabs[0].windows.resize(2);
    const std::pair<int, const char*> curves[] = {{0, "ch0"}, {0, "ch1"}, {1, "ch2"}};
    for (const auto& [w, channel] : curves) {
        lum::CurveConfig curve;
        curve.channel = channel;
        doc.tabs[0].windows[w].curves.push_back(curve);
        doc.tabs[0].windows[w].title = "W" + std::to_string(w);
    }
    return doc;
}

// Takes its own copy, so sorting leaves the caller's series in run order. An even count gives the
// upper of the two middle values (index 2 of 4), and an empty series gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each iteration times the load from the file, then the apply of the same document, then the keep,
// all on the one shared session. The order is fixed, so the apply starts from the state that the
// load left.
void BM_LayoutLoadBesideApply(benchmark::State& state) {
    lum::AppState& app = session();
    const lum::LayoutConfig doc = plain_layout();
    // The process id in the folder name keeps two runs at the same time from sharing, or removing,
    // each other's file.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("lumorant-layout-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "plain.json";
    std::string text;
    if (!lum::layout_to_compact_json(doc, text).ok() || !lum::write_file_atomic(file, text).ok()) {
        state.SkipWithError("could not write the layout");
        return;
    }
    std::vector<double> load_ms, apply_ms, beside_ms, keep_ms;
    double load_peak_mb = 0, apply_peak_mb = 0;
    auto ms_since = [](auto t0) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    for (auto _ : state) {
        // The baseline is taken anew before each of the two steps, so the growth counted for the
        // apply does not include what the load had reached. Times are later summed up by their
        // median, peaks by their maximum.
        long base = lum::bench::reset_peak_kb();
        auto t0 = std::chrono::steady_clock::now();
        lum::load_layout_from(app, file);
        load_ms.push_back(ms_since(t0));
        load_peak_mb = std::max(load_peak_mb, double(lum::bench::peak_since_kb(base)) / 1024.0);
        // A refused load is recognised only by this wording in the status message, so the text
        // here has to follow the one the loader sets. The break is needed because SkipWithError
        // does not leave the loop by itself.
        if (app.status_message && app.status_message->find("not loaded") != std::string::npos) {
            state.SkipWithError(app.status_message->c_str());
            break;
        }

        base = lum::bench::reset_peak_kb();
        t0 = std::chrono::steady_clock::now();
        (void)lum::apply_layout_to_opened_file(app, doc);
        apply_ms.push_back(ms_since(t0));
        apply_peak_mb = std::max(apply_peak_mb, double(lum::bench::peak_since_kb(base)) / 1024.0);
        // The difference is taken within one iteration, so its median need not equal load_p50_ms
        // minus apply_p50_ms.
        beside_ms.push_back(load_ms.back() - apply_ms.back());

        // The keep alone, set aside and put back: the share of the difference above that is its own.
        t0 = std::chrono::steady_clock::now();
        {
            // The inner braces end the keep's life before the clock is read, so its destruction is
            // part of the time.
            lum::SessionKeep keep(app, lum::SessionKeep::Take::Layout);
            keep.put_back(app);
        }
        keep_ms.push_back(ms_since(t0));
    }
    std::filesystem::remove_all(dir);
    // The + 1 is the shared time axis: 12 x 14 400 000 x 8 bytes make about 1318 MB, counted in
    // units of 1024 x 1024 like the peaks it is compared with.
    const double values_mb = double((kChannels + 1) * kSamples * sizeof(double)) / (1024.0 * 1024.0);
    state.counters["load_p50_ms"] = median(load_ms);
    state.counters["apply_p50_ms"] = median(apply_ms);
    state.counters["beside_p50_ms"] = median(beside_ms);
    state.counters["keep_p50_ms"] = median(keep_ms);
    state.counters["load_peak_mb"] = load_peak_mb;
    state.counters["apply_peak_mb"] = apply_peak_mb;
    state.counters["values_mb"] = values_mb;
    // Clamped at zero, since the apply's highest peak can exceed the load's.
    state.counters["beside_peak_pct"] = 100.0 * std::max(0.0, load_peak_mb - apply_peak_mb) / values_mb;
    std::printf("Layout > Load beside the apply alone: %.1f ms (goal < 50 ms; the keep alone %.2f ms), peak +%.1f MB "
                "= %.2f %% of %.0f MB of values (goal <= 10 %%)\n",
                median(beside_ms), median(keep_ms), std::max(0.0, load_peak_mb - apply_peak_mb),
                100.0 * std::max(0.0, load_peak_mb - apply_peak_mb) / values_mb, values_mb);
}
// A fixed count replaces the library's own choice; with nine values the median is the fifth of the
// sorted series.
BENCHMARK(BM_LayoutLoadBesideApply)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
