// The instruments' caches within the session's derived budget, through the whole program run
// headless: an instrument whose cache has no room draws empty, is named in the status strip and
// keeps its settings; room given back (a larger budget, a window closed) is used again.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/derived_budget.h"
#include "base/memory_ceiling.h"
#include "persistence/settings_files.h"
#include "shell/layout_snapshot.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "support/lang_guard.h"
#include "support/window_host.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

constexpr std::size_t kSamples = 20000;

// speed and rpm on the shared 1 kHz axis; acc on an axis of its own, half a step later, so that an
// XY pair of speed and acc needs a resampled copy.
Dataset recording() {
    Dataset ds;
    ds.source = "/logs/long.csv";
    Channel speed, rpm, acc;
    speed.name = "speed";
    rpm.name = "rpm";
    acc.name = "acc";
    acc.time = std::vector<double>{};
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double t = double(i) * 0.001;
        ds.time.push_back(t);
        acc.time->push_back(t + 0.0005);
        speed.values.push_back(100.0 + 50.0 * std::sin(t * 3.0) + 5.0 * std::sin(t * 900.0));
        rpm.values.push_back(6000.0 + 2000.0 * std::cos(t * 2.0) + 100.0 * std::sin(t * 400.0));
        acc.values.push_back(std::sin(t * 5.0));
    }
    ds.channels = {speed, rpm, acc};
    return ds;
}

std::vector<Lap> four_laps() { return {{1, 0.0, 5.0}, {2, 5.0, 10.0}, {3, 10.0, 15.0}, {4, 15.0, 19.9}}; }

bool any_text_has(const test::GuiHarness& h, std::string_view part) {
    for (const ui::TextRecord& t : h.last().texts)
        if (t.text.find(part) != std::string::npos) return true;
    for (const PaintShape& s : h.last().shapes)
        if (s.kind == PaintShape::Kind::Text && s.text.find(part) != std::string::npos) return true;
    return false;
}

struct BudgetApp : test::AppHarness {
    BudgetApp() {
        install_recording(*app, recording(), std::nullopt);
        app->laps = four_laps();
    }
    // A window of `kind` at `rect` of the central area with curves of these channels, the first
    // `x_curves` of them on the X side.
    PlotWindow& add(WindowKind kind, const std::vector<std::size_t>& channels, std::size_t x_curves = 0,
                    Rect4 rect = {0.0f, 0.0f, 1.0f, 1.0f}) {
        PlotWindow w = new_plot_window(app->next_window_id++, "I", {}, YLayout{});
        w.kind = kind;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            auto& to = i < x_curves ? w.xy_x_curves : w.curves;
            to.push_back(new_plot_curve(channels[i], Rgba{200, 80, 80, 255}));
            prepare_curve_data(to.back(), *app->dataset);
        }
        w.pending_rect = rect;
        app->windows.push_back(std::move(w));
        return app->windows.back();
    }
    std::string layout_text() const {
        std::string out;
        EXPECT_TRUE(layout_to_compact_json(snapshot_layout(*app), out).ok());
        return out;
    }
};

// Each kind of instrument under a budget with no room for its cache: drawn empty, counted among the
// curves not computed in the status strip, its settings written back as they were; with room again
// it is built at the next frame and the notice goes.
TEST(InstrumentBudgetGui, AnInstrumentWithoutRoomDrawsEmptyIsNamedAndKeepsItsSettings) {
    const test::LangGuard en(Lang::En);
    struct Case {
        const char* name;
        WindowKind kind;
        std::vector<std::size_t> channels;
        std::size_t x_curves;
        std::function<void(PlotWindow&)> settings;  // beside the defaults, so that the layout shows them
        std::size_t not_computed;
        std::function<bool(const PlotWindow&, const test::GuiHarness&)> empty;
    };
    const Case cases[] = {
        {"histogram", WindowKind::Histogram, {0, 1}, 0, [](PlotWindow& w) { w.hist_bins = 37; }, 2,
         [](const PlotWindow& w, const test::GuiHarness&) {
             return w.hist_cache.size() == 2 && w.hist_cache[0].fractions.empty() && w.hist_cache[1].fractions.empty();
         }},
        {"PSD", WindowKind::Psd, {1}, 0, [](PlotWindow& w) { w.psd_nfft = 2048; }, 1,
         [](const PlotWindow& w, const test::GuiHarness& h) {
             return w.psd_cache.size() == 1 && w.psd_cache[0].frequencies.empty() && !any_text_has(h, "too short");
         }},
        {"rainfall", WindowKind::Rainfall, {0, 1}, 0, [](PlotWindow& w) { w.rain_db = 60.0f; }, 2,
         [](const PlotWindow& w, const test::GuiHarness& h) {
             return w.rain_cache.size() == 2 && !w.rain_cache[0].built && !w.rain_cache[1].built &&
                    !test::image_bounds(h.last()) && !any_text_has(h, "too short");
         }},
        {"XYZ", WindowKind::Xyz, {0, 1, 2}, 1, [](PlotWindow& w) { w.xyz_persp = !w.xyz_persp; }, 2,
         [](const PlotWindow& w, const test::GuiHarness& h) { return !w.xyz_cache && !any_text_has(h, "Pick the X"); }},
        {"G-G", WindowKind::Gg, {0, 1}, 0, [](PlotWindow& w) { w.gg_max = 2.5; }, 2,
         [](const PlotWindow& w, const test::GuiHarness&) { return !w.gg_cache; }},
        // Only the curve on another axis needs a copy: rpm stands on speed's axis and is drawn.
        {"XY on two axes", WindowKind::Xy, {0, 2, 1}, 1, [](PlotWindow& w) { w.xy_points = true; }, 1,
         [](const PlotWindow& w, const test::GuiHarness&) { return w.xy_pairings.empty(); }},
        {"XY density", WindowKind::Xy, {0, 2}, 1, [](PlotWindow& w) { w.xy_mode = XyMode::Smooth; }, 1,
         [](const PlotWindow& w, const test::GuiHarness&) {
             return w.xy_density_cache && w.xy_density_cache->density.total == 0;
         }},
        {"lap report", WindowKind::LapReport, {0, 1}, 0, [](PlotWindow&) {}, 2,
         [](const PlotWindow& w, const test::GuiHarness& h) { return !w.lap_stats && any_text_has(h, "—"); }},
        {"lap trend", WindowKind::Trend, {1}, 0, [](PlotWindow& w) { w.trend_stat = TrendStat::Avg; }, 1,
         [](const PlotWindow& w, const test::GuiHarness&) { return !w.lap_stats; }},
    };
    for (const Case& c : cases) {
        BudgetApp t;
        c.settings(t.add(c.kind, c.channels, c.x_curves));
        const std::string written = t.layout_text();
        {
            const MemoryCeilingOverride no_room(4 * (derived_bytes_held() + 64));
            t.h.frames(3, t.body);
            ASSERT_EQ(t.app->windows.size(), 1u) << c.name;
            const PlotWindow& w = t.app->windows[0];
            EXPECT_TRUE(c.empty(w, t.h)) << c.name;
            EXPECT_EQ(w.instrument_not_computed, c.not_computed) << c.name;
            EXPECT_EQ(t.app->status_message, curves_not_computed_notice(c.not_computed)) << c.name;
            EXPECT_EQ(t.layout_text(), written) << c.name;
        }
        t.h.frames(3, t.body);
        const PlotWindow& w = t.app->windows[0];
        EXPECT_FALSE(c.empty(w, t.h)) << c.name;
        EXPECT_EQ(w.instrument_not_computed, 0u) << c.name;
        EXPECT_EQ(t.app->status_message, std::nullopt) << c.name;
        EXPECT_EQ(t.layout_text(), written) << c.name;
    }
}

// The strip keeps what else it said: the count of curves left out changes in place.
TEST(InstrumentBudgetGui, TheNoticeFollowsTheCountBesideOtherNotices) {
    const test::LangGuard en(Lang::En);
    BudgetApp t;
    t.add(WindowKind::Histogram, {0, 1}, 0, {0.0f, 0.0f, 0.5f, 1.0f});
    t.app->status_message = "Layout cut: 3 curves";
    {
        const MemoryCeilingOverride no_room(4 * (derived_bytes_held() + 64));
        t.h.frames(2, t.body);
        EXPECT_EQ(t.app->status_message, "2 curve(s) not computed: not enough memory");
        t.app->status_message = "Layout cut: 3 curves · 2 curve(s) not computed: not enough memory";
        t.add(WindowKind::Gg, {0, 1}, 0, {0.5f, 0.0f, 0.5f, 1.0f});
        t.h.frames(2, t.body);
        EXPECT_EQ(t.app->status_message, "Layout cut: 3 curves · 4 curve(s) not computed: not enough memory");
    }
    t.h.frames(2, t.body);
    EXPECT_EQ(t.app->status_message, "Layout cut: 3 curves");
}

// A curve whose own series had no room is counted once, not again for the picture it lacks.
TEST(InstrumentBudgetGui, ACurveWithoutItsSeriesIsCountedOnce) {
    const test::LangGuard en(Lang::En);
    for (WindowKind kind : {WindowKind::Histogram, WindowKind::Psd, WindowKind::Rainfall, WindowKind::Gg,
                            WindowKind::Trend}) {
        BudgetApp t;
        t.app->dataset->channels[1].cal = ChannelCal{2.0, 0.0, "x2"};
        const MemoryCeilingOverride no_room(4 * (derived_bytes_held() + 64));
        PlotWindow& w = t.add(kind, {0, 1});
        ASSERT_TRUE(w.curves[1].not_computed) << int(kind);
        t.h.frames(3, t.body);
        EXPECT_EQ(curves_not_computed(t.app->windows), 2u) << int(kind);
        EXPECT_EQ(t.app->status_message, "2 curve(s) not computed: not enough memory") << int(kind);
    }
}

// What the instruments hold goes back to the budget with their windows, and an instrument that
// had no room is built once another window's room is given back.
TEST(InstrumentBudgetGui, ClosingAWindowGivesItsRoomBack) {
    const test::LangGuard en(Lang::En);
    BudgetApp t;
    const std::uint64_t before = derived_bytes_held();
    // Side by side, so that each is drawn.
    const auto cell = [](float i) { return Rect4{0.25f * std::fmod(i, 4.0f), i < 4.0f ? 0.0f : 0.5f, 0.25f, 0.5f}; };
    t.add(WindowKind::Rainfall, {0, 1}, 0, cell(0));
    t.add(WindowKind::Psd, {0, 1}, 0, cell(1));
    t.add(WindowKind::Xy, {0, 2}, 1, cell(2));
    t.add(WindowKind::Xyz, {0, 1, 2}, 1, cell(3));
    t.add(WindowKind::Gg, {0, 1}, 0, cell(4));
    t.add(WindowKind::Histogram, {0, 1}, 0, cell(5));
    t.add(WindowKind::Trend, {0, 1}, 0, cell(6));
    t.h.frames(3, t.body);
    const std::vector<PlotWindow>& ws = t.app->windows;
    for (const PlotWindow& w : ws) EXPECT_EQ(w.instrument_not_computed, 0u) << int(w.kind);
    EXPECT_TRUE(ws[0].rain_cache[0].built);
    EXPECT_FALSE(ws[1].psd_cache[0].frequencies.empty());
    EXPECT_EQ(ws[2].xy_pairings.size(), 1u);
    EXPECT_TRUE(ws[3].xyz_cache);
    EXPECT_TRUE(ws[4].gg_cache);
    EXPECT_FALSE(ws[5].hist_cache[0].fractions.empty());
    EXPECT_TRUE(ws[6].lap_stats);
    const std::uint64_t held = derived_bytes_held() - before;
    EXPECT_GT(held, kSamples * sizeof(double)) << "the XY pairing alone is a value per sample";

    for (PlotWindow& w : t.app->windows) w.open = false;
    t.h.frames(2, t.body);
    EXPECT_TRUE(t.app->windows.empty());
    EXPECT_EQ(derived_bytes_held(), before);

    // Room for the pairing once: a second XY window of another pair waits for the first to close.
    const MemoryCeilingOverride one_pairing(4 * (before + kSamples * sizeof(double) + kSamples * 4));
    t.add(WindowKind::Xy, {0, 2}, 1, {0.0f, 0.0f, 0.5f, 1.0f});
    t.h.frames(2, t.body);
    t.add(WindowKind::Xy, {1, 2}, 1, {0.5f, 0.0f, 0.5f, 1.0f});
    t.h.frames(2, t.body);
    ASSERT_EQ(t.app->windows.size(), 2u);
    EXPECT_EQ(t.app->windows[0].instrument_not_computed, 0u);
    EXPECT_EQ(t.app->windows[1].instrument_not_computed, 1u);
    EXPECT_EQ(t.app->status_message, "1 curve(s) not computed: not enough memory");
    t.app->windows[0].open = false;
    t.h.frames(3, t.body);
    ASSERT_EQ(t.app->windows.size(), 1u);
    EXPECT_EQ(t.app->windows[0].instrument_not_computed, 0u);
    EXPECT_FALSE(t.app->windows[0].xy_pairings.empty());
    EXPECT_EQ(t.app->status_message, std::nullopt);
}

}  // namespace
}  // namespace lum
