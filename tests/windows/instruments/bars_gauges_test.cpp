/*
 * Checks the shapes drawn for bar and gauge windows by calling the drawing functions directly and
 * inspecting the list of shapes they return. Each drawing test builds a one-channel recording,
 * prepares its curve, then adjusts the scale mode, zoom, shift or calibration before drawing at a
 * cursor time. Two small filters pick shapes out of the list by kind or by exact text. Expected
 * coordinates are worked out by hand from the area passed in, with y growing downwards. A
 * calibration set after construction needs a second preparation before drawing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "shell/theme.h"
#include "windows/instruments/bars.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/gauges.h"
#include "windows/instruments/instrument_background.h"
#include "support/instrument_fixtures.h"

namespace lum {
namespace {

using K = PaintShape::Kind;
using test::mono_estimate;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One channel on a shared axis 0, 1, …; the window holds one curve on it, prepared.
struct OneCurve {
    Dataset ds;
    PlotWindow w = new_plot_window(7, "W", {}, {});
    explicit OneCurve(std::vector<double> values, WindowKind kind) {
        // This loop has to run before values is moved into the channel below. Four values give the
        // times 0, 1, 2, 3.
        for (std::size_t i = 0; i < values.size(); ++i) ds.time.push_back(double(i));
        Channel c;
        c.name = "speed";
        c.values = std::move(values);
        ds.channels.push_back(c);
        w.kind = kind;
        w.curves.push_back(new_plot_curve(0, Rgba{200, 100, 40, 255}));
        // Comes last because the curve refers to channel 0 by index, so the channel and its times
        // must already be in ds.
        prepare_curve_data(w.curves[0], ds);
    }
};

// The result points into v and keeps its drawing order, so v must outlive it and must not be
// reassigned while the pointers are in use.
std::vector<const PaintShape*> of_kind(const std::vector<PaintShape>& v, K k) {
    std::vector<const PaintShape*> out;
    for (const auto& s : v)
        if (s.kind == k) out.push_back(&s);
    return out;
}
// Matches the whole text and returns the first hit, or nullptr when there is none. The pointer is
// into v, so it is valid only as long as v is.
const PaintShape* text_shape(const std::vector<PaintShape>& v, std::string_view t) {
    for (const auto& s : v)
        if (s.kind == K::Text && s.text == t) return &s;
    return nullptr;
}

// Area 0..100 wide, 0..250 high: the track runs from y 24 to y 224, 200 points.
constexpr std::array<float, 4> kBarArea{0.0f, 0.0f, 100.0f, 250.0f};

TEST(Bars, FillFollowsTheScale) {
    struct Case {
        double lo, hi, value;
        float fill_top, fill_bottom;  // expected screen edges; equal for an empty fill
        bool zero_line;
    };
    // A value sits at y = 224 − 200 · (value − lo) / (hi − lo). For −25 on −50 … 50 that is 224 −
    // 50 = 174, and zero lies at 124, so the fill spans 124 to 174.
    const Case cases[] = {
        {0, 100, 50, 124, 224, false},     // lower half from the bottom
        {0, 100, 150, 24, 224, false},     // clamped full
        {0, 100, -20, 224, 224, false},    // height 0 at the bottom
        {-50, 50, -25, 124, 174, true},    // from the zero line down a quarter
        {-100, -10, -55, 124, 224, false}, // all negative: from the bottom
        {3, 3, 3, 124, 224, false},        // flat fixed range 2.5 … 3.5
    };
    for (const Case& c : cases) {
        OneCurve f({c.value, c.value}, WindowKind::Bars);
        // Set after the preparation, so the fixed limits, not the data's own range, decide where
        // the fill ends.
        f.w.curves[0].y_mode = CurveYMode::fixed(c.lo, c.hi);
        const auto shapes = bars_shapes(f.w, f.ds, 0.0, kBarArea, palette(0), mono_estimate);
        const auto rects = of_kind(shapes, K::RectFilled);
        // An empty fill still counts as a rectangle, of height 0, so the size is 2 in each case
        // and rects[1] can be indexed.
        ASSERT_EQ(rects.size(), 2u) << c.value;  // track, fill
        EXPECT_FLOAT_EQ(rects[1]->points[0][1], c.fill_top) << c.lo << " " << c.value;
        EXPECT_FLOAT_EQ(rects[1]->points[1][1], c.fill_bottom) << c.lo << " " << c.value;
        EXPECT_FLOAT_EQ(rects[1]->points[0][0], 18.0f + 2.0f);
        EXPECT_EQ(rects[1]->color, colour_at(Rgba{200, 100, 40, 255}, 0.85f));
        bool zero = false;
        // Marks are segments too, so the zero line is told apart by its theme colour and by
        // starting at the track's left edge, x 18.
        for (const PaintShape* s : of_kind(shapes, K::Segment))
            zero = zero || (s->color == palette(0)[14] && s->points[0][0] == 18.0f);
        EXPECT_EQ(zero, c.zero_line) << c.lo;
    }
}

TEST(Bars, TextsMarksAndMissingValues) {
    OneCurve f({1.0, 2.0, kNaN, 4.0}, WindowKind::Bars);
    f.w.linked_zoom = Range2{1.0, 3.0};
    auto shapes = bars_shapes(f.w, f.ds, 1.0, kBarArea, palette(0), mono_estimate);
    ASSERT_NE(text_shape(shapes, "2.000"), nullptr);
    EXPECT_EQ(text_shape(shapes, "2.000")->anchor, TextAnchor::Bottom);
    ASSERT_NE(text_shape(shapes, "speed"), nullptr);
    EXPECT_EQ(text_shape(shapes, "speed")->points[0], (PaintPoint{50.0f, 4.0f}));
    // Marks over [1, 3] skip the NaN: 2 and 4 on the scale 1 … 4.
    std::vector<float> marks;
    for (const PaintShape* s : of_kind(shapes, K::Segment)) marks.push_back(s->points[0][1]);
    // Exactly two segments also means no zero line, since 0 lies outside the scale 1 … 4.
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_NEAR(marks[0], 224.0f - 200.0f / 3.0f, 1e-3);
    EXPECT_FLOAT_EQ(marks[1], 24.0f);
    // At the NaN: no fill, a dash, the marks stay.
    shapes = bars_shapes(f.w, f.ds, 2.0, kBarArea, palette(0), mono_estimate);
    EXPECT_NE(text_shape(shapes, "—"), nullptr);
    // The one filled rectangle left is the track.
    EXPECT_EQ(of_kind(shapes, K::RectFilled).size(), 1u);
    EXPECT_EQ(of_kind(shapes, K::Segment).size(), 2u);
    // A zoom that does not move forward falls back to the whole recording; shift moves only the value.
    f.w.linked_zoom = Range2{3.0, 3.0};
    // With a shift of 1 the cursor at 1.0 reads the sample at the curve's own time 0, which is
    // 1.000, while the period stays 0 … 3.
    f.w.curves[0].shift_x = 1.0;
    EXPECT_EQ(bars_period(f.w, f.ds), (Range2{0.0, 3.0}));
    shapes = bars_shapes(f.w, f.ds, 1.0, kBarArea, palette(0), mono_estimate);
    EXPECT_NE(text_shape(shapes, "1.000"), nullptr);
}

TEST(Bars, TenCurvesShareTheWidth) {
    OneCurve f({1.0}, WindowKind::Bars);
    for (int i = 0; i < 9; ++i) f.w.curves.push_back(f.w.curves[0]);
    const auto shapes = bars_shapes(f.w, f.ds, 0.0, {0.0f, 0.0f, 1000.0f, 300.0f}, palette(0), mono_estimate);
    const auto tracks = of_kind(shapes, K::Rect);
    ASSERT_EQ(tracks.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // Each curve gets a cell 1000 / 10 = 100 wide, and its track leaves 18 free on both sides:
        // curve 3 runs from 318 to 382.
        EXPECT_FLOAT_EQ(tracks[i]->points[0][0], 100.0f * float(i) + 18.0f);
        EXPECT_FLOAT_EQ(tracks[i]->points[1][0], 100.0f * float(i) + 82.0f);
    }
}

TEST(Gauges, GridAndRadius) {
    struct Case {
        std::size_t n, cols, rows;
    };
    // The expected grids follow columns = √n rounded up and rows = n / columns rounded up: 10
    // gives 4 columns and 3 rows, with two cells left empty.
    for (const Case c : {Case{1, 1, 1}, Case{2, 2, 1}, Case{3, 2, 2}, Case{4, 2, 2}, Case{5, 3, 2}, Case{10, 4, 3}})
        EXPECT_EQ(gauge_grid(c.n), (std::array<std::size_t, 2>{c.cols, c.rows})) << c.n;
    EXPECT_FLOAT_EQ(gauge_radius(100, 100), 30.0f);
    // The radius does not shrink in proportion: 30 of 100 is under a third of the side, 18 of 40
    // is almost half.
    EXPECT_FLOAT_EQ(gauge_radius(40, 40), 18.0f);
}

TEST(Gauges, ScaleAndLabels) {
    struct Case {
        std::optional<CurveYMode> fixed;
        std::vector<double> values;
        Range2 scale;
        std::string lo_text, hi_text;
    };
    // Equal fixed limits are widened so that the scale has a span: 5 by 0.5 each way, 100 by 5
    // each way. The labels lose decimals as the span grows: three at 0.02, one at 1, none from 10
    // up.
    const Case cases[] = {
        {std::nullopt, {3, 3, 3}, {0, 1}, "0.0", "1.0"},  // flat data keeps the preparation's 0 … 1
        {CurveYMode::fixed(5, 5), {1}, {4.5, 5.5}, "4.5", "5.5"},
        {CurveYMode::fixed(100, 100), {1}, {95, 105}, "95", "105"},
        {CurveYMode::fixed(0, 200), {1}, {0, 200}, "0", "200"},
        {CurveYMode::fixed(0, 0.02), {1}, {0, 0.02}, "0.000", "0.020"},
    };
    for (const Case& c : cases) {
        OneCurve f(c.values, WindowKind::Gauge);
        if (c.fixed) f.w.curves[0].y_mode = *c.fixed;
        EXPECT_EQ(gauge_scale(f.w.curves[0]), c.scale);
        const auto shapes = gauges_shapes(f.w, f.ds, 0.0, {0, 0, 300, 300}, palette(0), mono_estimate);
        EXPECT_NE(text_shape(shapes, c.lo_text), nullptr) << c.lo_text;
        EXPECT_NE(text_shape(shapes, c.hi_text), nullptr) << c.hi_text;
    }
}

TEST(Gauges, NeedleArcAndValueText) {
    OneCurve f({0.0, 50.0, 100.0, 250.0, kNaN}, WindowKind::Gauge);
    f.w.curves[0].y_mode = CurveYMode::fixed(0, 100);
    const std::array<float, 4> area{0, 0, 200, 200};  // r = 80, centre (100, 112)
    struct Case {
        double cursor;
        std::string text;
        double needle_angle_deg;  // NaN: no needle
    };
    // The needle turns clockwise through 240 degrees, from 210 at the low end to −30 at the high
    // end, so 50 of 100 lands on 210 − 120 = 90. A cursor before the first sample reads that
    // sample. At 250 the needle stops at the end of the scale while the text shows the true value.
    const Case cases[] = {{-5.0, "0.000", 210}, {1.0, "50.000", 90}, {3.0, "250.000", -30}, {4.0, "—", kNaN}};
    for (const Case& c : cases) {
        const auto shapes = gauges_shapes(f.w, f.ds, c.cursor, area, palette(0), mono_estimate);
        EXPECT_NE(text_shape(shapes, c.text), nullptr) << c.text;
        const auto polylines = of_kind(shapes, K::Polyline);
        const bool finite = !std::isnan(c.needle_angle_deg);
        // One polyline is the dial, 40 steps and so 41 points; the other is the value arc, which
        // is present even at value 0 and missing only for the NaN.
        ASSERT_EQ(polylines.size(), finite ? 2u : 1u);
        EXPECT_EQ(polylines[0]->points.size(), 41u);
        const PaintShape* needle = nullptr;
        for (const PaintShape* s : of_kind(shapes, K::Segment))
            if (s->color == palette(0)[11]) needle = s;
        ASSERT_EQ(needle != nullptr, finite);
        // Without a finite value there is no needle to dereference below.
        if (!finite) continue;
        const double a = c.needle_angle_deg * 3.14159265358979323846 / 180.0;
        // The needle's tip is 68 from the centre, 0.85 of the radius 80. The sine is subtracted
        // from y because screen y grows downwards.
        EXPECT_NEAR(needle->points[1][0], 100.0 + 68.0 * std::cos(a), 1e-3);
        EXPECT_NEAR(needle->points[1][1], 112.0 - 68.0 * std::sin(a), 1e-3);
    }
    // Half of the sweep ends at 90 degrees, straight up, which is (0, −10) for radius 10 around
    // the origin.
    const auto arc = gauge_value_arc_points(0.0, 0.5, 40, {0, 0}, kGaugeStart, kGaugeSweep, 10.0);
    EXPECT_NEAR(arc.back()[0], 0.0, 1e-5);
    EXPECT_NEAR(arc.back()[1], -10.0, 1e-5);
}

TEST(Gauges, UnitInTextAndLabel) {
    struct Case {
        std::string unit, value_text, label;
    };
    // Spaces around a unit are dropped, and a unit of spaces alone counts as none, so the label
    // then has no brackets.
    for (const Case& c : {Case{"bar ", "1.234 bar", "speed [bar]"}, Case{"   ", "1.234", "speed"}}) {
        OneCurve f({1.234}, WindowKind::Gauge);
        f.ds.channels[0].cal = ChannelCal{1.0, 0.0, c.unit};
        // The constructor prepared the curve before the calibration existed, so it is prepared
        // again here.
        prepare_curve_data(f.w.curves[0], f.ds);
        const auto shapes = gauges_shapes(f.w, f.ds, 0.0, {0, 0, 200, 200}, palette(0), mono_estimate);
        EXPECT_NE(text_shape(shapes, c.value_text), nullptr) << c.unit;
        EXPECT_NE(text_shape(shapes, c.label), nullptr) << c.unit;
    }
}

}  // namespace
}  // namespace lum
