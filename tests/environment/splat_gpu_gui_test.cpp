// Pixel probes of the GPU splat renderer against a real GL 3.3 context (skipped without one).

#include "environment/gl_probe.h"

#include <cmath>
#include <cstring>

#include "environment/splat_gpu.h"
#include "environment/splat_gpu_draw.h"

namespace lum {
namespace {

namespace gl = platform::gl;

constexpr int kW = 200;
constexpr int kH = 100;
constexpr float kFocal = 100.0f;
constexpr float kDepth = 10.0f;  // every probe splat lies 10 m in front of the eye

class SplatGpu : public test::GlProbe {};

// A splat whose centre lands on pixel (px, py) of the kW × kH view, isotropic with variance var.
void add_splat(SplatModel& m, float px, float py, float var, std::array<std::uint8_t, 4> rgba) {
    m.positions.push_back({(px - kW / 2.0f) * kDepth / kFocal, kDepth, (kH / 2.0f - py) * kDepth / kFocal});
    m.covariances.push_back({var, 0, 0, var, 0, var});
    m.colours.push_back(rgba);
}

SplatPaintCallback callback(std::shared_ptr<SplatGpuState> gpu, const SplatModel& model,
                            std::vector<std::uint32_t> order) {
    SplatPaintCallback cb;
    cb.gpu = std::move(gpu);
    cb.data = std::make_shared<const PackedSplats>(pack_splat_gpu_data(model));
    cb.count = static_cast<std::int32_t>(order.size());
    cb.order = std::make_shared<const std::vector<std::uint32_t>>(std::move(order));
    cb.splat_revision = 1;
    cb.order_revision = 1;
    cb.viewport = {float(kW), float(kH)};
    cb.focal = kFocal;
    return cb;
}

// Prepares and paints into a cleared kW × kH target; its pixels, rows top-down.
std::vector<std::uint8_t> render(const SplatPaintCallback& cb, gl::Target& target) {
    target.ensure(kW, kH, gl::ColourFormat::Rgba8, false);
    prepare_splat_callback(cb);
    target.bind();
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    paint_splat_callback(cb);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return target.read_rgba();
}

const std::uint8_t* pixel(const std::vector<std::uint8_t>& px, int x, int y) {
    return px.data() + (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
}

std::shared_ptr<SplatGpuState> pipeline() {
    auto state = create_splat_pipeline();
    EXPECT_TRUE(state.ok()) << state.error();
    return state.ok() ? *state : nullptr;
}

TEST_F(SplatGpu, AnIsotropicSplatIsADiscOfThreeSigmaWithItsGaussian) {
    auto gpu = pipeline();
    ASSERT_TRUE(gpu);
    SplatModel m;
    add_splat(m, 100.0f, 50.0f, 0.04f, {255, 255, 255, 255});
    // Screen variance (f / z)² · 0.04 + 0.15 = 4.15 px², so the disc has radius 3 · √4.15.
    const double sigma = std::sqrt(4.15), radius = 3.0 * sigma;
    gl::Target t;
    const auto px = render(callback(gpu, m, {0}), t);
    int inside_lit = 0, inside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double r = std::hypot(x + 0.5 - 100.0, y + 0.5 - 50.0);
            const std::uint8_t a = pixel(px, x, y)[3];
            if (r > radius + 1.0) {
                EXPECT_EQ(a, 0) << x << "," << y;
            }
            if (r < radius - 1.0) {
                ++inside;
                inside_lit += a > 0;
            }
        }
    EXPECT_EQ(inside_lit, inside);
    // The Gaussian of that sigma, premultiplied white.
    for (const auto& [x, y] : {std::pair{100, 50}, std::pair{102, 50}, std::pair{104, 51}, std::pair{97, 46}}) {
        const double d = std::hypot(x + 0.5 - 100.0, y + 0.5 - 50.0);
        const double want = 255.0 * std::exp(-0.5 * d * d / (sigma * sigma));
        EXPECT_NEAR(pixel(px, x, y)[3], want, 3.0) << x << "," << y;
        EXPECT_NEAR(pixel(px, x, y)[0], want, 3.0) << x << "," << y;
    }
}

TEST_F(SplatGpu, ATurnedEllipseCoversWhatTheCpuMirrorOfTheVertexStagePlaces) {
    auto gpu = pipeline();
    ASSERT_TRUE(gpu);
    // Long and thin in the screen plane (x, z), turned by 30° and 20 px off the middle, so that
    // a swapped axis, a sign or a flipped row would show as another ellipse.
    SplatModel m;
    add_splat(m, 120.0f, 40.0f, 0.0f, {255, 255, 255, 255});
    const double a = 0.5235987755982988, major = 0.09, minor = 0.01;
    const double c = std::cos(a), sn = std::sin(a);
    const float xx = float(major * c * c + minor * sn * sn), zz = float(major * sn * sn + minor * c * c);
    const float xz = float((major - minor) * c * sn);
    m.covariances[0] = {xx, 0, xz, 0.0001f, 0, zz};
    const auto cb = callback(gpu, m, {0});

    // The quad of the mirror in pixels: centre and the two half-axes.
    const auto u = splat_uniform_block(cb);
    std::array<std::array<double, 2>, 4> v{};
    for (int k = 0; k < 4; ++k) {
        const auto out = splat_vertex_mirror(u, *cb.data, *cb.order, 0, k);
        ASSERT_TRUE(out.drawn);
        v[std::size_t(k)] = {(out.clip[0] + 1.0) * kW / 2.0, (1.0 - out.clip[1]) * kH / 2.0};
    }
    const double cx = (v[0][0] + v[3][0]) / 2, cy = (v[0][1] + v[3][1]) / 2;
    const double a1x = (v[1][0] - v[0][0]) / 2, a1y = (v[1][1] - v[0][1]) / 2;
    const double a2x = (v[2][0] - v[0][0]) / 2, a2y = (v[2][1] - v[0][1]) / 2;
    ASSERT_NEAR(cx, 120.0, 1e-3);
    ASSERT_NEAR(cy, 40.0, 1e-3);
    ASSERT_GT(std::hypot(a1x, a1y), 2.5 * std::hypot(a2x, a2y));  // really an ellipse
    const double det = a1x * a2y - a1y * a2x;

    gl::Target t;
    const auto px = render(cb, t);
    int lit_inside = 0, inside = 0, lit_outside = 0;
    double worst = 0.0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The pixel centre in the quad's coordinates; r² = 1 on the 3-sigma ellipse.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double s1 = (dx * a2y - dy * a2x) / det, s2 = (a1x * dy - a1y * dx) / det;
            const double r2 = s1 * s1 + s2 * s2;
            const int alpha = pixel(px, x, y)[3];
            if (r2 < 0.9) {
                ++inside;
                lit_inside += alpha > 0;
                worst = std::max(worst, std::abs(alpha - 255.0 * std::exp(-4.5 * r2)));
            } else if (r2 > 1.1) {
                lit_outside += alpha > 0;
            }
        }
    EXPECT_GT(inside, 40);
    EXPECT_EQ(lit_inside, inside);
    EXPECT_EQ(lit_outside, 0);
    EXPECT_LT(worst, 3.0);
}

TEST_F(SplatGpu, AColourWordThatReadsAsNaNKeepsItsBytes) {
    auto gpu = pipeline();
    ASSERT_TRUE(gpu);
    SplatModel m;
    // 0xFFC53412 as a float is a NaN; a canonicalised NaN would show other bytes.
    add_splat(m, 100.0f, 50.0f, 4.0f, {0x12, 0x34, 0xC5, 0xFF});
    const auto packed = pack_splat_gpu_data(m);
    std::uint32_t word = 0;
    std::memcpy(&word, &packed[3], 4);
    ASSERT_EQ(word, 0xFFC53412u);
    ASSERT_TRUE(std::isnan(packed[3]));
    gl::Target t;
    const auto px = render(callback(gpu, m, {0}), t);
    const std::uint8_t* c = pixel(px, 100, 50);
    EXPECT_NEAR(c[0], 0x12, 1);
    EXPECT_NEAR(c[1], 0x34, 1);
    EXPECT_NEAR(c[2], 0xC5, 1);
    EXPECT_NEAR(c[3], 0xFF, 1);
}

TEST_F(SplatGpu, OrderEntriesPastTheDataAndCountsOfZeroOrLessDrawNothing) {
    auto gpu = pipeline();
    ASSERT_TRUE(gpu);
    SplatModel m;
    add_splat(m, 50.0f, 50.0f, 0.02f, {255, 0, 0, 255});
    add_splat(m, 150.0f, 50.0f, 0.02f, {0, 255, 0, 255});
    gl::Target t;
    // Entries 7 and 1000 belong to an earlier, larger model: skipped, the others drawn.
    auto px = render(callback(gpu, m, {7, 1, 1000, 0}), t);
    EXPECT_GT(pixel(px, 50, 50)[0], 200);
    EXPECT_GT(pixel(px, 150, 50)[1], 200);
    std::size_t lit = 0;
    for (std::size_t i = 3; i < px.size(); i += 4) lit += px[i] > 0;
    EXPECT_LT(lit, 200u);  // two small discs, no stray splat

    for (const std::int32_t count : {0, -5}) {
        auto cb = callback(gpu, m, {0, 1});
        cb.count = count;
        px = render(cb, t);
        bool any = false;
        for (std::size_t i = 3; i < px.size(); i += 4) any = any || px[i] != 0;
        EXPECT_FALSE(any) << "count " << count;
    }
    SplatModel empty;
    auto none = pipeline();
    px = render(callback(none, empty, {0}), t);
    EXPECT_TRUE(none->data_buffer.empty());
    EXPECT_EQ(px[3], 0);
}

TEST_F(SplatGpu, AShorterOrderIsWrittenInPlaceAndBoundsTheInstances) {
    auto gpu = pipeline();
    ASSERT_TRUE(gpu);
    // 1000 small splats on a 40 × 25 grid of 5-pixel cells.
    SplatModel m;
    for (int i = 0; i < 1000; ++i)
        add_splat(m, 2.5f + 5.0f * float(i % 40), 2.0f + 4.0f * float(i / 40), 0.001f, {255, 255, 255, 255});
    std::vector<std::uint32_t> all(1000);
    for (std::uint32_t i = 0; i < 1000; ++i) all[i] = i;
    auto lit_cells = [](const std::vector<std::uint8_t>& px) {
        int n = 0;
        for (int i = 0; i < 1000; ++i) n += pixel(px, 2 + 5 * (i % 40), 2 + 4 * (i / 40))[3] > 100;
        return n;
    };
    gl::Target t;
    auto cb = callback(gpu, m, all);
    EXPECT_EQ(lit_cells(render(cb, t)), 1000);

    cb.order = std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    cb.order_revision = 2;
    cb.count = 1000;  // larger than the order: only the ten uploaded entries are drawn
    EXPECT_EQ(lit_cells(render(cb, t)), 10);
    EXPECT_EQ(gpu->order_len, 10u);
    EXPECT_EQ(gpu->order_capacity, 1000u);
    EXPECT_EQ(gpu->order_creations, 1);
    EXPECT_EQ(gpu->data_creations, 1);

    // An empty order changes nothing and records no revision.
    cb.order = std::make_shared<const std::vector<std::uint32_t>>();
    cb.order_revision = 3;
    EXPECT_EQ(lit_cells(render(cb, t)), 10);
    EXPECT_EQ(gpu->order_revision, 2u);
}

}  // namespace
}  // namespace lum
