#pragma once
// The themed look of plot and instrument areas, as plain numbers: the fill and pattern lines of
// the background (painted by instrument_background_draw.cpp), the heat ramp, and the short number
// text of the numeric fields.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "windows/frame/window_enums.h"

namespace lum {

struct BackgroundLine {
    std::array<float, 2> a, b;  // end points, screen points
    Rgba color;
};
struct BackgroundPaint {
    Rgba fill;
    std::vector<BackgroundLine> lines;  // 1 point wide, in painting order
};

// The background of the area (x0, y0, x1, y1) in the theme of `theme_code` (above 4: Dark, no pattern).
BackgroundPaint instrument_background_paint(std::uint8_t theme_code, std::array<float, 4> rect);

// The colour made p times as opaque: each of the four bytes × p + 0.5, clamped, truncated.
Rgba colour_at(Rgba c, float p);
// Straight RGBA to the premultiplied form colours are kept in.
Rgba premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// The four-stop ramp dark blue, cyan, orange, red over [0, 1], alpha 190, premultiplied.
Rgba heat_color(float x);
// Straight (before premultiplying) colour of the ramp; the alpha is 190.
Rgba heat_color_straight(float x);

// At most six decimals, no trailing zeros or point; "0" for NaN and infinities.
std::string compact_number_text(double x);

}  // namespace lum
