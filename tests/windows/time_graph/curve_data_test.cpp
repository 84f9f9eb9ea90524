/*
 * Tests how a curve of a time graph gets from channel samples to drawn points: preparation, value
 * queries, column reduction, caching, refresh before drawing and the bands that place curves
 * vertically. Many tests build a Dataset with dataset_with, pass a channel through prepared, then
 * set shift, mode or visibility on the resulting curve, because those fields are read at query
 * time. The reduction is checked against a plain reimplementation, reference_reduction, point by
 * point and without tolerance. Random data comes from fixed seeds, so the order of the draws
 * decides the series a case sees.
 */
#include "windows/time_graph/curve_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/dsp.h"
#include "base/threads.h"
#include "support/channel_builder.h"

namespace lum {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using test::channel;

// Multiplies the index by the step instead of adding repeatedly, so whole-number steps give exact
// times and the tests can compare them with ==. It also serves as a value series where the values
// must rise steadily.
std::vector<double> ramp(std::size_t n, double step = 1.0, double t0 = 0.0) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = t0 + static_cast<double>(i) * step;
    return t;
}

// The shared axis goes into ds.time. Tests whose channels carry their own times pass an empty axis
// or leave it out, so a wrong fallback to the shared axis shows up as a wrong result.
Dataset dataset_with(std::vector<Channel> chans, std::vector<double> shared = {}) {
    Dataset ds;
    ds.time = std::move(shared);
    ds.channels = std::move(chans);
    return ds;
}

// The filter is assigned before prepare_curve_data runs because the preparation applies it;
// setting it on the returned curve would leave processed as it was. RangeStats expects the fixed
// colour back in its row.
PlotCurve prepared(const Dataset& ds, std::size_t ch, Filter f = {}) {
    PlotCurve c = new_plot_curve(ch, Rgba{10, 20, 30, 255});
    c.filter = f;
    prepare_curve_data(c, ds);
    return c;
}

// NaN compares unequal to itself, so a plain == would fail on series in which a gap is the
// expected result. Two NaNs count as equal here; other values must match exactly.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// ---- preparation ------------------------------------------------------------------------------

TEST(CurvePrepare, ChainAndStatistics) {
    // An absent processed value means that the curve must hold no array of its own, not that it
    // holds an empty one.
    struct Case {
        std::string name;
        std::vector<double> raw;
        std::optional<ChannelCal> cal;
        std::optional<std::vector<double>> processed;
        double min, max, mean;
    };
    // In the calibration row the factor 2 and offset 1 turn 0 and 1 into 1 and 3; the NaN stays
    // NaN and is left out of the statistics, so the mean is (1 + 3) / 2 = 2. The constant row
    // shows that the range is replaced by 0..1 while the mean keeps the real 100. With no finite
    // sample, the mean is 0.
    const std::vector<Case> cases = {
        {"untouched channel keeps no copy", {1, 2, 4}, std::nullopt, std::nullopt, 1, 4, 7.0 / 3},
        {"calibration", {0, 1, NaN}, ChannelCal{2, 1, "bar"}, std::vector<double>{1, 3, NaN}, 1, 3, 2},
        {"constant gives 0..1", {100, 100, 100}, std::nullopt, std::nullopt, 0, 1, 100},
        {"nothing finite", {NaN, Inf, -Inf}, std::nullopt, std::nullopt, 0, 1, 0},
        {"empty", {}, std::nullopt, std::nullopt, 0, 1, 0},
    };
    for (const auto& c : cases) {
        Channel ch = channel("a", c.raw);
        ch.cal = c.cal;
        const Dataset ds = dataset_with({ch}, ramp(c.raw.size()));
        const PlotCurve curve = prepared(ds, 0);
        // The null check comes before the elements are read: ASSERT ends the test on a mismatch,
        // so the loop below cannot dereference a missing array.
        ASSERT_EQ(curve.processed != nullptr, c.processed.has_value()) << c.name;
        if (c.processed) {
            ASSERT_EQ(curve.processed->size(), c.processed->size()) << c.name;
            for (std::size_t i = 0; i < c.processed->size(); ++i)
                EXPECT_TRUE(same((*curve.processed)[i], (*c.processed)[i])) << c.name << " " << i;
        }
        EXPECT_EQ(curve.min, c.min) << c.name;
        EXPECT_EQ(curve.max, c.max) << c.name;
        EXPECT_NEAR(curve.mean, c.mean, 1e-12) << c.name;
        EXPECT_FALSE(curve.point_cache) << c.name;
    }
}

TEST(CurvePrepare, FiltersRunOnTheChannelsOwnAxisInOrder) {
    // The own axis is irregular; the shared axis would give another result.
    const std::vector<double> own = {0, 0.01, 0.02, 0.5, 0.51, 2.0};
    // The values alternate, so both filters visibly change them, and the uneven gaps in the own
    // axis make the result depend on which times the filters are given.
    const std::vector<double> raw = {0, 10, 0, 10, 0, 10};
    Channel ch = channel("a", raw, own);
    ch.cal = ChannelCal{0.5, 1, ""};
    ch.filter = Filter::moving_average(40);
    const Dataset ds = dataset_with({ch}, ramp(6, 100.0));
    const PlotCurve curve = prepared(ds, 0, Filter::low_pass(3));

    // The expected series is built one stage at a time: calibration first (10 becomes 10 * 0.5 + 1
    // = 6), then the channel's moving average, then the curve's low-pass. The vectors are compared
    // exactly, so swapping the two filters or calibrating after them fails the test.
    std::vector<double> want(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) want[i] = raw[i] * 0.5 + 1;
    want = apply_channel_filter(Filter::moving_average(40), own, want);
    want = apply_channel_filter(Filter::low_pass(3), own, want);
    ASSERT_TRUE(curve.processed);
    EXPECT_EQ(*curve.processed, want);
}

// Two situations are checked. Preparing a curve whose channel exists drops its fit coefficients,
// since they belonged to the earlier data. Preparing one whose channel index has no channel drops
// the processed values and resets the range to 0..1, but leaves the mean and the fit alone.
TEST(CurvePrepare, GoneChannelKeepsMeanAndFitIsDropped) {
    const Dataset ds = dataset_with({channel("a", {1, 2})}, {0, 1});
    PlotCurve c = prepared(ds, 0);
    c.fit_coeffs = std::vector<double>{1, 2};
    prepare_curve_data(c, ds);
    EXPECT_FALSE(c.fit_coeffs);
    // The dataset holds one channel, so index 5 is out of range. The mean, processed array and fit
    // set next are leftovers that show which fields the preparation clears and which it keeps.
    c.channel = 5;
    c.mean = 42;
    c.processed = std::make_shared<const std::vector<double>>(std::vector<double>{1});
    c.fit_coeffs = std::vector<double>{3};
    prepare_curve_data(c, ds);
    EXPECT_FALSE(c.processed);
    EXPECT_EQ(c.min, 0.0);
    EXPECT_EQ(c.max, 1.0);
    EXPECT_EQ(c.mean, 42);
    EXPECT_TRUE(c.fit_coeffs);
    // The queries must accept the missing channel too, each with its own neutral answer: no
    // values, an empty label, no statistics and the range 0..1.
    EXPECT_TRUE(curve_values(c, ds).empty());
    EXPECT_EQ(curve_label(c, ds), "");
    EXPECT_FALSE(curve_range_stats(c, ds, 0, 1, true));
    EXPECT_EQ(curve_y_range(c, ds, 0, 1), (Range2{0, 1}));
}

// ---- queries ----------------------------------------------------------------------------------

TEST(CurveQueries, YRangeByMode) {
    struct Case {
        std::string name;
        std::vector<double> values;
        CurveYMode mode;
        double t0, t1;
        Range2 want;
    };
    // A constant in the visible range is widened on both sides so that the axis has a height: by 5
    // for 100, and by 0.5 for 5 and for 0. If no finite sample lies inside the view, the range of
    // the whole series is used, here 1..9. Fixed limits come back as given, even with the lower
    // one above the upper.
    const std::vector<Case> cases = {
        {"auto full of a constant", {100, 100, 100}, CurveYMode{CurveYModeKind::AutoFull}, 0, 2, {0, 1}},
        {"visible constant 100", {100, 100, 100}, CurveYMode{CurveYModeKind::AutoVisible}, 0, 2, {95, 105}},
        {"visible constant 5", {5, 5, 5}, CurveYMode{CurveYModeKind::AutoVisible}, 0, 2, {4.5, 5.5}},
        {"visible constant 0", {0, 0, 0}, CurveYMode{CurveYModeKind::AutoVisible}, 0, 2, {-0.5, 0.5}},
        {"visible part", {1, 7, 3, 9}, CurveYMode{CurveYModeKind::AutoVisible}, 0.5, 2.5, {3, 7}},
        {"visible bounds included", {1, 7, 3, 9}, CurveYMode{CurveYModeKind::AutoVisible}, 1, 3, {3, 9}},
        {"fixed unchecked", {1, 2}, CurveYMode::fixed(5, -5), 0, 1, {5, -5}},
        {"visible between samples falls back", {1, 7, 3, 9}, CurveYMode{CurveYModeKind::AutoVisible}, 1.2, 1.8, {1, 9}},
        {"visible all NaN falls back", {1, NaN, NaN, 9}, CurveYMode{CurveYModeKind::AutoVisible}, 0.5, 2.5, {1, 9}},
    };
    for (const auto& c : cases) {
        const Dataset ds = dataset_with({channel("a", c.values)}, ramp(c.values.size()));
        PlotCurve curve = prepared(ds, 0);
        curve.y_mode = c.mode;
        EXPECT_EQ(curve_y_range(curve, ds, c.t0, c.t1), c.want) << c.name;
    }
}

TEST(CurveQueries, YRangeUsesAMatchingCacheWithItsNeighbours) {
    const Dataset ds = dataset_with({channel("a", {1, 7, 3, 9})}, ramp(4));
    PlotCurve curve = prepared(ds, 0);
    curve.y_mode = CurveYMode{CurveYModeKind::AutoVisible};
    // This call is made for the cache it leaves in the curve; the returned reference is released
    // at once because the points themselves are not needed. curve_y_range takes no width, so the
    // 800 plays no part in the match.
    plot_point_cache(curve, ds, 1.2, 1.8, 800).release();
    // The cache holds the samples before and after the view: 7 and 3.
    EXPECT_EQ(curve_y_range(curve, ds, 1.2, 1.8), (Range2{3, 7}));
    // Another view does not use it; a shift that changed does not either.
    EXPECT_EQ(curve_y_range(curve, ds, 1.2, 1.9), (Range2{1, 9}));
    // With the shift, the view corresponds to 1.1..1.7 on the channel's axis. That still holds no
    // sample, so the whole series is used once the cache no longer matches.
    curve.shift_x = 0.1;
    EXPECT_EQ(curve_y_range(curve, ds, 1.2, 1.8), (Range2{1, 9}));
    // Equal neighbours are padded.
    const Dataset flat = dataset_with({channel("a", {4, 4, 4})}, ramp(3));
    PlotCurve f = prepared(flat, 0);
    f.y_mode = CurveYMode{CurveYModeKind::AutoVisible};
    plot_point_cache(f, flat, 0.2, 0.8, 800).release();
    EXPECT_EQ(curve_y_range(f, flat, 0.2, 0.8), (Range2{3.5, 4.5}));
}

TEST(CurveQueries, RangeStats) {
    Channel ch = channel("speed", {3, 1, 1, 3});
    // The spaces around the unit must not reach the label, which is expected as "speed [km/h]".
    ch.cal = ChannelCal{1, 0, "  km/h "};
    const Dataset ds = dataset_with({ch}, {10, 11, 12, 13});
    PlotCurve curve = prepared(ds, 0);
    // The shift moves the shown times from 10..13 to 12..15, and the reported positions are shown
    // times: the first minimum at 11 is reported at 13, the first maximum at 10 at 12.
    curve.shift_x = 2;
    // The final true asks for the whole series, so the bounds 0 and 0 are ignored even though no
    // shown sample lies there.
    auto row = curve_range_stats(curve, ds, 0, 0, true);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, "speed [km/h]");
    EXPECT_EQ(row->min, 1);
    EXPECT_EQ(row->min_x, 13);  // the first of the equal minima, shifted
    EXPECT_EQ(row->max, 3);
    EXPECT_EQ(row->max_x, 12);
    EXPECT_EQ(row->avg, 2);
    EXPECT_EQ(row->avg_abs, 2);
    // The mean is 2 and every sample is 1 away from it, so dividing by n gives exactly 1; dividing
    // by n - 1 would give about 1.155.
    EXPECT_EQ(row->sigma, 1);
    EXPECT_EQ(row->n, 4u);
    EXPECT_EQ(row->color, (Rgba{10, 20, 30, 255}));

    row = curve_range_stats(curve, ds, 13, 14.5, false);  // shown times 13 and 14
    ASSERT_TRUE(row);
    EXPECT_EQ(row->n, 2u);
    EXPECT_EQ(row->max, 1);
    EXPECT_FALSE(curve_range_stats(curve, ds, 100, 200, false));  // after the data
    EXPECT_FALSE(curve_range_stats(curve, ds, 13.2, 13.8, false));  // between two samples
}

TEST(CurveQueries, SnapAndValueLookup) {
    // Channels a and b have three samples on axes 0.25 apart, so the snapped time reveals which
    // axis was chosen. Channel c has a single sample and comes last, which shows that a later but
    // shorter axis does not win.
    const Dataset ds = dataset_with({channel("a", {10, 20, 30}, std::vector<double>{0, 1, 2}),
                                     channel("b", {1, 2, 3}, std::vector<double>{0.25, 1.25, 2.25}),
                                     channel("c", {5}, std::vector<double>{0})},
                                    {});
    std::vector<PlotCurve> curves = {prepared(ds, 0), prepared(ds, 1), prepared(ds, 2)};
    // Equal lengths: the later curve's axis.
    EXPECT_EQ(snap_to_sample(curves, ds, 0.7), 0.25);
    EXPECT_EQ(snap_to_sample(curves, ds, 0.8), 1.25);
    EXPECT_EQ(snap_to_sample(curves, ds, 0.75), 0.25);  // halfway: the earlier sample
    // Hidden curves are skipped. That leaves a and c, and a is used because it has more samples.
    curves[1].hidden = true;
    EXPECT_EQ(snap_to_sample(curves, ds, 0.5), 0.0);  // halfway on a's axis
    EXPECT_EQ(snap_to_sample(curves, ds, 0.51), 1.0);
    // Snapping works on shown times, so the axis is now 10, 11, 12. Times beyond either end go to
    // the nearest end sample.
    curves[0].shift_x = 10;
    EXPECT_EQ(snap_to_sample(curves, ds, 11.4), 11.0);
    EXPECT_EQ(snap_to_sample(curves, ds, -50), 10.0);
    EXPECT_EQ(snap_to_sample(curves, ds, 99), 12.0);
    // Without a visible curve there is nothing to snap to, and the time comes back unchanged.
    for (auto& c : curves) c.hidden = true;
    EXPECT_EQ(snap_to_sample(curves, ds, 0.3), 0.3);

    struct Case {
        std::size_t curve;
        double shift, u, want;
    };
    // The time u is a shown one, so the shift is taken off before the nearest sample is sought:
    // with shift 1, u = 1.5 is 0.5 on the channel's axis. That is halfway between the samples at 0
    // and 1, and the earlier one wins, giving 10. Times outside the axis read the first or last
    // value.
    const std::vector<Case> cases = {
        {0, 0, 0.5, 10},  {0, 0, 0.5001, 20}, {0, 0, -3, 10}, {0, 0, 9, 30},
        {0, 1, 1.5, 10},  {1, 0, 1.0, 2},     {2, 0, 7, 5},
    };
    for (const auto& c : cases) {
        PlotCurve p = prepared(ds, c.curve);
        p.shift_x = c.shift;
        EXPECT_EQ(curve_value_at(p, ds, c.u), c.want) << c.curve << " at " << c.u;
    }
    // An axis longer than the values reads NaN past them; an empty axis reads NaN.
    const Dataset longer = dataset_with({channel("a", {1, 2}, std::vector<double>{0, 1, 2}), channel("e", {})}, {});
    EXPECT_TRUE(std::isnan(curve_value_at(prepared(longer, 0), longer, 2)));
    EXPECT_TRUE(std::isnan(curve_value_at(prepared(longer, 1), longer, 0)));
}

TEST(CurveQueries, PairedSamplePoint) {
    // Sample 2 of the x channel has the value 3 at time 2, and the nearest y sample is the one at
    // 1.9 with the value 20. With origin (100, 200) and scale 2 the point is 100 + 3 * 2 = 106 and
    // 200 - 20 * 2 = 160; y is subtracted because screen coordinates grow downwards.
    const std::vector<double> xv = {1, NaN, 3}, xt = {0, 1, 2}, yt = {0.1, 1.9}, yv = {10, 20};
    const auto p = paired_sample_point(xv, xt, yt, yv, {100, 200}, 2.0, 2);
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ((*p)[0], 106);
    EXPECT_FLOAT_EQ((*p)[1], 160);
    EXPECT_FALSE(paired_sample_point(xv, xt, yt, yv, {0, 0}, 1, 1));               // NaN x
    EXPECT_FALSE(paired_sample_point(xv, xt, {}, {}, {0, 0}, 1, 0));               // no y axis
    EXPECT_FALSE(paired_sample_point(xv, xt, yt, std::vector<double>{10}, {0, 0}, 1, 2));  // y past its values
}

// ---- the plotted-point cache -------------------------------------------------------------------

// The column reduction written out plainly, for comparison.
ReducedPoints reference_reduction(const std::vector<double>& t, const std::vector<double>& v, std::size_t first,
                                  std::size_t end, std::size_t W, double shift) {
    ReducedPoints out;
    // These start reversed and stay so when no sample is finite. The comparison below includes an
    // all-NaN series, so reduce_by_columns has to report the same infinities. The range must hold
    // at least one sample, since t[end - 1] is read next.
    out.view_min = Inf;
    out.view_max = -Inf;
    const double D = t[first], E = t[end - 1];
    // The small lower limit avoids dividing by zero when the range is one sample or all its times
    // are equal; the position is then 0 and the samples share the first column.
    const double span = std::max(E - D, 2.220446049250313e-16);
    std::size_t G = first;
    while (G < end) {
        // The last sample lies at position 1.0, which would give column W, so the position is
        // capped at W - 1. For D = 0, span = 10 and W = 5, a sample at time 3 gives floor(1.5) =
        // 1.
        const double c = std::floor(std::min((t[G] - D) / span * double(W), double(W) - 1));
        // This is the right edge of the column, and a sample exactly on it still belongs to the
        // column: in the example (1 + 1) * 10 / 5 = 4, so samples up to and including time 4 are
        // taken. The group starts at G whatever the rounding does, so the outer loop always moves
        // on.
        const double e = (c + 1) * span / double(W) + D;
        std::size_t last = G;
        while (last + 1 < end && t[last + 1] <= e) ++last;
        std::size_t mn = G, mx = G;
        // A non-finite first sample cannot serve as an extreme, because comparisons with NaN are
        // false and nothing would ever replace it. The first finite sample then takes both places.
        // If there is none, both stay at G and add no further point.
        bool found = std::isfinite(v[G]), gap = false;
        for (std::size_t k = G; k <= last; ++k) {
            if (!std::isfinite(v[k])) {
                gap = true;
                continue;
            }
            out.view_min = std::min(out.view_min, v[k]);
            out.view_max = std::max(out.view_max, v[k]);
            if (!found) {
                mn = mx = k;
                found = true;
            }
            // The strict comparisons keep the earliest of equal extremes. The summary used by
            // reduce_by_columns has to follow the same rule, or the points would differ on
            // plateaus.
            if (v[k] < v[mn]) mn = k;
            if (v[k] > v[mx]) mx = k;
        }
        // Ordering the two extremes by index keeps the points in sample order, so the drawn line
        // never runs backwards on an ascending axis. It also puts repeated indices next to each
        // other, so comparing with the previous one is enough to drop duplicates.
        std::vector<std::size_t> idx = {G, std::min(mn, mx), std::max(mn, mx), last};
        std::size_t prev = static_cast<std::size_t>(-1);
        for (std::size_t i : idx) {
            if (i == prev) continue;
            out.points.push_back({t[i] + shift, v[i]});
            prev = i;
        }
        // A gap anywhere in the column is shown as one break after its last point, at that point's
        // time. This makes five points the most a column can give: first, two extremes, last and
        // break.
        if (gap) out.points.push_back({t[last] + shift, NaN});
        G = last + 1;
    }
    return out;
}

// Checks the lengths first so that the indexing stays in range. A failed ASSERT here leaves this
// helper but not the test calling it, so the text in what has to identify the case.
void expect_same_points(const std::vector<PlotPoint>& got, const std::vector<PlotPoint>& want,
                        const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(same(got[i][0], want[i][0]) && same(got[i][1], want[i][1]))
            << what << " point " << i << ": (" << got[i][0] << ", " << got[i][1] << ") vs (" << want[i][0] << ", "
            << want[i][1] << ")";
    }
}

struct RandomSeries {
    std::vector<double> t, v;
};
// Produces times that never step back, with increments of 0.0005 to 0.0015, and values rounded to
// quarters. With repeats set, about one sample in twenty keeps the time before it, so columns have
// to cope with equal times. The generator is passed by reference and moves on, so successive calls
// give different series.
RandomSeries random_series(std::mt19937& rng, std::size_t n, double nan_rate, bool repeats) {
    std::uniform_real_distribution<double> step(0.0005, 0.0015), val(-50, 50);
    std::bernoulli_distribution nan(nan_rate), rep(repeats ? 0.05 : 0.0), plateau(0.01);
    RandomSeries s;
    double now = 0, held = 0;
    bool hold = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!rep(rng)) now += step(rng);
        s.t.push_back(now);
        if (plateau(rng)) {
            hold = !hold;
            held = std::round(val(rng));
        }
        // Plateaus give many equal values, so the first-of-equals rule is exercised.
        s.v.push_back(nan(rng) ? NaN : hold ? held : std::round(val(rng) * 4) / 4);
    }
    return s;
}

TEST(PointCache, ReductionMatchesReferenceWithAndWithoutSummary) {
    std::mt19937 rng(1234);
    struct Case {
        std::size_t n;
        double nan_rate;
        bool repeats;
    };
    // The long series reaches the summary's upper levels, whose blocks must keep the earliest of
    // equal extremes as the samples do.
    for (const Case c : {Case{5000, 0.0, false}, Case{20000, 0.02, true}, Case{70000, 0.3, false},
                         Case{9000, 1.0, false}, Case{600000, 0.001, true}}) {
        const auto s = random_series(rng, c.n, c.nan_rate, c.repeats);
        const auto summary = build_series_summary(s.t, s.v);
        // Equal neighbouring times still count as ascending: two of the cases contain repeats and
        // must pass this check, or their fast path would not be exercised.
        ASSERT_TRUE(summary && summary->times_ascending);
        std::uniform_int_distribution<std::size_t> pick(0, c.n - 1);
        std::uniform_int_distribution<std::size_t> width(1, 3000);
        for (int trial = 0; trial < 40; ++trial) {
            // Both ends are drawn independently and put in order; they may coincide, which gives a
            // range of one sample with a span of zero.
            std::size_t a = pick(rng), b = pick(rng);
            if (a > b) std::swap(a, b);
            std::size_t W = width(rng);
            if (trial == 0) a = 0, b = c.n - 1;
            if (trial == 1) a = 0, b = c.n - 1, W = 7;  // wide columns up to the samples after the last block
            const auto want = reference_reduction(s.t, s.v, a, b + 1, W, 0.25);
            const std::string what = std::to_string(c.n) + " [" + std::to_string(a) + ", " + std::to_string(b) +
                                     "] W=" + std::to_string(W);
            // The same range is reduced twice, once by reading the samples (no summary) and once
            // with the block summary. Both must equal the reference exactly, so the summary may
            // change the speed but not the result.
            const auto naive = reduce_by_columns(s.t, s.v, a, b + 1, W, 0.25, nullptr);
            const auto fast = reduce_by_columns(s.t, s.v, a, b + 1, W, 0.25, summary.get());
            expect_same_points(naive.points, want.points, "naive " + what);
            expect_same_points(fast.points, want.points, "summary " + what);
            EXPECT_TRUE(same(fast.view_min, want.view_min) && same(fast.view_max, want.view_max)) << what;
        }
    }
}

TEST(PointCache, ColumnsKeepTheirExtremesAndAtMostFivePoints) {
    std::mt19937 rng(99);
    const auto s = random_series(rng, 50000, 0.01, false);
    const std::size_t W = 700;
    const auto summary = build_series_summary(s.t, s.v);
    const auto r = reduce_by_columns(s.t, s.v, 0, s.t.size(), W, 0.0, summary.get());
    // Walk the columns as the samples fall into them and check each column's points.
    const double D = s.t.front(), span = s.t.back() - D;
    // p walks through the reduced points and g through the samples, and both move on one column at
    // a time. The shift passed above is 0, so point times can be compared with sample times
    // directly.
    std::size_t p = 0, g = 0, columns = 0;
    while (g < s.t.size()) {
        const double c = std::floor(std::min((s.t[g] - D) / span * W, double(W) - 1));
        const double e = (c + 1) * span / W + D;
        std::size_t last = g;
        while (last + 1 < s.t.size() && s.t[last + 1] <= e) ++last;
        double lo = Inf, hi = -Inf;
        for (std::size_t k = g; k <= last; ++k) {
            if (std::isfinite(s.v[k])) lo = std::min(lo, s.v[k]), hi = std::max(hi, s.v[k]);
        }
        // This column's points are those up to and including the one at the time of `last`.
        std::size_t q = p;
        double plo = Inf, phi = -Inf;
        while (q < r.points.size() && r.points[q][0] <= s.t[last]) {
            if (std::isfinite(r.points[q][1])) plo = std::min(plo, r.points[q][1]), phi = std::max(phi, r.points[q][1]);
            ++q;
        }
        EXPECT_LE(q - p, 5u) << "column at " << g;
        EXPECT_GE(q - p, 1u);
        // A column without a finite sample has no extremes to compare; its points are still
        // counted by the two checks above.
        if (std::isfinite(lo)) {
            EXPECT_EQ(plo, lo) << "column at " << g;
            EXPECT_EQ(phi, hi) << "column at " << g;
        }
        p = q;
        g = last + 1;
        ++columns;
    }
    // Every point must have been assigned to a column, so none is left over at the end. There may
    // be fewer columns than W, because a column into which no sample falls gives no points.
    EXPECT_EQ(p, r.points.size());
    EXPECT_LE(columns, W);
}

TEST(PointCache, RangesWidthsAndTheExampleColumn) {
    struct Case {
        std::string name;
        std::size_t samples;
        double t0, t1;
        std::uint64_t width;
        std::size_t points;  // unreduced: one per sample of the range
        bool reduced;
    };
    // Widths are held to 16..8192, and a range is reduced when it has more than four samples per
    // column. In the last row the limit is 4 * 8192 = 32768, so 40000 samples are reduced; without
    // the upper bound on the width they would all stay. Views that fall between samples take in
    // the neighbour on each side: 3.2..3.8 gives the samples at 3 and 4.
    const std::vector<Case> cases = {
        {"width 0 counts as 16: 64 samples stay", 64, 0, 63, 0, 64, false},
        {"width 10 counts as 16: 65 are reduced", 65, 0, 64, 10, 0, true},
        {"exactly 4W stay", 400, 0, 399, 100, 400, false},
        {"4W + 1 are reduced", 401, 0, 400, 100, 0, true},
        {"between two samples: their two points", 10, 3.2, 3.8, 100, 2, false},
        {"from the first sample: none before", 10, 0, 2.5, 100, 4, false},
        {"past the last sample: ends with it", 10, 7.5, 50, 100, 3, false},
        {"after the data: the last sample", 10, 20, 30, 100, 1, false},
        {"before the data: the first sample", 10, -9, -1, 100, 1, false},
        {"huge width counts as 8192", 40000, 0, 39999, 1u << 20, 0, true},
    };
    for (const auto& c : cases) {
        const Dataset ds = dataset_with({channel("a", ramp(c.samples, 2.0))}, ramp(c.samples));
        PlotCurve curve = prepared(ds, 0);
        auto ref = plot_point_cache(curve, ds, c.t0, c.t1, c.width);
        if (c.reduced) {
            const std::size_t W = std::clamp<std::uint64_t>(c.width, 16, 8192);
            // The bound is four per column, not five, because these values are all finite and no
            // break is added.
            EXPECT_LE(ref->points.size(), 4 * W) << c.name;
            EXPECT_GT(ref->points.size(), 0u) << c.name;
        } else {
            EXPECT_EQ(ref->points.size(), c.points) << c.name;
        }
        EXPECT_EQ(ref->plot_width_px, c.width) << c.name;  // the key keeps the width asked for
    }

    // The worked column: 1, 5, NaN, 0, 2 in one column gives 1, 5, 0, 2 and a break.
    std::vector<double> t, v;
    // The times run from 0 to 15.4, so each of the 16 columns is 0.9625 wide. Column 3 covers
    // 2.8875 to 3.85 and holds exactly the five samples of k = 3. Their minimum 0 comes after
    // their maximum 5, which is why the points read 1, 5, 0, 2 before the break.
    for (int k = 0; k < 16; ++k) {
        for (int j = 0; j < 5; ++j) {
            t.push_back(k + j * 0.1);
            v.push_back(k == 3 ? std::array<double, 5>{1, 5, NaN, 0, 2}[j] : 7.0);
        }
    }
    const auto r = reduce_by_columns(t, v, 0, t.size(), 16, 0.0, nullptr);
    std::vector<PlotPoint> col3;
    for (const auto& p : r.points) {
        if (p[0] >= 3 && p[0] < 3.5) col3.push_back(p);
    }
    expect_same_points(col3, {{3.0, 1}, {3.1, 5}, {3.3, 0}, {3.4, 2}, {3.4, NaN}}, "column 3");
}

TEST(PointCache, KeyDecidesWhenToRebuild) {
    Dataset ds = dataset_with({channel("a", {0, 1, 2, 3, 4, 5}), channel("b", {5, 4, 3, 2, 1, 0})}, ramp(6));
    PlotCurve curve = prepared(ds, 0);
    const PlotPoint* first_build = nullptr;
    {
        // The inner scope ends the borrowing: the curve is marked as borrowed while ref lives and
        // no longer once it is gone. The data pointer is kept for comparison, since an unchanged
        // address shows that the points were not built again.
        auto ref = plot_point_cache(curve, ds, 1.5, 3.5, 300);
        first_build = ref->points.data();
        // view_min/max include the samples either side of the view.
        EXPECT_EQ(ref->vmin, 1);
        EXPECT_EQ(ref->vmax, 4);
        EXPECT_TRUE(curve.point_cache_borrowed);
    }
    EXPECT_FALSE(curve.point_cache_borrowed);
    EXPECT_EQ(plot_point_cache(curve, ds, 1.5, 3.5, 300)->points.data(), first_build);  // no rebuild

    // With shift 1 the view 1.5..3.5 covers 0.5..2.5 on the channel's axis, so the sample before
    // it is the one at 0, shown at 1.
    curve.shift_x = 1;
    {
        auto ref = plot_point_cache(curve, ds, 1.5, 3.5, 300);
        EXPECT_EQ(ref->points.front()[0], 1.0);  // sample at 0 shown at 1
    }
    // Values and time grow together so that they keep equal lengths; the added sample lies outside
    // the view but still makes the cache stale.
    ds.channels[0].values.push_back(6);
    ds.time.push_back(6);
    EXPECT_FALSE(point_cache_matches(curve, ds, 1.5, 3.5, 300));  // one more sample
    plot_point_cache(curve, ds, 1.5, 3.5, 300).release();

    // The same channel in a lap view with the same sample count is another source.
    Dataset lap = ds;
    for (double& x : lap.time) x += 100;
    EXPECT_TRUE(point_cache_matches(curve, ds, 1.5, 3.5, 300));
    EXPECT_FALSE(point_cache_matches(curve, lap, 1.5, 3.5, 300));
    // A NaN bound equals no stored bound, so such a view cannot match.
    EXPECT_FALSE(point_cache_matches(curve, ds, NaN, 3.5, 300));
}

TEST(PointCache, BrokenAxesStayInRange) {
    // Steps back, NaN times and an axis longer or shorter than the values: never a read out of
    // range (the sanitiser watches), and every point is a sample of the series.
    struct Case {
        std::string name;
        std::vector<double> t, v;
    };
    std::vector<Case> cases = {
        {"steps back", {0, 1, 2, 0.5, 3, 1, 4, 5}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"NaN times", {0, NaN, 2, NaN, 4, 5}, {1, 2, 3, 4, 5, 6}},
        {"longer axis", {0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3}},
        {"shorter axis", {0, 1}, {1, 2, 3, 4, 5}},
        {"descending", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    std::mt19937 rng(5);
    Case big{"random walk", {}, {}};
    std::normal_distribution<double> jitter(0.001, 0.01);
    double now = 0;
    for (int i = 0; i < 20000; ++i) {
        now += jitter(rng);
        // The steps have mean 0.001 but deviation 0.01, so time often runs backwards, and every
        // thousandth time is NaN. Each value is its own index, which lets a point be traced back
        // to a sample.
        big.t.push_back(i % 1000 == 0 ? NaN : now);
        big.v.push_back(i);
    }
    cases.push_back(big);
    for (const auto& c : cases) {
        const Dataset ds = dataset_with({channel("a", c.v, c.t)}, {});
        PlotCurve curve = prepared(ds, 0);
        // The views include a reversed one and one with a NaN bound, since the lookup must stay in
        // range for those as well.
        for (const auto view : {Range2{-1, 100}, Range2{1.5, 3.2}, Range2{4, 1}, Range2{NaN, 2}, Range2{0, 0.2}}) {
            for (std::uint64_t w : {16u, 64u, 5000u}) {
                auto ref = plot_point_cache(curve, ds, view[0], view[1], w);
                for (const auto& p : ref->points) {
                    if (std::isnan(p[1])) continue;  // a gap point
                    const auto i = static_cast<std::size_t>(p[1]);
                    if (c.name != "random walk") {
                        bool found = false;
                        for (double x : c.v) found = found || x == p[1];
                        EXPECT_TRUE(found) << c.name;
                    } else {
                        EXPECT_LT(i, c.v.size());
                    }
                }
            }
        }
        // The result is a half-open index range, limited by the shorter of axis and values. It may
        // be empty but never reversed.
        const auto r = view_sample_range(c.t, std::min(c.t.size(), c.v.size()), -5, 50);
        EXPECT_LE(r[0], r[1]) << c.name;
        EXPECT_LE(r[1], std::min(c.t.size(), c.v.size())) << c.name;
    }
}

// ---- refresh before drawing ---------------------------------------------------------------------

TEST(CacheRefresh, ParallelGivesTheSameCachesAsSerial) {
    std::mt19937 rng(77);
    Dataset ds;
    for (int k = 0; k < 6; ++k) {
        auto s = random_series(rng, 30000 + 1000 * k, 0.01, k % 2 == 0);
        ds.channels.push_back(channel("c" + std::to_string(k), s.v, s.t));
    }
    ds.time = {0, 40};
    auto make_windows = [&] {
        std::vector<PlotWindow> ws;
        for (int w = 0; w < 4; ++w) {
            std::vector<PlotCurve> curves;
            // Each window starts at another channel, so the same channel appears at different
            // positions, views and shifts. A cache mixed up between threads would then show as
            // differing points.
            for (std::size_t k = 0; k < 6; ++k) curves.push_back(prepared(ds, (k + w) % 6));
            curves[1].hidden = w == 2;
            curves[3].shift_x = 0.5 * w;
            auto win = new_plot_window(w, "t", std::move(curves), YLayout{YLayoutKind::SharedAuto});
            win.view_x = {2.0 * w, 5.0 + 7.0 * w};
            win.plot_width_px = 600 + 100 * w;
            ws.push_back(std::move(win));
        }
        return ws;
    };
    auto serial = make_windows();
    for (auto& w : serial) recompute_window_caches(w, ds);
    // Windows whose thread the system refuses are done on the caller's: the same caches.
    for (const unsigned refused : {0u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(refused) + " starts refused");
        // The windows are made afresh for every round, because a window refreshed in the round
        // before would no longer be stale and would not be counted.
        auto parallel = make_windows();
        fail_next_thread_starts(refused);
        EXPECT_EQ(refresh_stale_caches(parallel, &ds, false), 4u);
        // Clears refusals that were not used up, so that they cannot affect threads started later.
        fail_next_thread_starts(0);
        for (std::size_t w = 0; w < 4; ++w) {
            EXPECT_FALSE(plot_cache_stale(parallel[w], ds));
            for (std::size_t k = 0; k < 6; ++k) {
                const auto& a = serial[w].curves[k].point_cache;
                const auto& b = parallel[w].curves[k].point_cache;
                ASSERT_EQ(a.has_value(), b.has_value());
                // A cache exists exactly for the curves that are shown; the one hidden in window 2
                // must have none in either run.
                EXPECT_EQ(a.has_value(), !serial[w].curves[k].hidden);
                if (!a) continue;
                expect_same_points(b->points, a->points, "window " + std::to_string(w));
                EXPECT_EQ(a->vmin, b->vmin);
                EXPECT_EQ(a->vmax, b->vmax);
            }
        }
        EXPECT_EQ(refresh_stale_caches(parallel, &ds, false), 0u);  // nothing left to do
    }
}

TEST(CacheRefresh, CurvesOfOneChannelShareOnlyWhileTheDataStaysTheSame) {
    // Curves showing one channel over one view share a single reduction. The values below change in
    // place (same buffer, same length; too short for a block summary); a curve refreshed in a later
    // frame, or prepared afterwards in the same frame, must get points of the new values, never
    // those shared before the change.
    std::vector<double> values(200);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.1 * double(i)) * double(i % 7);
    Dataset ds = dataset_with({channel("a", values)}, ramp(values.size()));
    const std::uint64_t width = 16;  // 200 samples, more than 4 per column: reduced
    // Reduces the values as they are at the moment of the call, without a summary or a cache, so
    // it gives the right points after each change in place.
    auto reduced = [&] {
        const auto& v = ds.channels[0].values;
        return reduce_by_columns(ds.time, v, 0, v.size(), width, 0.0, nullptr).points;
    };
    std::vector<PlotWindow> ws;
    for (std::uint64_t id = 0; id < 3; ++id) {
        ws.push_back(new_plot_window(id, "t", {prepared(ds, 0)}, YLayout{}));
        ws.back().view_x = {0, 199};
        ws.back().plot_width_px = width;
        // Only the first window is open, and closed windows are not refreshed. The other two
        // therefore get their caches later, after the values have changed.
        ws.back().open = id == 0;
    }
    EXPECT_EQ(refresh_stale_caches(ws, &ds, false), 1u);
    const auto before = reduced();
    expect_same_points(ws[0].curves[0].point_cache->points, before, "first frame");

    for (double& x : ds.channels[0].values) x = 100 - x;
    // Makes sure that the change really alters the reduced points; otherwise the comparison below
    // would also pass with the old ones.
    EXPECT_NE(reduced(), before);
    ws[1].open = true;  // the next frame
    // The count is window 1 alone. Window 0 already has a cache for this view, and changing values
    // in place does not make it stale.
    EXPECT_EQ(refresh_stale_caches(ws, &ds, false), 1u);
    expect_same_points(ws[1].curves[0].point_cache->points, reduced(), "next frame");

    plot_point_cache(ws[2].curves[0], ds, 0, 199, width).release();  // shared from here on
    for (double& x : ds.channels[0].values) x = -x;
    PlotCurve again = prepared(ds, 0);
    expect_same_points(plot_point_cache(again, ds, 0, 199, width)->points, reduced(), "prepared after the change");
}

TEST(CacheRefresh, WhichWindowsAreRefreshed) {
    const Dataset ds = dataset_with({channel("a", {1, 2, 3})}, ramp(3));
    auto window = [&](WindowKind kind) {
        auto w = new_plot_window(1, "w", {prepared(ds, 0), prepared(ds, 0)}, YLayout{YLayoutKind::SharedAuto});
        w.kind = kind;
        return w;
    };
    std::vector<PlotWindow> ws = {window(WindowKind::Time), window(WindowKind::Histogram)};
    EXPECT_FALSE(plot_cache_stale(ws[1], ds));
    // With no dataset, or with the last argument true, the function returns before building
    // anything, which the missing cache below confirms.
    EXPECT_EQ(refresh_stale_caches(ws, nullptr, false), 0u);  // no recording
    EXPECT_EQ(refresh_stale_caches(ws, &ds, true), 0u);       // compare mode
    EXPECT_FALSE(ws[0].curves[0].point_cache);
    ws[0].curves[1].hidden = true;
    EXPECT_EQ(refresh_stale_caches(ws, &ds, false), 1u);
    EXPECT_TRUE(ws[0].curves[0].point_cache);
    EXPECT_FALSE(ws[0].curves[1].point_cache);  // hidden: not built
    EXPECT_FALSE(ws[1].curves[0].point_cache);  // not a time window
    ws[0].curves[1].hidden = false;             // shown again: stale next frame
    EXPECT_TRUE(plot_cache_stale(ws[0], ds));
    // The window is still stale at this point, but being closed is enough to leave it out.
    ws[0].open = false;
    EXPECT_EQ(refresh_stale_caches(ws, &ds, false), 0u);
}

TEST(CacheRefresh, OverlayPoints) {
    std::vector<PlotPoint> out;
    // Times become relative to the segment start plus the shift: 103 - 100 + 0 = 3, and 8 with a
    // shift of 5. Points are appended to out, so both calls add to the same list. In the second
    // call the value 7 of 0..10 lands at 0.5 + 0.7 * 0.5 = 0.85 of the band.
    overlay_segment_points(100, 0, std::vector<double>{103}, std::vector<double>{7}, std::nullopt, out);
    overlay_segment_points(100, 5, std::vector<double>{103}, std::vector<double>{7}, BandMapping{{0.5, 1.0}, {0, 10}},
                           out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (PlotPoint{3, 7}));
    EXPECT_EQ(out[1], (PlotPoint{8, 0.85}));
}

// ---- bands --------------------------------------------------------------------------------------

TEST(YBands, AreaBands) {
    struct Case {
        std::vector<float> heights;
        std::vector<Range2> want;
    };
    // Heights are relative and are divided by their sum, with the first area at the top. A NaN
    // height counts as the minimum 0.05, so 3, 1 and NaN add up to 4.05. Without heights, one area
    // fills the whole plot.
    const std::vector<Case> cases = {
        {{}, {{0, 1}}},
        {{1.0f}, {{0, 1}}},
        {{1.0f, 1.0f}, {{0.5, 1}, {0, 0.5}}},
        {{0.01f, 1.0f}, {{1 - 0.05 / 1.05, 1}, {0, 1 - 0.05 / 1.05}}},  // floored at 0.05
        {{3.0f, 1.0f, NaN}, {{1 - 3 / 4.05, 1}, {0.05 / 4.05, 1 - 3 / 4.05}, {0, 0.05 / 4.05}}},
    };
    for (const auto& c : cases) {
        const auto got = area_bands(c.heights, std::max<std::size_t>(c.heights.size(), 1));
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i][0], c.want[i][0], 1e-6) << i;
            EXPECT_NEAR(got[i][1], c.want[i][1], 1e-6) << i;
        }
    }
}

TEST(YBands, CurveBandsByLayout) {
    const Dataset ds = dataset_with({channel("a", {0, 10})}, ramp(2));
    auto win = new_plot_window(1, "w", {prepared(ds, 0), prepared(ds, 0), prepared(ds, 0)}, YLayout{YLayoutKind::Lanes});
    win.curves[1].hidden = true;  // keeps its lane
    auto bands = curve_bands(win, area_bands(win.area_heights, 1));
    ASSERT_TRUE(bands);
    // Three curves share the plot as lanes of one third each, and a curve fills its lane from 6 %
    // to 96 % of the height.
    const double L = 1.0 / 3;
    EXPECT_NEAR((*bands)[0][0], 2 * L + 0.06 * L, 1e-12);  // the first curve is the top lane
    EXPECT_NEAR((*bands)[0][1], 2 * L + 0.96 * L, 1e-12);
    EXPECT_NEAR((*bands)[1][0], L + 0.06 * L, 1e-12);
    EXPECT_NEAR((*bands)[2][0], 0.06 * L, 1e-12);

    // Manual edges are measured from the top, while bands are measured from the bottom. A top of
    // 0.99 is limited to 0.98 and the bottom is pushed to 1.0 to keep 2 % of height, which gives
    // the band 0..0.02.
    win.y_layout = YLayout{YLayoutKind::Manual};
    win.curves[0].man_top = 0.99f;
    win.curves[0].man_bottom = 0.5f;
    win.curves[1].man_top = 0.25f;
    win.curves[1].man_bottom = 0.75f;
    bands = curve_bands(win, area_bands(win.area_heights, 1));
    EXPECT_NEAR((*bands)[0][0], 0.0, 1e-9);    // band at least 2 % high, top at 98 %
    EXPECT_NEAR((*bands)[0][1], 0.02, 1e-9);
    EXPECT_NEAR((*bands)[1][0], 0.25, 1e-7);
    EXPECT_NEAR((*bands)[1][1], 0.75, 1e-7);

    // One area with a shared layout: no bands; two areas: 3 % margins, curve past the last area in it.
    win.y_layout = YLayout::shared_fixed(0, 10);
    EXPECT_FALSE(curve_bands(win, area_bands(win.area_heights, 1)));
    win.area_heights = {1.0f, 1.0f};
    // Area 7 does not exist, so the curve goes into the lower of the two areas. Each is 0.5 high,
    // and 3 % of that is the margin of 0.015.
    win.curves[2].area = 7;
    bands = curve_bands(win, area_bands(win.area_heights, 2));
    ASSERT_TRUE(bands);
    EXPECT_NEAR((*bands)[0][0], 0.5 + 0.015, 1e-12);
    EXPECT_NEAR((*bands)[0][1], 1 - 0.015, 1e-12);
    EXPECT_NEAR((*bands)[2][0], 0.015, 1e-12);
    const auto ranges = curve_value_ranges(win, ds, 0, 1);
    EXPECT_EQ(ranges, std::vector<Range2>(3, Range2{0, 10}));
    // The value 5 is the middle of 0..10 and so lands in the middle of the upper band, at 0.75.
    // Once bands are in use, the plot's own y range no longer depends on the values.
    EXPECT_NEAR(band_map(5, ranges[0], (*bands)[0]), 0.75, 1e-12);
    EXPECT_EQ(plot_y_bounds(win, ds, 0, 1), (Range2{-0.015, 1.015}));
}

TEST(YBands, SharedRangesAndYBounds) {
    const Dataset ds = dataset_with({channel("a", {0, 10, 20, 30}), channel("b", {-5, -5, 100, 100})}, ramp(4));
    auto win = new_plot_window(1, "w", {prepared(ds, 0), prepared(ds, 1)}, YLayout{YLayoutKind::SharedAutoVisible});
    EXPECT_EQ(shared_visible_range(win, ds, 0, 1), (Range2{-5, 10}));
    EXPECT_EQ(shared_visible_range(win, ds, 5, 6), (Range2{-5, 100}));  // no sample: whole series
    win.curves[1].hidden = true;
    // With b hidden only a counts, and its single visible sample 10 is widened by 0.5 on each
    // side.
    EXPECT_EQ(shared_visible_range(win, ds, 1, 1), (Range2{9.5, 10.5}));
    const auto yb = plot_y_bounds(win, ds, 0, 3);
    ASSERT_TRUE(yb);
    // The shown values 0..30 get a margin of 5 % of their span, 1.5, at both ends.
    EXPECT_NEAR((*yb)[0], -1.5, 1e-12);
    EXPECT_NEAR((*yb)[1], 31.5, 1e-12);
    win.y_layout = YLayout{YLayoutKind::SharedAuto};
    EXPECT_FALSE(plot_y_bounds(win, ds, 0, 3));  // the widget fits them
    win.area_heights = {1, 1};
    // Curve b is still hidden here, yet its -5 and 100 set the range: this layout counts hidden
    // curves, unlike the visible-range layout above.
    EXPECT_EQ(curve_value_ranges(win, ds, 0, 1), std::vector<Range2>(2, Range2{-5, 100}));
    win.y_layout = YLayout{YLayoutKind::Overlay};
    win.area_heights = {1};
    win.curves[0].y_mode = CurveYMode::fixed(1, 2);
    EXPECT_EQ(curve_value_ranges(win, ds, 0, 1), (std::vector<Range2>{{1, 2}, {-5, 100}}));

    const std::vector<PlotPoint> pts = {{0, 0}, {1, 50}};
    // Only the value is mapped: 50 of 0..100 is the middle of the band 0.5..1, so 0.75, and the
    // time stays 1. Without bands the points come back unchanged.
    const auto mapped = time_band_points(pts, std::vector<Range2>{{0.5, 1}}, 0, {0, 100});
    EXPECT_EQ(mapped[1], (PlotPoint{1, 0.75}));
    EXPECT_EQ(time_band_points(pts, std::nullopt, 0, {0, 100}), pts);
}

TEST(YBands, ValueAxisTicks) {
    struct Case {
        double vmin, vmax, px;
        double step;
        int decimals;
        std::size_t count;
        double first;
    };
    // Ticks are multiples of the step that lie inside the range. For -7.3..2.1 with step 2 they
    // are -6, -4, -2, 0 and 2; for 0..0.37 with step 0.05 they end at 0.35, which makes eight.
    const std::vector<Case> cases = {
        {0, 0.37, 420, 0.05, 2, 8, 0},    // n = 10
        {0, 3700, 400, 500, 0, 8, 0},
        {0, 1, 100, 0.5, 1, 3, 0},        // under 120 px: n = 2
        {0, 1, 1000, 0.1, 1, 11, 0},      // n capped at 12
        {-7.3, 2.1, 200, 2, 0, 5, -6},
        {5, 5, 400, 0, 0, 0, 0},          // empty range
        {-Inf, 0, 400, 0, 0, 0, 0},       // no finite step
    };
    for (const auto& c : cases) {
        const auto t = value_axis_ticks(c.vmin, c.vmax, c.px);
        EXPECT_NEAR(t.step, c.step, 1e-12) << c.vmin << ".." << c.vmax;
        EXPECT_EQ(t.decimals, c.decimals) << c.vmax;
        ASSERT_EQ(t.values.size(), c.count) << c.vmax;
        // An empty list has no first element, so front() is read only where ticks are expected.
        if (c.count) {
            EXPECT_NEAR(t.values.front(), c.first, 1e-12);
        }
    }
    EXPECT_LE(value_axis_ticks(0, 1e6, 1e9).values.size(), 64u);
}

TEST(YBands, DividerDragKeepsEightPercent) {
    // A drag is scaled by the total: 50 of 200 pixels is a quarter of 4, so 1. The dragged divider
    // moves height between its two neighbours and the sum stays the same. The upper area would
    // take the whole of the lower one, so it gets 0.68 and ends at 1.68.
    std::vector<float> h = {1, 1, 2};  // total 4, minimum 0.32
    area_divider_drag(h, 0, 50, 200);  // +1
    EXPECT_FLOAT_EQ(h[0], 1 + 1 - 0.32f);  // capped: the lower area keeps 0.32
    EXPECT_FLOAT_EQ(h[1], 0.32f);
    // The second area is already at its minimum, so dragging the divider further up changes
    // nothing.
    area_divider_drag(h, 1, -1000, 200);
    EXPECT_FLOAT_EQ(h[1], 0.32f);
    EXPECT_FLOAT_EQ(h[2], 2.0f);
    area_divider_drag(h, 1, 10, 200);  // +0.2
    EXPECT_NEAR(h[1], 0.52, 1e-6);
    EXPECT_NEAR(h[2], 1.8, 1e-6);
    area_divider_drag(h, 2, 10, 200);  // no area below the last
    EXPECT_NEAR(h[2], 1.8, 1e-6);
}

TEST(YBands, TimeDataRange) {
    Dataset ds;
    EXPECT_EQ(time_data_range(ds), (Range2{0, 1}));
    // An axis without extent gives 0..1, as an empty one does, so callers never get a range of
    // zero width.
    ds.time = {3, 3};
    EXPECT_EQ(time_data_range(ds), (Range2{0, 1}));
    ds.time = {2, 5, 9};
    EXPECT_EQ(time_data_range(ds), (Range2{2, 9}));
}

}  // namespace
}  // namespace lum
