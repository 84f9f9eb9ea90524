#pragma once
// Marker shapes of point series, as painter shapes.

#include <cstdint>
#include <vector>

#include "base/paint_shapes.h"

namespace lum {

// The six marker shapes of point series.
enum class MarkerShape : std::uint8_t { Circle, Diamond, Square, Cross, Plus, Asterisk };

// One marker of radius `r` centred on `c`; crosses, pluses and asterisks are strokes whatever `filled`.
inline std::vector<PaintShape> paint_marker(MarkerShape shape, PaintPoint c, float r, bool filled, Rgba color) {
    const float x = c[0], y = c[1];
    auto seg = [&](float dx0, float dy0, float dx1, float dy1) {
        return paint_segment({x + dx0, y + dy0}, {x + dx1, y + dy1}, color, 1.0f);
    };
    switch (shape) {
        case MarkerShape::Diamond: {
            std::vector<PaintPoint> pts{{x, y - r}, {x + r, y}, {x, y + r}, {x - r, y}};
            if (filled) {
                PaintShape s;
                s.kind = PaintShape::Kind::FilledPath;
                s.points = std::move(pts);
                s.color = color;
                return {s};
            }
            pts.push_back(pts.front());
            return {paint_polyline(std::move(pts), color, 1.0f)};
        }
        case MarkerShape::Square: return {paint_rect({x - r, y - r}, {x + r, y + r}, color, 0.0f, filled)};
        case MarkerShape::Cross: {
            const float d = r * 0.7071f;
            return {seg(-d, -d, d, d), seg(-d, d, d, -d)};
        }
        case MarkerShape::Plus: return {seg(-r, 0, r, 0), seg(0, -r, 0, r)};
        case MarkerShape::Asterisk: {
            const float d = r * 0.7071f;
            return {seg(-r, 0, r, 0), seg(0, -r, 0, r), seg(-d, -d, d, d), seg(-d, d, d, -d)};
        }
        default: return {paint_circle(c, r, color, filled)};
    }
}

}  // namespace lum
