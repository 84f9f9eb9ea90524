// The histogram's distributions, keys and picture, and the G-G diagram's cloud, scale, rings and
// picture, as plain functions on small recordings and on the third-party .ld file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/text_fit.h"
#include "importers/motec.h"
#include "shell/theme.h"
#include "support/instrument_fixtures.h"
#include "support/temp_dir.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/gg.h"
#include "windows/instruments/histogram.h"
#include "windows/instruments/instrument_background.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

using K = PaintShape::Kind;
using test::mono_estimate;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// As a period, −kInf … kInf takes in the whole series; as a sample, an infinity counts as not
// finite, just like NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::LangGuard;

// Channels on a shared axis 0, 1, 2, … s; the window holds one prepared curve per channel.
struct Rec {
    Dataset ds;
    PlotWindow w = new_plot_window(5, "W", {}, {});
    Rec(WindowKind kind, std::vector<std::vector<double>> channels) {
        std::size_t n = 0;
        // The time axis is as long as the longest channel, so each value of every channel has a
        // time.
        for (const auto& c : channels) n = std::max(n, c.size());
        for (std::size_t i = 0; i < n; ++i) ds.time.push_back(double(i));
        for (std::size_t k = 0; k < channels.size(); ++k) {
            Channel c;
            c.name = "ch" + std::to_string(k);
            c.values = channels[k];
            ds.channels.push_back(c);
            w.curves.push_back(new_plot_curve(k, Rgba{200, 100, 40, 255}));
            // The curve looks up channel k by index, so the channel is pushed before this call.
            prepare_curve_data(w.curves.back(), ds);
        }
        w.kind = kind;
    }
};

// Compares the whole string, so a search for "66.7 %" does not hit "peak 66.7 %". Returns a
// pointer into v, or nullptr when no text matches.
const PaintShape* text_of(const std::vector<PaintShape>& v, std::string_view t) {
    for (const auto& s : v)
        if (s.kind == K::Text && s.text == t) return &s;
    return nullptr;
}
std::size_t count_kind(const std::vector<PaintShape>& v, K k) {
    return std::size_t(std::count_if(v.begin(), v.end(), [&](const PaintShape& s) { return s.kind == k; }));
}

// ---- histogram ------------------------------------------------------------------------------

TEST(Histogram, BinCountStaysWithinFiveAndTwoHundred) {
    // The count is clamped: 3 rises to 5, 1000 drops to 200, and 40 passes through.
    EXPECT_EQ(histogram_bin_count(3), 5u);
    EXPECT_EQ(histogram_bin_count(1000), 200u);
    EXPECT_EQ(histogram_bin_count(40), 40u);
}

TEST(Histogram, EntriesOfTheEdgeSeries) {
    struct Case {
        const char* what;
        std::vector<double> values;
        double lo, hi;
        std::size_t full_bin;  // the bin that holds every sample; SIZE_MAX: check the total only
        double total;          // sum of the fractions
    };
    // A constant series is widened around its value, which puts it half-way: 0.5 · 40 = bin 20.
    // Samples that are not finite are left out of the total as well, so three 3s and a NaN still
    // sum to 1. In the last case hi − lo is 2e308, which overflows a double to infinity, so the
    // bins cannot rest on that plain difference.
    const Case cases[] = {
        {"constant 3", {3, 3, kNaN, 3}, 2.5, 3.5, 20, 1.0},
        {"constant 100", {100, 100}, 95.0, 105.0, 20, 1.0},
        {"no finite value", {kNaN, kInf, -kInf}, 0.0, 1.0, SIZE_MAX, 0.0},
        {"maximum in the last bin", {0, 10}, 0.0, 10.0, SIZE_MAX, 1.0},
        {"a value beyond every double's range", {-1e308, 1e308}, -1e308, 1e308, SIZE_MAX, 1.0},
    };
    for (const Case& c : cases) {
        Rec r(WindowKind::Histogram, {c.values});
        const HistogramCurveState s = compute_histogram_entry(r.w.curves[0], r.ds, 40, {-kInf, kInf});
        EXPECT_EQ(s.lo, c.lo) << c.what;
        EXPECT_EQ(s.hi, c.hi) << c.what;
        // Guards the index full_bin below. The 40 bins exist even when no sample falls into them.
        ASSERT_EQ(s.fractions.size(), 40u) << c.what;
        double sum = 0;
        for (float f : s.fractions) sum += f;
        EXPECT_NEAR(sum, c.total, 1e-6) << c.what;
        if (c.full_bin != SIZE_MAX) {
            EXPECT_EQ(s.fractions[c.full_bin], 1.0f) << c.what;
        }
    }
    Rec top(WindowKind::Histogram, {{0, 10}});
    const HistogramCurveState s = compute_histogram_entry(top.w.curves[0], top.ds, 40, {-kInf, kInf});
    // The maximum, 10, works out as bin 40, one past the end, and has to be put into bin 39. Each
    // of the two samples is half of the total.
    EXPECT_EQ(s.fractions[39], 0.5f);
    EXPECT_EQ(s.fractions[0], 0.5f);
    // Converting a NaN or a number like 1e300 to an integer is undefined in C++, so the bin must
    // be bounded before the conversion. NaN goes to bin 0, the others to the nearest end.
    EXPECT_EQ(histogram_bin(kNaN, 0, 1, 40), 0u);
    EXPECT_EQ(histogram_bin(1e300, 0, 1, 40), 39u);
    EXPECT_EQ(histogram_bin(-1e300, 0, 1, 40), 0u);
}

TEST(Histogram, FollowedPeriodShiftAndDuration) {
    Rec r(WindowKind::Histogram, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
    PlotCurve& c = r.w.curves[0];
    // Samples 2 … 4 (times 2, 3, 4): three values, 2 s from first to last.
    HistogramCurveState s = compute_histogram_entry(c, r.ds, 10, {2.0, 4.0});
    // The range comes from the samples inside the period, not from the whole curve, which would
    // give 0 … 9.
    EXPECT_EQ(s.lo, 2.0);
    EXPECT_EQ(s.hi, 4.0);
    EXPECT_EQ(s.duration, 2.0);
    // A shift of 3 s moves the period into the curve's own time: samples 0 … 1.
    c.shift_x = 3.0;
    s = compute_histogram_entry(c, r.ds, 10, {2.0, 4.0});
    // The period 2 … 4 becomes −1 … 1 in the curve's own time, where the recording starts at 0.
    EXPECT_EQ(s.lo, 0.0);
    EXPECT_EQ(s.hi, 1.0);
    // One sample: no duration. A zoom outside the series: nothing, range 0 … 1.
    c.shift_x = 0.0;
    // Both ends of the period are included, so 4 … 4 still finds the sample at time 4.
    s = compute_histogram_entry(c, r.ds, 10, {4.0, 4.0});
    EXPECT_EQ(s.duration, 0.0);
    s = compute_histogram_entry(c, r.ds, 10, {50.0, 60.0});
    EXPECT_EQ(s.lo, 0.0);
    EXPECT_EQ(s.hi, 1.0);
    EXPECT_EQ(s.duration, 0.0);
    for (float f : s.fractions) EXPECT_EQ(f, 0.0f);
    // An inverted zoom, also outside: nothing, no failure.
    s = compute_histogram_entry(c, r.ds, 10, {8.0, 1.0});
    EXPECT_EQ(s.duration, 0.0);
}

TEST(Histogram, KeysRecomputeOnFilterCalibrationAndChannelSetChanges) {
    Rec r(WindowKind::Histogram, {{0, 1, 2, 3}, {5, 6, 7, 8}});
    // The return value is the number of entries computed anew: both on the first call, none when
    // nothing has changed since.
    EXPECT_EQ(refresh_histogram_states(r.w, r.ds), 2u);
    EXPECT_EQ(refresh_histogram_states(r.w, r.ds), 0u);
    // A calibration leaves the channel and the number of values as they were.
    r.ds.channels[0].cal = ChannelCal{2.0, 0.0, ""};
    // The preparation after a change to the channel is what makes the cached entry out of date;
    // the index and the value count alone would not show it.
    prepare_curve_data(r.w.curves[0], r.ds);
    EXPECT_EQ(refresh_histogram_states(r.w, r.ds), 1u);
    // The calibration's first number is a factor: the largest value 3 becomes 6.
    EXPECT_EQ(r.w.hist_cache[0].hi, 6.0);
    // Another channel put at the cached index, re-prepared: same index, same count.
    r.ds.channels[1].values = {50, 60, 70, 80};
    prepare_curve_data(r.w.curves[1], r.ds);
    // Only curve 1 was prepared again, so the entry of curve 0 is kept.
    EXPECT_EQ(refresh_histogram_states(r.w, r.ds), 1u);
    EXPECT_EQ(r.w.hist_cache[1].hi, 80.0);
    // Bins, follow and a moved zoom change the key of every entry.
    r.w.hist_bins = 10;
    EXPECT_EQ(refresh_histogram_states(r.w, r.ds), 2u);
    // The zoom matters here because the window follows it until hist_follow is turned off below,
    // which changes the period back to the whole recording.
    r.w.linked_zoom = Range2{1.0, 2.0};
    EXPECT_EQ(refresh_histogram_states(r.w, r.ds), 2u);
    r.w.hist_follow = false;
    EXPECT_EQ(refresh_histogram_states(r.w, r.ds), 2u);
    r.w.curves.pop_back();
    // Removing a curve computes nothing, but the cache must shrink with the list so that entries
    // and curves keep the same indices.
    EXPECT_EQ(refresh_histogram_states(r.w, r.ds), 0u);
    EXPECT_EQ(r.w.hist_cache.size(), 1u);
}

TEST(Histogram, StackedAndOverlaidLayouts) {
    LangGuard g(Lang::En);
    const Palette& pal = palette(0);
    const std::array<float, 4> area{0, 0, 400, 300};
    // One curve overlaid draws as stacked.
    {
        Rec a(WindowKind::Histogram, {{0, 1, 2, 3}});
        Rec b(WindowKind::Histogram, {{0, 1, 2, 3}});
        b.w.hist_overlay = true;
        // The refresh fills hist_cache, so it comes before each picture of a new window.
        refresh_histogram_states(a.w, a.ds);
        refresh_histogram_states(b.w, b.ds);
        const auto sa = histogram_shapes(a.w, a.ds, 1.0, area, pal);
        const auto sb = histogram_shapes(b.w, b.ds, 1.0, area, pal);
        // Equal sizes are required first because the loop indexes both lists by the same i.
        ASSERT_EQ(sa.size(), sb.size());
        for (std::size_t i = 0; i < sa.size(); ++i) {
            EXPECT_EQ(sa[i].points, sb[i].points);
            EXPECT_EQ(sa[i].color, sb[i].color);
        }
    }
    // Three curves overlaid: labels at top + 3, 18, 33, bars at most H − 64, cursor texts at 46, 59, 72.
    Rec r(WindowKind::Histogram, {{0, 1, 2, 3}, {0, 1, 1, 3}, {0, 0, 0, 3}});
    // Overlay is set before the refresh, and with three curves it does change the layout, unlike
    // the single curve above.
    r.w.hist_overlay = true;
    refresh_histogram_states(r.w, r.ds);
    const auto s = histogram_shapes(r.w, r.ds, 1.0, area, pal);
    std::vector<float> label_y, cursor_y;
    float tallest = 0.0f;
    for (const auto& sh : s) {
        // The shapes carry no role, so each is recognised by a trait: curve labels by text size
        // 12, cursor texts by their Top anchor, bars by being filled rectangles.
        if (sh.kind == K::Text && sh.size == 12.0f) label_y.push_back(sh.points[0][1]);
        if (sh.kind == K::Text && sh.anchor == TextAnchor::Top) cursor_y.push_back(sh.points[0][1]);
        if (sh.kind == K::RectFilled) tallest = std::max(tallest, sh.points[1][1] - sh.points[0][1]);
    }
    // The labels step down by 15 and the cursor texts below them by 13, so the two groups do not
    // share a line. The exact comparison also fixes the drawing order and the count.
    EXPECT_EQ(label_y, (std::vector<float>{3, 18, 33}));
    EXPECT_EQ(cursor_y, (std::vector<float>{46, 59, 72}));
    // The top 64 points are kept free for those six texts, so the highest bar is 236 tall.
    EXPECT_FLOAT_EQ(tallest, 300.0f - 64.0f);
    EXPECT_NE(text_of(s, "ch0   [0.00 … 3.00]"), nullptr);
    EXPECT_EQ(count_kind(s, K::Segment), 1u + 3u);  // one baseline, three cursor lines
}

TEST(Histogram, LabelsDecimalsUnitsAndCursorTie) {
    const Palette& pal = palette(0);
    struct Case {
        std::vector<double> values;
        const char* lo;
        const char* hi;
    };
    // The decimals follow the span so that small ranges stay readable: two for a span of 1, one
    // for 10, five for 0.001.
    const Case cases[] = {{{0, 1}, "0.00", "1.00"}, {{0, 10}, "0.0", "10.0"}, {{0, 0.001}, "0.00000", "0.00100"}};
    for (const Case& c : cases) {
        Rec r(WindowKind::Histogram, {c.values});
        refresh_histogram_states(r.w, r.ds);
        const auto s = histogram_shapes(r.w, r.ds, 0.0, {0, 0, 400, 300}, pal);
        EXPECT_NE(text_of(s, c.lo), nullptr) << c.lo;
        EXPECT_NE(text_of(s, c.hi), nullptr) << c.hi;
    }
    for (Lang lang : {Lang::En, Lang::Fr}) {
        // The language is chosen before drawing, because the word in front of the peak value is
        // translated.
        LangGuard g(lang);
        // Samples 0, 0, 10 at times 0, 1, 2; a cursor at 1.5 is a tie between 0 and 10: the earlier, 0.
        Rec r(WindowKind::Histogram, {{0, 0, 10}});
        refresh_histogram_states(r.w, r.ds);
        auto s = histogram_shapes(r.w, r.ds, 1.5, {0, 0, 400, 300}, pal);
        // The value at the cursor is 0, and two of the three samples share its bin: 2 / 3 = 66.7
        // %. Had the tie gone to the later sample, 10, the text would be 33.3 %.
        EXPECT_NE(text_of(s, "66.7 %"), nullptr);
        EXPECT_NE(text_of(s, lang == Lang::En ? "peak 66.7 %" : "pic 66.7 %"), nullptr);
        // Turns the cursor text into time: two thirds of the 2 s duration is 1.3 s. No refresh is
        // needed in between, since the cached fractions and duration serve both forms.
        r.w.hist_percent = false;
        s = histogram_shapes(r.w, r.ds, 1.5, {0, 0, 400, 300}, pal);
        EXPECT_NE(text_of(s, "1.3 s"), nullptr);
        // A window narrower than 60 points still draws the cursor text.
        s = histogram_shapes(r.w, r.ds, 1.5, {0, 0, 40, 300}, pal);
        EXPECT_NE(text_of(s, "1.3 s"), nullptr);
    }
    // No finite value: range 0.00 … 1.00, no bar, peak 0.0 %.
    LangGuard g(Lang::En);
    Rec r(WindowKind::Histogram, {{kNaN, kNaN}});
    refresh_histogram_states(r.w, r.ds);
    const auto s = histogram_shapes(r.w, r.ds, 0.0, {0, 0, 400, 300}, pal);
    // A series without finite values still gets its labels, from the default range, but an empty
    // bin draws no bar.
    EXPECT_EQ(count_kind(s, K::RectFilled), 0u);
    EXPECT_NE(text_of(s, "peak 0.0 %"), nullptr);
    EXPECT_NE(text_of(s, "0.00"), nullptr);
}

// numpy.histogram(values, bins=40): edges from the range, the last bin closed.
std::vector<std::size_t> reference_histogram(const std::vector<double>& v, int bins) {
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    std::vector<double> edges;
    // Runs up to and including bins, since 40 bins have 41 edges.
    for (int i = 0; i <= bins; ++i) edges.push_back(*mn + (*mx - *mn) * i / bins);
    std::vector<std::size_t> out(std::size_t(bins), 0);
    for (double x : v) {
        // Finds the first edge above x; the bin is the one before it. On 0 … 10 with 40 bins, x =
        // 5 equals edge 20, the search gives 21, and the bin is 20.
        std::size_t k = std::size_t(std::upper_bound(edges.begin(), edges.end(), x) - edges.begin());
        // The test for 0 keeps the unsigned k − 1 from wrapping round. The upper limit brings the
        // maximum, for which no edge is greater, from 40 back to 39.
        k = std::min<std::size_t>(k == 0 ? 0 : k - 1, std::size_t(bins - 1));
        ++out[k];
    }
    return out;
}

// Gives no dataset both when the file is absent and when it cannot be read; the tests that use it
// then skip.
std::optional<Dataset> real_ld() {
    const auto path = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(path)) return std::nullopt;
    auto r = read_motec_ld(path);
    if (!r.ok()) return std::nullopt;
    // Moves the dataset out of the result, which would otherwise be copied with all its channels.
    return std::move(*r);
}

// Returns the first channel with exactly this name, or SIZE_MAX, which callers must rule out
// before using it as an index.
std::size_t channel_named(const Dataset& ds, std::string_view name) {
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].name == name) return i;
    return SIZE_MAX;
}

TEST(Histogram, RealEngineSpeedMatchesTheReference) {
    const std::optional<Dataset> ds = real_ld();
    if (!ds) GTEST_SKIP() << "no real .ld file";
    const std::size_t k = channel_named(*ds, "Engine RPM");
    ASSERT_NE(k, SIZE_MAX);
    PlotCurve c = new_plot_curve(k, Rgba{});
    prepare_curve_data(c, *ds);
    const HistogramCurveState s = compute_histogram_entry(c, *ds, 40, {-kInf, kInf});
    const auto& v = ds->channels[k].values;
    const std::vector<std::size_t> ref = reference_histogram(v, 40);
    // Compares floats exactly, so the entry must divide the count by the number of samples in the
    // same 32-bit arithmetic. Using v.size() as the divisor also requires every sample to have
    // been counted.
    for (std::size_t b = 0; b < 40; ++b) EXPECT_EQ(s.fractions[b], float(ref[b]) / float(v.size())) << b;
}

// ---- G-G ------------------------------------------------------------------------------------

TEST(Gg, DecimationKeepsAtMostTwiceTwentyThousand) {
    // The cloud visits every step-th sample, with step = n / 20000 in whole numbers. So 39999
    // still has step 1 and keeps all its points, the largest cloud possible, while 40000 has step
    // 2 and keeps half.
    for (auto [n, points] : {std::pair<std::size_t, std::size_t>{20000, 20000}, {40000, 20000}, {39999, 39999}}) {
        std::vector<double> t(n), v(n);
        for (std::size_t i = 0; i < n; ++i) {
            t[i] = double(i);
            v[i] = double(i % 100);
        }
        // X and Y share one time axis here, and the period covers all of it, so only the
        // decimation can remove points.
        EXPECT_EQ(gg_cloud(t, v, t, v, {0.0, double(n)}).size(), points) << n;
    }
}

TEST(Gg, ScaleAndRings) {
    struct Case {
        double gg_max;
        std::vector<double> radii;
    };
    // The rings lie at multiples of a round step up to the scale: 0.5 for 1.5, 0.1 for 0.3, 1 for
    // 2.
    const Case cases[] = {{1.5, {0.5, 1.0, 1.5}}, {0.3, {0.1, 0.2, 0.3}}, {2.0, {1.0, 2.0}}};
    for (const Case& c : cases) {
        const GgRings r = gg_rings(gg_scale(c.gg_max, {}));
        ASSERT_EQ(r.radii.size(), c.radii.size()) << c.gg_max;
        // Compared with a tolerance because a multiple of 0.1 is not exact in binary: 3 · 0.1
        // differs from 0.3 in the last digit.
        for (std::size_t i = 0; i < c.radii.size(); ++i) EXPECT_NEAR(r.radii[i], c.radii[i], 1e-12);
    }
    const std::vector<std::array<float, 2>> pts{{0.5f, -1.7f}};
    // A maximum that is zero, negative or not finite is ignored, and the scale comes from the
    // points: the largest magnitude is 1.7, rounded up to 2.
    for (double auto_max : {0.0, -3.0, kInf, kNaN}) EXPECT_EQ(gg_scale(auto_max, pts), 2.0) << auto_max;
    // With neither a maximum nor points the scale still stays above zero, so coordinates can be
    // divided by it.
    EXPECT_EQ(gg_scale(0.0, {}), 0.000001);
    EXPECT_EQ(gg_nice_ceiling(kInf), 1.0);
    // The number of rings is bounded even for a huge scale, and an infinite one gives none at all,
    // so building the list comes to an end.
    EXPECT_LE(gg_rings(1e308).radii.size(), 64u);
    EXPECT_TRUE(gg_rings(kInf).radii.empty());
}

TEST(Gg, CloudPeriodCacheAndOverflow) {
    // 1e39 is finite as a double but exceeds the largest 32-bit float, about 3.4e38.
    Rec r(WindowKind::Gg, {{0, 1, 2, 3, 1e39, 5}, {0, -1, -2, -3, -4, -5}});
    // Returns true when the cloud was computed anew and false when the cached one still fits.
    EXPECT_TRUE(refresh_gg_points(r.w, r.ds));
    ASSERT_TRUE(r.w.gg_cache);
    // The sample beyond a 32-bit float's range is left out; the picture's rings end.
    EXPECT_EQ(r.w.gg_cache->points.size(), 5u);
    const GgPicture pic = gg_shapes(r.w, r.ds, 2.0, {0, 0, 400, 400}, palette(0), mono_estimate);
    // The scale is taken from the points that were kept, whose largest magnitude is 5, and not
    // from the 1e39 that was dropped.
    EXPECT_EQ(pic.scale, 5.0);
    EXPECT_FALSE(refresh_gg_points(r.w, r.ds));
    // A calibration that keeps both maxima and the count still recomputes.
    r.ds.channels[0].cal = ChannelCal{1.0, 0.0, "g"};
    r.ds.channels[0].values[0] = -7.0;
    // As with the histogram, the new preparation is what tells the cache that the data changed.
    prepare_curve_data(r.w.curves[0], r.ds);
    EXPECT_TRUE(refresh_gg_points(r.w, r.ds));
    // Following a zoom outside the recording: empty cloud, the smallest scale.
    r.w.linked_zoom = Range2{50.0, 60.0};
    EXPECT_TRUE(refresh_gg_points(r.w, r.ds));
    EXPECT_TRUE(r.w.gg_cache->points.empty());
    EXPECT_EQ(gg_shapes(r.w, r.ds, 2.0, {0, 0, 400, 400}, palette(0), mono_estimate).scale, 0.000001);
    // Without following, the zoom is ignored and the whole recording is used again, so the five
    // points return.
    r.w.gg_follow = false;
    EXPECT_TRUE(refresh_gg_points(r.w, r.ds));
    EXPECT_EQ(r.w.gg_cache->points.size(), 5u);
}

TEST(Gg, MarkerLegendTrailAndSwap) {
    LangGuard g(Lang::En);
    Rec r(WindowKind::Gg, {{0, 1, 2, kNaN, 4}, {10, 20, 30, 40, 50}});
    // The two curves get different colours so that the swap below can be seen in the cloud.
    r.w.curves[1].color = Rgba{10, 200, 10, 255};
    refresh_gg_points(r.w, r.ds);
    const std::array<float, 4> area{0, 0, 400, 400};
    // Gathers the centres of discs with one radius from both places a picture holds them: single
    // shapes, and the list of dots that share one radius and colour. The cloud is found by 1.3 and
    // the marker by 4.5, compared exactly.
    auto discs = [](const GgPicture& p, float radius) {
        std::vector<PaintPoint> out;
        for (const auto& s : p.shapes)
            if (s.kind == K::Disc && s.radius == radius) out.push_back(s.points[0]);
        if (p.dot_radius == radius) out.insert(out.end(), p.dots.begin(), p.dots.end());
        return out;
    };
    // A cursor half-way between times 1 and 2 takes the earlier sample.
    GgPicture p = gg_shapes(r.w, r.ds, 1.5, area, palette(0), mono_estimate);
    // Each curve's value at the cursor is printed from the same sample, number 1: 1 and 20.
    EXPECT_NE(text_of(p.shapes, "ch0 = 1.000"), nullptr);
    EXPECT_NE(text_of(p.shapes, "ch1 = 20.000"), nullptr);
    const auto marker = discs(p, 4.5f);
    ASSERT_EQ(marker.size(), 1u);
    // A NaN at the cursor: no marker, the legend prints NaN.
    p = gg_shapes(r.w, r.ds, 3.0, area, palette(0), mono_estimate);
    EXPECT_TRUE(discs(p, 4.5f).empty());
    EXPECT_NE(text_of(p.shapes, "ch0 = NaN"), nullptr);
    // The trail of the last 1.5 s: times 0.5 … 2 hold samples 1 and 2.
    p = gg_shapes(r.w, r.ds, 2.0, area, palette(0), mono_estimate);
    // Two samples are just enough for a line, so the trail appears as one polyline.
    ASSERT_EQ(count_kind(p.shapes, K::Polyline), 1u);
    // shift_x moves the marker only.
    const auto cloud_before = discs(p, 1.3f);
    // At cursor 2 the X curve now reads its sample at time 1 while Y still reads time 2, so the
    // marker goes from (2, 30) to (1, 30).
    r.w.curves[0].shift_x = 1.0;
    refresh_gg_points(r.w, r.ds);
    const GgPicture q = gg_shapes(r.w, r.ds, 2.0, area, palette(0), mono_estimate);
    EXPECT_EQ(discs(q, 1.3f), cloud_before);
    EXPECT_NE(discs(q, 4.5f), discs(p, 4.5f));
    // Swap exchanges the whole curves and drops the cloud; the cloud takes the new curve 1's colour.
    gg_swap_curves(r.w);
    EXPECT_FALSE(r.w.gg_cache);
    EXPECT_EQ(r.w.curves[0].channel, 1u);
    EXPECT_EQ(r.w.curves[0].color, (Rgba{10, 200, 10, 255}));
    // The swap leaves no cloud behind, so a refresh has to come before the next picture.
    refresh_gg_points(r.w, r.ds);
    const GgPicture s = gg_shapes(r.w, r.ds, 2.0, area, palette(0), mono_estimate);
    EXPECT_FALSE(discs(s, 1.3f).empty());
    // After the swap the former curve 0 is curve 1, so the dots have its colour at half opacity.
    EXPECT_EQ(s.dot_colour, colour_at(Rgba{200, 100, 40, 255}, 0.5f));
}

TEST(Gg, ReadOutsOnBackingsInsideTheAreaAndClearOfTheRings) {
    Rec r(WindowKind::Gg, {{0, 1, -2, 3, 4}, {10, -20, 30, 40, 50}});
    // Long names make the read-outs wide, which puts the narrow areas below under strain.
    r.ds.channels[0].name = "Lateral acceleration";
    r.ds.channels[1].name = "Longitudinal acceleration";
    refresh_gg_points(r.w, r.ds);
    using Box = std::array<float, 4>;
    // Boxes are left, top, right, bottom. The comparisons are strict, so boxes that only touch do
    // not count as overlapping.
    const auto overlap = [](const Box& a, const Box& b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; };
    // The areas include one that does not start at the origin, a low wide one and a small one, so
    // positions must be relative to the area and adapt to its size.
    for (const Box area : {Box{0, 0, 400, 400}, Box{10, 20, 210, 320}, Box{0, 0, 600, 180}, Box{0, 0, 150, 150}}) {
        const GgPicture p = gg_shapes(r.w, r.ds, 2.0, area, palette(0), mono_estimate);
        const std::string where = std::to_string(area[2] - area[0]) + "×" + std::to_string(area[3] - area[1]);
        std::vector<Box> readouts, rings;
        for (const PaintShape& s : p.shapes) {
            if (s.kind != K::Text) continue;
            // Measures with the same function that was given to gg_shapes, so these boxes are the
            // ones the layout worked with.
            const PaintPoint size = mono_estimate(s.font, s.size, s.text);
            const PaintPoint o = text_origin(s.points[0], s.anchor, size);
            (s.text.find(" = ") != std::string::npos ? readouts : rings).push_back({o[0], o[1], o[0] + size[0], o[1] + size[1]});
        }
        ASSERT_EQ(readouts.size(), 2u) << where;
        ASSERT_FALSE(rings.empty()) << where;
        for (const Box& b : readouts) {
            EXPECT_TRUE(b[0] >= area[0] && b[2] <= area[2] && b[1] >= area[1] && b[3] <= area[3]) << where;
            // A backing must contain the whole text box and be more than half opaque, yet not
            // fully, so that the picture still shows through.
            EXPECT_TRUE(std::any_of(p.shapes.begin(), p.shapes.end(), [&](const PaintShape& s) {
                return s.kind == K::RectFilled && s.points[0][0] <= b[0] && s.points[0][1] <= b[1] &&
                       s.points[1][0] >= b[2] && s.points[1][1] >= b[3] && s.color.a > 128 && s.color.a < 255;
            })) << where << ": no backing";
            for (const Box& g : rings) EXPECT_FALSE(overlap(b, g)) << where << ": over a ring's label";
        }
        // The two read-outs must also keep clear of each other.
        EXPECT_FALSE(overlap(readouts[0], readouts[1])) << where;
    }
}

TEST(Gg, RealPairMatchesInterpolationAtTheVisitedTimes) {
    const std::optional<Dataset> ds = real_ld();
    if (!ds) GTEST_SKIP() << "no real .ld file";
    const std::size_t kx = channel_named(*ds, "Engine RPM"), ky = channel_named(*ds, "Wheel Speed");
    ASSERT_NE(kx, SIZE_MAX);
    ASSERT_NE(ky, SIZE_MAX);
    PlotCurve x = new_plot_curve(kx, Rgba{}), y = new_plot_curve(ky, Rgba{});
    prepare_curve_data(x, *ds);
    prepare_curve_data(y, *ds);
    const auto xt = curve_times(x, *ds), xv = curve_values(x, *ds);
    const auto yt = curve_times(y, *ds), yv = curve_values(y, *ds);
    // The two channels must have separate time arrays; on a shared axis Y would be read directly
    // and the interpolation would go untested.
    ASSERT_NE(xt.data(), yt.data());
    const auto cloud = gg_cloud(xt, xv, yt, yv, time_data_range(*ds));
    // numpy.interp(x_times, y_times, y_values) at every visited time inside the Y span.
    std::vector<std::array<float, 2>> expected;
    // The same decimation step as in the cloud, without which the two lists would not pair up by
    // index.
    const std::size_t step = std::max<std::size_t>(1, xt.size() / 20000);
    for (std::size_t i = 0; i < xt.size(); i += step) {
        const double t = xt[i];
        // Times outside the recording or outside the Y channel's own span are dropped, not
        // extrapolated.
        if (t < ds->time.front() || t > ds->time.back() || t < yt.front() || t > yt.back()) continue;
        // j is the first Y sample later than t. It is at least 1, because t is not before
        // yt.front(), so j − 1 is valid. When t equals yt.back(), j is past the end and the last
        // value is taken.
        const std::size_t j = std::size_t(std::upper_bound(yt.begin(), yt.end(), t) - yt.begin());
        const double v = j >= yt.size() ? yv.back()
                                        : yv[j - 1] + (yv[j] - yv[j - 1]) * (t - yt[j - 1]) / (yt[j] - yt[j - 1]);
        expected.push_back({float(xv[i]), float(v)});
    }
    // A lower limit on the count, so that the comparison cannot pass on an almost empty cloud.
    ASSERT_GT(expected.size(), 1000u);
    ASSERT_EQ(cloud.size(), expected.size());
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        // X is only converted to float and so must match exactly; Y is interpolated and gets a
        // tolerance of 1e-4, relative for magnitudes above 1.
        EXPECT_EQ(cloud[i][0], expected[i][0]) << i;
        EXPECT_NEAR(cloud[i][1], expected[i][1], 1e-4 * std::max(1.0f, std::abs(expected[i][1]))) << i;
    }
}

}  // namespace
}  // namespace lum
