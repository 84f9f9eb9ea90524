/*
 * Checks the calculations behind model drawing on plain data, with no window or GL context set up
 * here. The tests run from a screenshot cropped into a video frame and the text of the recording
 * badge, through the splat view key, the sprite and the index batches, to the records handed to
 * the painting code. No state passes between tests: each builds its own input and compares the
 * result with hand-worked numbers or with a second calculation of the same quantity. Paint records
 * are made with null handles, so only their numbers are examined.
 */
#include "environment/model_render.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lum {
namespace {

// A window whose pixel (x, y) holds (x, y, x + y, 255) modulo 256.
std::vector<std::uint8_t> gradient(int w, int h) {
    std::vector<std::uint8_t> px;
    // Rows are stored from the top with y in the outer loop, so red gives a pixel's column and
    // green its row. A crop that shifts, flips or misreads the stride therefore shows up in the
    // values.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px.insert(px.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y), 255});
    return px;
}

TEST(FrameCapture, CropsTheViewToEvenSizesOrSkipsItBelowSixteen) {
    const auto px = gradient(800, 500);
    struct Case {
        std::array<float, 4> view;
        float scale;
        std::uint64_t w, h;  // 0: skipped
        int x0, y0;
    } cases[] = {
        {{10, 20, 651, 421}, 1.0f, 640, 400, 10, 20},     // 641 × 401 → 640 × 400
        {{10, 20, 651, 35}, 1.0f, 0, 0, 0, 0},            // 15 high
        {{5, 6, 105.4f, 56}, 2.0f, 200, 100, 10, 12},      // 2 pixels per point, 200.8 → 201 → 200
        {{-30, -10, 900, 700}, 1.0f, 800, 500, 0, 0},     // clamped to the window
        {{790, 0, 900, 100}, 1.0f, 0, 0, 0, 0},           // 10 wide once clamped
    };
    for (const Case& c : cases) {
        const auto f = crop_screenshot(px, 800, 500, c.view, c.scale);
        if (c.w == 0) {
            EXPECT_FALSE(f) << c.view[0] << "," << c.view[3];
            continue;
        }
        ASSERT_TRUE(f);
        EXPECT_EQ(f->width, c.w);
        EXPECT_EQ(f->height, c.h);
        ASSERT_EQ(f->rgb.size(), c.w * c.h * 3);
        EXPECT_TRUE(video_frame_acceptable(*f));
        // Top-left pixel and the last pixel of the second row, rows top-down, alpha dropped.
        EXPECT_EQ(f->rgb[0], std::uint8_t(c.x0));
        EXPECT_EQ(f->rgb[1], std::uint8_t(c.y0));
        // Pixel 2w - 1 closes the second row, which a wrong row stride would miss. In the first
        // case it is pixel 1279, with red 10 + 640 - 1 = 649, stored as 137, and green 20 + 1 =
        // 21.
        const std::size_t last = (2 * c.w - 1) * 3;
        EXPECT_EQ(f->rgb[last], std::uint8_t(c.x0 + int(c.w) - 1));
        EXPECT_EQ(f->rgb[last + 1], std::uint8_t(c.y0 + 1));
    }
    // An empty pixel buffer yields no frame even though the view itself is large enough.
    EXPECT_FALSE(crop_screenshot({}, 800, 500, {0, 0, 100, 100}, 1.0f));
}

TEST(FrameCapture, RecBadgeCountsWholeMinutesPastAnHour) {
    EXPECT_EQ(rec_badge_text(3725.0), "REC 62:05");
    EXPECT_EQ(rec_badge_text(0.0), "REC 00:00");
    // Part seconds are cut off, not rounded, so 59.99 does not become 01:00. A negative time, as
    // in the next check, counts as zero.
    EXPECT_EQ(rec_badge_text(59.99), "REC 00:59");
    EXPECT_EQ(rec_badge_text(-1.0), "REC 00:00");
}

TEST(SplatViewKey, QuantisesTheEyeAndDirectionAndSeesEveryInput) {
    SceneCamera cam;
    cam.eye = {10.0, 20.0, 5.0};
    cam.forward = normalise({0.1, 1.0, -0.2});
    // The defaults are the baseline, so each check below changes one input and a differing key can
    // be put down to that input alone.
    const auto key = [](const SceneCamera& c, double w = 640, double h = 400, double size = 1.0, std::uint64_t rev = 3,
                        std::size_t len = 1000) { return splat_view_key(c, w, h, size, rev, len); };
    const std::uint64_t k0 = key(cam);
    SceneCamera near = cam;
    // With 2 cm steps 10.0 and 10.004 are 500 and 500.2 steps, which share a key. The 3 cm move
    // below is longer than a step, so it must leave the cell.
    near.eye[0] += 0.004;  // within the 2 cm step
    EXPECT_EQ(key(near), k0);
    SceneCamera moved = cam;
    moved.eye[1] += 0.03;
    EXPECT_NE(key(moved), k0);
    SceneCamera turned = cam;
    turned.forward = normalise({0.1002, 1.0, -0.2});
    EXPECT_NE(key(turned), k0);
    EXPECT_EQ(key(cam, 640.7), k0);  // sizes are truncated
    EXPECT_NE(key(cam, 641), k0);
    EXPECT_NE(key(cam, 640, 401), k0);
    EXPECT_NE(key(cam, 640, 400, 1.01), k0);
    EXPECT_NE(key(cam, 640, 400, 1.0, 4), k0);
    EXPECT_NE(key(cam, 640, 400, 1.0, 3, 999), k0);
    SceneCamera odd = cam;
    odd.eye[0] = NAN;  // no fault, a key like any other
    // Two calls are compared because no particular value is promised for NaN, only that the same
    // input repeats its key.
    EXPECT_EQ(key(odd), key(odd));
}

TEST(GaussSprite, WhitePremultipliedGaussianCutAtTheUnitDisc) {
    const auto px = gauss_sprite_rgba();
    ASSERT_EQ(px.size(), 64u * 64u * 4u);
    auto at = [&](int i, int j) { return px[(std::size_t(i) * 64 + std::size_t(j)) * 4]; };
    // The centre lies between texels 31 and 32, at 31.5, and the radius is 31.5 texels. The
    // nearest texels are thus half a texel off on both axes, and the brightest value is 254 after
    // truncation, not 255.
    const float u = 0.5f / 31.5f;
    EXPECT_EQ(at(31, 31), std::uint8_t(255.0f * std::exp(-4.5f * 2 * u * u)));
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(31, 0), 0);  // r² = 1 + a little: outside
    EXPECT_EQ(at(31, 1), std::uint8_t(255.0f * std::exp(-4.5f * ((30.5f / 31.5f) * (30.5f / 31.5f) + u * u))));
    // Mirroring maps index i to 63 - i, so row 10 becomes 53 and column 20 becomes 43.
    EXPECT_EQ(at(10, 20), at(53, 43));  // symmetric about the centre
    for (std::size_t k = 0; k < px.size(); k += 4) {
        ASSERT_EQ(px[k], px[k + 3]);
        ASSERT_EQ(px[k + 1], px[k + 3]);
    }
}

TEST(SplatMeshBatches, WholeQuadsBelowSixtyFiveThousandVertices) {
    SplatMesh mesh;
    for (std::uint32_t q = 0; q < 20000; ++q) {
        for (int v = 0; v < 4; ++v) mesh.vertices.push_back({{float(q), float(v)}, {0, 0}, {}});
        for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(q * 4 + i);
    }
    const auto batches = splat_mesh_batches(mesh);
    ASSERT_EQ(batches.size(), 2u);
    // A batch ends on a quad boundary: 16383 quads make 65532 vertices. The remaining 14468
    // vertices are 3617 whole quads.
    EXPECT_EQ(batches[0].vertex_count, 65532u);
    EXPECT_EQ(batches[1].first_vertex, 65532u);
    EXPECT_EQ(batches[1].vertex_count, 80000u - 65532u);
    std::size_t indices = 0;
    for (const auto& b : batches) {
        EXPECT_LT(b.vertex_count, 65536u);
        indices += b.indices.size();
        // Batch indices count from the batch's first vertex, so adding it back must restore the
        // mesh's index. Four vertices go with six indices, so the second batch starts at index
        // 65532 / 4 * 6 = 98298.
        for (std::size_t k = 0; k < b.indices.size(); ++k)
            ASSERT_EQ(b.first_vertex + b.indices[k], mesh.indices[b.first_vertex / 4 * 6 + k]);
    }
    EXPECT_EQ(indices, mesh.indices.size());
    EXPECT_TRUE(splat_mesh_batches(SplatMesh{}).empty());
}

TEST(ModelPaintRecords, CarryTheFramesCameraPlacementAndSizes) {
    SceneCamera cam = look_at_camera({0, -50, 20}, {0, 0, 0}, 50.0, {0, 0, 641, 401});
    ModelPlacement place;
    // The matrix is stored column by column: a quarter turn about z with scale 2. Being
    // asymmetric, it exposes a transposed copy, where m[1][0] would read 2 instead of -2.
    place.m = {0, 2, 0, -2, 0, 0, 0, 0, 2};
    place.t = {100, 200, 3};
    const auto mesh = mesh_paint_record(nullptr, nullptr, 7, cam, place, 641.0, 401.0, 1.5);
    // The target is in pixels, not points, and part pixels are dropped: 641 * 1.5 = 961.5 gives
    // 961, and 401 * 1.5 = 601.5 gives 601.
    EXPECT_EQ(mesh.target_size, (std::array<std::uint32_t, 2>{961, 601}));
    EXPECT_EQ(mesh.m[1][0], -2.0f);
    EXPECT_EQ(mesh.t[1], 200.0f);
    EXPECT_EQ(mesh.light, kMeshLight);
    // Depth 0 at 0.2 m in front of the eye and 1 at 20 000 m.
    auto clip = [&](const Vec3& w) {
        std::array<double, 4> c{};
        for (int r = 0; r < 4; ++r)
            c[std::size_t(r)] = mesh.vp[std::size_t(r)] * w[0] + mesh.vp[std::size_t(4 + r)] * w[1] +
                                mesh.vp[std::size_t(8 + r)] * w[2] + mesh.vp[std::size_t(12 + r)];
        return c;
    };
    auto c = clip(cam.eye + 0.2 * cam.forward);
    EXPECT_NEAR(c[2] / c[3], 0.0, 1e-4);
    c = clip(cam.eye + 20000.0 * cam.forward);
    EXPECT_NEAR(c[2] / c[3], 1.0, 1e-4);
    // A point projected by the camera lands where the clip coordinates say.
    const Vec3 w{5, 3, 1};
    c = clip(w);
    const auto p = camera_project(cam, w);
    ASSERT_TRUE(p);
    // Clip x from -1 to 1 spans the 641 points of width. The y formula is flipped because screen
    // rows grow downwards while clip y grows upwards.
    EXPECT_NEAR((c[0] / c[3] + 1) * 641 / 2, p->pos[0], 0.05);
    EXPECT_NEAR((1 - c[1] / c[3]) * 401 / 2, p->pos[1], 0.05);

    auto order = std::make_shared<const SplatIndexList>(SplatIndexList{3, 1, 2});
    const auto splat = splat_paint_record(nullptr, nullptr, order, 4, 9, cam, place, 641.0, 401.0, 1.5);
    // The count comes from the length of the order list. Here 1.5 is the splat size, stored
    // squared as 2.25, and the viewport stays at 641 by 401.
    EXPECT_EQ(splat.count, 3);
    EXPECT_EQ(splat.viewport, (std::array<float, 2>{641, 401}));
    EXPECT_FLOAT_EQ(splat.size_squared, 2.25f);
    EXPECT_EQ(splat.order_revision, 9u);
    EXPECT_FLOAT_EQ(splat.focal, float(cam.focal_px));
    // The sort axis orders model positions as their world positions along forward.
    const Vec3 axis = splat_sort_axis(place.m, cam.forward);
    const Vec3 model_p{1, 2, 3};
    Vec3 world{};
    for (std::size_t r = 0; r < 3; ++r)
        world[r] = place.m[r] * model_p[0] + place.m[3 + r] * model_p[1] + place.m[6 + r] * model_p[2];
    // The axis is the forward direction taken through the transposed matrix, so sorting needs no
    // world positions. For (1, 2, 3) the turned and scaled point is (-4, 2, 6). The translation is
    // left out because it adds the same amount to every depth and cannot change the order.
    EXPECT_NEAR(dot(axis, model_p), dot(cam.forward, world), 1e-12);
}

}  // namespace
}  // namespace lum
