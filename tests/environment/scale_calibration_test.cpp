#include "environment/scale_calibration.h"

#include <gtest/gtest.h>

#include "support/lang_guard.h"

namespace lum {
namespace {

using test::LangGuard;

TEST(ScaleCalibration, DoublingAboutTheMidpointMovesTheOriginTwiceAsFar) {
    const std::pair<double, double> origin{45.0, 7.0};
    GeoRef g;
    g.scale = 0.8;
    const auto [la, lo] = local_to_latlon(30.0, -10.0, 45.0, 7.0);
    g.lat = la;
    g.lon = lo;
    g.alt = 4.0;
    const Vec3 a{10, 0, 1}, b{13, 4, 1};  // 5 m apart, midpoint (11.5, 2, 1)
    ASSERT_TRUE(apply_scale_calibration(g, a, b, 10.0, origin));
    EXPECT_DOUBLE_EQ(g.scale, 1.6);
    const auto [e, n] = latlon_to_local(g.lat, g.lon, 45.0, 7.0);
    EXPECT_NEAR(e, 11.5 + 2 * (30 - 11.5), 1e-6);
    EXPECT_NEAR(n, 2 + 2 * (-10 - 2), 1e-6);
    EXPECT_DOUBLE_EQ(g.alt, 1 + 2 * (4 - 1));

    // Without a scene origin the horizontal position is left alone; the height still scales.
    GeoRef h;
    h.lat = 1.0;
    h.lon = 2.0;
    ASSERT_TRUE(apply_scale_calibration(h, a, b, 10.0, std::nullopt));
    EXPECT_EQ(h.lat, 1.0);
    EXPECT_EQ(h.lon, 2.0);
    EXPECT_DOUBLE_EQ(h.alt, -1.0);

    GeoRef same = g;
    EXPECT_FALSE(apply_scale_calibration(same, a, Vec3{10, 0, 1.0000005}, 10.0, origin));
    EXPECT_EQ(same, g);
}

TEST(ScaleCalibration, PicksLieOnTheTrackLevelNearTheTarget) {
    const std::vector<Vec3> raw{{0, 0, 5}, {100, 0, 9}, {-100, 0, 9}, {50, 50, 7}};
    EXPECT_EQ(picking_plane_height(raw, {90, 0, 0}), 9);
    EXPECT_EQ(picking_plane_height(raw, {0, 0, 100}), 5);
    EXPECT_EQ(picking_plane_height(raw, {0, 50, 0}), 5);  // tie with (50, 50): the first wins
    EXPECT_EQ(picking_plane_height({}, {0, 0, 0}), 0);

    const SceneCamera cam = look_at_camera({0, -50, 30}, {0, 0, 0}, 45.0, {0, 0, 640, 480});
    const auto centre = pick_on_plane(cam, {320, 240}, 0.0);
    ASSERT_TRUE(centre);
    EXPECT_NEAR((*centre)[0], 0, 1e-9);
    EXPECT_NEAR((*centre)[1], 0, 1e-9);
    // A picked point projects back under the pointer.
    const auto off = pick_on_plane(cam, {400, 300}, 2.0);
    ASSERT_TRUE(off);
    EXPECT_NEAR((*off)[2], 2.0, 1e-9);
    const auto back = camera_project(cam, *off);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->pos[0], 400, 1e-3);
    EXPECT_NEAR(back->pos[1], 300, 1e-3);
    // A plane above the eye lies behind a ray looking down.
    EXPECT_FALSE(pick_on_plane(cam, {320, 240}, 40.0));

    const SceneCamera level = look_at_camera({0, -50, 0}, {0, 0, 0}, 45.0, {0, 0, 640, 480});
    EXPECT_FALSE(pick_on_plane(level, {320, 240}, 0.0));  // looking horizontally
    EXPECT_FALSE(pick_on_plane(level, {320, 240}, -1.0));
}

TEST(ScaleCalibration, MarkersAndTextsInBothLanguages) {
    const SceneCamera cam = look_at_camera({0, -50, 30}, {0, 0, 0}, 45.0, {0, 0, 640, 480});
    const std::vector<Vec3> two{{0, 0, 0}, {5, 0, 0}};
    const auto shapes = measure_marker_shapes(cam, two);
    ASSERT_EQ(shapes.size(), 5u);
    EXPECT_EQ(shapes[0].kind, PaintShape::Kind::Disc);
    EXPECT_EQ(shapes[0].color, kMeasureOrange);
    EXPECT_EQ(shapes[1].kind, PaintShape::Kind::Circle);
    EXPECT_EQ(shapes[1].width, 1.5f);
    EXPECT_EQ(shapes[4].kind, PaintShape::Kind::Segment);
    EXPECT_EQ(shapes[4].width, 2.0f);
    // A pick behind the camera is skipped, and with it the segment.
    const std::vector<Vec3> behind{{0, 0, 0}, {0, -100, 30}};
    EXPECT_EQ(measure_marker_shapes(cam, behind).size(), 2u);

    {
    LangGuard english(Lang::En);
    EXPECT_EQ(measured_label(12.4701), "measured: 12.47 m — real distance:");
    EXPECT_EQ(measure_prompt(0), "📏 Click the FIRST point (Esc: cancel)");
    }
    LangGuard french(Lang::Fr);
    EXPECT_EQ(measured_label(12.4701), "mesuré : 12.47 m — distance réelle :");
    EXPECT_EQ(measure_prompt(1), "📏 Cliquez le SECOND point");
}

}  // namespace
}  // namespace lum
