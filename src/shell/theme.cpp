/*
 * Looks up colours in two fixed tables, one row per theme. The setter stores a theme code in a
 * process-wide atomic; current_palette reads it back and curve_colour goes through that, so a
 * change shows at the next lookup. Lookups that take an explicit code ignore the stored one. Both
 * tables are indexed by the same code, so their rows must stay in the same order.
 */
#include "shell/theme.h"

#include <algorithm>
#include <atomic>

namespace lum {

namespace {

// Starts at 0, so the first row of each table applies until a code is set.
std::atomic<std::uint8_t> g_theme{0};

constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Rgba{r, g, b, 255}; }

// Row 0 also serves every code above 4, so it must stay the fallback theme.
const std::array<ThemeColours, 5> kThemeColours = {{
    {rgb(19, 22, 28), rgb(25, 29, 36), rgb(31, 36, 44), rgb(39, 45, 55), rgb(42, 49, 59), rgb(57, 65, 77),
     rgb(214, 220, 228), rgb(139, 149, 164), rgb(77, 141, 255), rgb(12, 17, 24)},
    {rgb(242, 241, 236), rgb(234, 232, 226), rgb(252, 251, 248), rgb(228, 226, 219), rgb(216, 213, 205),
     rgb(194, 190, 180), rgb(32, 36, 42), rgb(92, 100, 112), rgb(42, 107, 212), rgb(255, 255, 255)},
    {rgb(7, 17, 11), rgb(11, 24, 16), rgb(16, 34, 23), rgb(23, 48, 33), rgb(20, 51, 34), rgb(31, 81, 54),
     rgb(188, 245, 201), rgb(92, 168, 118), rgb(47, 216, 102), rgb(3, 20, 9)},
    {rgb(237, 242, 234), rgb(227, 235, 225), rgb(251, 253, 248), rgb(219, 230, 218), rgb(205, 220, 208),
     rgb(169, 194, 175), rgb(27, 42, 30), rgb(83, 99, 87), rgb(26, 110, 82), rgb(255, 255, 255)},
    {rgb(239, 232, 216), rgb(231, 223, 203), rgb(249, 245, 234), rgb(225, 215, 190), rgb(216, 204, 178),
     rgb(184, 169, 139), rgb(36, 48, 63), rgb(107, 98, 85), rgb(63, 90, 143), rgb(249, 245, 234)},
}};

// Entries are positional: inserting one in the middle shifts each index after it, for every reader
// of the palette.
const std::array<Palette, 5> kPalettes = {{
    {rgb(90, 156, 248), rgb(52, 192, 160), rgb(224, 148, 74), rgb(176, 140, 240), rgb(47, 182, 214),
     rgb(111, 197, 107), rgb(231, 109, 126), rgb(179, 191, 79), rgb(16, 19, 25), rgb(139, 149, 164),
     rgb(242, 245, 250), rgb(245, 166, 35), rgb(57, 65, 77), rgb(42, 49, 59), rgb(50, 59, 72)},
    {rgb(31, 98, 196), rgb(12, 135, 110), rgb(181, 95, 18), rgb(109, 67, 194), rgb(10, 126, 156),
     rgb(47, 125, 47), rgb(184, 50, 72), rgb(110, 121, 20), rgb(255, 255, 255), rgb(92, 100, 112),
     rgb(32, 36, 42), rgb(194, 113, 0), rgb(198, 194, 185), rgb(224, 221, 213), rgb(210, 206, 198)},
    {rgb(61, 255, 110), rgb(255, 225, 74), rgb(74, 217, 255), rgb(255, 106, 213), rgb(182, 255, 58),
     rgb(255, 159, 69), rgb(126, 232, 255), rgb(208, 255, 138), rgb(4, 13, 8), rgb(79, 158, 106),
     rgb(200, 255, 212), rgb(255, 210, 74), rgb(31, 107, 62), rgb(17, 58, 36), rgb(26, 88, 51)},
    {rgb(18, 63, 140), rgb(11, 111, 87), rgb(156, 69, 8), rgb(94, 54, 164), rgb(10, 100, 124),
     rgb(39, 107, 39), rgb(156, 36, 62), rgb(96, 104, 16), rgb(252, 253, 248), rgb(83, 99, 87),
     rgb(27, 42, 30), rgb(176, 58, 0), rgb(125, 160, 134), rgb(198, 220, 203), rgb(143, 176, 151)},
    {rgb(44, 74, 122), rgb(116, 70, 40), rgb(68, 102, 54), rgb(132, 54, 78), rgb(81, 76, 118),
     rgb(57, 104, 114), rgb(132, 102, 28), rgb(102, 69, 116), rgb(247, 242, 230), rgb(107, 98, 85),
     rgb(36, 48, 63), rgb(184, 54, 40), rgb(176, 162, 136), rgb(221, 210, 186), rgb(192, 179, 154)},
}};

}  // namespace

std::uint8_t ui_theme_index() { return g_theme.load(std::memory_order_relaxed); }
// The code is stored unchecked. A stored 7 reads back as 7, and the lookups turn it into row 0.
// Relaxed order is enough because no other data is published through this byte.
void set_ui_theme_index(std::uint8_t code) { g_theme.store(code, std::memory_order_relaxed); }

// The reference points into a static table, so it stays valid after the theme changes but keeps
// showing the old row.
const Palette& palette(std::uint8_t theme_code) { return kPalettes[theme_code > 4 ? 0 : theme_code]; }
const Palette& current_palette() { return palette(ui_theme_index()); }
const ThemeColours& theme_colours(std::uint8_t theme_code) { return kThemeColours[theme_code > 4 ? 0 : theme_code]; }

// Any theme not listed here counts as dark, so a new light theme must be added.
bool theme_is_light(Theme t) { return t == Theme::Light || t == Theme::Lab || t == Theme::Draft; }

// The modulo keeps positions inside the curve colours: position 9 gives entry 1, never entry 8,
// the plot background.
Rgba curve_colour(std::size_t position) { return current_palette()[position % 8]; }

// Alpha is scaled like the colour bytes, so an opaque input comes out translucent, with alpha 140.
Rgba selection_fill(Rgba c) {
    auto f = [](std::uint8_t v) {
        double x = double(v) * 0.55 + 0.5;
        // Truncating after the added 0.5 rounds to nearest: 255 gives 140.75 and so 140, 1 gives
        // 1.05 and so 1.
        return std::uint8_t(std::clamp(int(x), 0, 255));
    };
    return Rgba{f(c.r), f(c.g), f(c.b), f(c.a)};
}

}  // namespace lum
