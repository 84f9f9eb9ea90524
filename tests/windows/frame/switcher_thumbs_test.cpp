/*
 * Checks the small pictures that switcher_thumbnail draws for each window kind, as a flat list of
 * ThumbShape in screen coordinates. The helpers build a dataset with known values and a window
 * whose curves are prepared from it, and of_kind picks one sort of shape out of the result.
 * Expected positions follow from the 200 × 100 px rectangle kInner, where y grows downwards and a
 * curve's minimum lies at 200. Windows with curves show their data, while several kinds without
 * any show a fixed example.
 */
#include "windows/frame/switcher_thumbs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"

namespace lum {
namespace {

using Kind = ThumbShape::Kind;
const SwitcherRect kInner{100, 100, 300, 200};  // 200 × 100
// Two distinct colours show which curve a shape took its colour from.
const Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

// Channel 0: 0 … 999 over 0 … 99.9 s; channel 1: a flat series; channel 2: 10 × the sample index.
Dataset recording() {
    Dataset ds;
    Channel ramp, flat, tens;
    ramp.name = "ramp";
    flat.name = "flat";
    tens.name = "tens";
    for (int i = 0; i < 1000; ++i) {
        ds.time.push_back(i * 0.1);
        ramp.values.push_back(i);
        flat.values.push_back(100.0);
        tens.values.push_back(10.0 * i);
    }
    ds.channels = {ramp, flat, tens};
    return ds;
}

// The first curve is red and the others blue. Curves are prepared from ds as it is at the call, so
// change the dataset first and pass the same one to switcher_thumbnail.
PlotWindow window(WindowKind kind, std::vector<std::size_t> channels, const Dataset& ds) {
    std::vector<PlotCurve> curves;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        curves.push_back(new_plot_curve(channels[i], i == 0 ? kRed : kBlue));
        prepare_curve_data(curves.back(), ds);
    }
    PlotWindow w = new_plot_window(1, "w", std::move(curves), YLayout{});
    w.kind = kind;
    return w;
}

// Keeps the drawing order, so an index into the result refers to the same shape each time.
std::vector<ThumbShape> of_kind(const std::vector<ThumbShape>& shapes, Kind k) {
    std::vector<ThumbShape> out;
    for (const ThumbShape& s : shapes)
        if (s.kind == k) out.push_back(s);
    return out;
}

TEST(SwitcherThumbs, RangeOfAFlatCurveIsWidened) {
    // A flat curve is widened on each side by 5 % of its size, but by at least 0.5: 100 gives 95
    // to 105, while 2 gives 1.5 to 2.5. A maximum below the minimum counts as flat at the minimum,
    // so {3, 1} gives 2.5 to 3.5.
    struct Case {
        double min, max, lo, hi;
    } cases[] = {{2, 8, 2, 8}, {100, 100, 95, 105}, {2, 2, 1.5, 2.5}, {-40, -40, -42, -38}, {3, 1, 2.5, 3.5}};
    for (const Case& c : cases) {
        PlotCurve p = new_plot_curve(0, kRed);
        p.min = c.min;
        p.max = c.max;
        const auto r = thumb_range(p);
        EXPECT_DOUBLE_EQ(r[0], c.lo) << c.min;
        EXPECT_DOUBLE_EQ(r[1], c.hi) << c.min;
    }
}

TEST(SwitcherThumbs, TimeCurvesAreDecimatedAcrossTheInnerRectangle) {
    const Dataset ds = recording();
    // With curve 1 hidden five stay visible, one more than the thumbnail draws.
    PlotWindow w = window(WindowKind::Time, {0, 1, 2, 0, 2, 0}, ds);
    w.curves[1].hidden = true;
    const auto shapes = switcher_thumbnail(w, ds, 0.0, kInner, palette(0));
    const auto lines = of_kind(shapes, Kind::Polyline);
    ASSERT_EQ(lines.size(), 4u);  // the first four curves that are not hidden
    const ThumbShape& ramp = lines[0];
    // 1000 samples shrink to 120 points, and the last pick, 119 × 999 / 119, is exactly sample
    // 999. That is why the line ends on the right edge.
    ASSERT_EQ(ramp.points.size(), 120u);
    EXPECT_FLOAT_EQ(ramp.points.front()[0], 100.0f);
    EXPECT_FLOAT_EQ(ramp.points.front()[1], 200.0f);  // the minimum at the bottom
    EXPECT_FLOAT_EQ(ramp.points.back()[0], 300.0f);
    EXPECT_FLOAT_EQ(ramp.points.back()[1], 100.0f);
    // Sample j × 999 / 119 of the ramp: j = 1 is sample 8 at 0.8 s.
    EXPECT_NEAR(ramp.points[1][0], 100.0f + 200.0f * 8.0f / 999.0f, 1e-3f);
    EXPECT_FLOAT_EQ(ramp.width, 1.4f);
    EXPECT_EQ(ramp.color, kRed);

    // Gaps are skipped; a single finite sample or times that do not increase draw nothing.
    Dataset gaps = recording();
    for (double& v : gaps.channels[0].values) v = NAN;
    // The picks are about 8.4 samples apart: they go from 0 to 8 and from 898 to beyond 905.
    // Neither finite sample is picked, so there is no point to draw.
    gaps.channels[0].values[5] = 1.0;
    gaps.channels[0].values[900] = 2.0;
    EXPECT_EQ(of_kind(switcher_thumbnail(window(WindowKind::Time, {0}, gaps), gaps, 0.0, kInner, palette(0)),
                      Kind::Polyline).size(), 0u);
    Dataset still = recording();
    // With equal times there is no time span to spread the points over, so the whole list is
    // empty, not just the polylines.
    std::fill(still.time.begin(), still.time.end(), 5.0);
    EXPECT_TRUE(switcher_thumbnail(window(WindowKind::Psd, {0}, still), still, 0.0, kInner, palette(0)).empty());
}

TEST(SwitcherThumbs, KindsWithoutCurvesShowTheirExamplePictureInTheAccent) {
    const Dataset ds = recording();
    const Palette& pal = palette(0);
    struct Case {
        WindowKind kind;
        Kind shape;
        std::size_t count;
        Rgba color;
    } cases[] = {
        {WindowKind::Histogram, Kind::Rect, 14, darken(pal[11], 0.85f)},
        {WindowKind::Gg, Kind::Dot, 5, pal[11]},
        {WindowKind::Trend, Kind::Dot, 6, pal[11]},
        {WindowKind::Value, Kind::Text, 1, pal[11]},
        {WindowKind::Rainfall, Kind::Rect, 18, heat_color(0.85f)},
        {WindowKind::Bars, Kind::Rect, 0, {}},
    };
    for (const Case& c : cases) {
        const auto shapes = of_kind(switcher_thumbnail(window(c.kind, {}, ds), ds, 0.0, kInner, pal), c.shape);
        ASSERT_EQ(shapes.size(), c.count) << int(c.kind);
        // Bars has no example picture, so there is no first shape to look at.
        if (c.count) {
            EXPECT_EQ(shapes[0].color, c.color) << int(c.kind);
        }
    }
    // The bell: bar j is e^(−((j / 14 − 0.45) × 3)²) of 0.92 h high.
    const auto bars = of_kind(switcher_thumbnail(window(WindowKind::Histogram, {}, ds), ds, 0.0, kInner, pal), Kind::Rect);
    // Samples the left edge, the peak and the right edge of the bell. Bar 0 has the exponent
    // −(0.45 × 3)² = −1.8225, which gives about 0.162 and a height of 14.9 px.
    for (int j : {0, 6, 13}) {
        const float f = float(std::exp(-std::pow((j / 14.0 - 0.45) * 3.0, 2.0)));
        EXPECT_NEAR(200.0f - bars[j].points[0][1], 92.0f * f, 1e-3f) << j;
        // Bars are 200 / 14 px apart and start half a pixel into their slot.
        EXPECT_NEAR(bars[j].points[0][0], 100.0f + j * 200.0f / 14.0f + 0.5f, 1e-3f);
    }
    // The needle without a curve stands at 121.2° from the dial centre.
    const auto gauge = switcher_thumbnail(window(WindowKind::Gauge, {}, ds), ds, 0.0, kInner, pal);
    const auto needle = of_kind(gauge, Kind::Line);
    ASSERT_EQ(needle.size(), 1u);
    const Vec2f a = needle[0].points[0], b = needle[0].points[1];
    // Screen y grows downwards, so a − b is taken for y to get the usual counter-clockwise angle.
    // 121.2° is 210 − 240 × 0.37, a needle at 37 % of the dial.
    EXPECT_NEAR(std::atan2(a[1] - b[1], b[0] - a[0]) * 180.0 / M_PI, 121.2, 1e-3);
    EXPECT_NEAR(std::hypot(b[0] - a[0], b[1] - a[1]), 0.8f * 0.4f * 100.0f, 1e-3f);
    EXPECT_EQ(of_kind(switcher_thumbnail(window(WindowKind::Value, {}, ds), ds, 0.0, kInner, pal), Kind::Text)[0].text,
              "—");
}

TEST(SwitcherThumbs, CursorValuesDriveBarsGaugeAndValue) {
    const Dataset ds = recording();
    const Palette& pal = palette(0);
    struct Case {
        double cursor;
        float unit;  // the ramp's value at the cursor, through its range 0 … 999
        const char* text;
    } cases[] = {{49.95, 499.0f / 999.0f, "499.000"}, {-5.0, 0.0f, "0.000"}, {500.0, 1.0f, "999.000"}};
    // 49.95 s lies between samples 499 and 500, and the value shown is 499, not an interpolated
    // 499.5. A cursor before the start or past the end takes the first or last sample.
    for (const Case& c : cases) {
        const auto bars =
            of_kind(switcher_thumbnail(window(WindowKind::Bars, {0, 1}, ds), ds, c.cursor, kInner, pal), Kind::Rect);
        ASSERT_EQ(bars.size(), 2u);
        // A full bar is 90 px high, so the middle case gives 90 × 499 / 999, about 45 px. At zero
        // the bar is still in the list, just without height.
        EXPECT_NEAR(200.0f - bars[0].points[0][1], 90.0f * c.unit, 1e-3f) << c.cursor;
        // Two curves share 200 px, so each slot is 100 px wide and the bar starts 22 px into it.
        EXPECT_FLOAT_EQ(bars[0].points[0][0], 100.0f + 0.22f * 100.0f);
        EXPECT_EQ(bars[0].color, darken(kRed, 0.85f));
        EXPECT_FLOAT_EQ(bars[0].radius, 2.0f);

        const auto needle =
            of_kind(switcher_thumbnail(window(WindowKind::Gauge, {0}, ds), ds, c.cursor, kInner, pal), Kind::Line);
        const Vec2f a = needle[0].points[0], b = needle[0].points[1];
        // The dial runs from 210° down to −30°. atan2 answers within ±180°, so the expected angle
        // is folded the same way: 210° at the low end becomes −150°.
        EXPECT_NEAR(std::atan2(a[1] - b[1], b[0] - a[0]) * 180.0 / M_PI,
                    std::remainder(210.0 - 240.0 * c.unit, 360.0), 1e-2) << c.cursor;
        EXPECT_EQ(needle[0].color, kRed);

        const auto text =
            of_kind(switcher_thumbnail(window(WindowKind::Value, {0}, ds), ds, c.cursor, kInner, pal), Kind::Text);
        EXPECT_EQ(text[0].text, c.text);
        EXPECT_FLOAT_EQ(text[0].size, 32.0f);
    }
}

TEST(SwitcherThumbs, PairedSamplesAreDecimated) {
    const Dataset ds = recording();
    const Palette& pal = palette(0);
    PlotWindow xy = window(WindowKind::Xy, {2}, ds);
    EXPECT_TRUE(switcher_thumbnail(xy, ds, 0.0, kInner, pal).empty());  // no X axis yet
    xy.xy_x_curves.push_back(new_plot_curve(0, kBlue));
    // window() prepares only the curves it is given, so an X curve added later needs its own call.
    prepare_curve_data(xy.xy_x_curves[0], ds);
    const auto squares = of_kind(switcher_thumbnail(xy, ds, 0.0, kInner, pal), Kind::Rect);
    // The step is the whole part of 1000 / 220, so 220 is a target and not a cap: a step of 4
    // gives 250 squares.
    ASSERT_EQ(squares.size(), 250u);  // every 1000 / 220 = 4th pair
    EXPECT_NEAR(squares[0].points[1][0] - squares[0].points[0][0], 1.6f, 1e-4f);
    EXPECT_EQ(squares[0].color, kRed);  // the first curve's colour, not the X axis's

    PlotWindow gg = window(WindowKind::Gg, {0, 2}, ds);
    const auto dots = of_kind(switcher_thumbnail(gg, ds, 0.0, kInner, pal), Kind::Dot);
    ASSERT_EQ(dots.size(), 200u);  // every 5th pair
    EXPECT_EQ(dots[0].color, kBlue);  // the second curve's colour
    // Both at their minimum: the lower-left end of the circle's square, radius 0.42 × 100.
    EXPECT_NEAR(dots[0].points[0][0], 200.0f - 42.0f, 1e-3f);
    EXPECT_NEAR(dots[0].points[0][1], 150.0f + 42.0f, 1e-3f);
    EXPECT_EQ(of_kind(switcher_thumbnail(gg, ds, 0.0, kInner, pal), Kind::Circle).size(), 3u);
}

TEST(SwitcherThumbs, TableAndLapReportGrids) {
    const Dataset ds = recording();
    const Palette& pal = palette(0);
    struct Case {
        WindowKind kind;
        std::vector<std::size_t> curves;
        std::size_t lines;
    } cases[] = {
        {WindowKind::Table, {}, 6 + 2},
        {WindowKind::Table, {0, 1, 2}, 6 + 3},
        {WindowKind::Table, {0, 1, 2, 0, 1, 2, 0}, 6 + 5},
        {WindowKind::LapReport, {0}, 5},
    };
    for (const Case& c : cases) {
        const auto shapes = switcher_thumbnail(window(c.kind, c.curves, ds), ds, 0.0, kInner, pal);
        EXPECT_EQ(of_kind(shapes, Kind::Line).size(), c.lines) << int(c.kind) << " " << c.curves.size();
        const auto band = of_kind(shapes, Kind::Rect);
        ASSERT_EQ(band.size(), 1u);
        // The header band is 7 px high, from 100 to 107, and is the only rectangle in both kinds.
        EXPECT_FLOAT_EQ(band[0].points[1][1], 107.0f);
        EXPECT_EQ(band[0].color, darken(pal[9], 0.55f));
    }
    // The flag is drawn even when the lap report has no curves.
    const auto lap = switcher_thumbnail(window(WindowKind::LapReport, {}, ds), ds, 0.0, kInner, pal);
    EXPECT_EQ(of_kind(lap, Kind::Text)[0].text, "🏁");
}

}  // namespace
}  // namespace lum
