#include "scene3d/scene3d_camera.h"

#include <cmath>

#include <gtest/gtest.h>

#include "scene3d/scene3d_car.h"

namespace lum {
namespace {

// Eye at the origin looking along +y, screen centre (400, 300), 500 points of focal length.
SceneCamera straight_camera() {
    SceneCamera c;
    c.eye = {0, 0, 0};
    c.forward = {0, 1, 0};
    c.right = {1, 0, 0};
    c.up = {0, 0, 1};
    c.focal_px = 500.0;
    c.center = {400.0f, 300.0f};
    return c;
}

// A square at depth `y` facing the eye (normal towards -y) when `towards_eye`.
ScenePolygon square(double y, bool towards_eye, Rgba color = {200, 100, 50, 255}, bool lit = true) {
    ScenePolygon p;
    p.vertices = {{-1, y, -1}, {-1, y, 1}, {1, y, 1}, {1, y, -1}};
    if (towards_eye) std::swap(p.vertices[1], p.vertices[3]);  // normal (0, -1, 0)
    p.color = color;
    p.lit = lit;
    return p;
}

TEST(SceneCamera, ProjectsThroughThePinholeAndDropsPointsAtTheNearLimit) {
    const SceneCamera c = straight_camera();
    struct Case {
        Vec3 point;
        bool visible;
        PaintPoint pos;
    };
    const Case cases[] = {
        {{0, 10, 0}, true, {400, 300}},    // on the axis
        {{1, 10, 0}, true, {450, 300}},    // 1 m right at depth 10
        {{0, 10, 2}, true, {400, 200}},    // up is screen y shrinking
        {{0, 0.05, 0}, false, {}},         // exactly at the near limit
        {{0, -3, 0}, false, {}},           // behind
    };
    for (const Case& k : cases) {
        const std::optional<ProjectedPoint> p = camera_project(c, k.point);
        ASSERT_EQ(p.has_value(), k.visible) << k.point[1];
        if (!p) continue;
        EXPECT_FLOAT_EQ(p->pos[0], k.pos[0]);
        EXPECT_FLOAT_EQ(p->pos[1], k.pos[1]);
        EXPECT_DOUBLE_EQ(p->depth, k.point[1]);
    }
    EXPECT_FALSE(camera_project(c, {0, NAN, 0}).has_value());
}

TEST(SceneCamera, LookAtBuildsAnUprightOrthonormalFrame) {
    const SceneCamera c = look_at_camera({0, -5, 2}, {0, 0, 0.8}, 55.0, {100, 50, 740, 530});
    EXPECT_NEAR(dot(c.forward, c.right), 0.0, 1e-12);
    EXPECT_NEAR(dot(c.up, c.forward), 0.0, 1e-12);
    EXPECT_NEAR(c.right[0], 1.0, 1e-12);  // looking north, right is east
    EXPECT_GT(c.up[2], 0.0);
    EXPECT_NEAR(c.focal_px, 240.0 / std::tan(27.5 * M_PI / 180.0), 1e-9);
    EXPECT_FLOAT_EQ(c.center[0], 420.0f);
    EXPECT_FLOAT_EQ(c.center[1], 290.0f);
}

TEST(ScenePainter, ShadesWithTheSunAndCapsTheHighlight) {
    const SceneCamera c = straight_camera();
    // A face whose normal is the sun direction, seen from the eye: kd = 1.
    auto facing = [](const Vec3& n, const Vec3& at) {
        Vec3 a = normalise(cross(n, Vec3{0, 0, 1}));
        if (length(a) == 0.0) a = {1, 0, 0};
        const Vec3 b = cross(n, a);
        ScenePolygon p;
        p.vertices = {at, at + a, at + a + b};
        return p;
    };
    struct Case {
        const char* what;
        ScenePolygon p;
        std::optional<Rgba> expected;
    };
    ScenePolygon sun = facing(kSunDirection, {0, 10, 0});
    sun.color = {200, 100, 50, 255};
    ScenePolygon side;  // normal (0, -1, 0), towards the eye
    side.vertices = {{0, 5, 0}, {1, 5, 0}, {0, 5, 1}};
    side.color = {200, 100, 50, 255};
    ScenePolygon white_hl = facing(kSunDirection, {0, 10, 0});
    white_hl.color = {255, 255, 255, 255};
    white_hl.shininess = 1.0f;
    ScenePolygon away = square(5, false);
    ScenePolygon unlit_away = square(5, false, {200, 100, 50, 0}, false);
    ScenePolygon two = square(5, true);
    two.vertices.resize(2);
    ScenePolygon collinear;
    collinear.vertices = {{0, 5, 0}, {1, 5, 0}, {2, 5, 0}, {2, 5, 3}};
    const Case cases[] = {
        {"facing the sun", sun, Rgba{200, 100, 50, 255}},
        {"white stays white", white_hl, Rgba{255, 255, 255, 255}},
        {"lit back face", away, std::nullopt},
        {"two vertices", two, std::nullopt},
        {"collinear first three", collinear, std::nullopt},
    };
    for (const Case& k : cases) {
        const std::optional<Rgba> got = shade_polygon(c, k.p);
        ASSERT_EQ(got.has_value(), k.expected.has_value()) << k.what;
        if (got) {
            EXPECT_EQ(*got, *k.expected) << k.what;
        }
    }
    // Normal (0, -1, 0): n·L = 0.4506, so kd = 0.42 + 0.58 × 0.4506.
    const std::optional<Rgba> s = shade_polygon(c, side);
    ASSERT_TRUE(s);
    const float kd = static_cast<float>(0.42 + 0.58 * 0.45058614322726115);
    EXPECT_EQ(s->r, std::uint8_t(200 * kd));
    // A face turned away from the sun keeps 42 %: its normal (0, 0, -1), the eye below it.
    SceneCamera below = c;
    below.eye = {0, 5, -10};
    ScenePolygon down;
    down.vertices = {{0, 5, 0}, {0, 6, 0}, {1, 5, 0}};
    down.color = {200, 100, 51, 255};
    const std::optional<Rgba> d = shade_polygon(below, down);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (Rgba{84, 42, 21, 255}));
    // An unlit face turned away paints from both sides, alpha ignored, between 55 % and 100 %.
    const std::optional<Rgba> u = shade_polygon(c, unlit_away);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->a, 255);
    EXPECT_GE(u->r, std::uint8_t(200 * 0.55f));
    EXPECT_EQ(*u, *shade_polygon(c, square(5, true, {200, 100, 50, 0}, false)));
}

TEST(ScenePainter, BlackFaceUnderAFullHighlightTurnsWhite) {
    SceneCamera c = straight_camera();
    // Eye placed on the mirror direction of the sun about a face normal: n·H = 1, s = 1.
    const Vec3 n = {0, 0, 1};
    ScenePolygon p;
    p.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    ASSERT_GT(dot(cross(p.vertices[1] - p.vertices[0], p.vertices[2] - p.vertices[0]), n), 0.0);
    p.color = {0, 0, 0, 255};
    p.shininess = 1.25f;  // 0.8 × 1.25 = 1
    // The half vector of V and L is (0, 0, 1) only when V mirrors L: V = (-Lx, -Ly, Lz).
    c.eye = 10.0 * Vec3{-kSunDirection[0], -kSunDirection[1], kSunDirection[2]};
    const std::optional<Rgba> got = shade_polygon(c, p);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Rgba{255, 255, 255, 255}));
}

TEST(ScenePainter, SortsFarToNearStablyAndDropsPolygonsReachingTheEye) {
    const SceneCamera c = straight_camera();
    std::vector<ScenePolygon> polys = {
        square(5, true, {10, 0, 0, 255}, false),   // near
        square(20, true, {20, 0, 0, 255}, false),  // far
        square(5, true, {30, 0, 0, 255}, false),   // near, same key as the first: painted after it
    };
    ScenePolygon reaching = square(5, true, {40, 0, 0, 255}, false);
    reaching.vertices[0][1] = 0.05;  // one vertex at the near limit drops the whole polygon
    polys.push_back(reaching);
    RecordingScenePainter rec;
    paint_polygons(rec, c, polys);
    ASSERT_EQ(rec.fills.size(), 3u);
    const float k = std::min(1.0f, static_cast<float>(0.55 + 0.45 * 0.45058614322726115));
    EXPECT_EQ(rec.fills[0].color.r, std::uint8_t(20 * k));
    EXPECT_EQ(rec.fills[1].color.r, std::uint8_t(10 * k));
    EXPECT_EQ(rec.fills[2].color.r, std::uint8_t(30 * k));
    EXPECT_EQ(rec.fills[0].points.size(), 4u);
    EXPECT_FALSE(rec.fills[0].outline);
}

TEST(CarModel, Has123OutwardPolygonsWithTheGivenExtents) {
    // Facing +x in a z-up world: c0 = x, c1 = -y (right), c2 = -z (down).
    const std::vector<ScenePolygon> car = car_model_mesh({1, 0, 0, 0, -1, 0, 0, 0, -1});
    ASSERT_EQ(car.size(), kCarPolygonCount);
    double zmin = 1e9, zmax = -1e9, xmax = -1e9, xmin = 1e9, ymax = -1e9;
    std::size_t xmax_polygon = 0;
    for (std::size_t i = 0; i < car.size(); ++i) {
        const ScenePolygon& p = car[i];
        EXPECT_GE(p.vertices.size(), 4u) << i;
        EXPECT_TRUE(p.lit);
        EXPECT_FALSE(p.outline);
        for (const Vec3& v : p.vertices) {
            zmin = std::min(zmin, v[2]);
            zmax = std::max(zmax, v[2]);
            if (v[0] > xmax) xmax_polygon = i;
            xmax = std::max(xmax, v[0]);
            xmin = std::min(xmin, v[0]);
            ymax = std::max(ymax, std::abs(v[1]));
        }
    }
    EXPECT_NEAR(zmax, 1.36, 1e-12);                     // roof
    EXPECT_NEAR(zmin, 0.0, 1e-12);                      // wheels touch the ground
    EXPECT_NEAR(xmax, 2.06 * 4.0 / 4.1, 1e-12);         // headlights
    EXPECT_EQ(car[xmax_polygon].color, (Rgba{242, 238, 210, 255}));
    EXPECT_NEAR(xmin, -2.14 * 4.0 / 4.1, 1e-12);        // wing tip at -2.0878
    EXPECT_NEAR(ymax, 0.95 * 1.9 / 1.8, 1e-12);         // mirrors reach 1.003

    // Every wheel polygon's normal points away from its wheel centre; every body face away
    // from the body's inner point.
    const Vec3 inner{-0.05 * 4.0 / 4.1, 0, 0.72};
    for (std::size_t i = 0; i < car.size(); ++i) {
        const ScenePolygon& p = car[i];
        Vec3 c{0, 0, 0};
        for (const Vec3& v : p.vertices) c = c + v;
        c = (1.0 / double(p.vertices.size())) * c;
        const Vec3 n = cross(p.vertices[1] - p.vertices[0], p.vertices[2] - p.vertices[0]);
        Vec3 ref = inner;
        if (i >= 63) {  // wheels, 15 polygons each
            const std::size_t w = (i - 63) / 15;
            const double cx[4] = {1.3325, 1.3325, -1.3325, -1.3325}, cy[4] = {0.8, -0.8, 0.8, -0.8};
            ref = {cx[w] * 4.0 / 4.1, -cy[w] * 1.9 / 1.8, 0.31};
        } else if (i >= 33) {
            continue;  // boxes: checked against their own centres by box_mesh
        }
        EXPECT_GT(dot(c - ref, n), 0.0) << i;
    }
    // The inner disc faces the car's middle: for the left front wheel (y > 0 in the model,
    // y < 0 here) its normal points towards +y.
    const ScenePolygon& inner_disc = car[63 + 13];
    const Vec3 n = cross(inner_disc.vertices[1] - inner_disc.vertices[0], inner_disc.vertices[2] - inner_disc.vertices[0]);
    EXPECT_GT(n[1], 0.0);
}

TEST(CarModel, WindingFixAndBoxes) {
    const Vec3 inner{0, 0, 0};
    const std::vector<Vec3> out_tri = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};  // normal +z, away from inner
    EXPECT_EQ(fix_polygon_winding(out_tri, inner, {}, 0).vertices, out_tri);
    const std::vector<Vec3> in_tri = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}};
    const std::vector<Vec3> reversed = {{1, 0, 1}, {0, 1, 1}, {0, 0, 1}};
    EXPECT_EQ(fix_polygon_winding(in_tri, inner, {}, 0).vertices, reversed);
    const std::vector<Vec3> two = {{0, 0, 1}, {1, 0, 1}};
    const ScenePolygon p = fix_polygon_winding(two, inner, {1, 2, 3, 255}, 0.5f);
    EXPECT_EQ(p.vertices, two);
    EXPECT_TRUE(p.lit);
    EXPECT_EQ(p.shininess, 0.5f);

    const std::vector<ScenePolygon> box = box_mesh({0, 0, 0}, {1, 2, 3}, 0.3f);
    ASSERT_EQ(box.size(), 6u);
    for (const ScenePolygon& f : box) {
        EXPECT_EQ(f.color, (Rgba{29, 32, 38, 255}));
        Vec3 c{0, 0, 0};
        for (const Vec3& v : f.vertices) c = c + v;
        c = 0.25 * c;
        const Vec3 n = cross(f.vertices[1] - f.vertices[0], f.vertices[2] - f.vertices[0]);
        EXPECT_GT(dot(c - Vec3{0.5, 1, 1.5}, n), 0.0);
    }
}

TEST(CarModel, SegmentBeforeTheWindscreenIsOneBodyPanelPerSide) {
    const std::vector<ScenePolygon> car = car_model_mesh({1, 0, 0, 0, 1, 0, 0, 0, 1});
    // Segment order: 0, 1, 2 have upper + 2 panels; 3, 4, 5 have upper + 4; 6 upper + 2.
    const std::size_t seg2 = 3 + 3;  // upper of segment 2, then its two sides
    EXPECT_EQ(car[seg2].color, (Rgba{40, 51, 68, 255}));  // windscreen
    EXPECT_EQ(car[seg2 + 1].color, (Rgba{216, 51, 48, 255}));
    EXPECT_EQ(car[seg2 + 2].color, (Rgba{216, 51, 48, 255}));
    EXPECT_EQ(car[seg2 + 3].color, (Rgba{216, 51, 48, 255}));  // roof
    EXPECT_EQ(car[seg2 + 5].color, (Rgba{40, 51, 68, 255}));  // side window of the cabin
}

}  // namespace
}  // namespace lum
