// A title bar's buttons in the room it has: the important ones first, the rest in the menu, and
// never two in one place nor one outside the bar.
#include "windows/frame/title_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace lum {
namespace {

using Xs = std::vector<std::optional<float>>;

// Widths of 20, 20 and 60 with a gap of 10 put the buttons at 0, 30 and 60, and the title after
// them at 60 + 60 + 10 = 130. A room 99 wide cannot take the third button, which would end at 120.
// The 30-wide menu takes its place at 60, and the title's start of 100 is held to the right edge,
// 99. From the right the same sums run downwards: 300 - 20 = 280, then 250, 180, and the menu at
// 140.
TEST(TitleBar, ButtonsThatDoNotFitGoIntoTheMenu) {
    const std::array<float, 3> widths{20.0f, 20.0f, 60.0f};
    struct Case {
        const char* what;
        std::optional<TitleBarMenu> menu;
        TitleBarRoom room;
        Xs x;
        std::optional<float> menu_x;
        float title_left, title_right;
    } cases[] = {
        {"all fit, from the left, no menu shown", TitleBarMenu{30.0f, false}, {0.0f, 300.0f, 10.0f, false},
         {0.0f, 30.0f, 60.0f}, std::nullopt, 130.0f, 300.0f},
        {"all fit, from the right, the menu kept", TitleBarMenu{30.0f, true}, {0.0f, 300.0f, 10.0f, true},
         {280.0f, 250.0f, 180.0f}, 140.0f, 0.0f, 130.0f},
        {"the last one goes, the menu comes", TitleBarMenu{30.0f, false}, {0.0f, 99.0f, 10.0f, false},
         {0.0f, 30.0f, std::nullopt}, 60.0f, 99.0f, 99.0f},
        {"exactly full", TitleBarMenu{30.0f, false}, {0.0f, 120.0f, 10.0f, false},
         {0.0f, 30.0f, 60.0f}, std::nullopt, 120.0f, 120.0f},
        {"room for the menu alone", TitleBarMenu{30.0f, true}, {100.0f, 145.0f, 10.0f, true},
         {std::nullopt, std::nullopt, std::nullopt}, 115.0f, 100.0f, 105.0f},
        {"not even the menu", TitleBarMenu{30.0f, true}, {100.0f, 125.0f, 10.0f, true},
         {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, 100.0f, 125.0f},
        {"no menu: the rest is left out", std::nullopt, {0.0f, 55.0f, 10.0f, false},
         {0.0f, 30.0f, std::nullopt}, std::nullopt, 55.0f, 55.0f},
        {"a bar of negative width", TitleBarMenu{30.0f, false}, {50.0f, 40.0f, 10.0f, false},
         {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, 50.0f, 50.0f},
    };
    // Positions are compared exactly, which holds because every input is a whole number a float
    // represents. An empty optional in x means the button was left out of the bar.
    for (const Case& c : cases) {
        const TitleBarLayout l = layout_title_bar(widths, c.menu, c.room);
        EXPECT_EQ(l.x, c.x) << c.what;
        EXPECT_EQ(l.menu_x, c.menu_x) << c.what;
        EXPECT_FLOAT_EQ(l.title_left, c.title_left) << c.what;
        EXPECT_FLOAT_EQ(l.title_right, c.title_right) << c.what;
    }
}

// At every width, from either edge: what is shown lies inside the bar, apart from the rest, and
// the buttons shown are the first ones.
TEST(TitleBar, NoTwoButtonsShareAPlaceAtAnyWidth) {
    // The widths add up to 237, the four gaps of 8 to 32, and the 34-wide menu with its gap to 42.
    // That makes 311, so spans up to 320 run from an empty bar to one holding everything.
    const std::vector<float> widths{22.0f, 22.0f, 78.0f, 52.0f, 63.0f};
    for (bool from_right : {false, true})
        for (bool always : {false, true})
            for (float span = 0.0f; span <= 320.0f; span += 0.5f) {
                // The bar starts at 10, not 0, so a layout that forgets the left edge is caught.
                // Steps of half a unit are exact in a float, so the comparisons below need no
                // tolerance.
                const TitleBarRoom room{10.0f, 10.0f + span, 8.0f, from_right};
                const TitleBarLayout l = layout_title_bar(widths, TitleBarMenu{34.0f, always}, room);
                std::vector<std::array<float, 2>> spans;
                bool gone = false;
                for (std::size_t i = 0; i < widths.size(); ++i) {
                    if (!l.x[i]) {
                        gone = true;
                        continue;
                    }
                    EXPECT_FALSE(gone) << "a later button shown after an earlier one went, at " << span;
                    spans.push_back({*l.x[i], *l.x[i] + widths[i]});
                }
                // The menu is demanded only beside a button that is shown. With no button left,
                // the bar may be too narrow even for the menu.
                if (gone && !spans.empty()) {
                    EXPECT_TRUE(l.menu_x) << span;
                }
                // The menu joins the list so that the same bounds and overlap checks cover it.
                if (l.menu_x) spans.push_back({*l.menu_x, *l.menu_x + 34.0f});
                for (std::size_t a = 0; a < spans.size(); ++a) {
                    EXPECT_GE(spans[a][0], room.left) << span;
                    EXPECT_LE(spans[a][1], room.right) << span;
                    for (std::size_t b = a + 1; b < spans.size(); ++b)
                        EXPECT_TRUE(spans[a][1] <= spans[b][0] || spans[b][1] <= spans[a][0]) << span;
                    // A title with no room at all passes, because its two edges are then equal and
                    // may touch or lie inside a button's span.
                    EXPECT_TRUE(spans[a][1] <= l.title_left || l.title_right <= spans[a][0] ||
                                l.title_left == l.title_right)
                        << "the title's room is clear of the buttons, at " << span;
                }
            }
}

}  // namespace
}  // namespace lum
