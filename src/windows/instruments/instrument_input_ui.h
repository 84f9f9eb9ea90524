#pragma once
// The pointer over an instrument area in this frame, read right after `instrument_area` (the
// area is the toolkit's last item): the drag movement, the wheel in points and a primary click
// (a release that did not drag).

#include <optional>

#include "base/paint_shapes.h"

namespace lum {

inline constexpr float kWheelPointsPerNotch = 50.0f;  // the wheel reports notches; zoom rates are per point

struct InstrumentPointer {
    float drag_dx = 0.0f, drag_dy = 0.0f;  // while the area is dragged with the primary button
    float wheel = 0.0f;                    // points, up positive, while hovered
    std::optional<PaintPoint> click;       // where a primary click ended
};
InstrumentPointer instrument_pointer();

}  // namespace lum
