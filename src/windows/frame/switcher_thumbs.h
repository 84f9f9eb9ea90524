#pragma once
// The small live pictures on the carousel cards, as lists of shapes to paint (the drawing is in
// switcher_window.cpp): decimated curves for time and XY windows, the rainfall window's cached
// images, example pictures for the other instrument kinds, and the picture each kind shows without
// a curve.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/data.h"
#include "shell/theme.h"
#include "windows/time_graph/plot_window.h"
#include "windows/frame/switcher.h"

namespace lum {

struct ThumbShape {
    enum class Kind : std::uint8_t {
        Polyline,  // `points`, `width` wide
        Line,      // two `points`, `width` wide
        Rect,      // filled, corners `points[0]` and `points[1]`, corner radius `radius`
        Circle,    // outline around `points[0]`, `radius`, `width` wide
        Dot,       // filled circle around `points[0]`, `radius`
        Text,      // `text` of size `size`; centred on `points[0]` when `centred`, else its top-left
        Image,     // the whole of `texture` (platform/textures.h) over corners `points[0]` and `points[1]`
    };
    Kind kind = Kind::Line;
    std::vector<Vec2f> points;
    float width = 1.0f;
    float radius = 0.0f;
    float size = 0.0f;
    bool centred = false;
    std::string text;
    Rgba color;
    std::uint64_t texture = 0;
};

// The value range of a curve for the thumbnails: its whole-series min and max, widened to
// min ± max(5 % of |min|, 0.5) when max is not above min.
std::array<double, 2> thumb_range(const PlotCurve& curve);

// The colour with its red, green and blue bytes scaled by `f` (alpha kept).
Rgba darken(Rgba c, float f);

// The thumbnail of a window inside the card's inner rectangle (x0, y0, x1, y1).
std::vector<ThumbShape> switcher_thumbnail(const PlotWindow& window, const Dataset& ds, double cursor,
                                           const SwitcherRect& inner, const Palette& palette);

}  // namespace lum
