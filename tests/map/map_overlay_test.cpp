/*
 * Checks what the map overlay paints, by calling its functions with a fixed 400 × 300 view and
 * reading back the dashes, outlines and shapes they return; no window is opened. The small
 * geometry helpers come first, then whole calls of paint_map_overlay, then the track lines and
 * their cache. Inputs are mostly chosen as screen points and turned into world or geographic
 * positions through the same view, so the expected numbers can be read in screen points. Screen y
 * grows downwards throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "map/map_overlay.h"

namespace lum {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};

// A view whose centre is world (0.5, 0.5) at the middle of a 400 × 300 area.
MercatorView view_at(double zoom) {
    // The centre is not set here: it stays at the default of MercatorView, and the screen
    // positions used below rely on that default being the middle of the world.
    MercatorView v;
    v.zoom = zoom;
    v.rect = {0, 0, 400, 300};
    return v;
}

TEST(MapOverlay, GateDashesCountFromA) {
    // The clip reaches 8 points beyond the view on each side, so none of these gates is cut and
    // the dash ends come from the 8-point pattern alone.
    const std::array<double, 4> clip{-8, -8, 408, 308};
    struct Case {
        const char* what;
        std::array<double, 2> a, b;
        // The third number is a flag stored as a float: anything but 0 means a white dash.
        std::vector<std::array<float, 3>> dashes;  // from x, to x, white
    };
    const Case cases[] = {
        {"20 points: three dashes", {100, 100}, {120, 100}, {{100, 108, 1}, {108, 116, 0}, {116, 120, 1}}},
        {"16 points: two dashes", {100, 100}, {116, 100}, {{100, 108, 1}, {108, 116, 0}}},
        {"one point: one white dash of no length", {100, 100}, {100, 100}, {{100, 100, 1}}},
    };
    for (const Case& c : cases) {
        const std::vector<GateDash> got = gate_dashes(c.a, c.b, clip);
        // A wrong count must stop the test here, as the loop below indexes the expected dashes by
        // the position of the dash received.
        ASSERT_EQ(got.size(), c.dashes.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].from[0], c.dashes[i][0]) << c.what << " dash " << i;
            EXPECT_FLOAT_EQ(got[i].to[0], c.dashes[i][1]) << c.what << " dash " << i;
            EXPECT_EQ(got[i].white, c.dashes[i][2] != 0) << c.what << " dash " << i;
        }
    }
}

TEST(MapOverlay, FarGateIsClippedWithThePatternOfA) {
    const std::array<double, 4> clip{0, 0, 400, 300};
    // B 2.5 million points away (1 000 km at zoom 18): only the visible dashes are made.
    const std::vector<GateDash> far = gate_dashes({100, 100}, {2.5e6, 100}, clip);
    ASSERT_FALSE(far.empty());
    // From x = 100 to the clip edge at 400 there are 300 points, or 37.5 dashes of 8, so about 38
    // are made. Without the clip the same gate would give more than 312 000.
    EXPECT_LE(far.size(), 40u);
    EXPECT_FLOAT_EQ(far[0].from[0], 100.0f);
    EXPECT_TRUE(far[0].white);
    // A outside on the left: the first visible dash is number 125 (1000 / 8), dark, cut at the edge.
    const std::vector<GateDash> across = gate_dashes({-1000, 50}, {1000, 50}, clip);
    ASSERT_FALSE(across.empty());
    // Dashes are numbered from A even when A is out of view. Dash 125 starts 125 × 8 = 1000 points
    // from x = -1000, which is x = 0, and an odd number means dark. Restarting the pattern at the
    // edge would make it white.
    EXPECT_FLOAT_EQ(across[0].from[0], 0.0f);
    EXPECT_FLOAT_EQ(across[0].to[0], 8.0f) << "dash 125 runs from 1000 to 1008 along the gate";
    EXPECT_FALSE(across[0].white);
    // The view is 400 / 8 = 50 dashes wide; two more are allowed for dashes that touch an edge.
    EXPECT_LE(across.size(), 52u);
    EXPECT_TRUE(gate_dashes({-1000, -50}, {1000, -50}, clip).empty()) << "a gate that misses the view";
    // A coordinate that is not finite, in either end, gives no dashes at all.
    EXPECT_TRUE(gate_dashes({100, NAN}, {120, 100}, clip).empty());
    EXPECT_TRUE(gate_dashes({100, 100}, {INFINITY, 100}, clip).empty());
}

TEST(MapOverlay, CarPointsAlongTheHeading) {
    struct Case {
        double heading;
        float dx, dy;  // direction of the nose on screen
    };
    // Headings are in radians, clockwise from north. North is up, so heading 0 has a negative dy,
    // and π/2 points east, to the right.
    for (const Case c : {Case{0.0, 0, -1}, Case{std::numbers::pi / 2, 1, 0}, Case{std::numbers::pi, 0, 1}}) {
        const std::vector<PaintPoint> car = car_outline({200, 150}, c.heading);
        ASSERT_EQ(car.size(), 6u);
        // Points 0 and 1 of the outline are its two front corners. Their midpoint less the car's
        // centre is the nose vector, 12 points long whatever the heading.
        const float nx = (car[0][0] + car[1][0]) * 0.5f - 200.0f, ny = (car[0][1] + car[1][1]) * 0.5f - 150.0f;
        EXPECT_NEAR(nx, 12.0f * c.dx, 1e-4) << c.heading;
        EXPECT_NEAR(ny, 12.0f * c.dy, 1e-4) << c.heading;
        EXPECT_NEAR(std::hypot(car[0][0] - car[1][0], car[0][1] - car[1][1]), 12.0, 1e-4) << "narrower at the front";
    }
}


// Both colour and kind must match, because one colour serves several kinds: the marker colour, for
// example, is used for a disc and for the filled car outline.
std::size_t count(const std::vector<PaintShape>& shapes, Rgba colour, PaintShape::Kind kind) {
    std::size_t n = 0;
    for (const PaintShape& s : shapes) n += s.color == colour && s.kind == kind;
    return n;
}

TEST(MapOverlay, TrackHighlightGateAndMarker) {
    // 100 fixes 2.5 points apart across the middle of the view at zoom 8.
    std::vector<std::array<double, 2>> world;
    const MercatorView v = view_at(8.0);
    // The fixes run from x = 75 to x = 322.5, all inside the view. At 2.5 points apart none is
    // close enough to its neighbour to be dropped, so the line keeps all 100.
    for (int i = 0; i < 100; ++i) world.push_back(v.screen_to_world({75.0 + 2.5 * i, 150.0}));
    MapOverlay o;
    o.world = world;
    struct Case {
        std::optional<std::pair<std::size_t, std::size_t>> range;
        std::size_t points;  // highlighted points
    };
    // The range is half open: {10, 12} lights fixes 10 and 11, while {10, 11} holds a single fix
    // and makes no line. An end past the track is cut to its size, so {90, 500} lights the ten
    // fixes 90 to 99.
    for (const Case& c : {Case{std::nullopt, 0}, Case{std::pair<std::size_t, std::size_t>{10, 11}, 0},
                         Case{std::pair<std::size_t, std::size_t>{10, 12}, 2},
                         Case{std::pair<std::size_t, std::size_t>{90, 500}, 10}}) {
        o.highlight_range = c.range;
        const std::vector<PaintShape> shapes = paint_map_overlay(o, v, {});
        ASSERT_EQ(count(shapes, kTrackColour, PaintShape::Kind::Polyline), 1u);
        // The track must be the first shape, so that the highlight and the marker are painted over
        // it.
        EXPECT_EQ(shapes[0].points.size(), 100u);
        std::size_t lit = 0;
        for (const PaintShape& s : shapes)
            if (s.color == kHighlightColour) lit += s.points.size();
        EXPECT_EQ(lit, c.points);
    }

    // One fix: no line, but the gate and the marker are drawn.
    MapOverlay one;
    // The overlay holds a view of the fixes, not a copy, so world has to outlive it.
    one.world = std::span(world).first(1);
    one.highlight_range = std::pair<std::size_t, std::size_t>{0, 1};
    one.cursor = v.to_lon_lat({200, 150});
    // to_lon_lat gives longitude first and the gate wants latitude first, hence the swapped
    // indices.
    one.gate = GateConfig{{v.to_lon_lat({190, 140})[1], v.to_lon_lat({190, 140})[0]},
                          {v.to_lon_lat({210, 140})[1], v.to_lon_lat({210, 140})[0]}};
    const std::vector<PaintShape> shapes = paint_map_overlay(one, v, {});
    EXPECT_EQ(count(shapes, kTrackColour, PaintShape::Kind::Polyline), 0u);
    // The gate is 210 - 190 = 20 points long, which makes a white, a dark and a white dash, so
    // both colours are added up.
    EXPECT_EQ(count(shapes, kWhite, PaintShape::Kind::Segment) + count(shapes, kGateDark, PaintShape::Kind::Segment), 3u);
    EXPECT_EQ(count(shapes, kGateDark, PaintShape::Kind::Disc), 2u);
    EXPECT_EQ(count(shapes, kMarkerColour, PaintShape::Kind::Disc), 1u) << "no heading: the red disc";
    EXPECT_EQ(shapes.back().kind, PaintShape::Kind::Circle) << "with its white ring on top";

    // A heading of 0 is still a heading: the choice between car and disc depends on the optional
    // being set, not on its value.
    one.heading = 0.0;
    const std::vector<PaintShape> car = paint_map_overlay(one, v, {});
    EXPECT_EQ(count(car, kMarkerColour, PaintShape::Kind::FilledPath), 1u);
    EXPECT_EQ(count(car, kMarkerColour, PaintShape::Kind::Disc), 0u);
}

TEST(MapOverlay, PlacementAidsAndClick) {
    const MercatorView v = view_at(10.0);
    std::optional<LatLon> clicked;
    MapOverlay o;
    o.placing_gate = true;
    // The overlay reports a click by writing through this pointer, so the variable must live as
    // long as the overlay is painted.
    o.clicked = &clicked;
    MapInteraction in;
    in.click = std::array<double, 2>{250, 100};
    auto shapes = paint_map_overlay(o, v, in);
    EXPECT_TRUE(shapes.empty()) << "no first point: no disc and no line";
    ASSERT_TRUE(clicked) << "a click still names a point";
    // The clicked point is latitude first and to_screen takes longitude first. Projecting it back
    // must land on the pixel that was clicked.
    const std::array<double, 2> back = v.to_screen({(*clicked)[1], (*clicked)[0]});
    EXPECT_NEAR(back[0], 250, 1e-6);
    EXPECT_NEAR(back[1], 100, 1e-6);

    o.gate_first = clicked;
    // Emptied so that the last check can show that moving the pointer without a click writes
    // nothing.
    clicked.reset();
    in = {};
    in.pointer = std::array<double, 2>{300, 200};
    shapes = paint_map_overlay(o, v, in);
    EXPECT_EQ(count(shapes, kPlacementColour, PaintShape::Kind::Disc), 1u);
    EXPECT_EQ(count(shapes, kPlacementColour, PaintShape::Kind::Segment), 0u) << "pointer outside the map";
    in.hovered = true;
    shapes = paint_map_overlay(o, v, in);
    EXPECT_EQ(count(shapes, kPlacementColour, PaintShape::Kind::Segment), 1u);
    EXPECT_FALSE(clicked);
}

TEST(MapOverlay, TrackPolylinesSkipNearPointsCullAndChunk) {
    const MercatorView v = view_at(0.0);
    // 10 000 fixes 0.03 point apart: about every 34th kept (a point apart), the last always.
    std::vector<std::array<double, 2>> dense;
    for (int i = 0; i < 10000; ++i) dense.push_back(v.screen_to_world({10.0 + 0.03 * i, 150.0}));
    std::size_t kept = 0;
    const auto lines = track_polylines(dense, 0, dense.size(), v, 4.0);
    for (const auto& l : lines) {
        EXPECT_LE(l.size(), kPolylineChunk);
        kept += l.size();
    }
    // A fix is kept once it is a point away from the last one kept: 34 × 0.03 = 1.02, and 10 000 /
    // 34 is about 294. The bounds leave some room around that.
    EXPECT_LT(kept, 320u);
    EXPECT_GT(kept, 280u);
    EXPECT_NEAR(lines.back().back()[0], 10.0 + 0.03 * 9999, 1e-3) << "the last fix ends the line";
    // A stretch far outside the view makes no points.
    std::vector<std::array<double, 2>> out;
    for (int i = 0; i < 1000; ++i) out.push_back(v.screen_to_world({5000.0 + i, 150.0}));
    EXPECT_TRUE(track_polylines(out, 0, out.size(), v, 4.0).empty());
}

TEST(MapOverlay, KeptTrackLinesFollowViewRangeAndTrack) {
    MercatorView v = view_at(0.0);
    std::vector<std::array<double, 2>> world;
    for (int i = 0; i < 50; ++i) world.push_back(v.screen_to_world({10.0 + 5.0 * i, 150.0}));
    TrackLinesCache c;
    // The reference result. It captures the view and the track by reference, so it is worked out
    // anew from whatever the cases below have changed.
    const auto fresh = [&](std::size_t first, std::size_t end) { return track_polylines(world, first, end, v, 4.0); };
    EXPECT_EQ(cached_track_polylines(c, 0, world, 0, 50, v, 4.0), fresh(0, 50));
    // The address of the first line's points shows whether the cache was refilled, which comparing
    // the values could not tell.
    const PaintPoint* kept = c.lines.front().data();
    // The same view, range and track: the kept lines, not a new computation.
    EXPECT_EQ(cached_track_polylines(c, 0, world, 0, 50, v, 4.0).front().data(), kept);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::size_t first, end;
    };
    std::uint64_t generation = 0;
    // The changes add up, as each case leaves the view and the track as it made them. The last two
    // cases share the range 10 to 20, so in the last one nothing but the track's content and its
    // generation differs.
    const Case cases[] = {
        {"pan", [&] { v.centre[0] += 0.1; }, 0, 50},
        {"zoom", [&] { v.zoom = 0.5; }, 0, 50},
        {"resize", [&] { v.rect[2] = 300; }, 0, 50},
        {"range", [] {}, 10, 20},
        {"rebuilt track, same storage", [&] {
             // Fix 12 lies inside the range. The vector keeps its address and its size, so the
             // raised generation is what tells the cache that its lines are stale.
             world[12][1] += 0.01;
             ++generation;
         }, 10, 20},
    };
    for (const Case& k : cases) {
        k.change();
        EXPECT_EQ(cached_track_polylines(c, generation, world, k.first, k.end, v, 4.0), fresh(k.first, k.end)) << k.what;
    }
}

}  // namespace
}  // namespace lum
