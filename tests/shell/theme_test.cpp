/*
 * Pins colour tables by theme code and the helpers that derive colours from them. curve_colour
 * receives only a slot and reads the theme chosen through set_ui_theme_index, so the test that
 * changes the index sets 0 again at its end.
 */
#include "shell/theme.h"

#include <gtest/gtest.h>

namespace lum {
namespace {

TEST(Themes, PaletteByCodeWithDarkBeyondTheLast) {
    struct Case {
        std::uint8_t code;
        Rgba entry0, entry8, entry11;
    };
    const Case cases[] = {
        {0, {90, 156, 248, 255}, {16, 19, 25, 255}, {245, 166, 35, 255}},
        {1, {31, 98, 196, 255}, {255, 255, 255, 255}, {194, 113, 0, 255}},
        {2, {61, 255, 110, 255}, {4, 13, 8, 255}, {255, 210, 74, 255}},
        {3, {18, 63, 140, 255}, {252, 253, 248, 255}, {176, 58, 0, 255}},
        {4, {44, 74, 122, 255}, {247, 242, 230, 255}, {184, 54, 40, 255}},
        {5, {90, 156, 248, 255}, {16, 19, 25, 255}, {245, 166, 35, 255}},
        {255, {90, 156, 248, 255}, {16, 19, 25, 255}, {245, 166, 35, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(palette(c.code)[0], c.entry0) << int(c.code);
        EXPECT_EQ(palette(c.code)[8], c.entry8) << int(c.code);
        EXPECT_EQ(palette(c.code)[11], c.entry11) << int(c.code);
    }
    EXPECT_EQ(palette(4)[14], (Rgba{192, 179, 154, 255}));
    EXPECT_EQ(theme_colours(2)[8], (Rgba{47, 216, 102, 255}));
}

TEST(Themes, NinthCurveTakesTheFirstColourAgain) {
    set_ui_theme_index(1);
    // The slot wraps before the table is read: 8 gives entry 0, while entry 8 of this palette is
    // plain white.
    EXPECT_EQ(curve_colour(8), palette(1)[0]);
    EXPECT_EQ(curve_colour(7), palette(1)[7]);
    set_ui_theme_index(0);
}

TEST(Themes, SelectionFillScalesEveryByte) {
    EXPECT_EQ(selection_fill(theme_colours(0)[8]), (Rgba{42, 78, 140, 140}));
    // Zero bytes stay zero, so the fill brings no opacity of its own.
    EXPECT_EQ(selection_fill(Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0}));
}

}  // namespace
}  // namespace lum
