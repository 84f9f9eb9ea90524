/*
 * Checks the numbers and shapes behind a per-lap table and a per-lap trend plot by calling their
 * functions directly on hand-built laps and statistics. The table half goes from laps to rows, to
 * the best row, to cell strings and column widths. The trend half first pins the geometry (plot
 * rectangle, slots, value range, points) and then builds whole pictures, whose shape lists are
 * searched by text, kind and anchor. Statistics are indexed by curve first and by lap position
 * second, so each table must run parallel to the curves and laps beside it. The current language
 * outlives a single call, so tests that compare translated words set it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/laps/lap_report.h"
#include "support/instrument_fixtures.h"

namespace lum {
namespace {

// Stands for the statistics of a lap without values; the fixtures pair it with a 0 in the fourth
// field.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Without laps the report falls back to a single row spanning the time axis, flagged as the whole
// run. With laps the rows are those laps, even when there is just one.
TEST(LapReport, RowsBestLapAndCellTexts) {
    Dataset run;
    run.time = {0.0, 300.0};
    const auto whole = lap_report_rows({}, run);
    ASSERT_TRUE(whole && whole->whole_run);
    EXPECT_EQ(whole->laps, (std::vector<Lap>{{1, 0.0, 300.0}}));
    // A lone row has nothing to be compared with, so there is no best one.
    EXPECT_FALSE(best_lap_row(whole->laps));
    // The flag replaces the lap number 1 by "Run", and an empty statistics table adds no cells
    // after the start and the duration.
    EXPECT_EQ(lap_report_row_texts(whole->laps[0], true, {}, 0), (std::vector<std::string>{"Run", "0.000", "300.000"}));

    // The fallback row needs an axis with some length: no samples, or a first and last time that
    // are equal, give no rows at all.
    for (const std::vector<double>& axis : {std::vector<double>{}, {5.0, 5.0}}) {
        Dataset d;
        d.time = axis;
        EXPECT_FALSE(lap_report_rows({}, d)) << axis.size();
    }

    struct Case {
        std::vector<Lap> laps;
        std::optional<std::size_t> best;
    };
    // The best lap is given as a row index, not as a lap number. Ties go to the earlier row:
    // durations 90, 80, 80 give index 1, and 80.5 twice gives index 0.
    const Case cases[] = {
        {{{1, 0, 80}}, std::nullopt},
        {{{1, 0, 80.5}, {2, 80.5, 161}}, 0},
        {{{1, 0, 90}, {2, 90, 170}, {3, 170, 250}}, 1},
        {{{1, 0, 90}, {2, 90, 180}, {3, 180, 260}}, 2},
    };
    for (const Case& c : cases) {
        const auto rows = lap_report_rows(c.laps, run);
        ASSERT_TRUE(rows && !rows->whole_run);
        EXPECT_EQ(best_lap_row(rows->laps), c.best) << c.laps.size();
    }

    // One curve over two laps, each entry holding minimum, maximum, average and a fourth field
    // that no cell shows.
    const LapStatsTable stats = {{{1.0, 2.5, 1.75, 4}, {kNaN, kNaN, kNaN, 0}}};
    // The third cell is the duration, not the end time: 92.3454 − 10 = 82.3454, shown as 82.345.
    // The last argument picks the statistics by row position, so lap number 7 reads entry 0.
    EXPECT_EQ(lap_report_row_texts({7, 10.0, 92.3454}, false, stats, 0),
              (std::vector<std::string>{"7", "10.000", "82.345", "1.000", "2.500", "1.750"}));
    EXPECT_EQ(lap_report_row_texts({8, 0.0, 1.0}, false, stats, 1),
              (std::vector<std::string>{"8", "0.000", "1.000", "—", "—", "—"}));
    // Infinity gets the same dash as NaN, so neither appears as a number in a cell.
    EXPECT_EQ(lap_stat_text(std::numeric_limits<double>::infinity()), "—");
}

TEST(LapReport, ColumnsFillTheWidthAndScrollOnlyWhenTheyCannotFit) {
    struct Case {
        std::vector<float> needed;
        float available;
        bool fits;
    };
    // The first six widths add up to 46 + 2 × 80 + 3 × 70 = 416, so the second case has nothing to
    // spare. The third needs 686 in 300 and must overflow instead of squeezing a column. No
    // columns give an empty result.
    const Case cases[] = {{{46, 80, 80, 70, 70, 70}, 600, true},
                          {{46, 80, 80, 70, 70, 70}, 416, true},   // exactly
                          {{46, 80, 80, 70, 70, 70, 90, 90, 90}, 300, false},
                          {{}, 300, true}};
    for (const Case& c : cases) {
        const std::vector<float> w = lap_report_column_widths(c.needed, c.available);
        ASSERT_EQ(w.size(), c.needed.size());
        float total = 0.0f;
        for (std::size_t i = 0; i < w.size(); ++i) {
            EXPECT_GE(w[i], c.needed[i]) << "column " << i << " narrower than its text";
            total += w[i];
        }
        // Spare width is handed out to the columns, so the sum meets the available width but for
        // float rounding.
        if (c.fits && !w.empty()) {
            EXPECT_NEAR(total, c.available, 1e-3) << "the table spans the width";
        }
        if (!c.fits) {
            EXPECT_GT(total, c.available);
        }
    }
}

constexpr TrendRect kArea{0.0f, 0.0f, 428.0f, 234.0f};  // P = (14, 10) to (414, 210): 400 × 200

TEST(LapTrend, SlotsHoverAndLabels) {
    const TrendRect p = trend_plot_rect(kArea);
    EXPECT_EQ(p, (TrendRect{14.0f, 10.0f, 414.0f, 210.0f}));
    // A lap sits at the centre of its slot: with two laps over 400 the slots are 200 wide, so the
    // first centre is 14 + 100 = 114.
    EXPECT_FLOAT_EQ(trend_slot_x(p, 2, 0), 114.0f);  // a quarter
    EXPECT_FLOAT_EQ(trend_slot_x(p, 2, 1), 314.0f);  // three quarters
    struct Hover {
        float x;
        std::size_t lap;
    };
    // The two slots meet at x = 214, hence the probes at 213 and 215. The probes at 0 and 428 lie
    // outside the plot and are clamped to the first and last lap.
    const Hover hovers[] = {{0.0f, 0}, {113.0f, 0}, {213.0f, 0}, {215.0f, 1}, {428.0f, 1}};
    for (const Hover& h : hovers) EXPECT_EQ(trend_hovered_lap(p, 2, h.x), h.lap) << h.x;
    // A plot of no width (or inverted): clamped in floating point, never a wild index.
    for (float x : {0.0f, 14.0f, 100.0f})
        EXPECT_LT(trend_hovered_lap({14.0f, 10.0f, 14.0f, 210.0f}, 5, x), 5u) << x;
    EXPECT_LT(trend_hovered_lap({20.0f, 10.0f, 10.0f, 210.0f}, 5, 15.0f), 5u);

    struct Step {
        std::size_t n, step;
    };
    // The expected steps equal n / 12 rounded down, but at least 1: 23 laps still label each one,
    // 24 label every second, and 100 / 12 gives 8.
    for (const Step s : {Step{2, 1}, Step{23, 1}, Step{24, 2}, Step{30, 2}, Step{100, 8}})
        EXPECT_EQ(trend_label_step(s.n), s.step) << s.n;
}

TEST(LapTrend, ValuesRangesAndPoints) {
    const TrendRect p = trend_plot_rect(kArea);
    const std::vector<LapStat> stats = {{1, 4, 2, 3}, {kNaN, kNaN, kNaN, 0}, {3, 9, 5, 2}};
    EXPECT_EQ(trend_values(stats, TrendStat::Max)[2], 9.0);
    EXPECT_EQ(trend_values(stats, TrendStat::Min)[0], 1.0);
    EXPECT_EQ(trend_values(stats, TrendStat::Avg)[2], 5.0);
    // Range is derived, maximum minus minimum: 9 − 3 = 6.
    EXPECT_EQ(trend_values(stats, TrendStat::Range)[2], 6.0);

    struct Range {
        std::vector<double> v;
        double lo, hi;
    };
    // A flat series would give a range of zero height, so it is widened by 5 % of its value each
    // way: 10 becomes 9.5 to 10.5, and 100 becomes 95 to 105. NaN entries are skipped, and with no
    // number left the range is 0 to 1.
    const Range ranges[] = {
        {{10, 10, 10}, 9.5, 10.5}, {{100, 100}, 95, 105}, {{kNaN, kNaN}, 0, 1}, {{1, kNaN, 3}, 1, 3}, {{}, 0, 1},
    };
    for (const Range& r : ranges) {
        const auto [lo, hi] = trend_range(r.v);
        EXPECT_DOUBLE_EQ(lo, r.lo);
        EXPECT_DOUBLE_EQ(hi, r.hi);
    }
    // 1, NaN, 3: two points at the bottom and top of P, in the first and last slots.
    const std::vector<double> v = {1, kNaN, 3};
    // A NaN yields no point, but the later ones keep their own slot: the value 3 stays in slot 2
    // of 3 and does not move up to slot 1. Since y grows downwards, the minimum lands on the
    // bottom edge, 210.
    const auto pts = trend_points(v, 1, 3, 3, p);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_FLOAT_EQ(pts[0][1], 210.0f);
    EXPECT_FLOAT_EQ(pts[1][1], 10.0f);
    EXPECT_FLOAT_EQ(pts[1][0], trend_slot_x(p, 3, 2));
    // Flat at 10: on the middle line.
    const auto flat = trend_points(std::vector<double>{10, 10}, 9.5, 10.5, 2, p);
    EXPECT_FLOAT_EQ(flat[0][1], 110.0f);
}

TEST(LapTrend, PictureBridgesGapsAndReadsTheShownLap) {
    set_current_lang(Lang::En);
    Dataset ds;
    ds.channels.resize(1);
    ds.channels[0].name = "Speed";
    // The blanks around the unit are deliberate: the expected labels read "[km/h]" without them.
    ds.channels[0].cal = ChannelCal{1.0, 0.0, " km/h "};
    PlotWindow w = new_plot_window(1, "T", {new_plot_curve(0, Rgba{10, 20, 30, 255})}, {});
    w.kind = WindowKind::Trend;
    const std::vector<Lap> laps = {{5, 0, 90}, {6, 90, 182.345}, {7, 182.345, 274.69}};
    const LapStatsTable stats = {{{0, 1, 0.5, 3}, {kNaN, kNaN, kNaN, 0}, {0, 3, 1.5, 3}}};
    // Returns the first text shape starting with the prefix, or null. The pointer leads into the
    // picture's own shape list, so the picture must outlive its use.
    const auto text_of = [](const TrendPicture& pic, std::string_view prefix) -> const PaintShape* {
        for (const PaintShape& s : pic.shapes)
            if (s.kind == PaintShape::Kind::Text && s.text.starts_with(prefix)) return &s;
        return nullptr;
    };
    const TrendPicture still = trend_picture(w, ds, laps, stats, kArea, std::nullopt, palette(0));
    EXPECT_FALSE(still.hovered);
    const PaintShape* header = text_of(still, "Lap ");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text, "Lap 7  ·  92.345 s");  // no pointer: the last lap
    EXPECT_EQ(header->anchor, TextAnchor::TopRight);
    // The header is anchored by its right edge, 8 inside the area's width of 428.
    EXPECT_FLOAT_EQ(header->points[0][0], 420.0f);
    ASSERT_NE(text_of(still, "Speed [km/h] max = 3.000"), nullptr);
    int polylines = 0, discs = 0;
    for (const PaintShape& s : still.shapes) {
        polylines += s.kind == PaintShape::Kind::Polyline;
        discs += s.kind == PaintShape::Kind::Disc;
    }
    EXPECT_EQ(polylines, 1);  // the NaN lap is bridged
    EXPECT_EQ(discs, 2);
    ASSERT_NE(text_of(still, "L5"), nullptr);
    ASSERT_NE(text_of(still, "L7"), nullptr);

    // Hovering the middle lap: its line and its NaN value; "range" labels the lines.
    w.trend_stat = TrendStat::Range;
    // Three laps make slots about 133 wide, so x = 214 is the centre of the middle one, index 1.
    // Its duration is 182.345 − 90 = 92.345.
    const TrendPicture hover = trend_picture(w, ds, laps, stats, kArea, 214.0f, palette(0));
    EXPECT_EQ(hover.hovered, 1u);
    EXPECT_EQ(text_of(hover, "Lap ")->text, "Lap 6  ·  92.345 s");
    ASSERT_NE(text_of(hover, "Speed [km/h] range = NaN"), nullptr);
    // The statistic's name is looked up while the picture is built, so a fresh picture is needed
    // after the switch.
    set_current_lang(Lang::Fr);
    EXPECT_NE(text_of(trend_picture(w, ds, laps, stats, kArea, 214.0f, palette(0)), "Speed [km/h] étendue = NaN"),
              nullptr);
    // Puts English back so that the French setting does not leak into tests run later in the same
    // process.
    set_current_lang(Lang::En);
}

// In touch mode the read-outs end left of the gear; a line wider than what is left gives way in
// its name, never in its value, and stays inside the area.
TEST(LapTrend, ReadoutsKeepClearOfTheTouchGearAndKeepTheirValues) {
    set_current_lang(Lang::En);
    Dataset ds;
    ds.channels.resize(1);
    ds.channels[0].name = "gps_speed_kmh_filtered";
    PlotWindow w = new_plot_window(1, "T", {new_plot_curve(0, Rgba{10, 20, 30, 255})}, {});
    w.kind = WindowKind::Trend;
    const std::vector<Lap> laps = {{1, 0, 90}, {2, 90, 180}};
    // Without a pointer the last lap is read, so the expected lines show its maximum, 150, and not
    // the 199.07 of the first lap.
    const LapStatsTable stats = {{{0, 199.07, 50, 3}, {0, 150, 60, 3}}};
    struct Case {
        bool touch;
        TrendRect area;
        const char* line;
    } cases[] = {
        {false, kArea, "gps_speed_kmh_filtered max = 150.000"},
        {true, kArea, "gps_speed_kmh_filtered max = 150.000"},
        {true, {0.0f, 0.0f, 240.0f, 160.0f}, "gps_speed_km… max = 150.000"},
    };
    for (const Case& c : cases) {
        w.touch = c.touch;
        // The picture is laid out with the same text measure that the checks below use; with
        // another one the computed left edges would not match the layout.
        const TrendPicture pic = trend_picture(w, ds, laps, stats, c.area, std::nullopt, palette(0), test::mono_estimate);
        // The strip kept for the gear is 30 wide: read-outs must end by 398 in the wide area and
        // by 210 in the narrow one.
        const float gear_left = c.area[2] - 30.0f;
        bool found = false;
        for (const PaintShape& t : pic.shapes) {
            if (t.kind != PaintShape::Kind::Text || t.anchor != TextAnchor::TopRight) continue;
            EXPECT_LE(t.points[0][0], c.touch ? gear_left : c.area[2]) << t.text;
            // With a top-right anchor the point is the text's right edge, so its left edge lies
            // one text width before it.
            const float left = t.points[0][0] - test::mono_estimate(t.font, t.size, t.text)[0];
            EXPECT_GE(left, c.area[0]) << t.text;
            found = found || t.text == c.line;
        }
        EXPECT_TRUE(found) << c.line;
    }
}

// Lap labels under a narrow plot are thinned so that no two meet; the first lap keeps its label.
TEST(LapTrend, LapLabelsNeverMeetInANarrowPlot) {
    Dataset ds;
    ds.channels.resize(1);
    ds.channels[0].name = "speed";
    PlotWindow w = new_plot_window(1, "T", {new_plot_curve(0, Rgba{10, 20, 30, 255})}, {});
    w.kind = WindowKind::Trend;
    for (const std::size_t n : {std::size_t(7), std::size_t(12), std::size_t(40)})
        for (const float width : {160.0f, 240.0f, 600.0f}) {
            std::vector<Lap> laps;
            LapStatsTable stats(1);
            for (std::size_t i = 0; i < n; ++i) {
                laps.push_back({i + 1, 10.0 * double(i), 10.0 * double(i + 1)});
                stats[0].push_back({0, double(i), 1, 3});
            }
            const TrendPicture pic =
                trend_picture(w, ds, laps, stats, {0.0f, 0.0f, width, 200.0f}, std::nullopt, palette(0), test::mono_estimate);
            std::vector<std::array<float, 2>> spans;
            // Lap labels are told from the other texts by their bottom anchor and leading "L".
            for (const PaintShape& t : pic.shapes)
                if (t.kind == PaintShape::Kind::Text && t.anchor == TextAnchor::Bottom && t.text.rfind('L', 0) == 0) {
                    // The anchor point is the middle of the label, so half its width reaches to
                    // each side.
                    const float half = 0.5f * test::mono_estimate(t.font, t.size, t.text)[0];
                    spans.push_back({t.points[0][0] - half, t.points[0][0] + half});
                }
            // Without any label the comparison below would pass without checking anything.
            ASSERT_FALSE(spans.empty()) << n << " laps in " << width;
            // Compares neighbours in drawing order, which must therefore run from left to right.
            // Edges may touch but not overlap.
            for (std::size_t k = 1; k < spans.size(); ++k)
                EXPECT_LE(spans[k - 1][1], spans[k][0]) << n << " laps in " << width << ": label " << k;
        }
}

TEST(LapTrend, TheLegendAboveTheLinesAndAScaleOnlyForALoneCurve) {
    Dataset ds;
    ds.time = {0, 1};
    for (const char* name : {"Speed", "Engine speed", "Throttle"}) {
        Channel c;
        c.name = name;
        c.values = {0, 1};
        ds.channels.push_back(c);
    }
    std::vector<PlotCurve> curves;
    for (std::size_t k = 0; k < 3; ++k) curves.push_back(new_plot_curve(k, Rgba{uint8_t(60 * k), 120, 200, 255}));
    const std::vector<Lap> laps = {{1, 0, 90}, {2, 90, 180}, {3, 180, 270}, {4, 270, 360}};
    // The highest values at the last lap, where the legend stands (top right).
    const LapStatsTable stats = {{{0, 100, 50, 3}, {0, 120, 60, 3}, {0, 140, 70, 3}, {0, 200, 90, 3}},
                                 {{0, 1000, 50, 3}, {0, 3000, 60, 3}, {0, 5000, 70, 3}, {0, 7000, 90, 3}},
                                 {{0, 10, 5, 3}, {0, 50, 6, 3}, {0, 80, 7, 3}, {0, 100, 9, 3}}};
    // Each curve spans the plot on its own range: one scale would name the wrong values for every
    // other curve, so only a lone curve gets one (its maxima run from 100 to 200, bottom up).
    struct Case {
        std::size_t curves;
        std::vector<std::string> scale;
    };
    const Case cases[] = {{3, {}}, {2, {}}, {1, {"100", "125", "150", "175", "200"}}};
    for (const Case& c : cases) {
        // Curves and statistics are cut to the same count, because entry k of the table belongs to
        // curve k.
        PlotWindow w = new_plot_window(1, "T", std::vector<PlotCurve>(curves.begin(), curves.begin() + long(c.curves)), {});
        w.kind = WindowKind::Trend;
        const LapStatsTable some(stats.begin(), stats.begin() + long(c.curves));
        const TrendPicture pic = trend_picture(w, ds, laps, some, kArea, std::nullopt, palette(0));
        // The two point values are minima, so they start far above any coordinate. As y grows
        // downwards, lowest_point ends up as the top edge of the highest disc on screen.
        float legend_bottom = 0.0f, lowest_point = 1e9f, leftmost_point = 1e9f;
        std::vector<std::string> scale;
        for (const PaintShape& s : pic.shapes) {
            // The anchor gives the top of a legend line; 12 is added as its height to reach the
            // bottom.
            if (s.kind == PaintShape::Kind::Text && s.anchor == TextAnchor::TopRight)
                legend_bottom = std::max(legend_bottom, s.points[0][1] + 12.0f);
            // Collected in drawing order, so the comparison below also fixes the order of the
            // labels, from the smallest value up.
            if (s.kind == PaintShape::Kind::Text && s.anchor == TextAnchor::Right) scale.push_back(s.text);
            if (s.kind == PaintShape::Kind::Disc) {
                lowest_point = std::min(lowest_point, s.points[0][1] - s.radius);
                leftmost_point = std::min(leftmost_point, s.points[0][0] - s.radius);
            }
        }
        EXPECT_GT(lowest_point, legend_bottom) << c.curves << " curves: a data point under the legend";
        EXPECT_EQ(scale, c.scale) << c.curves << " curves";
        for (const PaintShape& s : pic.shapes)
            if (s.kind == PaintShape::Kind::Text && s.anchor == TextAnchor::Right) {
                EXPECT_LT(s.points[0][0], leftmost_point) << "the scale lies left of the lines";
            }
        // Without a scale the lines take the width it would have used.
        if (c.scale.empty()) {
            // Adding 2.6 undoes the disc radius subtracted above and gives back the centre of the
            // first point. With four laps over the full 400 that is 14 + 50 = 64.
            EXPECT_FLOAT_EQ(leftmost_point + 2.6f, trend_slot_x(trend_plot_rect(kArea), laps.size(), 0))
                << c.curves << " curves";
        }
    }
}

}  // namespace
}  // namespace lum
