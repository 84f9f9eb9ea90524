// The PSD window's data: FFT lengths, the period and the slice it selects, the cache keys, the
// points and the texts.
#include "windows/spectral/psd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/text.h"
#include "windows/time_graph/curve_data.h"
#include "support/instrument_fixtures.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using test::LangGuard;

// Channel 0: a 40 s sine at 100 Hz sampling (own axis); channel 1: 5 samples on the shared axis.
Dataset two_channels() {
    Dataset ds;
    Channel wave, shortc;
    wave.name = "wave";
    // This channel gets its own axis, while the short one has none and falls back on the shared
    // axis below.
    wave.time.emplace();
    for (int i = 0; i <= 4000; ++i) {
        wave.time->push_back(i * 0.01);
        wave.values.push_back(std::sin(2 * std::numbers::pi * 7.0 * i * 0.01));
    }
    shortc.name = "short";
    shortc.values = {1, 2, 3, 4, 5};
    ds.time = {0, 1, 2, 3, 4};
    ds.channels = {wave, shortc};
    return ds;
}

// Indices without a channel may be passed on purpose: the tests use 5 and 9 to get curves that
// point at nothing.
PlotWindow psd_window(const Dataset& ds, std::vector<std::size_t> channels) {
    return test::window_on(WindowKind::Psd, ds, channels, Rgba{10, 20, 30, 255}, 3, "PSD");
}

// Lengths are rounded up to a power of two and kept within 256 to 16384: 300 becomes 512, though
// 256 is nearer. The large cases guard the rounding itself, as the next power above 2^31 + 1 needs
// more than 32 bits and the one above the 64-bit maximum does not exist in that type.
TEST(PsdWindowData, EffectiveFftLength) {
    struct Case {
        std::uint64_t stored, used;
    };
    for (const Case& c : std::vector<Case>{{0, 256},
                                            {1, 256},
                                            {100, 256},
                                            {300, 512},
                                            {1000, 1024},
                                            {20000, 16384},
                                            {(1ull << 31) + 1, 16384},
                                            {(1ull << 32) - 1, 16384},
                                            {std::numeric_limits<std::uint64_t>::max(), 16384}})
        EXPECT_EQ(psd_effective_fft_length(c.stored), c.used) << c.stored;
}

TEST(PsdWindowData, PeriodAndSlice) {
    const Dataset ds = two_channels();
    PlotWindow w = psd_window(ds, {0});
    EXPECT_FALSE(psd_period(w));  // follow on, no zoom: the whole series
    w.linked_zoom = Range2{20.0, 30.0};
    // With follow on, a zoom is the period; switching follow off hides it without clearing it.
    ASSERT_TRUE(psd_period(w));
    w.psd_follow = false;
    EXPECT_FALSE(psd_period(w));
    w.psd_follow = true;
    w.linked_zoom = Range2{30.0, 20.0};
    ASSERT_TRUE(psd_period(w));  // an inverted zoom is kept and selects nothing

    struct Case {
        std::string name;
        std::optional<Range2> period;
        double shift;
        std::size_t count;
        double first, last;
    };
    // The shift is taken off the period before the samples are chosen: [20, 30] less 10 is [10,
    // 20] on the channel's axis. Both ends count, so 10 s at 100 Hz are 1001 samples.
    const std::vector<Case> cases = {
        {"whole series", std::nullopt, 0.0, 4001, 0.0, 40.0},
        {"shift 10 at [20, 30] reads [10, 20]", Range2{20.0, 30.0}, 10.0, 1001, 10.0, 20.0},
        {"zoom outside the channel", Range2{50.0, 60.0}, 0.0, 0, 0, 0},
        {"inverted zoom", Range2{30.0, 20.0}, 0.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Works on a copy, so a shift from one case does not leak into the next.
        PlotCurve curve = w.curves[0];
        curve.shift_x = c.shift;
        const SeriesSlice s = psd_curve_slice(curve, ds, c.period);
        ASSERT_EQ(s.times.size(), c.count) << c.name;
        EXPECT_EQ(s.values.size(), c.count) << c.name;
        // The first and last elements may be read only when the slice is not empty.
        if (c.count) {
            EXPECT_NEAR(s.times.front(), c.first, 1e-9) << c.name;
            EXPECT_NEAR(s.times.back(), c.last, 1e-9) << c.name;
        }
    }
    // More times than values: the times are cut to the values.
    PlotCurve gone = new_plot_curve(7, Rgba{});
    // Index 7 has no channel, and the result is an empty slice.
    const SeriesSlice none = psd_curve_slice(gone, ds, std::nullopt);
    EXPECT_TRUE(none.times.empty() && none.values.empty());
}

TEST(PsdWindowData, RecomputesOnlyWhenAKeyChanges) {
    const Dataset ds = two_channels();
    PlotWindow w = psd_window(ds, {0, 1, 9});
    // Failed curves count as computed too, so a first pass over three curves returns 3.
    EXPECT_EQ(refresh_psd_states(w, ds), 3u);
    ASSERT_EQ(w.psd_cache.size(), 3u);
    // 1024 / 2 = 512 frequencies that end at 50 Hz, half the 100 Hz rate.
    EXPECT_EQ(w.psd_cache[0].frequencies.size(), 512u);  // 1024 by default
    EXPECT_NEAR(w.psd_cache[0].frequencies.back(), 50.0, 1e-9);
    EXPECT_TRUE(w.psd_cache[1].frequencies.empty());  // 5 samples: too short
    EXPECT_TRUE(w.psd_cache[2].frequencies.empty());  // no such channel
    EXPECT_EQ(w.psd_cache[2].channel_index, 9u);
    // Nothing changed: nothing recomputed, not even the failures.
    EXPECT_EQ(refresh_psd_states(w, ds), 0u);

    struct Step {
        std::string name;
        std::function<void(PlotWindow&)> change;
        std::size_t recomputed;
    };
    // The steps build on one another in this window, so their order matters: the repeated zoom is
    // free because the step before set it, and turning follow off recomputes because it drops [5,
    // 25]. Settings of the window touch all three curves, those of a curve just its own state. A
    // stored 1000 costs nothing, since it is rounded to the 1024 already in use.
    const std::vector<Step> steps = {
        {"a colour and the hidden flag are no key", [](PlotWindow& x) { x.curves[0].color = Rgba{1, 2, 3, 4}; x.curves[0].hidden = true; }, 0},
        {"the dB scale is no key", [](PlotWindow& x) { x.psd_db = false; }, 0},
        {"a stored length that normalises the same", [](PlotWindow& x) { x.psd_nfft = 1000; }, 0},
        {"a new FFT length", [](PlotWindow& x) { x.psd_nfft = 2048; }, 3},
        {"a new window function", [](PlotWindow& x) { x.psd_window = PsdWindow::Hamming; }, 3},
        {"a followed zoom", [](PlotWindow& x) { x.linked_zoom = Range2{5.0, 25.0}; }, 3},
        {"the same zoom again", [](PlotWindow& x) { x.linked_zoom = Range2{5.0, 25.0}; }, 0},
        {"follow off", [](PlotWindow& x) { x.psd_follow = false; }, 3},
        {"a new preparation of one curve", [&](PlotWindow& x) { prepare_curve_data(x.curves[0], ds); }, 1},
        {"another channel", [](PlotWindow& x) { x.curves[1].channel = 0; }, 1},
    };
    for (const Step& s : steps) {
        s.change(w);
        // The return value is the number of states recomputed by this call, which brings the cache
        // up to date for the next step.
        EXPECT_EQ(refresh_psd_states(w, ds), s.recomputed) << s.name;
    }
    EXPECT_EQ(w.psd_cache[0].fft_length, 2048u);
    EXPECT_EQ(w.psd_cache[0].window_function, PsdWindow::Hamming);
    // Without a period the key holds an infinite range, which no finite zoom can equal.
    EXPECT_EQ(w.psd_cache[0].period_start, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(w.psd_cache[0].period_end, std::numeric_limits<double>::infinity());
    EXPECT_EQ(w.psd_cache[0].sample_count, 4001u);
    // A curve removed: the list follows the curve count.
    w.curves.pop_back();
    refresh_psd_states(w, ds);
    EXPECT_EQ(w.psd_cache.size(), 2u);
}

TEST(PsdWindowData, FilterAndCalibrationChangesRecompute) {
    Dataset ds = two_channels();
    PlotWindow w = psd_window(ds, {0});
    refresh_psd_states(w, ds);
    // A reference into the cache, valid up to the next refresh; later checks go through the window
    // again.
    const std::vector<double>& d = w.psd_cache[0].densities;
    const std::size_t peak = std::size_t(std::max_element(d.begin(), d.end()) - d.begin());
    // Copied by value, because the refresh below replaces the density it is compared with.
    const double before = d[peak];
    // Density goes with the square of the amplitude, so a gain of 3 multiplies it by 9. The peak
    // stays in the same bin, which lets the old index be reused.
    ds.channels[0].cal = ChannelCal{3.0, 0.0, "g"};
    prepare_curve_data(w.curves[0], ds);  // same extremes' count, new values
    EXPECT_EQ(refresh_psd_states(w, ds), 1u);
    EXPECT_NEAR(w.psd_cache[0].densities[peak], 9.0 * before, 1e-9 * 9.0 * before);
    // The filter takes effect through a new preparation, and that preparation is what the cache
    // notices.
    w.curves[0].filter = Filter::moving_average(50);
    prepare_curve_data(w.curves[0], ds);
    EXPECT_EQ(refresh_psd_states(w, ds), 1u);
}

TEST(PsdWindowData, PointsInDbAndLinear) {
    const std::vector<double> f{1, 2, 3, 4}, d{1.0, 0.0, NaN, 1e-5};
    // The level is 10 × log10 of the density: 1 gives 0 dB and 1e-5 gives -50 dB. Zero and NaN
    // have no usable logarithm and land on a floor of -300, so the line keeps finite points.
    const auto db = psd_plot_points(f, d, true);
    ASSERT_EQ(db.size(), 4u);
    EXPECT_DOUBLE_EQ(db[0][1], 0.0);
    EXPECT_DOUBLE_EQ(db[1][1], -300.0);
    EXPECT_DOUBLE_EQ(db[2][1], -300.0);
    EXPECT_NEAR(db[3][1], -50.0, 1e-12);
    // Four frequencies but two densities: the points stop at the shorter list.
    const auto lin = psd_plot_points(f, std::vector<double>{5, 6}, false);
    ASSERT_EQ(lin.size(), 2u);
    EXPECT_EQ(lin[1][0], 2.0);
    EXPECT_EQ(lin[1][1], 6.0);
}

TEST(PsdWindowData, Texts) {
    struct Case {
        double v;
        std::string text;
    };
    // Three decimals, then an exponent with no plus sign or leading zero, where printf would write
    // e-05. 12346 is 1.2346e4 and rounds to 1.235e4.
    for (const Case& c : std::vector<Case>{{1.234e-5, "1.234e-5"},
                                            {12346.0, "1.235e4"},
                                            {1.0, "1.000e0"},
                                            {0.0, "0.000e0"},
                                            {-2.5e-12, "-2.500e-12"},
                                            {3e100, "3.000e100"},
                                            {NaN, "NaN"}})
        EXPECT_EQ(short_exponent_text(c.v), c.text) << c.v;
    LangGuard en(Lang::En);
    EXPECT_EQ(psd_hover_text(12.5, -3.24, true), "12.50 Hz\n-3.2 dB");
    // 0.125 lies exactly halfway and goes to the even digit, 0.12. Levels in dB always carry a
    // sign, here the plus.
    EXPECT_EQ(psd_hover_text(0.125, 3.0, true), "0.12 Hz\n+3.0 dB");
    EXPECT_EQ(psd_hover_text(7.0, 1.234e-5, false), "7.00 Hz\n1.234e-5");
    EXPECT_EQ(psd_period_text(std::nullopt), "Period: whole series");
    EXPECT_EQ(psd_period_text(Range2{1.25, 20.0}), "Period: 1.2 s – 20.0 s");
    {
        // The inner guard covers this block alone; the English text checked after it shows that
        // the outer language has come back.
        LangGuard fr(Lang::Fr);
        EXPECT_EQ(psd_period_text(std::nullopt), "Période : toute la série");
        EXPECT_EQ(analysed_until_suffix(4009.999), " — analysée jusqu'à 4010.0 s");
    }
    EXPECT_EQ(analysed_until_suffix(4009.999), " — analysed up to 4010.0 s");

    Dataset ds = two_channels();
    ds.channels[0].cal = ChannelCal{1.0, 0.0, "  g "};
    // Index 5 has no channel, so its legend has an empty name and starts with the suffix.
    PlotWindow w = psd_window(ds, {0, 1, 5});
    refresh_psd_states(w, ds);
    EXPECT_EQ(psd_legend_text(w.curves[0], ds, w.psd_cache[0]), "wave [g]");
    EXPECT_EQ(psd_legend_text(w.curves[1], ds, w.psd_cache[1]), "short — series too short / unknown rate");
    EXPECT_EQ(psd_legend_text(w.curves[2], ds, w.psd_cache[2]), " — series too short / unknown rate");
}

TEST(PsdWindowData, LongSeriesSayWhereTheAnalysisStops) {
    // Two hours whose middle steps are 1 ms: the rate is 1 kHz and the grid is cut at 4 000 000 points.
    Dataset ds;
    Channel c;
    c.name = "long";
    c.time = std::vector<double>{0.0};
    // 302 stamps in all, with 299 steps of 1 ms between two of about an hour, so a typical step
    // gives 1 kHz while an average one would not.
    for (int i = 0; i < 300; ++i) c.time->push_back(3600.0 + i * 0.001);
    c.time->push_back(7200.0);
    c.values.assign(c.time->size(), 1.0);
    for (std::size_t i = 0; i < c.values.size(); i += 2) c.values[i] = -1.0;
    ds.channels = {c};
    PlotWindow w = psd_window(ds, {0});
    LangGuard en(Lang::En);
    refresh_psd_states(w, ds);
    ASSERT_FALSE(w.psd_cache[0].frequencies.empty());
    ASSERT_TRUE(w.psd_cache[0].analysed_until);
    // 7200 s at 1 kHz would take 7,200,001 points. The grid keeps 4,000,000, and the last, number
    // 3,999,999, lies at 3999.999 s, which the legend rounds to 4000.0.
    EXPECT_NEAR(*w.psd_cache[0].analysed_until, 3999.999, 1e-5);  // the estimated rate is 1 kHz to rounding
    EXPECT_EQ(psd_legend_text(w.curves[0], ds, w.psd_cache[0]), "long — analysed up to 4000.0 s");
    // A followed hour is not cut.
    w.linked_zoom = Range2{0.0, 3600.0};
    refresh_psd_states(w, ds);
    EXPECT_FALSE(w.psd_cache[0].analysed_until);
    EXPECT_EQ(psd_legend_text(w.curves[0], ds, w.psd_cache[0]), "long");
}

}  // namespace
}  // namespace lum
