#pragma once
// Floating windows of the central area, as plain geometry: windows keep a rectangle relative to
// the area so they follow its size, the automatic arrangement in a grid, and the snapping of a
// dragged or resized window to the edges of the area and of the other windows.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "shell/subsystem_states.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

using ScreenRect = std::array<float, 4>;  // x0, y0, x1, y1

inline constexpr float kSnapDistance = 10.0f;


// The frame margins of a floating window: left + right, top + bottom.
struct FrameMargins {
    float x = 0.0f, y = 0.0f;
};

// Placement from a normalised rectangle: area corner + fraction × size, outer size at least
// 60 × 40. The rectangle measures the outer window, so the requested inner size is that less the
// frame margins; otherwise a window would grow by its margins at every placement.
PlacementRequest placement_from_rect(const Rect4& n, const ScreenRect& area, FrameMargins margins = {});
// The normalised rectangle of an outer rectangle inside the area.
Rect4 normalised_rect(const ScreenRect& outer, const ScreenRect& area);

// Pending rectangles, and stored ones when the area changed by more than half a point, become
// placement requests. Nothing for an area smaller than 1 × 1; `last_area` is then left alone.
void place_proportionally(std::vector<PlotWindow>& windows, MapView* map, const ScreenRect& area,
                          std::optional<std::array<float, 4>>& last_area, FrameMargins margins = {});

// Grid of ceil(sqrt(n)) columns for the windows then the map; one frame of the arrangement.
void arrange_in_grid(std::vector<PlotWindow>& windows, MapView* map, const ScreenRect& area, FrameMargins margins);

// Outer size of a floating window opened without a rectangle.
inline constexpr std::array<float, 2> kNewWindowSize{580.0f, 380.0f};

// Windows with no rectangle stored, pending or requested (just opened) are each placed `step`
// down and right of the window before them in the list, the last one opened before; the first
// window, or one after a window without a place, goes to the area's corner. A window that would
// pass the area's right (bottom) edge starts again at its left (top) edge. Move only, unless the
// area is narrower or lower than a new window: then the window is sized to the area (`margins`
// are the frame's, taken off the inner size asked for), so that no part of it lies outside.
void cascade_new_windows(std::vector<PlotWindow>& windows, const ScreenRect& area, float step,
                         FrameMargins margins = {});

// What a window reported this frame.
struct ShownWindow {
    std::size_t index = 0;
    ScreenRect outer{};
    bool dragging = false;
};

// Edge snapping of the reported windows (see the area's floating rules): a move for a dragged
// window, a move and resize for one whose far edges are being resized.
void snap_windows(std::vector<PlotWindow>& windows, const std::vector<ShownWindow>& shown, const ScreenRect& area,
                  FrameMargins margins);

}  // namespace lum
