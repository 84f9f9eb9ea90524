/*
 * Checks the backgrounds painted behind instruments, the heat colours and the short number texts,
 * by calling the functions with fixed inputs. A background comes back as a fill colour and a list
 * of lines, and the tests pick lines out of that list by their exact end points. Colours are
 * compared as 8-bit channels, so the rounding is part of what is checked.
 */
#include "windows/instruments/instrument_background.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shell/theme.h"

namespace lum {
namespace {

// A line counts only if it runs from y0 at its a end to y1 at its b end, compared exactly. Drawing
// order and repeats are kept.
std::vector<float> xs_of_full_height(const BackgroundPaint& p, float y0, float y1) {
    std::vector<float> out;
    for (const auto& l : p.lines)
        if (l.a[0] == l.b[0] && l.a[1] == y0 && l.b[1] == y1) out.push_back(l.a[0]);
    return out;
}
std::vector<float> ys_of_full_width(const BackgroundPaint& p, float x0, float x1) {
    std::vector<float> out;
    for (const auto& l : p.lines)
        if (l.a[1] == l.b[1] && l.a[0] == x0 && l.b[0] == x1) out.push_back(l.a[1]);
    return out;
}

TEST(InstrumentBackground, PercentColours) {
    struct Case {
        std::uint8_t theme;
        int entry;
        float p;
        Rgba want;
    };
    // The share sets the alpha out of 255: 0.55 gives 140, 0.75 gives 191 and 0.35 gives 89.
    for (const Case& c : {Case{3, 13, 0.55f, {109, 121, 112, 140}}, Case{3, 12, 0.75f, {94, 120, 101, 191}},
                          Case{4, 11, 0.35f, {64, 19, 14, 89}}}) {
        EXPECT_EQ(colour_at(palette(c.theme)[c.entry], c.p), c.want) << int(c.theme) << "/" << c.entry;
    }
}

TEST(InstrumentBackground, PatternsByTheme) {
    // Dark and Light, and codes above 4: the fill alone, whatever the size.
    for (std::uint8_t t : {0, 1, 9}) {
        const auto p = instrument_background_paint(t, {0, 0, 800, 600});
        EXPECT_TRUE(p.lines.empty()) << int(t);
        EXPECT_EQ(p.fill, palette(t)[8]);
    }
    EXPECT_EQ(instrument_background_paint(0, {0, 0, 1, 1}).fill, (Rgba{16, 19, 25, 255}));

    // Oscilloscope 500 × 400: grid every 50, axes at 250 / 200, ticks every 10 from the edge.
    auto p = instrument_background_paint(2, {0, 0, 500, 400});
    // 250 appears twice, once as a grid line and once at the end as the axis drawn over it.
    EXPECT_EQ(xs_of_full_height(p, 0, 400),
              (std::vector<float>{50, 100, 150, 200, 250, 300, 350, 400, 450, 250}));
    EXPECT_EQ(ys_of_full_width(p, 0, 500), (std::vector<float>{50, 100, 150, 200, 250, 300, 350, 200}));
    std::vector<float> ticks;
    for (const auto& l : p.lines)
        if (l.a[1] == 197 && l.b[1] == 203) ticks.push_back(l.a[0]);
    // Ticks are the short lines from 3 above to 3 below the axis at 200. Every 10 from 0 to 500,
    // both ends included, makes 51.
    ASSERT_EQ(ticks.size(), 51u);
    EXPECT_FLOAT_EQ(ticks[1], 10);
    EXPECT_FLOAT_EQ(ticks.back(), 500);
    EXPECT_TRUE(instrument_background_paint(2, {0, 0, 23, 400}).lines.empty());

    // Lab 100 × 60: 21 vertical lines, strong at 0, 50, 100, plain at 25 and 75, faint otherwise.
    p = instrument_background_paint(3, {0, 0, 100, 60});
    const Palette& lab = palette(3);
    std::vector<BackgroundLine> v;
    for (const auto& l : p.lines)
        if (l.a[0] == l.b[0]) v.push_back(l);
    // Lines are 5 apart with both edges included: 100 / 5 + 1 = 21 upright and 60 / 5 + 1 = 13
    // level.
    ASSERT_EQ(v.size(), 21u);
    EXPECT_EQ(ys_of_full_width(p, 0, 100).size(), 13u);
    for (const auto& l : v) {
        const int x = static_cast<int>(l.a[0]);
        // Tests 50 before 25, because each multiple of 50 is also a multiple of 25.
        const Rgba want = x % 50 == 0 ? colour_at(lab[12], 0.75f) : x % 25 == 0 ? lab[13] : colour_at(lab[13], 0.55f);
        EXPECT_EQ(l.color, want) << x;
    }

    // Draft: rules every 22 below the top, margin at 38 only on a wide enough area, fill only under 44 high.
    p = instrument_background_paint(4, {0, 0, 300, 100});
    EXPECT_EQ(ys_of_full_width(p, 0, 300), (std::vector<float>{22, 44, 66, 88}));
    EXPECT_EQ(xs_of_full_height(p, 0, 100), (std::vector<float>{38}));
    EXPECT_EQ(p.lines.back().color, colour_at(palette(4)[11], 0.35f));
    p = instrument_background_paint(4, {0, 0, 30, 100});
    // An area 30 wide has no room for the margin at 38, so only the four rules remain.
    EXPECT_EQ(p.lines.size(), 4u);
    EXPECT_TRUE(instrument_background_paint(4, {0, 0, 300, 40}).lines.empty());
    // An absurd rectangle stays bounded.
    EXPECT_LE(instrument_background_paint(3, {0, 0, 1e9f, 1e9f}).lines.size(), 40000u);
}

TEST(InstrumentBackground, HeatRamp) {
    struct Case {
        float x;
        Rgba want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Colours between two stops are mixed linearly: 0.55 is half-way from 0.4 to 0.7, so red is
    // (47 + 245) / 2 = 146. Inputs beyond 0 … 1 take the nearest end, and NaN takes the low one.
    for (const Case& c : {Case{0, {24, 42, 74, 190}}, Case{0.4f, {47, 182, 214, 190}}, Case{0.55f, {146, 174, 124, 190}},
                          Case{0.7f, {245, 166, 35, 190}}, Case{1, {224, 58, 58, 190}}, Case{2, {224, 58, 58, 190}},
                          Case{-1, {24, 42, 74, 190}}, Case{nan, {24, 42, 74, 190}}}) {
        EXPECT_EQ(heat_color_straight(c.x), c.want) << c.x;
    }
    EXPECT_EQ(heat_color(1), premultiplied(224, 58, 58, 190));
    // Each colour channel is scaled by alpha / 255: 128 · 190 / 255 = 95.4, stored as 95.
    EXPECT_EQ(premultiplied(255, 0, 128, 190), (Rgba{190, 0, 95, 190}));
}

TEST(InstrumentBackground, CompactNumberText) {
    struct Case {
        double x;
        std::string want;
    };
    // Texts have at most six decimals, without trailing zeros. A tiny negative number rounds to
    // zero but keeps its sign. Zeros before the decimal point must stay, as in 100 and 1000000.
    for (const Case& c : {Case{2.5, "2.5"}, Case{100, "100"}, Case{-2, "-2"}, Case{0.0000004, "0"},
                          Case{1.0 / 3, "0.333333"}, Case{std::numeric_limits<double>::infinity(), "0"},
                          Case{std::nan(""), "0"}, Case{-0.0000001, "-0"}, Case{0, "0"}, Case{1e6, "1000000"}}) {
        EXPECT_EQ(compact_number_text(c.x), c.want) << c.x;
    }
}

}  // namespace
}  // namespace lum
