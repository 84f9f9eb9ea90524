#include "windows/time_graph/derived_series.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "analysis/dsp.h"
#include "base/derived_budget.h"
#include "base/memory_ceiling.h"
#include "shell/hooks.h"
#include "shell/open_save.h"
#include "shell/state.h"
#include "support/channel_builder.h"
#include "support/lang_guard.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

constexpr std::size_t kSamples = 64 * 1000;
constexpr std::uint64_t kCopy = kSamples * sizeof(double);
// What one series may hold beside its copy: its block summary.
constexpr std::uint64_t kSummary = 1024 + (kSamples / 64) * 88;

Dataset rpm_recording(std::optional<ChannelCal> cal = std::nullopt, Filter channel_filter = {}) {
    Dataset ds;
    Channel rpm;
    rpm.name = "rpm";
    for (std::size_t i = 0; i < kSamples; ++i) {
        ds.time.push_back(double(i) * 0.001);
        rpm.values.push_back(double(i % 977));
    }
    rpm.cal = cal;
    rpm.filter = channel_filter;
    ds.channels = {rpm};
    return ds;
}

std::vector<PlotCurve> curves_of(const Dataset& ds, std::size_t count, const std::function<Filter(std::size_t)>& own) {
    std::vector<PlotCurve> curves;
    for (std::size_t i = 0; i < count; ++i) {
        PlotCurve c = new_plot_curve(0, Rgba{});
        c.filter = own(i);
        prepare_curve_data(c, ds);
        curves.push_back(std::move(c));
    }
    return curves;
}

// Curves of one channel with the same calibration and filters hold one array between them; each
// distinct transform holds its own; all of it goes with the last curve.
TEST(DerivedSeries, OneCopyPerChannelAndTransform) {
    struct Case {
        std::string name;
        std::optional<ChannelCal> cal;
        Filter channel_filter;
        std::size_t curves;
        std::function<Filter(std::size_t)> own;
        std::size_t copies;
    };
    const Case cases[] = {
        {"200 curves under one calibration", ChannelCal{2.0, 1.0, "rpm"}, {}, 200, [](std::size_t) { return Filter{}; }, 1},
        {"200 curves under one channel filter", std::nullopt, Filter::low_pass(5), 200,
         [](std::size_t) { return Filter{}; }, 1},
        {"200 curves with the same low-pass", std::nullopt, {}, 200, [](std::size_t) { return Filter::low_pass(5); }, 1},
        {"calibration, then two curve filters", ChannelCal{2.0, 0.0, ""}, {}, 100,
         [](std::size_t i) { return i % 2 ? Filter::low_pass(5) : Filter::moving_average(20); }, 2},
        {"a low-pass of its own each", std::nullopt, {}, 12,
         [](std::size_t i) { return Filter::low_pass(1.0 + double(i)); }, 12},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = derived_bytes_held();
        const Dataset ds = rpm_recording(c.cal, c.channel_filter);
        {
            const std::vector<PlotCurve> curves = curves_of(ds, c.curves, c.own);
            std::set<const double*> arrays;
            for (const PlotCurve& k : curves) {
                ASSERT_FALSE(k.not_computed) << c.name;
                ASSERT_TRUE(k.processed) << c.name;
                EXPECT_EQ(k.processed->size(), kSamples) << c.name;
                arrays.insert(k.processed->data());
            }
            EXPECT_EQ(arrays.size(), c.copies) << c.name;
            const std::uint64_t held = derived_bytes_held() - before;
            EXPECT_GE(held, c.copies * kCopy) << c.name;
            EXPECT_LE(held, c.copies * (kCopy + kSummary)) << c.name;
            EXPECT_EQ(derived_series_alive(), c.copies) << c.name;
        }
        EXPECT_EQ(derived_bytes_held(), before) << c.name;
        EXPECT_EQ(derived_series_alive(), 0u) << c.name;
    }
}

// A shared series answers only for the samples it was made from: values changed in their own
// buffer (a formula evaluated again in place) give a new one.
TEST(DerivedSeries, SamplesChangedInTheirBufferAreNotServedStale) {
    Dataset ds = rpm_recording(ChannelCal{2.0, 0.0, ""});
    PlotCurve before = new_plot_curve(0, Rgba{});
    prepare_curve_data(before, ds);
    const double* buffer = ds.channels[0].values.data();
    ds.channels[0].values[5] = 1000.0;
    ASSERT_EQ(ds.channels[0].values.data(), buffer);
    PlotCurve after = new_plot_curve(0, Rgba{});
    prepare_curve_data(after, ds);
    ASSERT_TRUE(after.processed);
    EXPECT_EQ((*after.processed)[5], 2000.0);
    EXPECT_EQ((*before.processed)[5], 10.0);
    EXPECT_EQ(after.max, 2000.0);
}

// Past the budget a curve keeps its settings, shows nothing and is counted; room given back by
// other curves lets it be computed on its next preparation.
TEST(DerivedSeries, CurvesPastTheBudgetKeepTheirSettingsAndShowNothing) {
    const test::LangGuard en(Lang::En);
    const std::uint64_t before = derived_bytes_held();
    const MemoryCeilingOverride small_machine(4 * (before + 3 * (kCopy + kSummary) + kCopy / 2));
    const Dataset ds = rpm_recording();
    auto own = [](std::size_t i) { return Filter::low_pass(1.0 + double(i)); };
    std::vector<PlotCurve> curves = curves_of(ds, 10, own);
    std::vector<PlotWindow> windows{new_plot_window(0, "w", curves, YLayout{})};
    EXPECT_EQ(curves_not_computed(windows), 7u);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const PlotCurve& c = curves[i];
        EXPECT_EQ(c.not_computed, i >= 3) << i;
        EXPECT_EQ(c.filter, own(i)) << i;
        if (!c.not_computed) continue;
        EXPECT_TRUE(curve_values(c, ds).empty()) << i;
        EXPECT_FALSE(c.summary) << i;
        EXPECT_EQ(c.min, 0.0);
        EXPECT_EQ(c.max, 1.0);
        PlotCurve& drawn = curves[i];
        const auto pc = plot_point_cache(drawn, ds, 0.0, 64.0, 800);
        EXPECT_TRUE(pc->points.empty()) << i;
    }
    EXPECT_LE(derived_bytes_held(), derived_budget());
    EXPECT_EQ(curves_not_computed_notice(7), "7 curve(s) not computed: not enough memory");
    EXPECT_EQ(curves_not_computed_notice(0), std::nullopt);
    {
        const test::LangGuard fr(Lang::Fr);
        EXPECT_EQ(curves_not_computed_notice(2), "2 courbe(s) non calculée(s) : mémoire insuffisante");
    }

    windows.clear();
    curves[0] = new_plot_curve(0, Rgba{});  // a raw curve: no copy to make
    prepare_curve_data(curves[0], ds);
    prepare_curve_data(curves[9], ds);
    EXPECT_FALSE(curves[0].not_computed);
    EXPECT_FALSE(curves[9].not_computed);
    ASSERT_TRUE(curves[9].processed);
    EXPECT_EQ(*curves[9].processed, apply_channel_filter(own(9), ds.time, ds.channels[0].values));
}

// A raw curve reads the channel in place: even with no room at all it is drawn, only without the
// summary that speeds its reduction.
TEST(DerivedSeries, ARawCurveIsDrawnWithoutRoom) {
    const MemoryCeilingOverride no_room(4 * derived_bytes_held() + 4);
    const Dataset ds = rpm_recording();
    PlotCurve c = new_plot_curve(0, Rgba{});
    prepare_curve_data(c, ds);
    EXPECT_FALSE(c.not_computed);
    EXPECT_EQ(curve_values(c, ds).size(), kSamples);
    EXPECT_EQ(c.max, 976.0);
}

// Curves left out for memory come back once windows closed give the room back, in the panel
// shown and in the others, and the notice's count follows; while no room comes back nothing is
// prepared again, and what still does not fit stays out.
TEST(DerivedSeries, RefusedCurvesComeBackWhenTheBudgetHasRoomAgain) {
    const test::LangGuard en(Lang::En);
    forget_refused_series();  // what earlier cases were refused
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, rpm_recording(), std::nullopt);
    const std::uint64_t before = derived_bytes_held();
    const MemoryCeilingOverride small_machine(4 * (before + 2 * (kCopy + kSummary) + kCopy / 2));
    auto filtered = [&](std::vector<double> hz) {
        std::vector<PlotCurve> curves;
        for (double f : hz) {
            curves.push_back(new_plot_curve(0, Rgba{}));
            curves.back().filter = Filter::low_pass(f);
            prepare_curve_data(curves.back(), *app.dataset);
        }
        return curves;
    };
    app.windows.push_back(new_plot_window(0, "fits", filtered({1, 2}), YLayout{}));
    app.windows.push_back(new_plot_window(1, "out", filtered({3, 4, 5}), YLayout{}));
    Panel other;
    other.windows.push_back(new_plot_window(2, "other", filtered({9}), YLayout{}));
    app.panels.push_back(std::move(other));
    EXPECT_EQ(curves_not_computed(app), 4u);
    app.status_message = derived_not_computed_notice(app);
    EXPECT_EQ(app.status_message, "4 curve(s) not computed: not enough memory");
    const std::uint64_t stamp = app.windows[1].curves[0].stamp;
    retry_curves_not_computed(app);
    EXPECT_EQ(app.windows[1].curves[0].stamp, stamp) << "no room came back: nothing is prepared again";

    // The first window closes with its two copies: two of the curves left out take their room.
    app.windows.erase(app.windows.begin());
    retry_curves_not_computed(app);
    say_curves_left_out_by_drawing(app);
    const std::vector<PlotCurve>& out = app.windows[0].curves;
    EXPECT_FALSE(out[0].not_computed);
    EXPECT_FALSE(out[1].not_computed);
    EXPECT_TRUE(out[2].not_computed);
    ASSERT_TRUE(out[0].processed);
    EXPECT_EQ(*out[0].processed,
              apply_channel_filter(Filter::low_pass(3), app.dataset->time, app.dataset->channels[0].values));
    EXPECT_EQ(curves_not_computed(app), 2u);
    EXPECT_EQ(app.status_message, "2 curve(s) not computed: not enough memory");
    EXPECT_LE(derived_bytes_held(), derived_budget());

    // The second closes too: the other panel's curve comes back, and the notice goes.
    app.windows.clear();
    retry_curves_not_computed(app);
    say_curves_left_out_by_drawing(app);
    EXPECT_FALSE(app.panels[1].windows[0].curves[0].not_computed);
    EXPECT_EQ(curves_not_computed(app), 0u);
    EXPECT_EQ(app.status_message, std::nullopt);
}

}  // namespace
}  // namespace lum
