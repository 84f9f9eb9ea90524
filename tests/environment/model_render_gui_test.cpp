// The environment model's drawing steps: headless (draw lists, texts) and, in the ModelRenderGpu
// suite, against a real GL context (screenshots into recorder frames).

#include "environment/gl_probe.h"

#include <imgui.h>

#include <chrono>
#include <thread>

#include "environment/model_render_draw.h"
#include "platform/gpu.h"
#include "platform/gui_harness.h"
#include "platform/services.h"
#include "support/lang_guard.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

SplatMesh quads(std::uint32_t n) {
    SplatMesh mesh;
    for (std::uint32_t q = 0; q < n; ++q) {
        const float x = float(q % 300), y = float(q / 300);
        for (const auto& [dx, dy] : {std::pair{0.f, 0.f}, std::pair{1.f, 0.f}, std::pair{1.f, 1.f}, std::pair{0.f, 1.f}})
            mesh.vertices.push_back({{x + dx, y + dy}, {dx, dy}, Rgba{10, 20, 30, 40}});
        for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(q * 4 + i);
    }
    return mesh;
}

TEST(ModelRenderDraw, CpuQuadsReachTheToolkitInBatchesItsIndicesCanAddress) {
    test::GuiHarness h;
    const SplatMesh mesh = quads(40000);  // 160 000 vertices
    std::size_t elems = 0, vertices = 0;
    std::vector<unsigned> offsets;
    h.frame([&] {
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const int before_v = list->VtxBuffer.Size;
        const int before_cmds = list->CmdBuffer.Size;
        paint_splat_mesh(list, mesh, 77);
        vertices = std::size_t(list->VtxBuffer.Size - before_v);
        for (int c = before_cmds - 1; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.TextureId != reinterpret_cast<ImTextureID>(std::uintptr_t{77})) continue;
            elems += cmd.ElemCount;
            offsets.push_back(cmd.VtxOffset);
            // Every index of the command reaches a vertex of its own range.
            for (unsigned e = 0; e < cmd.ElemCount; ++e)
                ASSERT_LT(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + e)], unsigned(list->VtxBuffer.Size));
        }
        const ImDrawVert& last = list->VtxBuffer[list->VtxBuffer.Size - 1];
        // The toolkit blends straight alpha: the premultiplied colour reaches it un-premultiplied.
        EXPECT_EQ(last.col, (Rgba{64, 128, 191, 40}.packed()));
    });
    EXPECT_EQ(vertices, 160000u);
    EXPECT_EQ(elems, 240000u);
    EXPECT_GE(offsets.size(), 3u);  // 160 000 vertices need at least three 16-bit ranges
}

TEST(ModelRenderDraw, WithoutAGpuThePaintsAreRefusedAndTheMeshMessageShown) {
    test::GuiHarness h;
    test::LangGuard lang(Lang::En);
    bool mesh_placed = true, splat_placed = true;
    h.frame([&] {
        ImDrawList* list = ImGui::GetForegroundDrawList();
        mesh_placed = place_mesh_paint(list, {0, 0, 100, 100}, MeshPaintCallback{});
        splat_placed = place_splat_paint(list, {0, 0, 100, 100}, SplatPaintCallback{});
        paint_mesh_needs_gpu(list, {0, 0, 400, 300});
    });
    EXPECT_FALSE(mesh_placed);
    EXPECT_FALSE(splat_placed);
    const auto* t = h.find_text("Mesh rendering requires the GPU.");
    ASSERT_NE(t, nullptr);
    set_current_lang(Lang::Fr);
    h.frame([&] { paint_mesh_needs_gpu(ImGui::GetForegroundDrawList(), {0, 0, 400, 300}); });
    EXPECT_TRUE(h.has_text("Le rendu du maillage nécessite le GPU."));
}

TEST(ModelRenderDraw, RecBadgeAsksForAScreenshotOnlyWhenAFrameIsDue) {
    // The request is process-wide, and a recording window drawn by an earlier test may have left one.
    platform::clear_screenshot_request();
    test::GuiHarness h;
    test::TempDir dir;
    std::optional<VideoRecorder> none;
    h.frame([&] { record_badge_and_request(none, ImGui::GetForegroundDrawList(), {0, 0, 400, 300}); });
    EXPECT_FALSE(platform::screenshot_requested());

    std::optional<VideoRecorder> rec = recorder_start(dir.file("take.mp4"), 30);
    rec->started_at = std::chrono::steady_clock::now() - std::chrono::seconds(3725);
    const auto before = std::chrono::steady_clock::now();
    h.frame([&] { record_badge_and_request(rec, ImGui::GetForegroundDrawList(), {10, 20, 400, 300}); });
    EXPECT_TRUE(platform::screenshot_requested());
    EXPECT_TRUE(h.has_text("REC 62:05"));
    ASSERT_TRUE(rec->asked_at);  // the frame the picture will show
    EXPECT_GE(*rec->asked_at, before);
    // A frame was just sent: none is due yet, the badge stays.
    platform::capture_screenshot_if_requested(0, 0);  // no window here: the request stays
    EXPECT_TRUE(platform::screenshot_requested());
    rec->last_frame_at = std::chrono::steady_clock::now();
    h.frame([&] { record_badge_and_request(rec, ImGui::GetForegroundDrawList(), {10, 20, 400, 300}); });
    EXPECT_TRUE(h.has_text("REC 62:05"));
    (void)recorder_stop(*rec);
    // The request is process-wide: the next test starts without it.
    platform::clear_screenshot_request();
}

class ModelRenderGpu : public test::GlProbe {};

TEST_F(ModelRenderGpu, ScreenshotsBecomeFramesOfTheViewOnlyWhileRecording) {
    test::TempDir dir;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Without a recorder the screenshot is taken and dropped.
    std::optional<VideoRecorder> none;
    platform::request_screenshot();
    platform::capture_screenshot_if_requested(64, 64);
    EXPECT_EQ(capture_recorded_frame(none, {0, 0, 41, 33}, 1.0f), 0);
    EXPECT_FALSE(platform::screenshot_ready());

    std::optional<VideoRecorder> rec = recorder_start(dir.file("take.mp4"), 30);
    platform::request_screenshot();
    platform::capture_screenshot_if_requested(64, 64);
    // The picture is taken at the end of the frame that asked and handed over in the next one: it
    // carries the time of the frame it shows.
    const auto drawn = std::chrono::steady_clock::now() - std::chrono::milliseconds(40);
    rec->asked_at = drawn;
    EXPECT_EQ(capture_recorded_frame(rec, {0, 0, 41, 33}, 1.0f), 1);
    EXPECT_EQ(rec->frames_sent, 1u);
    EXPECT_EQ(rec->last_frame_at, drawn);
    EXPECT_FALSE(rec->asked_at);
    // A view 15 pixels high sends nothing.
    platform::request_screenshot();
    platform::capture_screenshot_if_requested(64, 64);
    EXPECT_EQ(capture_recorded_frame(rec, {0, 0, 41, 15}, 1.0f), 0);
    const auto stopped = recorder_stop(*rec);
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(*stopped, 1u);
}

}  // namespace
}  // namespace lum
