#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "windows/time_graph/curve_data.h"
#include "windows/laps/lap_stats.h"

namespace lum {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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
    const Case cases[] = {
        {"both ends included", t5, {1, 2, 3, 4, 5}, {1, 1.0, 3.0}, 2, 4, 3, 3},
        {"NaN and inf skipped", t5, {1, kNaN, kInf, -kInf, 5}, {1, 0.0, 4.0}, 1, 5, 3, 2},
        {"only NaN", t5, {kNaN, kNaN, kNaN, kNaN, kNaN}, {1, 0.0, 4.0}, 0, 0, 0, 0},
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
    const auto out = fold_lap_stats(two, t5, std::vector<double>{0, 10, 20, 30, 40});
    expect_stat(out[0], 0, 20, 10, 3, "first lap");
    expect_stat(out[1], 20, 40, 30, 3, "second lap");
}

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
    f.w.curves.push_back(new_plot_curve(9, Rgba{}));  // no such channel, no processed values
    prepare_curve_data(f.w.curves.back(), f.ds);
    ASSERT_FALSE(f.w.curves[0].processed.has_value());  // no calibration or filter: the stored values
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
    EXPECT_EQ(compute_lap_statistics(f.w, f.ds, renumbered)[0][0].count, 77u);
    EXPECT_EQ(f.w.lap_stats_key, k0);

    // A moved bound refreshes.
    std::vector<Lap> moved = f.laps;
    moved[0].end = 4.0;
    EXPECT_EQ(compute_lap_statistics(f.w, f.ds, moved)[0][0].count, 5u);
    EXPECT_NE(f.w.lap_stats_key, k0);

    // A new preparation that keeps extremes and count (same calibration set again) refreshes too.
    (void)compute_lap_statistics(f.w, f.ds, f.laps);
    f.w.lap_stats->at(0).at(0).count = 77;
    f.ds.channels[0].cal = ChannelCal{1.0, 0.0, "km/h"};
    prepare_curve_data(f.w.curves[0], f.ds);
    EXPECT_EQ(compute_lap_statistics(f.w, f.ds, f.laps)[0][0].count, 5u);

    // Curves reordered: another key.
    const std::uint64_t k1 = f.w.lap_stats_key;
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
    c.min = 0.0;
    c.max = 1.0;
    c.stamp = 9;
    const std::vector<Lap> laps = {{1, 0.0, 1.0}};
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint64_t w : {0x0ull, 0x3FF0000000000000ull, 2ull, 0x0ull, 0x3FF0000000000000ull, 4ull, 9ull})
        h = (h ^ w) * 1099511628211ull;
    EXPECT_EQ(lap_stats_key({c}, ds, laps), h);
}

}  // namespace
}  // namespace lum
