#include "environment/replay_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace lum {
namespace {

constexpr double kQuarter = std::numbers::pi / 4;

Dataset with_channels(std::vector<std::pair<std::string, double>> constant) {
    Dataset ds;
    ds.time = {0, 10, 20};
    for (auto& [name, v] : constant) {
        Channel c;
        c.name = name;
        c.values = {v, v, v};
        ds.channels.push_back(std::move(c));
    }
    return ds;
}

const PaintShape* find_text(const std::vector<PaintShape>& shapes, const std::string& text) {
    for (const PaintShape& s : shapes)
        if (s.kind == PaintShape::Kind::Text && s.text == text) return &s;
    return nullptr;
}

// The last filled disc of radius 4.5: the current point of the g-g diagram.
const PaintShape* current_g(const std::vector<PaintShape>& shapes) {
    const PaintShape* found = nullptr;
    for (const PaintShape& s : shapes)
        if (s.kind == PaintShape::Kind::Disc && s.radius == 4.5f) found = &s;
    return found;
}

TEST(ReplayOverlay, TimeTextRoundsToHundredthsBeforeSplittingMinutes) {
    struct Case { double t; const char* text; };
    const Case cases[] = {
        {75.5, "01:15.50"}, {3725.0, "62:05.00"}, {59.996, "01:00.00"}, {59.994, "00:59.99"},
        {119.999, "02:00.00"}, {0.004, "00:00.00"}, {1.0, "00:01.00"}, {-3.0, "00:00.00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(replay_time_text(c.t), c.text) << c.t;
    EXPECT_FALSE(replay_time_text(1e300).empty());
}

TEST(ReplayOverlay, SpeedTakesTheChannelsInOrderThenTheTrajectory) {
    const std::vector<double> times{0, 1, 2, 3};
    const std::vector<Vec3> points{{0, 0, 0}, {0, 10, 0}, {0, 20, 0}, {0, 30, 0}};  // 10 m/s north
    const HudTrajectory traj{times, points};
    struct Case { std::vector<std::pair<std::string, double>> channels; double kmh; };
    const Case cases[] = {
        {{{"GPS_Speed", 20.0}, {"fus_speed_kmh", 50.0}, {"gps_speed_kmh", 80.0}}, 80.0},
        {{{"GPS_Speed", 20.0}, {"fus_speed_kmh", 50.0}}, 50.0},
        {{{"GPS_Speed", 20.0}}, 72.0},
        {{{"gps_speed_kmh", -4.0}}, 0.0},
        {{}, 36.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(hud_speed_kmh(with_channels(c.channels), traj, 1.5), c.kmh, 1e-9);
    EXPECT_EQ(hud_speed_kmh(Dataset{}, HudTrajectory{}, 1.5), 0.0);
}

TEST(ReplayOverlay, HudLayoutTextsAndSpeedArc) {
    const std::vector<double> times{0, 1};
    const std::vector<Vec3> points{{0, 0, 0}, {0, 0, 0}};
    const Dataset ds = with_channels({{"gps_speed_kmh", 300.0}});
    const PaintPoint min{100, 50}, max{740, 530};
    const auto shapes = replay_hud_shapes(min, max, ds, {times, points}, 59.6f, 75.5);

    const PaintShape* clock = find_text(shapes, "01:15.50");
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->points[0], (PaintPoint{110, 58}));
    EXPECT_EQ(clock->font, TextFont::Mono);
    EXPECT_EQ(clock->size, 18.0f);
    const PaintShape* fps = find_text(shapes, "60 img/s");
    ASSERT_TRUE(fps);
    EXPECT_EQ(fps->anchor, TextAnchor::TopRight);
    EXPECT_EQ(fps->points[0], (PaintPoint{730, 58}));
    ASSERT_TRUE(find_text(shapes, "300"));
    ASSERT_TRUE(find_text(shapes, "km/h"));
    ASSERT_TRUE(find_text(shapes, "1g"));

    // Above 240 km/h the arc stops at the scale's end, down-right of the centre.
    const PaintPoint c{178, 434};
    const PaintShape* arc = nullptr;
    for (const PaintShape& s : shapes)
        if (s.kind == PaintShape::Kind::Polyline) arc = &s;
    ASSERT_TRUE(arc);
    ASSERT_EQ(arc->points.size(), 41u);
    EXPECT_NEAR(arc->points.back()[0], c[0] + 50 * std::cos(kQuarter), 1e-3);
    EXPECT_NEAR(arc->points.back()[1], c[1] + 50 * std::sin(kQuarter), 1e-3);
    EXPECT_NEAR(arc->points.front()[0], c[0] - 50 * std::cos(kQuarter), 1e-3);  // 0 km/h: down-left
    EXPECT_NEAR(arc->points.front()[1], c[1] + 50 * std::sin(kQuarter), 1e-3);
}

TEST(ReplayOverlay, GPointIsLimitedAndNeedsBothChannels) {
    const std::vector<double> times{0, 1, 2, 3};
    const std::vector<Vec3> points{{0, 0, 0}, {0, 10, 0}, {0, 20, 0}, {0, 30, 0}};
    const PaintPoint min{0, 0}, max{640, 480};
    const PaintPoint g{556, 384};

    const auto two_g = replay_hud_shapes(min, max, with_channels({{"fus_glat", 2.0}, {"fus_glon", 0.0}}),
                                         {times, points}, 60, 1.5);
    const PaintShape* p = current_g(two_g);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->points[0][0], g[0] + 55.8f, 1e-3);
    EXPECT_NEAR(p->points[0][1], g[1], 1e-3);

    const auto braking = replay_hud_shapes(min, max, with_channels({{"fus_glat", 0.0}, {"fus_glon", -0.5}}),
                                           {times, points}, 60, 1.5);
    ASSERT_TRUE(current_g(braking));
    EXPECT_NEAR(current_g(braking)->points[0][1], g[1] + 18, 1e-3);  // braking points down

    // Only one of the two channels: the straight, steady trajectory gives no load at all.
    const auto half = replay_hud_shapes(min, max, with_channels({{"fus_glat", 2.0}}), {times, points}, 60, 1.5);
    ASSERT_TRUE(current_g(half));
    EXPECT_NEAR(current_g(half)->points[0][0], g[0], 1e-3);

    // Neither channels nor trajectory: the speed reads 0 and the diagram has only its grid.
    const auto empty = replay_hud_shapes(min, max, Dataset{}, {}, 60, 1.5);
    EXPECT_FALSE(current_g(empty));
    EXPECT_TRUE(find_text(empty, "0"));
    int trail = 0;
    for (const PaintShape& s : two_g)
        if (s.kind == PaintShape::Kind::Disc && s.radius == 2.0f) ++trail;
    EXPECT_EQ(trail, 15);
}

}  // namespace
}  // namespace lum
