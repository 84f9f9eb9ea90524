#pragma once
// Where touch mode's gear "⚙" sits in a widget, and the room it leaves to the read-outs drawn in
// the same corner. Every instrument lays its read-outs out in read-out room; the gear itself is
// drawn by windows/frame/touch_gear_ui.h.

#include <algorithm>
#include <array>

namespace lum {

// The gear's left edge lies this far left of the widget's right edge, its top this far below the
// widget's top (its button may reach past the right edge, where the widget is clipped).
inline constexpr float kTouchGearInset = 30.0f;
inline constexpr float kTouchGearTop = 4.0f;
// Read-outs end this far left of the gear.
inline constexpr float kTouchGearGap = 2.0f;

// The right edge that read-outs of a widget reaching to `right` may not pass: `right` itself, or in
// touch mode the gear's left edge less the gap. A margin down the whole side rather than around
// the gear alone, so that a column of read-outs keeps one edge and no scroll or size puts a
// number under the gear.
inline float readout_right(float right, bool touch) { return touch ? right - kTouchGearInset - kTouchGearGap : right; }

// The area (left, top, right, bottom) with its right edge at readout_right, never left of its left.
inline std::array<float, 4> readout_room(std::array<float, 4> area, bool touch) {
    area[2] = std::max(readout_right(area[2], touch), area[0]);
    return area;
}

}  // namespace lum
