#pragma once
// The 3D scene's painter over the toolkit's draw list; polylines and texts go through the
// program's painter so that the headless harness records them.

#include "scene3d/scene_painter.h"

struct ImDrawList;

namespace lum {

class DrawListScenePainter final : public ScenePainter {
public:
    explicit DrawListScenePainter(ImDrawList* list) : list_(list) {}
    void fill_convex(std::span<const PaintPoint> points, Rgba fill, bool outline) override;
    void segment(PaintPoint a, PaintPoint b, Rgba color, float width) override;
    void polyline(std::span<const PaintPoint> points, Rgba color, float width) override;
    void textured_quads(std::uint64_t texture, std::span<const TexturedVertex> vertices) override;
    void text(PaintPoint at, TextAnchor anchor, TextFont font, float size, Rgba color,
              std::string_view text) override;
    PaintPoint text_size(TextFont font, float size, std::string_view text) const override;

private:
    ImDrawList* list_;
};

}  // namespace lum
