#pragma once
// Whether a window shows anything at all: a floating window wholly under the windows drawn above
// it, or outside the display, has no pixel on screen, and its curves need no work until it has.

#include <array>
#include <span>

namespace lum {

using ScreenBox4 = std::array<float, 4>;  // x0, y0, x1, y1

// Whether no point of `box` inside `display` lies outside every box of `above`. A box cut into more
// pieces than a few dozen by what lies above counts as shown: the answer errs on the side of drawing.
bool box_hidden(ScreenBox4 box, ScreenBox4 display, std::span<const ScreenBox4> above);

}  // namespace lum
