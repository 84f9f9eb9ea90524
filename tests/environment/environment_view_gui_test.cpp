// The environment view's frame with a model installed, run headlessly: the renderer chosen,
// the CPU splat quads on the sprite, the mesh message, the georef and measure rows wired into
// the frame, and the REC badge.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <imgui.h>

#include "environment/environment_view.h"
#include "environment/mesh_gpu_draw.h"
#include "environment/model_render.h"
#include "environment/scale_calibration.h"
#include "environment/splat_gpu_draw.h"
#include "environment/splat_window.h"
#include "platform/gpu.h"
#include "platform/gui_harness.h"
#include "platform/painter.h"
#include "support/lang_guard.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::GuiHarness;
using test::LangGuard;

// A 10 × 10 grid of opaque splats 1 m apart around the model origin, in the scene's axes.
SplatModel grid_splats(const std::filesystem::path& path) {
    SplatModel m;
    m.path = path;
    for (int i = 0; i < 100; ++i) {
        m.positions.push_back({float(i % 10) - 4.5f, float(i / 10) - 4.5f, 0.0f});
        m.covariances.push_back({0.04f, 0, 0, 0.04f, 0, 0.04f});
        m.colours.push_back({200, 120, 40, 255});
    }
    m.source_count = 100;
    return m;
}

MeshModel one_triangle(const std::filesystem::path& path) {
    MeshModel m;
    m.path = path;
    m.vertices.resize(3);
    m.indices = {0, 1, 2};
    m.submeshes = {{0, 3, 0}};
    m.centre = {0, 0, 0};
    return m;
}

// Indices drawn with `texture` in the last frame.
std::size_t indices_with_texture(std::uint64_t texture) {
    const ImDrawData* dd = ImGui::GetDrawData();
    std::size_t n = 0;
    if (!dd) return 0;
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : dd->CmdLists[l]->CmdBuffer)
            if (cmd.UserCallback == nullptr &&
                cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)))
                n += cmd.ElemCount;
    return n;
}

struct View {
    GuiHarness h{1000, 700};
    EnvironmentViewState s = default_environment_state();
    Dataset ds;
    double cursor = 0.0;
    GuiHarness::Body body = [this] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 700});
        ImGui::Begin("env");
        environment_view(s, ds, cursor);
        ImGui::End();
    };
    View() {
        for (int i = 0; i <= 10; ++i) ds.time.push_back(double(i));
    }
    void install_splats() {
        install_splat_model(s, std::make_shared<const SplatModel>(grid_splats("/nowhere/site.ply")));
        s.georef.axes = kAxesZUp;
        s.distance = 20.0;
    }
    // Frames until the CPU order arrives (the sort runs on its own thread).
    void frames_until_sorted() {
        for (int i = 0; i < 500 && (s.cpu_order.empty() || s.sort_rx); ++i) {
            h.frame(body);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        h.frame(body);
    }
};

// Gives the frames a GPU render state as the window runner does; GL is never called headlessly
// because the renderer states are made beforehand.
struct FakeGpu {
    FakeGpu() { platform::set_gpu_render_state(platform::GpuRenderState{}); }
    ~FakeGpu() {
        platform::end_gpu_frame();
        platform::set_gpu_render_state(std::nullopt);
    }
};

TEST(EnvironmentViewGui, WithoutAGpuTheSplatsAreBakedSortedAndDrawnAsSpriteQuads) {
    View v;
    v.install_splats();
    v.h.frame(v.body);
    // First frame: CPU path chosen for good, world data baked, sprite made, sort asked for.
    EXPECT_TRUE(v.s.no_gpu);
    EXPECT_FALSE(v.s.splat_gpu);
    ASSERT_TRUE(v.s.subset);
    EXPECT_EQ(v.s.world_positions.size(), 100u);
    ASSERT_TRUE(v.s.gauss_texture && *v.s.gauss_texture);
    const auto* sprite = v.h.textures().find("splat_gauss");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->width, 64);
    EXPECT_EQ(sprite->rgba, gauss_sprite_straight_rgba());
    const std::uint64_t id = v.s.gauss_texture->id();

    v.frames_until_sorted();
    ASSERT_EQ(v.s.cpu_order.size(), 100u);
    EXPECT_EQ(indices_with_texture(id), 600u);  // two triangles a splat, all in view
    // A still view reuses its mesh and makes no second sprite.
    const auto mesh = v.s.cpu_mesh;
    v.h.frame(v.body);
    EXPECT_EQ(v.s.cpu_mesh, mesh);
    EXPECT_EQ(v.h.textures().created(), 1);
    EXPECT_EQ(platform::gpu_paints_this_frame(), 0u);

    // A placement edit bakes again and shows the splats again once sorted.
    v.s.georef.yaw_deg = 10.0;
    ++v.s.placement_revision;
    v.h.frame(v.body);
    EXPECT_EQ(v.s.placement_revision, 2u);
    EXPECT_EQ(v.s.bake_key, (SplatSortKey{2, 100}));
    v.frames_until_sorted();
    EXPECT_EQ(v.s.sort_key, (SplatSortKey{2, 100}));
    EXPECT_EQ(indices_with_texture(id), 600u);
}

TEST(EnvironmentViewGui, WithAGpuTheSplatsAndTheMeshArePaintsOverTheView) {
    View v;
    FakeGpu gpu;
    v.s.render_state = platform::GpuRenderState{};
    v.s.splat_gpu = std::make_shared<SplatGpuState>();
    v.install_splats();
    v.h.frame(v.body);
    EXPECT_FALSE(v.s.no_gpu);
    EXPECT_EQ(platform::gpu_paints_this_frame(), 1u);
    EXPECT_TRUE(v.s.world_positions.empty());  // no CPU work on the GPU path
    EXPECT_FALSE(v.s.gauss_texture);
    EXPECT_TRUE(v.s.sort_rx || v.s.draw_order);  // the GPU path draws the sorted order too
    platform::end_gpu_frame();

    v.s.mesh_gpu = std::make_shared<MeshGpuState>();
    install_mesh_model(v.s, std::make_shared<const MeshModel>(one_triangle("/nowhere/m.obj")));
    v.h.frame(v.body);
    EXPECT_EQ(platform::gpu_paints_this_frame(), 1u);
    EXPECT_FALSE(v.h.has_text("Mesh rendering requires the GPU."));
}

TEST(EnvironmentViewGui, WithoutAGpuAMeshShowsItsMessageInBothLanguages) {
    for (const auto& [lang, text] : {std::pair{Lang::En, "Mesh rendering requires the GPU."},
                                     std::pair{Lang::Fr, "Le rendu du maillage nécessite le GPU."}}) {
        LangGuard guard(lang);
        View v;
        install_mesh_model(v.s, std::make_shared<const MeshModel>(one_triangle("/nowhere/m.obj")));
        v.h.frame(v.body);
        v.h.frame(v.body);
        EXPECT_TRUE(v.h.has_text(text)) << text;
        EXPECT_FALSE(v.s.mesh_gpu);
    }
}

// What a shape covers on screen: its points (a text: its box), widened by its width and radius.
std::array<float, 4> covered(const PaintShape& p) {
    if (p.kind == PaintShape::Kind::Text) {
        const PaintPoint size = paint_text_size(p.font, p.size, p.text);
        const PaintPoint o = anchored_text_origin(p.points[0], p.anchor, size);
        return {o[0], o[1], o[0] + size[0], o[1] + size[1]};
    }
    std::array<float, 4> b{1e30f, 1e30f, -1e30f, -1e30f};
    for (const PaintPoint& q : p.points) b = {std::min(b[0], q[0]), std::min(b[1], q[1]), std::max(b[2], q[0]), std::max(b[3], q[1])};
    const float grow = p.width / 2 + p.radius;
    return {b[0] - grow, b[1] - grow, b[2] + grow, b[3] + grow};
}

bool overlap(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// The followed car and its track cross the middle of the view, where the message is written: it
// sits on a backing that covers it whole, and nothing drawn after them crosses it.
TEST(EnvironmentViewGui, WithoutAGpuTheMeshMessageStaysReadableOverTrackAndCar) {
    LangGuard guard(Lang::En);
    View v;
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    for (std::size_t i = 0; i < v.ds.time.size(); ++i) {
        lat.values.push_back(45.0 + 0.0001 * double(i));
        lng.values.push_back(5.0 + 0.0001 * double(i));
    }
    v.ds.channels = {lat, lng};
    v.cursor = 5.0;
    install_mesh_model(v.s, std::make_shared<const MeshModel>(one_triangle("/nowhere/m.obj")));
    v.h.frames(3, v.body);
    const std::vector<PaintShape>& shapes = v.h.last().shapes;
    std::size_t message = shapes.size();
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (shapes[i].kind == PaintShape::Kind::Text && shapes[i].text == "Mesh rendering requires the GPU.") message = i;
    ASSERT_LT(message, shapes.size());
    ASSERT_GT(message, 0u);
    const PaintShape& backing = shapes[message - 1];
    ASSERT_EQ(backing.kind, PaintShape::Kind::RectFilled);
    EXPECT_GE(backing.color.a, 200);
    const std::array<float, 4> under = covered(backing), text = covered(shapes[message]);
    EXPECT_LE(under[0], text[0]);
    EXPECT_LE(under[1], text[1]);
    EXPECT_GE(under[2], text[2]);
    EXPECT_GE(under[3], text[3]);
    bool track_under = false;
    for (std::size_t i = 0; i + 1 < message; ++i)
        track_under = track_under || (shapes[i].kind == PaintShape::Kind::Polyline && overlap(covered(shapes[i]), under));
    EXPECT_TRUE(track_under) << "the track passes under the message";
    for (std::size_t i = message + 1; i < shapes.size(); ++i)
        EXPECT_FALSE(overlap(covered(shapes[i]), under)) << i << " " << shapes[i].text;
}

TEST(EnvironmentViewGui, TheGeorefRowPlacesTheModelAndItsEditsAreSeenByTheView) {
    LangGuard lang(Lang::En);
    View v;
    v.install_splats();
    v.h.frame(v.body);
    EXPECT_TRUE(v.h.has_text("Georef"));
    ASSERT_NE(v.h.find("lat"), nullptr);  // no positions in this recording
    EXPECT_EQ(v.h.find("Snap to track"), nullptr);
    ASSERT_NE(v.h.find("📏"), nullptr);

    // With a track the fields are metres about its first fix, and snapping recentres the camera.
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    for (std::size_t i = 0; i < v.ds.time.size(); ++i) {
        lat.values.push_back(45.0);
        lng.values.push_back(5.0 + 0.0001 * double(i));
    }
    v.ds.channels = {lat, lng};
    v.s.follow = false;
    v.h.frame(v.body);
    ASSERT_NE(v.h.find("Snap to track"), nullptr);
    v.s.target = {500, 500, 500};
    const std::uint64_t revision = v.s.placement_revision;
    ASSERT_TRUE(v.h.click("Snap to track", v.body));
    EXPECT_EQ(v.s.georef.lat, 45.0);
    EXPECT_EQ(v.s.georef.lon, 5.0);
    EXPECT_EQ(v.s.placement_revision, revision + 1);
    EXPECT_LT(std::abs(v.s.target[0]), 10.0);  // recentred on the model
    EXPECT_TRUE(v.s.georef_save_pending);      // the window writes it at the end of its frame
}

TEST(EnvironmentViewGui, MeasuringPicksTwoPointsInTheViewAndEscapeEndsIt) {
    LangGuard lang(Lang::En);
    View v;
    v.install_splats();
    v.s.follow = false;
    v.s.target = {0, 0, 0};
    v.s.pitch = 0.8;
    v.h.frame(v.body);
    ASSERT_TRUE(v.h.click("📏", v.body));
    ASSERT_TRUE(v.s.measuring);
    EXPECT_TRUE(v.h.has_text("📏 Click the FIRST point (Esc: cancel)"));
    // A click in the view picks a point on the plane z = 0 (no trajectory).
    v.h.click_at({500, 450}, v.body);
    ASSERT_EQ(v.s.measure_points.size(), 1u);
    EXPECT_NEAR(v.s.measure_points[0][2], 0.0, 1e-9);
    v.h.frame(v.body);
    EXPECT_TRUE(v.h.has_text("📏 Click the SECOND point"));
    // An orbit drag is not a pick.
    v.h.move_mouse({520, 450});
    v.h.frame(v.body);
    v.h.press_mouse(0);
    v.h.frame(v.body);
    v.h.move_mouse({600, 470});
    v.h.frame(v.body);
    v.h.release_mouse(0);
    v.h.frame(v.body);
    EXPECT_EQ(v.s.measure_points.size(), 1u);
    v.h.click_at({520, 460}, v.body);
    ASSERT_EQ(v.s.measure_points.size(), 2u);
    v.h.frame(v.body);
    EXPECT_TRUE(v.h.has_text_containing("measured: "));
    EXPECT_NE(v.h.find("Apply"), nullptr);
    // The two markers and the segment between them are drawn over the view.
    std::size_t discs = 0;
    for (const PaintShape& sh : v.h.last().shapes)
        if (sh.kind == PaintShape::Kind::Disc && sh.radius == 5.0f && sh.color == kMeasureOrange) ++discs;
    EXPECT_EQ(discs, 2u);

    v.h.press_key(ui::Key::Escape);
    v.h.frame(v.body);
    EXPECT_FALSE(v.s.measuring);
    EXPECT_TRUE(v.s.measure_points.empty());
}

TEST(EnvironmentViewGui, WhileRecordingTheViewShowsTheBadgeAndAsksForScreenshots) {
    LangGuard lang(Lang::En);
    test::TempDir dir;
    View v;
    v.s.recorder = recorder_start(dir.file("take.mp4"), 30);
    ASSERT_TRUE(v.s.recorder);
    v.s.recorder->started_at = std::chrono::steady_clock::now() - std::chrono::seconds(65);
    v.h.frame(v.body);
    EXPECT_TRUE(v.h.has_text("REC 01:05"));
    EXPECT_TRUE(platform::screenshot_requested());
    bool dot = false;
    for (const PaintShape& sh : v.h.last().shapes)
        if (sh.kind == PaintShape::Kind::Disc && sh.radius == 5.0f && sh.color == (Rgba{224, 64, 56, 255})) dot = true;
    EXPECT_TRUE(dot);
    (void)recorder_stop(*v.s.recorder);
    v.s.recorder.reset();
    platform::clear_screenshot_request();
    v.h.frame(v.body);
    EXPECT_FALSE(v.h.has_text_containing("REC "));
    EXPECT_FALSE(platform::screenshot_requested());  // no recorder, no request
}

}  // namespace
}  // namespace lum
