/*
 * Checks the per-lap figures (min, max, mean, count) first on plain arrays, against hand-worked
 * numbers and a plain fold, then on datasets with curves and on a window's cached table. Times,
 * values and a list of laps go into fold_lap_stats, which gives one LapStat per lap; the table
 * functions give one such list per curve, in curve order. compute_lap_statistics also leaves the
 * table and its key in the window, and the cache test builds on that state from call to call, so
 * its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "windows/time_graph/curve_data.h"
#include "windows/laps/lap_stats.h"

namespace lum {
namespace {

constexpr double kStatsNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A lap without finite samples has count 0 and NaN for its three figures. NaN equals nothing, so
// that case is tested with isnan and returns early; mn, mx and mean are then ignored, which is why
// the empty cases can pass zeros.
void expect_stat(const LapStat& s, double mn, double mx, double mean, std::uint64_t count, const char* what) {
    EXPECT_EQ(s.count, count) << what;
    if (count == 0) {
        EXPECT_TRUE(std::isnan(s.min) && std::isnan(s.max) && std::isnan(s.mean)) << what;
        return;
    }
    EXPECT_DOUBLE_EQ(s.min, mn) << what;
    EXPECT_DOUBLE_EQ(s.max, mx) << what;
    EXPECT_DOUBLE_EQ(s.mean, mean) << what;
}

TEST(LapStats, FoldCountsBoundsMissingValuesAndShortLists) {
    struct Case {
        const char* what;
        std::vector<double> t, v;
        Lap lap;
        double mn, mx, mean;
        std::uint64_t count;
    };
    const std::vector<double> t5 = {0, 1, 2, 3, 4};
    // Worked rows: the lap 1.0 to 3.0 takes the samples at 1, 2 and 3, values 2, 3 and 4, mean 3.
    // Without the NaN and the infinities only 1 and 5 remain, mean 3, count 2. The short list has
    // values for times 0 to 2 only, so the lap from 1.0 keeps 2 and 3, mean 2.5.
    const Case cases[] = {
        {"both ends included", t5, {1, 2, 3, 4, 5}, {1, 1.0, 3.0}, 2, 4, 3, 3},
        {"NaN and inf skipped", t5, {1, kStatsNaN, kInf, -kInf, 5}, {1, 0.0, 4.0}, 1, 5, 3, 2},
        {"only NaN", t5, {kStatsNaN, kStatsNaN, kStatsNaN, kStatsNaN, kStatsNaN}, {1, 0.0, 4.0}, 0, 0, 0, 0},
        {"no sample inside", t5, {1, 2, 3, 4, 5}, {1, 1.2, 1.8}, 0, 0, 0, 0},
        {"short value list: the tail is absent", t5, {1, 2, 3}, {1, 1.0, 4.0}, 2, 3, 2.5, 2},
        {"empty axis", {}, {1, 2}, {1, 0.0, 4.0}, 0, 0, 0, 0},
        {"lap before the samples", t5, {1, 2, 3, 4, 5}, {1, -5.0, -1.0}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<Lap> laps = {c.lap};
        const auto out = fold_lap_stats(laps, c.t, c.v);
        ASSERT_EQ(out.size(), 1u);
        expect_stat(out[0], c.mn, c.mx, c.mean, c.count, c.what);
    }
    // A sample on the boundary shared by two laps counts in both.
    const std::vector<Lap> two = {{1, 0.0, 2.0}, {2, 2.0, 4.0}};
    // The sample at 2.0 has value 20, which is the first lap's max and the second lap's min: 0,
    // 10, 20 average 10 and 20, 30, 40 average 30.
    const auto out = fold_lap_stats(two, t5, std::vector<double>{0, 10, 20, 30, 40});
    expect_stat(out[0], 0, 20, 10, 3, "first lap");
    expect_stat(out[1], 20, 40, 30, 3, "second lap");
}

// Long laps go through the blocks of finite values and the masked fold of the blocks that are
// not: a missing value at either end of a block, in its middle, or a block all missing, gives
// the figures of a plain fold over the finite values.
TEST(LapStats, LongLapsWithMissingValuesInAnyBlockMatchAPlainFold) {
    struct Case {
        const char* what;
        std::vector<std::size_t> missing;  // indices set to NaN, inf or -inf in turn
    };
    const Case cases[] = {
        {"all finite", {}},
        {"first and last of a block", {0, 63, 64, 127}},
        {"inside blocks and in the tail", {5, 200, 201, 777, 1000}},
        {"only the last value", {1002}},
    };
    // 1003 = 15 * 64 + 5 * 8 + 3, so for a lap from index 0 the eights take 960 to 999 and the
    // scalar tail takes 1000 to 1002.
    constexpr std::size_t n = 1003;  // 15 blocks of 64, then eights, then a scalar tail
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = double(i);
    for (const Case& c : cases) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(double(i) * 0.37) * 50.0 + double(i % 7);
        const double odd[] = {kStatsNaN, kInf, -kInf};
        // The three kinds take turns by position in the list: indices 0, 63, 64 and 127 get NaN,
        // inf, -inf and NaN.
        for (std::size_t k = 0; k < c.missing.size(); ++k) v[c.missing[k]] = odd[k % 3];
        std::vector<double> all_missing_block = v;
        // 320 is 5 * 64, so this empties exactly the sixth block of a lap that starts at index 0.
        for (std::size_t i = 320; i < 384; ++i) all_missing_block[i] = kStatsNaN;
        for (const std::vector<double>* values : {&v, &all_missing_block}) {
            double mn = kInf, mx = -kInf, sum = 0.0;
            std::uint64_t count = 0;
            for (double x : *values) {
                if (!std::isfinite(x)) continue;
                mn = std::min(mn, x);
                mx = std::max(mx, x);
                sum += x;
                ++count;
            }
            // Lap 1 ends at 1003, past the last time 1002, and so covers every sample. Lap 2
            // starts between two samples and takes indices 11 to 700, so its start is not a
            // multiple of 64 or 8.
            const std::vector<Lap> laps = {{1, 0.0, double(n)}, {2, 10.5, 700.0}};
            const auto out = fold_lap_stats(laps, t, *values);
            EXPECT_EQ(out[0].count, count) << c.what;
            EXPECT_EQ(out[0].min, mn) << c.what;
            EXPECT_EQ(out[0].max, mx) << c.what;
            // Min and max do not depend on the order of the values and must match exactly; a
            // floating-point sum does, so the mean gets a relative tolerance.
            EXPECT_NEAR(out[0].mean, sum / double(count), 1e-12 * std::abs(sum / double(count))) << c.what;
            // The same 690 values, indices 11 to 700, as a list of their own. It is shorter than
            // t, so the times past its end count as absent and the huge lap takes just these
            // values.
            const std::vector<double> part(values->begin() + 11, values->begin() + 701);
            const auto whole = fold_lap_stats(std::vector<Lap>{{2, 0.0, 1e9}}, t, part);
            EXPECT_EQ(out[1].count, whole[0].count) << c.what;
            EXPECT_EQ(out[1].min, whole[0].min) << c.what;
            EXPECT_EQ(out[1].max, whole[0].max) << c.what;
        }
    }
}

// Curves long enough to be folded side by side land each in its own row.
TEST(LapStats, CurvesFoldedSideBySideKeepTheirRows) {
    constexpr std::size_t n = 400'000;
    Dataset ds;
    ds.time.resize(n);
    for (std::size_t i = 0; i < n; ++i) ds.time[i] = double(i) / 1000.0;
    std::vector<PlotCurve> curves;
    for (std::size_t c = 0; c < 5; ++c) {
        Channel ch;
        ch.name = "c" + std::to_string(c);
        ch.values.resize(n);
        // Channel c holds c * 1000 to c * 1000 + 999 over and over, so the value ranges of two
        // channels never overlap and a row's min tells which channel it came from.
        for (std::size_t i = 0; i < n; ++i) ch.values[i] = double(c) * 1000.0 + double(i % 1000);
        ds.channels.push_back(std::move(ch));
    }
    // Curve k shows channel 4 - k, so a table ordered by channel instead of by curve would fail.
    for (std::size_t c = 0; c < 5; ++c) curves.push_back(new_plot_curve(4 - c, Rgba{}));
    // At 1000 samples per second lap 1 takes indices 0 to 100 000, both ends included, hence 100
    // 001. Lap 2 takes 100 000 to 399 999, hence 300 000: time 400.0 itself has no sample.
    const std::vector<Lap> laps = {{1, 0.0, 100.0}, {2, 100.0, 400.0}};
    const LapStatsTable table = collect_curve_lap_stats(curves, ds, laps);
    ASSERT_EQ(table.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const double base = double(4 - k) * 1000.0;
        ASSERT_EQ(table[k].size(), 2u);
        EXPECT_EQ(table[k][0].min, base) << k;
        EXPECT_EQ(table[k][0].max, base + 999.0) << k;
        EXPECT_EQ(table[k][0].count, 100'001u) << k;
        EXPECT_EQ(table[k][1].count, 300'000u) << k;
    }
}

// Ten samples at 0 to 9 s and two laps that meet at 4.5, between samples, so each lap has five and
// none is shared. The channels must be in ds before the curves are prepared, since
// prepare_curve_data reads them from there.
struct Fixture {
    Dataset ds;
    PlotWindow w = new_plot_window(3, "L", {}, {});
    std::vector<Lap> laps = {{1, 0.0, 4.5}, {2, 4.5, 9.0}};
    Fixture() {
        for (int i = 0; i < 10; ++i) ds.time.push_back(i);
        Channel a, b;
        a.name = "speed";
        b.name = "rpm";
        for (int i = 0; i < 10; ++i) {
            a.values.push_back(i);
            b.values.push_back(100 - i);
        }
        b.time = std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ds.channels = {a, b};
        w.kind = WindowKind::LapReport;
        for (std::size_t c : {0u, 1u}) {
            w.curves.push_back(new_plot_curve(c, Rgba{}));
            prepare_curve_data(w.curves.back(), ds);
        }
    }
};

TEST(LapStats, RawValuesOneListPerCurveAndChannelOutOfRange) {
    Fixture f;
    // The table keeps a row for this curve too, with count 0 in each lap, so that row numbers
    // still match curve numbers.
    f.w.curves.push_back(new_plot_curve(9, Rgba{}));  // no such channel, no processed values
    prepare_curve_data(f.w.curves.back(), f.ds);
    ASSERT_FALSE(f.w.curves[0].processed != nullptr);  // no calibration or filter: the stored values
    const LapStatsTable t = compute_lap_statistics(f.w, f.ds, f.laps);
    ASSERT_EQ(t.size(), 3u);
    expect_stat(t[0][0], 0, 4, 2, 5, "speed lap 1");
    expect_stat(t[0][1], 5, 9, 7, 5, "speed lap 2");
    expect_stat(t[1][0], 96, 100, 98, 5, "rpm lap 1 on its own axis");
    expect_stat(t[2][0], 0, 0, 0, 0, "gone channel");
    expect_stat(t[2][1], 0, 0, 0, 0, "gone channel");
}

TEST(LapStats, CacheKeepsOrRefreshesByItsKey) {
    Fixture f;
    (void)compute_lap_statistics(f.w, f.ds, f.laps);
    const std::uint64_t k0 = f.w.lap_stats_key;

    // Renumbering laps or picking another trend statistic keeps the table: mark it to see.
    f.w.lap_stats->at(0).at(0).count = 77;
    std::vector<Lap> renumbered = f.laps;
    renumbered[0].number = 5;
    renumbered[1].number = 6;
    f.w.trend_stat = TrendStat::Range;
    // The real count is 5, so reading 77 back proves that the stored table was returned and not
    // computed again.
    EXPECT_EQ(compute_lap_statistics(f.w, f.ds, renumbered)[0][0].count, 77u);
    EXPECT_EQ(f.w.lap_stats_key, k0);

    // A moved bound refreshes.
    std::vector<Lap> moved = f.laps;
    // The lap still holds the samples 0 to 4, so the count is 5 as before; only the overwritten
    // mark shows the refresh.
    moved[0].end = 4.0;
    EXPECT_EQ(compute_lap_statistics(f.w, f.ds, moved)[0][0].count, 5u);
    EXPECT_NE(f.w.lap_stats_key, k0);

    // A new preparation that keeps extremes and count (same calibration set again) refreshes too.
    (void)compute_lap_statistics(f.w, f.ds, f.laps);
    // The call above went back to the first bounds and so stored a fresh table; the mark has to be
    // set again before the next check.
    f.w.lap_stats->at(0).at(0).count = 77;
    f.ds.channels[0].cal = ChannelCal{1.0, 0.0, "km/h"};
    prepare_curve_data(f.w.curves[0], f.ds);
    EXPECT_EQ(compute_lap_statistics(f.w, f.ds, f.laps)[0][0].count, 5u);

    // Curves reordered: another key.
    const std::uint64_t k1 = f.w.lap_stats_key;
    // The laps and the set of curves stay the same and only the order changes. Rows follow curve
    // order, so the old table would give each curve the other's figures.
    std::swap(f.w.curves[0], f.w.curves[1]);
    (void)compute_lap_statistics(f.w, f.ds, f.laps);
    EXPECT_NE(f.w.lap_stats_key, k1);
}

TEST(LapStats, KeyOfAFixedInputIsTheWordHash) {
    // One lap (0, 1) and one curve on channel 2, min 0, max 1, 4 samples, stamp 9, hashed by hand.
    Dataset ds;
    ds.channels.resize(3);
    ds.channels[2].values = {1, 2, 3, 4};
    PlotCurve c = new_plot_curve(2, Rgba{});
    // The curve is not prepared here, so the fields that enter the key are set by hand; the sample
    // count 4 comes from the channel's values.
    c.min = 0.0;
    c.max = 1.0;
    c.stamp = 9;
    const std::vector<Lap> laps = {{1, 0.0, 1.0}};
    std::uint64_t h = 14695981039346656037ull;
    // The words in order: lap start, lap end, channel, min, max, sample count, stamp. Doubles
    // enter as their bit patterns, 0x3FF0000000000000 being 1.0. The lap number is not among them,
    // which is why renumbering keeps the cache.
    for (std::uint64_t w : {0x0ull, 0x3FF0000000000000ull, 2ull, 0x0ull, 0x3FF0000000000000ull, 4ull, 9ull})
        h = (h ^ w) * 1099511628211ull;
    EXPECT_EQ(lap_stats_key({c}, ds, laps), h);
}

}  // namespace
}  // namespace lum
