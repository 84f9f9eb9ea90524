// Pixel probes of the GPU mesh renderer against a real GL 3.3 context (skipped without one).

#include "environment/gl_probe.h"

#include "environment/mesh_gpu.h"
#include "environment/mesh_gpu_draw.h"

namespace lum {
namespace {

namespace gl = platform::gl;

constexpr int kW = 64;
constexpr int kH = 48;

class MeshGpu : public test::GlProbe {};

MeshTexture solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    MeshTexture t;
    t.width = t.height = 2;
    t.rgba.assign(16, 255);
    for (int i = 0; i < 4; ++i) {
        t.rgba[4 * i] = r;
        t.rgba[4 * i + 1] = g;
        t.rgba[4 * i + 2] = b;
    }
    return t;
}

// A square in the plane y = depth spanning x0 … x1, z0 … z1, with `normal`, on material `mat`;
// `flip` reverses its winding.
void add_square(MeshModel& m, float depth, float x0, float x1, float z0, float z1, std::array<float, 3> normal,
                std::uint64_t mat, bool flip = false) {
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    for (const auto& [x, z] : {std::pair{x0, z0}, std::pair{x1, z0}, std::pair{x1, z1}, std::pair{x0, z1}})
        m.vertices.push_back({{x, depth, z}, normal, {0.5f, 0.5f}});
    const auto first = static_cast<std::uint32_t>(m.indices.size());
    const std::array<std::uint32_t, 6> tri = flip ? std::array<std::uint32_t, 6>{0, 2, 1, 0, 3, 2}
                                                  : std::array<std::uint32_t, 6>{0, 1, 2, 0, 2, 3};
    for (auto i : tri) m.indices.push_back(base + i);
    m.submeshes.push_back({first, 6, mat});
}

// The camera at the origin looking north (z up), focal 40 points over the kW × kH view.
MeshPaintCallback callback(std::shared_ptr<MeshGpuState> gpu, std::shared_ptr<const MeshModel> model,
                           std::uint64_t revision, std::array<std::uint32_t, 2> size = {kW, kH}) {
    SceneCamera cam;
    cam.focal_px = 40;
    MeshPaintCallback cb;
    cb.gpu = std::move(gpu);
    cb.model = std::move(model);
    cb.mesh_revision = revision;
    cb.vp = mesh_view_projection(cam, size[0], size[1]);
    cb.target_size = size;
    return cb;
}

// Prepares, then blits onto a linear window-like target filled with blue; its pixels top-down.
std::vector<std::uint8_t> render(const MeshPaintCallback& cb, gl::Target& window) {
    prepare_mesh_callback(cb);
    window.ensure(kW, kH, gl::ColourFormat::Rgba8, false);
    window.bind();
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    paint_mesh_callback(cb);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return window.read_rgba();
}

const std::uint8_t* pixel(const std::vector<std::uint8_t>& px, int x, int y) {
    return px.data() + (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
}

std::shared_ptr<MeshGpuState> pipelines() {
    auto s = create_mesh_pipelines();
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? *s : nullptr;
}

constexpr std::array<float, 3> kTowardsLight{-0.35f, -0.45f, 0.82f};

TEST_F(MeshGpu, LooksLikeItsTextureUprightAndTransparentOutside) {
    auto gpu = pipelines();
    ASSERT_TRUE(gpu);
    // Grey 128 lit by 0.45 + 0.6 = 1.05: shown as 131 once encoded again, not 58 (the linear
    // value written as it is). Only the upper half of the view is covered.
    auto model = std::make_shared<MeshModel>();
    model->textures = {solid(128, 128, 128)};
    add_square(*model, 10.0f, -20.0f, 20.0f, 0.5f, 20.0f, kTowardsLight, 0);
    gl::Target window;
    const auto px = render(callback(gpu, model, 1), window);
    const std::uint8_t* top = pixel(px, kW / 2, 5);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(top[c], 131, 2) << "channel " << c;
    EXPECT_EQ(top[3], 255);
    const std::uint8_t* bottom = pixel(px, kW / 2, kH - 5);
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[2], 255);  // the window's own colour shows through
}

TEST_F(MeshGpu, TheTexturesFirstRowIsAtTheTop) {
    auto gpu = pipelines();
    ASSERT_TRUE(gpu);
    // Image row 0 red, row 1 green; texture coordinates count rows from the image's top. The
    // square runs from v = 0 at its top to 1 at its bottom, and the view sees its middle half
    // (v 0.25 … 0.75, the two texel centres), so the top of the view shows row 0.
    MeshTexture two_rows;
    two_rows.width = 1;
    two_rows.height = 2;
    two_rows.rgba = {255, 0, 0, 255, 0, 255, 0, 255};
    auto model = std::make_shared<MeshModel>();
    model->textures = {two_rows};
    for (const auto& [x, z] : {std::pair{-16.0f, -12.0f}, std::pair{16.0f, -12.0f}, std::pair{16.0f, 12.0f},
                               std::pair{-16.0f, 12.0f}})
        model->vertices.push_back({{x, 10.0f, z}, kTowardsLight, {0.5f + x / 32.0f, 0.5f - z / 24.0f}});
    model->indices = {0, 1, 2, 0, 2, 3};
    model->submeshes.push_back({0, 6, 0});
    gl::Target window;
    const auto px = render(callback(gpu, model, 1), window);
    const std::uint8_t* top = pixel(px, kW / 2, 1);
    const std::uint8_t* bottom = pixel(px, kW / 2, kH - 2);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[1], 100);
    EXPECT_GT(bottom[1], 200);
    EXPECT_LT(bottom[0], 100);
}

TEST_F(MeshGpu, NearerFacesWinAndBackFacesAreLitLikeFronts) {
    auto gpu = pipelines();
    ASSERT_TRUE(gpu);
    auto model = std::make_shared<MeshModel>();
    model->textures = {solid(255, 0, 0), solid(0, 255, 0), solid(128, 128, 128)};
    // The near red square first, the far green one after: the depth test keeps red in front.
    add_square(*model, 10.0f, -20.0f, 0.0f, -20.0f, 20.0f, {0, -1, 0}, 0);
    add_square(*model, 20.0f, -40.0f, 40.0f, -40.0f, 40.0f, {0, -1, 0}, 1);
    // Right half, nearer still: wound the other way and its normal away from the light.
    const std::array<float, 3> away{0.35f, 0.45f, -0.82f};
    add_square(*model, 5.0f, 0.1f, 20.0f, -20.0f, 20.0f, away, 2, true);
    // A material that does not exist: skipped, the others drawn.
    add_square(*model, 2.0f, -20.0f, 20.0f, -20.0f, 20.0f, {0, -1, 0}, 9);
    gl::Target window;
    const auto px = render(callback(gpu, model, 1), window);
    const std::uint8_t* left = pixel(px, 12, kH / 2);
    EXPECT_GT(left[0], 200);
    EXPECT_EQ(left[1], 0);
    const std::uint8_t* right = pixel(px, kW - 12, kH / 2);
    EXPECT_NEAR(right[0], 131, 2);
    EXPECT_NEAR(right[1], 131, 2);
}

TEST_F(MeshGpu, TargetsFollowTheViewSizeOnceAndTheMeshItsRevision) {
    auto gpu = pipelines();
    ASSERT_TRUE(gpu);
    auto model = std::make_shared<MeshModel>();
    model->textures = {solid(255, 255, 255)};
    add_square(*model, 10.0f, -20.0f, 20.0f, -20.0f, 20.0f, {0, -1, 0}, 0);
    gl::Target window;
    // Before the first prepare nothing is drawn.
    paint_mesh_callback(callback(gpu, model, 1));
    EXPECT_FALSE(gpu->has_target);

    prepare_mesh_callback(callback(gpu, model, 1, {10, 10}));
    EXPECT_EQ(gpu->target.width(), 16);
    EXPECT_EQ(gpu->target.height(), 16);
    const std::array<std::array<std::uint32_t, 2>, 5> sizes{{{kW, kH}, {kW, kH}, {kW + 8, kH}, {kW + 8, kH}, {kW + 8, kH}}};
    for (const auto& size : sizes) prepare_mesh_callback(callback(gpu, model, 1, size));
    EXPECT_EQ(gpu->target_creations, 3);  // 16 × 16, then one per resize
    EXPECT_EQ(gpu->mesh_uploads, 1);

    auto second = std::make_shared<MeshModel>(*model);
    second->textures = {solid(255, 0, 0), solid(0, 0, 0)};
    const auto px = render(callback(gpu, second, 2), window);
    EXPECT_EQ(gpu->mesh_uploads, 2);
    EXPECT_EQ(gpu->textures.size(), 2u);
    EXPECT_GT(pixel(px, kW / 2, kH / 2)[0], 200);
    EXPECT_EQ(pixel(px, kW / 2, kH / 2)[1], 0);
}

}  // namespace
}  // namespace lum
