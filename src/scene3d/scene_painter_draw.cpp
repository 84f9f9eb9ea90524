/*
 * Puts the 3D scene's shapes, textured quads and text into one ImGui draw list. Filled shapes,
 * segments and quads go straight to the list, while polylines and text are first built as paint
 * commands and drawn by a temporary Painter on the same list.
 */
#include "scene3d/scene_painter_draw.h"

#include <cstdint>

#include <imgui.h>

#include "platform/painter.h"
#include "platform/ui.h"

namespace lum {

void DrawListScenePainter::fill_convex(std::span<const PaintPoint> points, Rgba fill, bool outline) {
    if (points.size() < 3) return;
    // The cast needs PaintPoint to keep the layout of ImVec2, two consecutive floats.
    const ImVec2* p = reinterpret_cast<const ImVec2*>(points.data());
    list_->AddConvexPolyFilled(p, int(points.size()), ui::to_u32(fill));
    if (outline) list_->AddPolyline(p, int(points.size()), IM_COL32(32, 32, 36, 255), ImDrawFlags_Closed, 1.0f);
}

void DrawListScenePainter::segment(PaintPoint a, PaintPoint b, Rgba color, float width) {
    list_->AddLine(ImVec2(a[0], a[1]), ImVec2(b[0], b[1]), ui::to_u32(color), width);
}

void DrawListScenePainter::polyline(std::span<const PaintPoint> points, Rgba color, float width) {
    Painter(list_).draw(paint_polyline({points.begin(), points.end()}, color, width));
}

void DrawListScenePainter::textured_quads(std::uint64_t texture, std::span<const TexturedVertex> v) {
    // Four vertices make a quad and a remainder is dropped: 10 vertices draw 2 quads.
    const std::size_t quads = v.size() / 4;
    if (quads == 0) return;
    list_->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)));
    // The reservation must match the writes below exactly: 2 quads take 12 indices and 8 vertices.
    list_->PrimReserve(int(quads * 6), int(quads * 4));
    const ImU32 white = IM_COL32_WHITE;
    for (std::size_t q = 0; q < quads; ++q) {
        // Taken before the four vertices are written, because each PrimWriteVtx advances the
        // counter.
        const ImDrawIdx base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        for (int k = 0; k < 4; ++k) {
            const TexturedVertex& t = v[q * 4 + std::size_t(k)];
            list_->PrimWriteVtx(ImVec2(t.pos[0], t.pos[1]), ImVec2(t.uv[0], t.uv[1]), white);
        }
        // Triangles 0-1-2 and 0-2-3 share a diagonal, so the vertices must run around the quad's
        // edge.
        list_->PrimWriteIdx(base);
        list_->PrimWriteIdx(ImDrawIdx(base + 1));
        list_->PrimWriteIdx(ImDrawIdx(base + 2));
        list_->PrimWriteIdx(base);
        list_->PrimWriteIdx(ImDrawIdx(base + 2));
        list_->PrimWriteIdx(ImDrawIdx(base + 3));
    }
    list_->PopTextureID();
}

void DrawListScenePainter::text(PaintPoint at, TextAnchor anchor, TextFont font, float size, Rgba color,
                                std::string_view t) {
    Painter(list_).draw(paint_text(at, anchor, font, size, color, std::string(t)));
}

PaintPoint DrawListScenePainter::text_size(TextFont font, float size, std::string_view t) const {
    return paint_text_size(font, size, t);
}

}  // namespace lum
