#pragma once
// Shapes as plain data: what drawing code hands to the painter (platform/painter.h) and what the
// headless harness records of a frame, so that logic can build pictures and tests read geometry.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/rgba.h"

namespace lum {

using PaintPoint = std::array<float, 2>;

enum class TextAnchor : std::uint8_t {
    TopLeft, Top, TopRight, Left, Centre, Right, BottomLeft, Bottom, BottomRight
};
enum class TextFont : std::uint8_t { Proportional, Mono };

struct PaintShape {
    enum class Kind : std::uint8_t {
        Segment,     // points[0] to points[1], `width` wide
        Polyline,    // open through `points`, `width` wide, dashed by `dash` (on, off, … lengths) when not empty
        FilledPath,  // closed convex path through `points`, filled
        Rect,        // outline inside corners points[0] and points[1], `width` wide, corner `radius`
        RectFilled,  // corners points[0] and points[1], corner `radius`
        Circle,      // outline around points[0], `radius`, `width` wide
        Disc,        // filled around points[0], `radius`
        Text,        // `text` in `font` at `size`, its `anchor` placed on points[0]
        Image,       // the `uv` part of `texture` stretched over corners points[0] and points[1], tinted by `color`
    };
    Kind kind = Kind::Segment;
    std::vector<PaintPoint> points;
    Rgba color;
    float width = 1.0f;
    float radius = 0.0f;
    std::vector<float> dash;
    TextFont font = TextFont::Proportional;
    float size = 13.0f;
    TextAnchor anchor = TextAnchor::TopLeft;
    std::string text;
    std::uint64_t texture = 0;
    std::array<float, 4> uv{0.0f, 0.0f, 1.0f, 1.0f};  // u0, v0, u1, v1 of an Image
};

// Every coordinate, width and radius finite: the toolkit crashes on some shapes otherwise.
inline bool paint_shape_finite(const PaintShape& s) {
    if (!std::isfinite(s.width) || !std::isfinite(s.radius) || !std::isfinite(s.size)) return false;
    for (const PaintPoint& p : s.points)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
    for (float d : s.dash)
        if (!std::isfinite(d)) return false;
    return true;
}

// Builders for the common shapes.
inline PaintShape paint_segment(PaintPoint a, PaintPoint b, Rgba c, float width) {
    PaintShape s;
    s.kind = PaintShape::Kind::Segment;
    s.points = {a, b};
    s.color = c;
    s.width = width;
    return s;
}
inline PaintShape paint_polyline(std::vector<PaintPoint> pts, Rgba c, float width, std::vector<float> dash = {}) {
    PaintShape s;
    s.kind = PaintShape::Kind::Polyline;
    s.points = std::move(pts);
    s.color = c;
    s.width = width;
    s.dash = std::move(dash);
    return s;
}
inline PaintShape paint_rect(PaintPoint a, PaintPoint b, Rgba c, float radius, bool filled, float width = 1.0f) {
    PaintShape s;
    s.kind = filled ? PaintShape::Kind::RectFilled : PaintShape::Kind::Rect;
    s.points = {a, b};
    s.color = c;
    s.radius = radius;
    s.width = width;
    return s;
}
inline PaintShape paint_circle(PaintPoint c0, float radius, Rgba c, bool filled, float width = 1.0f) {
    PaintShape s;
    s.kind = filled ? PaintShape::Kind::Disc : PaintShape::Kind::Circle;
    s.points = {c0};
    s.color = c;
    s.radius = radius;
    s.width = width;
    return s;
}
inline PaintShape paint_text(PaintPoint at, TextAnchor anchor, TextFont font, float size, Rgba c, std::string text) {
    PaintShape s;
    s.kind = PaintShape::Kind::Text;
    s.points = {at};
    s.anchor = anchor;
    s.font = font;
    s.size = size;
    s.color = c;
    s.text = std::move(text);
    return s;
}

// `texture` (platform/textures.h) over the corners a and b; white leaves its pixels as they are.
inline PaintShape paint_image(PaintPoint a, PaintPoint b, std::uint64_t texture, Rgba tint = {255, 255, 255, 255}) {
    PaintShape s;
    s.kind = PaintShape::Kind::Image;
    s.points = {a, b};
    s.color = tint;
    s.texture = texture;
    return s;
}

}  // namespace lum
