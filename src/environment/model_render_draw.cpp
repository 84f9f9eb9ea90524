/*
 * Draws the environment's mesh and splats into an ImGui draw list and feeds the video recorder.
 * draw_environment_model computes one placement and hands it to both models. The mesh goes through
 * a deferred GPU paint; splats do too when their pipeline exists, and otherwise become textured
 * quads made on the CPU. Pipelines are created on first use, and failures are kept in the view
 * state so they are not repeated. For recording, one function requests screenshots and another
 * collects and submits them.
 */
#include "environment/model_render_draw.h"

#include <imgui.h>

#include <chrono>
#include <string>

#include "base/text.h"
#include "environment/environment_view.h"
#include "environment/mesh_gpu_draw.h"
#include "environment/splat_gpu_draw.h"
#include "platform/gpu.h"
#include "platform/painter.h"
#include "platform/services.h"
#include "platform/textures.h"

namespace lum {

namespace {

constexpr Rgba kRecColour{224, 64, 56, 255};

void draw_mesh(EnvironmentViewState& s, ImDrawList* list, const SceneCamera& camera, const ModelPlacement& place,
               std::array<float, 4> v) {
    // Built on the first frame that has a render state. The outcome is kept either as mesh_gpu or
    // as mesh_gpu_error, and the error text is then drawn centred in the view in place of the
    // mesh.
    if (!s.mesh_gpu) {
        if (!s.render_state) return;  // the view says so over everything it draws
        if (!s.mesh_gpu_error) {
            Result<std::shared_ptr<MeshGpuState>> made = create_mesh_pipelines();
            if (made.ok())
                s.mesh_gpu = std::move(made).value();
            else
                s.mesh_gpu_error = made.error();
        }
        if (!s.mesh_gpu) {
            // A renderer that failed to build is not tried again every frame.
            Painter(list).draw(paint_text({(v[0] + v[2]) / 2, (v[1] + v[3]) / 2}, TextAnchor::Centre,
                                          TextFont::Proportional, 14.0f, Rgba{160, 160, 160, 255}, *s.mesh_gpu_error));
            return;
        }
    }
    const double ppp = s.render_state ? double(s.render_state->pixels_per_point) : 1.0;
    place_mesh_paint(list, v,
                     mesh_paint_record(s.mesh_gpu, s.mesh_model, s.mesh_revision, camera, place, double(v[2] - v[0]),
                                       double(v[3] - v[1]), ppp));
}

// The GPU path once a render state exists, the CPU path for the rest of the run otherwise (also
// when the GPU program cannot be built).
void choose_splat_renderer(EnvironmentViewState& s) {
    // The choice is made once; either member being set ends the search.
    if (s.splat_gpu || s.no_gpu) return;
    if (!s.render_state) {
        s.no_gpu = true;
        return;
    }
    Result<std::shared_ptr<SplatGpuState>> made = create_splat_pipeline();
    if (made.ok())
        s.splat_gpu = std::move(made).value();
    else
        s.no_gpu = true;
}

void draw_splats(EnvironmentViewState& s, ImDrawList* list, const SceneCamera& camera, const ModelPlacement& place,
                 std::array<float, 4> v) {
    // The subset is refreshed before polling, because poll_splat_sort checks an arrived result
    // against the length of the current subset.
    refresh_splat_subset(s);
    bool waiting = poll_splat_sort(s);
    // A sort collected by the poll can be followed at once by a new one, if the camera moved on
    // meanwhile.
    waiting = start_splat_sort_if_due(s, camera, place) || waiting;
    // Asks for another frame in 20 ms, so a finished sort is picked up even when no input arrives.
    if (waiting) platform::request_repaint_after(0.02);
    choose_splat_renderer(s);
    if (s.splat_gpu && !s.no_gpu) {
        place_splat_paint(list, v,
                          splat_paint_record(s.splat_gpu, s.gpu_splats, s.draw_order, s.splat_revision, s.order_revision,
                                             camera, place, double(v[2] - v[0]), double(v[3] - v[1]),
                                             double(s.splat_size)));
        return;
    }
    // Only the CPU path bakes; the GPU record carries the model matrix and translation instead. A
    // bake empties the order, which must not happen after the mesh below has been built from it.
    bake_splats_if_due(s, place);
    // Made once and kept in the view state for later frames.
    if (!s.gauss_texture) {
        const std::vector<std::uint8_t> sprite = gauss_sprite_straight_rgba();
        s.gauss_texture = std::make_shared<platform::Texture>(
            platform::Texture::create("splat_gauss", kGaussSpriteSize, kGaussSpriteSize, sprite));
    }
    const std::shared_ptr<const SplatMesh> mesh = cpu_splat_mesh(s, camera, v);
    if (mesh && *s.gauss_texture) paint_splat_mesh(list, *mesh, s.gauss_texture->id());
}

}  // namespace

void draw_environment_model(EnvironmentViewState& s, ImDrawList* list, const SceneCamera& camera,
                            std::array<float, 4> view) {
    const ModelPlacement place = model_placement(s.georef, s.scene_origin);
    // The mesh is added to the list before the splats, so splats appear over it whatever their
    // depth.
    if (s.mesh_model) draw_mesh(s, list, camera, place, view);
    if (s.splat_model) draw_splats(s, list, camera, place, view);
}

void paint_splat_mesh(ImDrawList* list, const SplatMesh& mesh, std::uint64_t texture) {
    if (list == nullptr || mesh.vertices.empty()) return;
    // Paired with the PopTextureID at the end; the early return above comes before the push, so
    // the stack stays balanced.
    list->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)));
    for (const SplatMeshBatch& b : splat_mesh_batches(mesh)) {
        // One reservation per batch: below 65 536 vertices the toolkit starts a new vertex
        // offset for it when the list's count would pass what 16-bit indices reach.
        list->PrimReserve(static_cast<int>(b.indices.size()), static_cast<int>(b.vertex_count));
        // Read after PrimReserve, which may restart the count, and before the loop, as each
        // PrimWriteVtx advances it. Batch indices count from 0 and are shifted by this base.
        const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
        // Exactly as many vertices and indices must be written as were reserved, or the list would
        // hold uninitialised entries.
        for (std::size_t v = 0; v < b.vertex_count; ++v) {
            const SplatVertex& sv = mesh.vertices[b.first_vertex + v];
            list->PrimWriteVtx(ImVec2(sv.pos[0], sv.pos[1]), ImVec2(sv.uv[0], sv.uv[1]),
                               unpremultiplied(sv.colour).packed());
        }
        for (const std::uint16_t i : b.indices) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    }
    list->PopTextureID();
}

// The rectangle is given as left, top, right, bottom. The record moves into a shared MeshPaint,
// whose prepare and paint run later, so it must own what it draws from.
bool place_mesh_paint(ImDrawList* list, std::array<float, 4> v, MeshPaintCallback cb) {
    return platform::add_gpu_paint(list, {v[0], v[1]}, {v[2], v[3]}, std::make_shared<MeshPaint>(std::move(cb)));
}

bool place_splat_paint(ImDrawList* list, std::array<float, 4> v, SplatPaintCallback cb) {
    return platform::add_gpu_paint(list, {v[0], v[1]}, {v[2], v[3]}, std::make_shared<SplatPaint>(std::move(cb)));
}

void paint_mesh_needs_gpu(ImDrawList* list, std::array<float, 4> v) {
    if (list == nullptr) return;
    const std::string text = tr("Le rendu du maillage nécessite le GPU.", "Mesh rendering requires the GPU.");
    const PaintPoint at{(v[0] + v[2]) / 2, (v[1] + v[3]) / 2};
    // Measured first so that the backing can reach 10 points past the text at the sides and 6
    // above and below.
    const PaintPoint size = paint_text_size(TextFont::Proportional, 14.0f, text);
    const PaintPoint o = anchored_text_origin(at, TextAnchor::Centre, size);
    // The followed car and its track pass through the middle of the view: the message sits on a
    // backing of the view's own colour, through which they only show dimly.
    constexpr int kAlpha = 200;
    // Scales a channel by the alpha, rounding down, to make the backing premultiplied: 51 gives 51
    // · 200 / 255 = 40.
    const auto pm = [](std::uint8_t c) { return std::uint8_t(int(c) * kAlpha / 255); };
    const Rgba backing{pm(kViewBackground.r), pm(kViewBackground.g), pm(kViewBackground.b), std::uint8_t(kAlpha)};
    Painter p(list);
    p.draw(paint_rect({o[0] - 10.0f, o[1] - 6.0f}, {o[0] + size[0] + 10.0f, o[1] + size[1] + 6.0f}, backing, 4.0f, true));
    p.draw(paint_text(at, TextAnchor::Centre, TextFont::Proportional, 14.0f, Rgba{160, 160, 160, 255}, text));
}

void record_badge_and_request(std::optional<VideoRecorder>& recorder, ImDrawList* list, std::array<float, 4> v) {
    if (!recorder) return;
    const auto now = std::chrono::steady_clock::now();
    if (recorder_frame_due(*recorder, now)) {
        platform::request_screenshot();
        // Remembered so that capture_recorded_frame can stamp the frame with the time of the
        // request, not of its arrival.
        recorder->asked_at = now;
    }
    // Keeps frames coming while recording, even in an idle window. It stands before the null
    // check, so recording goes on without a list to draw the badge in.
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
    // Drains every waiting screenshot, also when nothing is recording, so that a leftover one
    // cannot end up in a later video.
    while (auto shot = platform::take_screenshot()) {
        if (!recorder) continue;
        auto frame = crop_screenshot(shot->rgba, shot->width, shot->height, view, pixels_per_point);
        // A crop that is too small is dropped without clearing asked_at.
        if (!frame) continue;
        // A finished encoder refuses the frame; the recorder reports its own end.
        const auto drawn_at = recorder->asked_at.value_or(std::chrono::steady_clock::now());
        // Cleared so that a second screenshot in the same drain takes the current time and does
        // not reuse this one's stamp.
        recorder->asked_at.reset();
        // Counts only the frames the recorder accepted.
        if (recorder_submit(*recorder, std::move(*frame), drawn_at)) ++sent;
    }
    return sent;
}

}  // namespace lum
