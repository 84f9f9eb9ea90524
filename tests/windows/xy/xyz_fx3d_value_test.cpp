// The XYZ cloud and projection, the 3-D per-curve view and the display value as plain functions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "analysis/dsp.h"
#include "base/text.h"
#include "importers/motec.h"
#include "shell/theme.h"
#include "base/ellipsis.h"
#include "support/instrument_fixtures.h"
#include "support/temp_dir.h"
#include "windows/time_graph/curve_data.h"
#include "windows/xy/fx3d.h"
#include "windows/time_graph/sample_lookup.h"
#include "windows/instruments/value_display.h"
#include "windows/xy/xyz.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

using K = PaintShape::Kind;
// Stands for a gap in the data. It never compares equal to itself, so a check that may meet it
// needs std::isnan beside ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test::mono_estimate;

using test::LangGuard;

// Channels on a shared axis 0, 1, 2, … s; curves prepared, the first X curve when asked.
struct Rec {
    Dataset ds;
    PlotWindow w = new_plot_window(5, "W", {}, {});
    Rec(WindowKind kind, std::vector<std::vector<double>> channels, bool first_is_x = false) {
        // The shared axis is as long as the longest channel: channels of 2 and 3 samples give n =
        // 3 and the times 0, 1, 2.
        std::size_t n = 0;
        for (const auto& c : channels) n = std::max(n, c.size());
        for (std::size_t i = 0; i < n; ++i) ds.time.push_back(double(i));
        for (std::size_t k = 0; k < channels.size(); ++k) {
            Channel c;
            // Names run A, B, C … in the order of the channels, and the tests look for them in the
            // drawn texts, as in "A = 1.000" or "Z — C".
            c.name = std::string(1, char('A' + k));
            c.values = channels[k];
            ds.channels.push_back(c);
            // The curve refers to its channel by the index k, so the channel must be in ds before
            // the curve is prepared.
            PlotCurve pc = new_plot_curve(k, Rgba{200, 100, 40, 255});
            prepare_curve_data(pc, ds);
            (first_is_x && k == 0 ? w.xy_x_curves : w.curves).push_back(std::move(pc));
        }
        w.kind = kind;
    }
};

// Returns the first text in drawing order that equals `t`, or null when none was drawn. The
// pointer leads into `v`, so it is good only while that vector lives unchanged.
const PaintShape* text_of(const std::vector<PaintShape>& v, std::string_view t) {
    for (const auto& s : v)
        if (s.kind == K::Text && s.text == t) return &s;
    return nullptr;
}
// As text_of, but a match of the beginning is enough, which suits a check that no label of a kind
// was drawn whatever name follows it.
const PaintShape* text_starting(const std::vector<PaintShape>& v, std::string_view t) {
    for (const auto& s : v)
        if (s.kind == K::Text && s.text.starts_with(t)) return &s;
    return nullptr;
}

// Each value equals its index, and so also its time on the axis that Rec builds: ramp(10) ends
// with 9 at 9 s.
std::vector<double> ramp(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = double(i);
    return v;
}

// Holds resample_near to the result of resample_to_times on the same input, so no expected values
// are written out: the second function is the reference.
TEST(SampleLookup, ResampleNearEqualsTheWholeWalk) {
    const std::vector<double> st{0, 1, 1, 2, 3, 5, 8, 13};
    // The awkward cases sit in the source: time 1 occurs twice, with 10 and 20, and the value at
    // time 2 is a gap, which also touches targets between 1 and 3.
    const std::vector<double> sv{0, 10, 20, kNaN, 30, 50, 80, 130};
    // The targets start before the first sample, run past the last, lie wholly outside on either
    // side, are empty, or repeat the doubled time 1. Within each list they never decrease.
    const std::vector<std::vector<double>> targets{
        {-1, 0}, {0.5, 1, 1.5}, {2.5, 4}, {7, 8, 13, 14}, {13}, {20, 30}, {-5, -4}, {}, {1, 1, 1}};
    for (const auto& t : targets) {
        const auto a = resample_near(st, sv, t), b = resample_to_times(st, sv, t);
        // The sizes must agree before the loop, which indexes both results by the length of the
        // first.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))) << i;
    }
}

// ---- XYZ --------------------------------------------------------------------------------------

TEST(Xyz, NoInputsNoCloud) {
    // One curve is not enough on either side: here there is an X curve but no Y, and below there
    // are two curves but no X. Both leave the cache unset.
    Rec only_x(WindowKind::Xyz, {{1, 2, 3}}, true);
    refresh_xyz_cloud(only_x.w, only_x.ds);
    EXPECT_FALSE(only_x.w.xyz_cache);
    Rec no_x(WindowKind::Xyz, {{1, 2, 3}, {1, 2, 3}});
    refresh_xyz_cloud(no_x.w, no_x.ds);
    EXPECT_FALSE(no_x.w.xyz_cache);
}

// A constant axis has no width to scale by, so its range is opened by 0.5 to each side: 5 gives
// 4.5 … 5.5. In the cube, which spans −0.5 … 0.5, the value then falls on the middle, (5 − 4.5) /
// 1 − 0.5 = 0. Without Z that axis is treated as a constant 0.
TEST(Xyz, FlatWithoutZConstantAxesAndRanges) {
    Rec r(WindowKind::Xyz, {{0, 1, 2, 3}, {5, 5, 5, 5}}, true);
    refresh_xyz_cloud(r.w, r.ds);
    ASSERT_TRUE(r.w.xyz_cache);
    const XyzCache& c = *r.w.xyz_cache;
    EXPECT_FALSE(c.has_z);
    EXPECT_EQ(c.ranges[1], (std::array<double, 2>{4.5, 5.5}));
    EXPECT_EQ(c.ranges[2], (std::array<double, 2>{-0.5, 0.5}));
    for (const auto& p : c.points) {
        EXPECT_EQ(p[1], 0.0f);
        EXPECT_EQ(p[2], 0.0f);
    }
    const XyzPicture pic = xyz_picture(r.w, r.ds, 0.0, {0, 0, 400, 400}, palette(0), mono_estimate);
    // Without Z the whole cloud shares a single colour, so the list holds one entry and not one
    // per point.
    EXPECT_EQ(pic.colours.size(), 1u);
    EXPECT_EQ(text_starting(pic.under, "Z — "), nullptr);
    EXPECT_EQ(std::count_if(pic.over.begin(), pic.over.end(), [](auto& s) { return s.kind == K::RectFilled; }), 0);
    // With Z: one heat colour per point, the bar of 32 slices, Z labels.
    Rec z(WindowKind::Xyz, {{0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}}, true);
    refresh_xyz_cloud(z.w, z.ds);
    // A constant Z of 0 has the very range of the flat cloud above, so the range cannot tell the
    // two apart; the colours per point, the bar and the Z label do.
    EXPECT_EQ(z.w.xyz_cache->ranges[2], (std::array<double, 2>{-0.5, 0.5}));
    const XyzPicture zp = xyz_picture(z.w, z.ds, 0.0, {0, 0, 400, 400}, palette(0), mono_estimate);
    EXPECT_EQ(zp.colours.size(), 4u);
    EXPECT_EQ(std::count_if(zp.over.begin(), zp.over.end(), [](auto& s) { return s.kind == K::RectFilled; }), 32);
    EXPECT_NE(text_of(zp.under, "Z — C"), nullptr);
}

// Rebuilds the box of each drawn text and checks the boxes against each other, the gear, the
// status line and the edges of the area, over several sizes and views.
TEST(Xyz, NoLabelCoversAnotherNorTheGearAndTheStatusLineFits) {
    using Box = std::array<float, 4>;
    // A text shape stores an anchor point, not a corner, so text_origin turns it into the top left
    // corner first. The size comes from mono_estimate, the same measure that is handed to
    // xyz_picture; another one would give boxes the layout never planned for.
    const auto box_of = [](const PaintShape& s) {
        const PaintPoint size = mono_estimate(s.font, s.size, s.text);
        const PaintPoint o = text_origin(s.points[0], s.anchor, size);
        return Box{o[0], o[1], o[0] + size[0], o[1] + size[1]};
    };
    // The comparisons are strict, so two boxes that merely share an edge do not count as
    // overlapping.
    const auto overlap = [](const Box& a, const Box& b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; };
    Rec z(WindowKind::Xyz, {{46.8, 47.1, 48.0, 46.9}, {4.2, 4.8, 4.4, 4.5}, {0, 3, 1, 2}}, true);
    z.w.xyz_persp = true;
    refresh_xyz_cloud(z.w, z.ds);
    struct Case {
        float width, height, yaw, pitch;
        bool touch;
    };
    // The order matters: the first two cases run with the short names A and C, and the end of the
    // second pass, the first with a width below 400, puts in the long name that the remaining
    // three then use.
    const Case cases[] = {{400, 400, 0.7f, 0.42f, false}, {260, 220, 0.7f, 0.42f, true}, {300, 260, 0.0f, 0.0f, false},
                          {800, 600, 2.3f, 1.1f, true},   {230, 300, 1.57f, 0.3f, true}};
    for (const Case& c : cases) {
        z.w.xyz_yaw = c.yaw;
        z.w.xyz_pitch = c.pitch;
        const std::array<float, 4> area{0, 0, c.width, c.height};
        // Only the touch cases reserve room at the top right; 0 tells xyz_picture that nothing has
        // to be kept free there.
        const float gear_bottom = c.touch ? 30.0f : 0.0f;
        const XyzPicture pic = xyz_picture(z.w, z.ds, 1.0, area, palette(0), mono_estimate, gear_bottom);
        const std::string where = std::to_string(c.width) + "×" + std::to_string(c.height) + " yaw " +
                                  std::to_string(c.yaw);
        // The cube's labels among themselves, and the bar's labels and the status line among theirs.
        for (const auto* list : {&pic.under, &pic.over}) {
            std::vector<std::pair<Box, std::string>> labels;
            for (const PaintShape& s : *list)
                if (s.kind == K::Text) labels.emplace_back(box_of(s), s.text);
            // With j below i each pair is compared once and no label is compared with itself.
            for (std::size_t i = 0; i < labels.size(); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    EXPECT_FALSE(overlap(labels[i].first, labels[j].first))
                        << where << ": \"" << labels[i].second << "\" over \"" << labels[j].second << "\"";
        }
        if (c.touch) {
            // The gear takes the 30 rightmost pixels: in the area 260 wide it covers x 230 … 260
            // and y 4 … 30.
            const Box gear{c.width - 30.0f, 4.0f, c.width, gear_bottom};
            for (const PaintShape& s : pic.over)
                if (s.kind == K::Text || s.kind == K::RectFilled) {
                    // A filled rectangle carries its top left and bottom right corners as its two
                    // points, so it becomes a box without measuring.
                    const Box b = s.kind == K::Text ? box_of(s) : Box{s.points[0][0], s.points[0][1], s.points[1][0], s.points[1][1]};
                    EXPECT_FALSE(overlap(b, gear)) << where << ": under the gear: " << s.text;
                }
        }
        // Ends as the top of the highest text in `over` that is anchored top left, which is how
        // the status line is told from the labels of the bar. If there were no such text it would
        // stay at the bottom of the area.
        float status_top = c.height;
        for (const PaintShape& s : pic.over) {
            if (s.kind == K::Text && s.text.find("pts") != std::string::npos) {
                EXPECT_LE(box_of(s)[2], c.width) << where << ": the status line is cut: " << s.text;
            }
            if (s.kind == K::Text && s.anchor == TextAnchor::TopLeft) status_top = std::min(status_top, box_of(s)[1]);
        }
        // The cube's labels whole inside the area (long names too), none over the status line.
        for (const PaintShape& s : pic.under)
            if (s.kind == K::Text) {
                const Box b = box_of(s);
                EXPECT_TRUE(b[0] >= 0 && b[2] <= c.width && b[1] >= 0 && b[3] <= status_top)
                    << where << ": \"" << s.text << "\" at " << b[0] << ", " << b[1] << " – " << b[2] << ", " << b[3]
                    << " outside the area above the status line at " << status_top;
            }
        // Only the names in the dataset change. The cloud is not refreshed, since its points do
        // not depend on them; xyz_picture gets the dataset anew on each pass.
        if (c.width < 400) z.ds.channels[0].name = z.ds.channels[2].name = "Throttle Position";  // the next cases
    }
}

// Covers which samples enter the cloud and when it is rebuilt. One sample decides the thinning:
// 119999 are all kept, while 120000 are halved to 60000.
TEST(Xyz, DecimationAndFollowedPeriod) {
    for (auto [n, points] : {std::pair<std::size_t, std::size_t>{119999, 119999}, {120000, 60000}}) {
        Rec r(WindowKind::Xyz, {ramp(n), ramp(n)}, true);
        refresh_xyz_cloud(r.w, r.ds);
        EXPECT_EQ(r.w.xyz_cache->points.size(), points) << n;
    }
    Rec r(WindowKind::Xyz, {ramp(10), ramp(10)}, true);
    // The samples lie at 0 … 9 s, so a period of 20 … 30 s holds none. The cache is still set,
    // only with no points.
    r.w.linked_zoom = Range2{20.0, 30.0};
    refresh_xyz_cloud(r.w, r.ds);
    EXPECT_TRUE(r.w.xyz_cache->points.empty());
    // A period whose end lies before its start selects nothing; it is not turned round to 2 … 5.
    r.w.linked_zoom = Range2{5.0, 2.0};
    refresh_xyz_cloud(r.w, r.ds);
    EXPECT_TRUE(r.w.xyz_cache->points.empty());
    // With following off the linked period is ignored, though it is still the reversed one, and
    // all ten samples return. The result true says that the cloud was rebuilt; the call after it
    // changes nothing and gives false.
    r.w.xyz_follow = false;
    EXPECT_TRUE(refresh_xyz_cloud(r.w, r.ds));
    EXPECT_EQ(r.w.xyz_cache->points.size(), 10u);
    EXPECT_FALSE(refresh_xyz_cloud(r.w, r.ds));
    // A filter or calibration of any axis recomputes (the stamps are in the key).
    r.ds.channels[1].cal = ChannelCal{3.0, 0.0, ""};
    // curves[0] is Y and reads channel 1, a ramp that ends at 9, so the factor 3 moves the top of
    // its range to 27.
    prepare_curve_data(r.w.curves[0], r.ds);
    EXPECT_TRUE(refresh_xyz_cloud(r.w, r.ds));
    EXPECT_EQ(r.w.xyz_cache->ranges[1][1], 27.0);
}

TEST(Xyz, CopyOnlyForTheSameAxisStorage) {
    Rec r(WindowKind::Xyz, {{0, 1, 2, 3}, {10, 20, 30, 40}}, true);
    const PlotCurve& y = r.w.curves[0];
    // Here the dataset's own axis is passed, so the values come back one for one.
    EXPECT_EQ(curve_values_on_time_base(y, r.ds, r.ds.time), (std::vector<double>{10, 20, 30, 40}));
    // Equal times in another buffer: resampled (linear between samples).
    const std::vector<double> base{0.0, 0.5, 3.0};
    // At 0.5 s the value lies half-way between 10 and 20, hence 15, and 3.0 s gives the last
    // sample, 40. Copying by index would have given 10, 20, 30.
    EXPECT_EQ(curve_values_on_time_base(y, r.ds, base), (std::vector<double>{10, 15, 40}));
    // Y on its own slower axis, X on the shared one: the cloud holds resampled Y.
    r.ds.channels[1].time = std::vector<double>{0.0, 3.0};
    r.ds.channels[1].values = {0.0, 30.0};
    // The channel's times and values were replaced after Rec had prepared the curve, so it must be
    // prepared again. Y then runs from 0 to 30 over 3 s and yields 0, 10, 20, 30 at the four X
    // instants.
    prepare_curve_data(r.w.curves[0], r.ds);
    refresh_xyz_cloud(r.w, r.ds);
    EXPECT_EQ(r.w.xyz_cache->ranges[1], (std::array<double, 2>{0.0, 30.0}));
    EXPECT_EQ(r.w.xyz_cache->points.size(), 4u);
}

TEST(Xyz, ViewLimitsStatusAndProjection) {
    PlotWindow w = new_plot_window(1, "x", {}, {});
    struct Case {
        float yaw, pitch, zoom;
        XyzView view;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // xyz_view limits whatever the window holds: pitch to ±1.55, just short of a right angle
    // (about 1.571), and zoom to 0.2 … 10. A yaw or pitch that is not finite cannot be limited
    // sensibly and is replaced by 0.7 or 0.42.
    const Case cases[] = {{0.1f, 9.0f, 0.0f, {0.1f, 1.55f, 0.2f}},
                          {0.1f, -9.0f, -3.0f, {0.1f, -1.55f, 0.2f}},
                          {inf, std::nanf(""), 50.0f, {0.7f, 0.42f, 10.0f}}};
    for (const Case& c : cases) {
        w.xyz_yaw = c.yaw;
        w.xyz_pitch = c.pitch;
        w.xyz_zoom = c.zoom;
        const XyzView v = xyz_view(w);
        EXPECT_EQ(v.yaw, c.view.yaw);
        EXPECT_EQ(v.pitch, c.view.pitch);
        EXPECT_EQ(v.zoom, c.view.zoom);
    }
    // A fresh window is needed, because the last case left an infinite yaw and a NaN pitch behind,
    // and adding a drag to NaN stays NaN.
    w = new_plot_window(1, "x", {}, {});
    // Input applies the same limits to the stored fields themselves, so a huge drag or wheel step
    // leaves the window at the limit and not beyond it.
    xyz_apply_input(w, 0.0f, 10000.0f, 0.0f);
    EXPECT_EQ(w.xyz_pitch, 1.55f);
    xyz_apply_input(w, 0.0f, 0.0f, 1e6f);
    EXPECT_EQ(w.xyz_zoom, 10.0f);
    xyz_apply_input(w, 0.0f, 0.0f, -1e6f);
    EXPECT_EQ(w.xyz_zoom, 0.2f);
    w.xyz_yaw = -0.7f;
    w.xyz_pitch = 1.55f;
    w.xyz_zoom = 1.0f;
    // Angles are shown in whole degrees, with yaw brought into a positive turn: −0.7 rad is about
    // −40.1°, shown as 320°, and 1.55 rad is about 88.8°, shown as 89°.
    EXPECT_EQ(xyz_status_text(w, 12), "θ  320°   φ  89°   ×1.00   12 pts");
    w.xyz_persp = true;
    EXPECT_EQ(xyz_status_text(w, 12), "θ  320°   φ  89°   ×1.00   12 pts   persp.");
    // Yaw and pitch 0: x to the right, z upwards.
    w.xyz_yaw = 0.0f;
    w.xyz_pitch = 0.0f;
    w.xyz_persp = false;
    const OrbitProjection p = xyz_projection(w, {0, 0, 200, 100});
    const std::array<std::array<float, 3>, 2> pts{{{0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.5f}}};
    const auto s = project_orbit_points(pts, p);
    // The centre of the area is (100, 50) and one unit of the cube measures 52 pixels here, so
    // half a unit along x lands at 126. Screen y grows downwards, so half a unit up in z is
    // subtracted and lands at 24.
    EXPECT_FLOAT_EQ(s[0][0], 100.0f + 0.5f * 52.0f);
    EXPECT_FLOAT_EQ(s[1][1], 50.0f - 0.5f * 52.0f);
    // Perspective: the factor stays within about 0.75 … 1.5 over the cube, the nearest corner largest.
    w.xyz_persp = true;
    w.xyz_yaw = 0.7f;
    w.xyz_pitch = 0.42f;
    const OrbitProjection pp = xyz_projection(w, {0, 0, 200, 200});
    // Both start outside the expected band, so the first corner replaces them.
    float fmin = 10.0f, fmax = 0.0f;
    for (float x : {-0.5f, 0.5f})
        for (float y : {-0.5f, 0.5f})
            for (float z : {-0.5f, 0.5f}) {
                const std::array<std::array<float, 3>, 1> q{{{x, y, z}}};
                const PaintPoint a = project_orbit_points(q, pp)[0];
                // Each corner is projected twice with the same view, once with perspective
                // switched off. The ratio of the two distances from the centre (100, 100) is the
                // perspective factor of that corner.
                OrbitProjection flat = pp;
                flat.persp = false;
                const PaintPoint b = project_orbit_points(q, flat)[0];
                const float f = std::hypot(a[0] - 100.0f, a[1] - 100.0f) / std::hypot(b[0] - 100.0f, b[1] - 100.0f);
                fmin = std::min(fmin, f);
                fmax = std::max(fmax, f);
            }
    EXPECT_GT(fmin, 0.74f);
    EXPECT_LT(fmax, 1.51f);
}

TEST(Xyz, NearestPointClickAndCursorMarker) {
    const std::vector<PaintPoint> pts{{10, 10}, {50, 50}, {50, 50}};
    EXPECT_EQ(nearest_screen_point(pts, {49, 49}, 24.0f), 1u);  // the first of equals
    // The point (10, 10) is 23.9 away and is found; at exactly 24, on the next line, it is not, so
    // the radius itself is excluded.
    EXPECT_EQ(nearest_screen_point(pts, {10, 33.9f}, 24.0f), 0u);
    EXPECT_EQ(nearest_screen_point(pts, {10, 34.0f}, 24.0f), std::nullopt);
    // A cursor half-way between the points at 1 s and 2 s marks the earlier.
    Rec r(WindowKind::Xyz, {{0, 1, 2, 3}, {0, 1, 4, 9}}, true);
    refresh_xyz_cloud(r.w, r.ds);
    const XyzPicture pic = xyz_picture(r.w, r.ds, 1.5, {0, 0, 400, 400}, palette(0), mono_estimate);
    // The cursor marker is the circle in the upper layer. The assertion after it must stop the
    // test when there is none, since the iterator is then dereferenced.
    const auto it = std::find_if(pic.over.begin(), pic.over.end(), [](auto& s) { return s.kind == K::Circle; });
    ASSERT_NE(it, pic.over.end());
    // The samples at 1 s and 2 s are equally far from 1.5 s, and index 1 is the earlier. Exact
    // equality holds because the marker sits on the point's own screen position.
    EXPECT_EQ(it->points[0], pic.points[1]);
}

// ---- 3-D per-curve view ------------------------------------------------------------------------

TEST(Fx3d, OneCurveStandsAtDepthZeroWithoutFrontMark) {
    Rec r(WindowKind::Time, {{0, 1, 2, 3}});
    r.w.fx3d = true;
    // With a single curve a step forward comes round to the same curve, so the front index stays
    // 0.
    fx3d_apply_front_keys(r.w, 1, true, false);
    EXPECT_EQ(r.w.fx3d_front, 0u);
    const Fx3dPicture pic = fx3d_picture(r.w, r.ds, 1.0, {0, 0, 400, 400}, palette(0), mono_estimate);
    EXPECT_NE(text_of(pic.shapes, "A = 1.000"), nullptr);
    // The plane's left edge at depth 0 projects through the centre's depth.
    const OrbitProjection p = fx3d_projection(r.w, {0, 0, 400, 400});
    const auto plane = std::find_if(pic.shapes.begin(), pic.shapes.end(), [](auto& s) { return s.kind == K::FilledPath; });
    ASSERT_NE(plane, pic.shapes.end());
    // The first corner of the plane is the bottom left, x −0.6 and z −0.38. Its middle coordinate
    // is the depth, 0 for a lone curve, where several are spread from 0.45 to −0.45.
    EXPECT_EQ(plane->points[0], project_orbit_point({-0.6f, 0.0f, -0.38f}, p));
}

// Checks the layout for several areas and for read-outs on either side: all text inside the area,
// nothing but the status line at the bottom, and a backing behind each read-out.
TEST(Fx3d, TextsStayInsideAndReadOutsSitOnBackingsAboveTheStatusLine) {
    LangGuard g(Lang::En);
    Rec r(WindowKind::Time, {{0, 1, 2, 3}, {3, 2, 1, 0}, {0, 2, 0, 2}});
    const char* names[] = {"Engine RPM", "Front Brakes Pres", "Throttle Pos"};
    for (std::size_t k = 0; k < 3; ++k) r.ds.channels[k].name = names[k];
    r.w.fx3d = true;
    using Box = std::array<float, 4>;
    // The third area does not start at the origin, so positions that left out its offset would
    // fall outside it.
    for (const Box area : {Box{0, 0, 400, 400}, Box{0, 0, 230, 200}, Box{20, 10, 200, 330}})
        for (const ValueMode mode : {ValueMode::Right, ValueMode::Left}) {
            r.w.value_mode = mode;
            const Fx3dPicture pic = fx3d_picture(r.w, r.ds, 1.0, area, palette(0), mono_estimate);
            const std::string where = std::to_string(area[2] - area[0]) + "×" + std::to_string(area[3] - area[1]);
            // The status line's lines are the last texts drawn.
            std::vector<Box> texts;
            // Runs parallel to `texts`: the same index gives the box and the wording of one text.
            std::vector<std::string> strings;
            for (const PaintShape& s : pic.shapes) {
                if (s.kind != K::Text) continue;
                const PaintPoint size = mono_estimate(s.font, s.size, s.text);
                const PaintPoint o = text_origin(s.points[0], s.anchor, size);
                texts.push_back({o[0], o[1], o[0] + size[0], o[1] + size[1]});
                strings.push_back(s.text);
            }
            // Wraps the status text again to learn how many of the last texts belong to it. The
            // margin of 12 and the font size 11 have to match the drawing, or the count and with
            // it status_top would be off.
            const std::size_t status_lines =
                wrap_to_width(fx3d_status_text(r.w), area[2] - area[0] - 12.0f,
                              [](std::string_view t) { return mono_estimate(TextFont::Mono, 11.0f, t)[0]; })
                    .size();
            // Must hold before the subtraction below, which is unsigned and would wrap round to a
            // huge index.
            ASSERT_GE(texts.size(), status_lines) << where;
            const float status_top = texts[texts.size() - status_lines][1];
            std::vector<Box> readouts;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const Box& b = texts[i];
                EXPECT_TRUE(b[0] >= area[0] && b[2] <= area[2] && b[1] >= area[1] && b[3] <= area[3])
                    << where << ": \"" << strings[i] << "\" leaves the area";
                // The status lines need only lie inside the area. With 10 texts and 2 status
                // lines, the indices 8 and 9 stop here.
                if (i + status_lines >= texts.size()) continue;
                EXPECT_LE(b[3], status_top + 0.01f) << where << ": \"" << strings[i] << "\" over the status line";
                if (strings[i].find(" = ") != std::string::npos) readouts.push_back(b);
            }
            ASSERT_EQ(readouts.size(), 3u) << where;
            for (const Box& b : readouts)
                EXPECT_TRUE(std::any_of(pic.shapes.begin(), pic.shapes.end(), [&](const PaintShape& s) {
                    // The backing must enclose the read-out on all four sides; one that only
                    // touches or partly covers it does not count.
                    return s.kind == K::RectFilled && s.points[0][0] <= b[0] && s.points[0][1] <= b[1] &&
                           s.points[1][0] >= b[2] && s.points[1][1] >= b[3];
                })) << where << ": a read-out on no backing";
        }
}

TEST(Fx3d, FrontCurveKeysAndPlaneOrder) {
    LangGuard g(Lang::En);
    Rec r(WindowKind::Time, {{0, 1}, {0, 1}, {0, 1}});
    r.w.fx3d = true;
    // Two steps forward and one back among three curves: 0 → 1 → 2 → 1, so B ends in front.
    fx3d_apply_front_keys(r.w, 3, true, false);
    fx3d_apply_front_keys(r.w, 3, true, false);
    fx3d_apply_front_keys(r.w, 3, false, true);
    EXPECT_EQ(r.w.fx3d_front, 1u);
    // Drawn back to front: A at depth 0.45, C at 0, B at −0.45 in front.
    const Fx3dPicture pic = fx3d_picture(r.w, r.ds, 0.0, {0, 0, 400, 400}, palette(0), mono_estimate);
    const OrbitProjection p = fx3d_projection(r.w, {0, 0, 400, 400});
    // Collects the bare names in the order they are painted. Read-outs such as "C = 0.000" contain
    // a name too, but the comparison is for the whole text, so they stay out.
    std::vector<std::string> order;
    for (const auto& s : pic.shapes)
        if (s.kind == K::Text && (s.text == "A" || s.text == "B" || s.text == "C")) {
            order.push_back(s.text);
        }
    EXPECT_EQ(order, (std::vector<std::string>{"A", "C", "B"}));
    // The name stands at z 0.43, a little above the top of the plane at 0.38, and at the depth of
    // its own plane: 0.45 for the rearmost, −0.45 for the front one.
    EXPECT_EQ(text_of(pic.shapes, "A")->points[0], project_orbit_point({-0.6f, 0.45f, 0.43f}, p));
    EXPECT_EQ(text_of(pic.shapes, "B")->points[0], project_orbit_point({-0.6f, -0.45f, 0.43f}, p));
    EXPECT_EQ(text_of(pic.shapes, "B")->size, 12.0f);
    // Only the front curve's read-out carries the mark; the one of C is matched whole, without it.
    EXPECT_NE(text_of(pic.shapes, "▶ B = 0.000"), nullptr);
    EXPECT_NE(text_of(pic.shapes, "C = 0.000"), nullptr);
}

TEST(Fx3d, DragWheelLimitsAndStatus) {
    PlotWindow w = new_plot_window(1, "t", {}, {});
    fx3d_apply_drag_wheel(w, 0.0f, -100.0f, 0.0f);
    EXPECT_NEAR(w.fx3d_pitch, -0.65f, 1e-6);
    // A drag far past the limit stops at a pitch of 1.5, a little tighter than the 1.55 of the XYZ
    // view.
    fx3d_apply_drag_wheel(w, 0.0f, 1e5f, 0.0f);
    EXPECT_EQ(w.fx3d_pitch, 1.5f);
    fx3d_apply_drag_wheel(w, 0.0f, 0.0f, 500.0f);
    // The wheel acts through an exponential: 500 units bring the zoom to e, about 2.718, and the
    // million that follow end at the limit 6.
    EXPECT_NEAR(w.fx3d_zoom, std::exp(1.0f), 1e-5);
    fx3d_apply_drag_wheel(w, 0.0f, 0.0f, 1e6f);
    EXPECT_EQ(w.fx3d_zoom, 6.0f);
    w.fx3d_zoom = 0.0f;  // from a layout: used as 0.3, never collapsing the view
    EXPECT_EQ(fx3d_view(w).zoom, 0.3f);
    w.fx3d_zoom = std::nanf("");
    // NaN does not become the lower limit 0.3, as 0 does, but the neutral zoom 1.
    EXPECT_EQ(fx3d_view(w).zoom, 1.0f);
    w.fx3d_yaw = -0.7f;
    w.fx3d_pitch = 0.35f;
    w.fx3d_zoom = 1.0f;
    LangGuard g(Lang::En);
    EXPECT_EQ(fx3d_status_text(w), "θ  320°   φ  20°   ×1.00   drag: rotate · wheel: zoom · PgUp/PgDn: front curve");
}

TEST(Fx3d, ConstantsCursorOutsideClickPointsAndDelta) {
    LangGuard g(Lang::En);
    Rec r(WindowKind::Time, {{10, 10, 10, 10}, {0.5, 0.5, 0.5, 0.5}});
    r.w.fx3d = true;
    const std::array<float, 4> area{0, 0, 400, 400};
    const OrbitProjection p = fx3d_projection(r.w, area);
    // A constant 10 runs along the top of its plane (range 0 … 1), 0.5 along the middle.
    Fx3dPicture pic = fx3d_picture(r.w, r.ds, 1.0, area, palette(0), mono_estimate);
    // The first point is the sample at the start of the period, so it lies at the left edge, x
    // −0.6, and the front curve's depth is −0.45.
    EXPECT_EQ(pic.front_points.front(), project_orbit_point({-0.6f, -0.45f, 0.38f}, p));
    // A cursor outside the period draws the cursor lines at its edge.
    pic = fx3d_picture(r.w, r.ds, 99.0, area, palette(0), mono_estimate);
    const auto seg = std::find_if(pic.shapes.begin(), pic.shapes.end(), [](auto& s) { return s.kind == K::Segment; });
    ASSERT_NE(seg, pic.shapes.end());
    // The recording ends at 3 s, so a cursor at 99 s is drawn at the right edge, x 0.6. The first
    // segment belongs to the rear plane at depth 0.45, as planes are painted back to front.
    EXPECT_EQ(seg->points[0], project_orbit_point({0.6f, 0.45f, 0.38f}, p));
    // The front curve's points carry the sample time plus the shift.
    r.w.curves[0].shift_x = 2.0;
    // The shift moves the samples from 0 … 3 s to 2 … 5 s, and this period holds all four of them.
    r.w.linked_zoom = Range2{0.0, 6.0};
    pic = fx3d_picture(r.w, r.ds, 1.0, area, palette(0), mono_estimate);
    EXPECT_EQ(pic.front_times, (std::vector<double>{2, 3, 4, 5}));
    // Δ to the reference time.
    Rec d(WindowKind::Time, {{8.0, 10.0, 12.5}});
    // The channel reads 10 at the reference time 1 s and 12.5 at the cursor, 2 s, hence Δ+2.500.
    d.w.datum = 1.0;
    pic = fx3d_picture(d.w, d.ds, 2.0, area, palette(0), mono_estimate);
    EXPECT_NE(text_of(pic.shapes, "A = 12.500  Δ+2.500"), nullptr);
    // No visible curve: the note, the status line, no plane.
    d.w.curves[0].hidden = true;
    pic = fx3d_picture(d.w, d.ds, 2.0, area, palette(0), mono_estimate);
    EXPECT_NE(text_of(pic.shapes, "No visible curve — drop channels here."), nullptr);
    EXPECT_EQ(std::count_if(pic.shapes.begin(), pic.shapes.end(), [](auto& s) { return s.kind == K::FilledPath; }), 0);
}

// ---- display value ---------------------------------------------------------------------------

TEST(ValueDisplay, SizesFollowTheRowHeight) {
    // Two curves share the height, so the rows are 150 and 30. The texts do not shrink in step
    // with them: a row five times lower still leaves a value of 16 against 64 and a detail line of
    // 10 against 15.
    const ValueSizes a = value_sizes(300.0f, 2), b = value_sizes(60.0f, 2);
    EXPECT_EQ(a.row, 150.0f);
    EXPECT_EQ(a.value, 64.0f);
    EXPECT_EQ(a.detail, 15.0f);
    EXPECT_EQ(a.name, 16.0f);
    EXPECT_EQ(b.row, 30.0f);
    EXPECT_EQ(b.value, 16.0f);
    EXPECT_EQ(b.detail, 10.0f);
    EXPECT_EQ(b.name, 11.0f);
}

TEST(ValueDisplay, ValuesDeltaAndCompareParts) {
    Rec r(WindowKind::Value, {{8.0, 10.0, 12.5}, {1, 2, 3}});
    r.ds.channels[0].cal = ChannelCal{1.0, 0.0, " bar "};
    prepare_curve_data(r.w.curves[0], r.ds);
    const PlotCurve& c = r.w.curves[0];
    // A cursor before the recording reads the first sample, and on the next line one after it
    // reads the last, so neither shows the dash kept for a missing value.
    EXPECT_EQ(value_display_text(curve_value_at(c, r.ds, -5.0), c, r.ds), "8.000  bar");
    EXPECT_EQ(value_display_text(curve_value_at(r.w.curves[1], r.ds, 99.0), r.w.curves[1], r.ds), "3.000");
    EXPECT_EQ(value_display_text(kNaN, c, r.ds), "—");
    EXPECT_EQ(value_detail_line(c, r.ds, 2.0, 1.0, {}), "Δ+2.500");
    EXPECT_EQ(value_detail_line(c, r.ds, 0.0, 1.0, {}), "Δ-2.000");
    // Compare recordings hold "A" (the label reads "A [bar]"): matched by name. A segment with
    // start 100 and offset 0 reads its recording 100 s later.
    Dataset other;
    Channel a;
    a.name = "A";
    for (int i = 0; i <= 200; ++i) {
        // The compare recording's value equals its time, so the number printed for a segment is
        // the very instant that was read.
        other.time.push_back(i);
        a.values.push_back(i);
    }
    other.channels.push_back(a);
    std::vector<OverlaySegment> segs(2);
    segs[0].label = "L1";
    segs[0].data = &other;
    segs[0].start = 100.0;
    segs[1].label = "L2";
    segs[1].data = &other;
    segs[1].offset = 3.0;
    EXPECT_EQ(value_detail_line(c, r.ds, 5.0, std::nullopt, {segs.data(), 1}), "L1 : 105.000");
    // The instant read is cursor − offset + start: L1 reads 5 + 100 = 105 and L2 reads 5 − 3 = 2.
    EXPECT_EQ(value_detail_line(c, r.ds, 5.0, std::nullopt, segs), "L1 : 105.000   L2 : 2.000");
    // Here L2 would read 2 − 3 = −1 s, before its recording begins, and so shows the first sample,
    // 0. The delta comes first, then the segments in their order.
    EXPECT_EQ(value_detail_line(c, r.ds, 2.0, 1.0, segs), "Δ+2.500   L1 : 102.000   L2 : 0.000");
    // The compare recording has no channel B and no reference time is given, so the line stays
    // empty and names no segment.
    EXPECT_EQ(value_detail_line(r.w.curves[1], r.ds, 2.0, std::nullopt, segs), "");
}

TEST(ValueDisplay, RowsAndSeparators) {
    Rec r(WindowKind::Value, {{1, 2}, {3, 4}, {5, 6}});
    const auto s = value_shapes(r.w, r.ds, 0.0, {}, {0, 0, 300, 300}, palette(0), mono_estimate);
    std::vector<float> seps;
    for (const auto& sh : s)
        if (sh.kind == K::Segment) seps.push_back(sh.points[0][1]);
    // Three rows of 100 in a height of 300 need two lines between them; the outer edges get none.
    EXPECT_EQ(seps, (std::vector<float>{100.0f, 200.0f}));
    EXPECT_NE(text_of(s, "5.000"), nullptr);
    EXPECT_EQ(text_of(s, "5.000")->anchor, TextAnchor::Right);
}

TEST(ValueDisplay, RealFileComparedWithItselfShowsTheCompareValue) {
    // The recording is optional test data, so its absence skips the test and does not fail it.
    const auto path = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real .ld file";
    auto r = read_motec_ld(path);
    ASSERT_TRUE(r.ok());
    // A reference into the result `r`, which must therefore stay alive as long as `ds` and the
    // segment that points to it.
    const Dataset& ds = *r;
    PlotCurve c = new_plot_curve(0, Rgba{});
    prepare_curve_data(c, ds);
    ASSERT_EQ(curve_label(c, ds), "Engine RPM [rpm]");
    OverlaySegment seg;
    seg.label = "Lap 1";
    seg.data = &ds;
    // The time of an actual sample on the shared axis, taken from the middle so that neither end
    // of the recording plays a part.
    const double cursor = ds.time[ds.time.size() / 2];
    const std::string line = value_detail_line(c, ds, cursor, std::nullopt, {&seg, 1});
    const Channel& ch = ds.channels[0];
    // Looks the value up directly, on the channel's own axis when it has one and on the shared one
    // otherwise. The segment keeps its default start and offset, so the compare line must show the
    // same value with three decimals.
    const double raw = nearest_sample_value(ch.time ? std::span<const double>(*ch.time) : std::span<const double>(ds.time),
                                            ch.values, cursor);
    EXPECT_EQ(line, fmt::format("Lap 1 : {:.3f}", raw));
}

}  // namespace
}  // namespace lum
