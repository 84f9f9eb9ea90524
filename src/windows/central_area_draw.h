#pragma once
// The central area's frame step: floating windows placed, drawn, snapped, and closed ones removed.

#include "shell/state.h"

namespace lum {

void draw_central_area(AppState& app);

}  // namespace lum
