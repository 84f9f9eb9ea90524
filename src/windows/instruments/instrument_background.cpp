/*
 * Supplies the colour arithmetic, the themed background and the number text used by the
 * instruments. The background is returned as a fill and a list of lines for the caller to paint.
 * Colours are handled with alpha already multiplied in, except in heat_color_straight, whose
 * result heat_color converts.
 */
#include "windows/instruments/instrument_background.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "shell/theme.h"

namespace lum {

// Scales alpha along with the channels, which keeps a premultiplied colour consistent as it fades.
// Adding 0.5 rounds to nearest: 100 at 0.55 gives 55.
Rgba colour_at(Rgba c, float p) {
    auto f = [p](std::uint8_t v) {
        const float x = static_cast<float>(v) * p + 0.5f;
        return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f));
    };
    return Rgba{f(c.r), f(c.g), f(c.b), f(c.a)};
}

// Adding 127 rounds the integer division: 200 at alpha 190 gives 38127 / 255, so 149.
Rgba premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto m = [a](std::uint8_t v) { return static_cast<std::uint8_t>((unsigned(v) * a + 127) / 255); };
    return Rgba{m(r), m(g), m(b), a};
}

// Theme codes without a case get the fill alone, as do rectangles too small for their pattern.
BackgroundPaint instrument_background_paint(std::uint8_t theme_code, std::array<float, 4> rect) {
    const Palette& pal = palette(theme_code);
    BackgroundPaint out;
    out.fill = pal[8];
    const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    const float w = x1 - x0, h = y1 - y0;
    auto vline = [&](float x, Rgba c) { out.lines.push_back({{x, y0}, {x, y1}, c}); };
    auto hline = [&](float y, Rgba c) { out.lines.push_back({{x0, y}, {x1, y}, c}); };
    // Bounded loops: an absurd rectangle must not make millions of lines.
    constexpr int kMaxLines = 20000;
    switch (theme_code) {
        case 2:  // Oscilloscope graticule
            if (w >= 24 && h >= 24) {
                const float dx = w / 10, dy = h / 8;
                for (int k = 1; k <= 9; ++k) vline(x0 + k * dx, pal[13]);
                for (int k = 1; k <= 7; ++k) hline(y0 + k * dy, pal[13]);
                // The centre lines fall on the fifth vertical and fourth horizontal grid lines,
                // and are added after them in the other colour.
                const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
                vline(cx, pal[12]);
                hline(cy, pal[12]);
                // Five ticks per division: a width of 500 has divisions of 50 and a tick every 10.
                for (int k = 0; k < kMaxLines; ++k) {
                    const float x = x0 + k * dx / 5;
                    // Written as a negation so that NaN ends the loop too, as 0 × infinity gives
                    // for an infinite width.
                    if (!(x <= x1)) break;
                    out.lines.push_back({{x, cy - 3}, {x, cy + 3}, pal[12]});
                }
                for (int k = 0; k < kMaxLines; ++k) {
                    const float y = y0 + k * dy / 5;
                    if (!(y <= y1)) break;
                    out.lines.push_back({{cx - 3, y}, {cx + 3, y}, pal[12]});
                }
            }
            break;
        case 3:  // Lab graph paper
            if (w >= 20 && h >= 20) {
                // Lines are 5 points apart, so the strongest come every 50 points and the middle
                // ones every 25.
                auto colour = [&](int i) {
                    if (i % 10 == 0) return colour_at(pal[12], 0.75f);
                    if (i % 5 == 0) return pal[13];
                    return colour_at(pal[13], 0.55f);
                };
                for (int i = 0; i < kMaxLines && x0 + 5.0f * i <= x1; ++i) vline(x0 + 5.0f * i, colour(i));
                for (int i = 0; i < kMaxLines && y0 + 5.0f * i <= y1; ++i) hline(y0 + 5.0f * i, colour(i));
            }
            break;
        case 4:  // Draft ruled paper
            if (h >= 44) {
                // Starts at 1 to leave the top edge without a line.
                for (int i = 1; i < kMaxLines && y0 + 22.0f * i <= y1; ++i) hline(y0 + 22.0f * i, pal[13]);
                if (x1 > x0 + 38) vline(x0 + 38, colour_at(pal[11], 0.35f));
            }
            break;
        default: break;
    }
    return out;
}

Rgba heat_color_straight(float x) {
    struct Stop {
        float at;
        float r, g, b;
    };
    static constexpr Stop stops[] = {{0.0f, 24, 42, 74}, {0.4f, 47, 182, 214}, {0.7f, 245, 166, 35}, {1.0f, 224, 58, 58}};
    // NaN is replaced first because clamp would let it through to the integer casts.
    const float t = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    const int seg = t <= 0.4f ? 0 : t <= 0.7f ? 1 : 2;
    const Stop& a = stops[seg];
    const Stop& b = stops[seg + 1];
    // Position between the two stops: 0.55 lies halfway from 0.4 to 0.7, which gives about 146,
    // 174, 124.
    const float f = (t - a.at) / std::max(b.at - a.at, 0.000001f);
    auto ch = [f](float ca, float cb) {
        return static_cast<std::uint8_t>(std::clamp(ca + (cb - ca) * f, 0.0f, 255.0f));
    };
    return Rgba{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 190};
}

Rgba heat_color(float x) {
    const Rgba s = heat_color_straight(x);
    return premultiplied(s.r, s.g, s.b, s.a);
}

// Zeros are stripped before the point, and the point stops them: 100.000000 becomes 100, not 1,
// and 1.500000 becomes 1.5.
std::string compact_number_text(double x) {
    if (!std::isfinite(x)) return "0";
    std::string s = fmt::format("{:.6f}", x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    if (s.empty() || s == "-") return "0";
    return s;
}

}  // namespace lum
