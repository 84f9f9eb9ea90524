#include "environment/model_render_draw.h"

#include <imgui.h>

#include <chrono>

#include "base/text.h"
#include "environment/mesh_gpu_draw.h"
#include "environment/splat_gpu_draw.h"
#include "platform/gpu.h"
#include "platform/painter.h"
#include "platform/services.h"

namespace lum {

namespace {
constexpr Rgba kRecColour{224, 64, 56, 255};
}

void paint_splat_mesh(ImDrawList* list, const SplatMesh& mesh, std::uint64_t texture) {
    if (list == nullptr || mesh.vertices.empty()) return;
    list->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)));
    for (const SplatMeshBatch& b : splat_mesh_batches(mesh)) {
        // One reservation per batch: below 65 536 vertices the toolkit starts a new vertex
        // offset for it when the list's count would pass what 16-bit indices reach.
        list->PrimReserve(static_cast<int>(b.indices.size()), static_cast<int>(b.vertex_count));
        const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
        for (std::size_t v = 0; v < b.vertex_count; ++v) {
            const SplatVertex& sv = mesh.vertices[b.first_vertex + v];
            list->PrimWriteVtx(ImVec2(sv.pos[0], sv.pos[1]), ImVec2(sv.uv[0], sv.uv[1]), sv.colour.packed());
        }
        for (const std::uint16_t i : b.indices) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    }
    list->PopTextureID();
}

bool place_mesh_paint(ImDrawList* list, std::array<float, 4> v, MeshPaintCallback cb) {
    return platform::add_gpu_paint(list, {v[0], v[1]}, {v[2], v[3]}, std::make_shared<MeshPaint>(std::move(cb)));
}

bool place_splat_paint(ImDrawList* list, std::array<float, 4> v, SplatPaintCallback cb) {
    return platform::add_gpu_paint(list, {v[0], v[1]}, {v[2], v[3]}, std::make_shared<SplatPaint>(std::move(cb)));
}

void paint_mesh_needs_gpu(ImDrawList* list, std::array<float, 4> v) {
    if (list == nullptr) return;
    Painter(list).draw(paint_text({(v[0] + v[2]) / 2, (v[1] + v[3]) / 2}, TextAnchor::Centre, TextFont::Proportional,
                                  14.0f, Rgba{160, 160, 160, 255},
                                  tr("Le rendu du maillage nécessite le GPU.", "Mesh rendering requires the GPU.")));
}

void record_badge_and_request(std::optional<VideoRecorder>& recorder, ImDrawList* list, std::array<float, 4> v) {
    if (!recorder) return;
    const auto now = std::chrono::steady_clock::now();
    if (recorder_frame_due(*recorder, now)) platform::request_screenshot();
    platform::request_repaint_after(0.0);
    if (list == nullptr) return;
    Painter p(list);
    p.draw(paint_circle({v[0] + 16, v[1] + 44}, 5.0f, kRecColour, true));
    const double elapsed = std::chrono::duration<double>(now - recorder->started_at).count();
    p.draw(paint_text({v[0] + 26, v[1] + 37}, TextAnchor::TopLeft, TextFont::Proportional, 13.0f, kRecColour,
                      rec_badge_text(elapsed)));
}

int capture_recorded_frame(std::optional<VideoRecorder>& recorder, std::array<float, 4> view, float pixels_per_point) {
    int sent = 0;
    while (auto shot = platform::take_screenshot()) {
        if (!recorder) continue;
        auto frame = crop_screenshot(shot->rgba, shot->width, shot->height, view, pixels_per_point);
        if (!frame) continue;
        // A finished encoder refuses the frame; the recorder reports its own end.
        if (recorder_submit(*recorder, std::move(*frame))) ++sent;
    }
    return sent;
}

}  // namespace lum
