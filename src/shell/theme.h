#pragma once
// The five themes: the ten colours each one spreads over the toolkit's style, and the fifteen
// palette colours that plots read by index (0-7 curve colours, 8 plot background, 9 secondary
// text, 10 main text, 11 accent, 12/13 major/minor lines, 14 zero line).

#include <array>
#include <cstdint>

#include "persistence/settings_types.h"
#include "windows/frame/window_enums.h"

namespace lum {

using Palette = std::array<Rgba, 15>;
using ThemeColours = std::array<Rgba, 10>;

// The process-wide theme code read by drawing code; written on the UI thread only.
std::uint8_t ui_theme_index();
void set_ui_theme_index(std::uint8_t code);

// A code above 4 reads as Dark.
const Palette& palette(std::uint8_t theme_code);
const Palette& current_palette();
const ThemeColours& theme_colours(std::uint8_t theme_code);

bool theme_is_light(Theme t);

// The curve colour of the curve at `position` (palette entries 0-7, taken modulo 8).
Rgba curve_colour(std::size_t position);

// Selection fill: each of the four bytes times 0.55 plus 0.5, truncated and clamped.
Rgba selection_fill(Rgba c);

}  // namespace lum
