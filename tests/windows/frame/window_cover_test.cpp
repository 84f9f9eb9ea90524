/*
 * Checks whether a window's box is wholly covered by the boxes above it, which decides if drawing
 * it can be skipped. Each case passes a box, the display and the boxes above, and only the parts
 * of the box on the display count. The answer may wrongly say shown, but must never wrongly say
 * hidden.
 */
#include "windows/frame/window_cover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lum {
namespace {

// Boxes are left, top, right, bottom. Halves meeting at x = 60 leave nothing between them, while a
// second half starting at 61 leaves a strip one pixel wide, and that is enough to show the box. A
// box of no width, or one beyond the display, has no pixel to show and counts as hidden with
// nothing above it.
TEST(WindowCover, ABoxIsHiddenOnlyWhenNoPixelOfItIsShown) {
    const ScreenBox4 display{0, 0, 1000, 800};
    struct Case {
        std::string name;
        ScreenBox4 box;
        std::vector<ScreenBox4> above;
        bool hidden;
    };
    const Case cases[] = {
        {"nothing above", {10, 10, 110, 110}, {}, false},
        {"one window exactly on it", {10, 10, 110, 110}, {{10, 10, 110, 110}}, true},
        {"a larger window", {10, 10, 110, 110}, {{0, 0, 500, 500}}, true},
        {"a cascade step leaves its edge", {10, 10, 110, 110}, {{20, 20, 120, 120}}, false},
        {"two halves together", {10, 10, 110, 110}, {{0, 0, 60, 200}, {60, 0, 200, 200}}, true},
        {"two halves with a pixel between", {10, 10, 110, 110}, {{0, 0, 60, 200}, {61, 0, 200, 200}}, false},
        {"four quarters in any order", {0, 0, 100, 100}, {{50, 50, 100, 100}, {0, 0, 50, 50}, {0, 50, 50, 100}, {50, 0, 100, 50}}, true},
        {"a frame with a hole", {0, 0, 100, 100}, {{0, 0, 100, 40}, {0, 60, 100, 100}, {0, 0, 40, 100}, {60, 0, 100, 100}}, false},
        {"off the display", {1200, 10, 1300, 110}, {}, true},
        {"partly off, the rest covered", {900, 10, 1100, 110}, {{800, 0, 1000, 200}}, true},
        {"an empty box", {50, 50, 50, 90}, {}, true},
        {"under windows that do not touch it", {10, 10, 110, 110}, {{200, 200, 300, 300}, {400, 0, 500, 100}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(box_hidden(c.box, display, c.above), c.hidden) << c.name;
}

// Many small windows above cut the rest into more pieces than the check follows: it says shown,
// which only costs a drawing.
TEST(WindowCover, AnAnswerPastTheCheckedPiecesErrsOnDrawing) {
    std::vector<ScreenBox4> dots;
    // A hundred separate 2 by 2 dots, 10 apart, all inside the box, each cutting a further hole in
    // what is left.
    for (int i = 0; i < 100; ++i) dots.push_back({float(i * 10 + 2), 2, float(i * 10 + 4), 4});
    dots.push_back({0, 0, 1000, 1000});  // would hide everything, past the pieces followed
    EXPECT_FALSE(box_hidden({0, 0, 1000, 100}, {0, 0, 1000, 1000}, dots));
    // The same large box alone does hide it, so the answer above comes from the number of pieces
    // and not from the cover.
    EXPECT_TRUE(box_hidden({0, 0, 1000, 100}, {0, 0, 1000, 1000}, std::vector<ScreenBox4>{{0, 0, 1000, 1000}}));
}

}  // namespace
}  // namespace lum
