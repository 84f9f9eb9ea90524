#pragma once
// What the 3D scene paints with: filled convex shapes, segments, polylines, textured quads and texts in
// screen points. The program paints into the toolkit's draw list (scene_painter_draw.h); tests
// and benchmarks record the calls instead.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/paint_shapes.h"
#include "base/rgba.h"

namespace lum {

struct TexturedVertex {
    PaintPoint pos;
    PaintPoint uv;
};

class ScenePainter {
public:
    virtual ~ScenePainter() = default;
    // A closed convex shape filled with `fill` (premultiplied); with `outline` a 1-point stroke
    // of (32, 32, 36).
    virtual void fill_convex(std::span<const PaintPoint> points, Rgba fill, bool outline) = 0;
    virtual void segment(PaintPoint a, PaintPoint b, Rgba color, float width) = 0;
    // An open line through `points`, joined at its corners.
    virtual void polyline(std::span<const PaintPoint> points, Rgba color, float width) = 0;
    // Quads of four vertices each (triangles 0-1-2 and 0-2-3), white, on `texture`.
    virtual void textured_quads(std::uint64_t texture, std::span<const TexturedVertex> vertices) = 0;
    virtual void text(PaintPoint at, TextAnchor anchor, TextFont font, float size, Rgba color,
                      std::string_view text) = 0;
    // The size a text takes; without fonts, 0.6 × size per character and one line of `size`.
    virtual PaintPoint text_size(TextFont font, float size, std::string_view text) const;
};

// Keeps every call, for tests and benchmarks.
class RecordingScenePainter final : public ScenePainter {
public:
    struct Fill {
        std::vector<PaintPoint> points;
        Rgba color;
        bool outline = false;
    };
    struct Segment {
        PaintPoint a, b;
        Rgba color;
        float width = 1.0f;
    };
    struct Polyline {
        std::vector<PaintPoint> points;
        Rgba color;
        float width = 1.0f;
    };
    struct Quads {
        std::uint64_t texture = 0;
        std::vector<TexturedVertex> vertices;
    };
    struct Text {
        PaintPoint at;
        TextAnchor anchor = TextAnchor::TopLeft;
        TextFont font = TextFont::Proportional;
        float size = 13.0f;
        Rgba color;
        std::string text;
    };

    void fill_convex(std::span<const PaintPoint> points, Rgba fill, bool outline) override {
        fills.push_back({{points.begin(), points.end()}, fill, outline});
    }
    void segment(PaintPoint a, PaintPoint b, Rgba color, float width) override {
        segments.push_back({a, b, color, width});
    }
    void polyline(std::span<const PaintPoint> points, Rgba color, float width) override {
        polylines.push_back({{points.begin(), points.end()}, color, width});
    }
    void textured_quads(std::uint64_t texture, std::span<const TexturedVertex> vertices) override {
        quads.push_back({texture, {vertices.begin(), vertices.end()}});
    }
    void text(PaintPoint at, TextAnchor anchor, TextFont font, float size, Rgba color,
              std::string_view t) override {
        texts.push_back({at, anchor, font, size, color, std::string(t)});
    }

    std::vector<Fill> fills;
    std::vector<Segment> segments;
    std::vector<Polyline> polylines;
    std::vector<Quads> quads;
    std::vector<Text> texts;
};

}  // namespace lum
