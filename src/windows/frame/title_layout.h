#pragma once
// Where a title bar's buttons go in the room the bar has: as many as fit, in the order of their
// importance, the others in the bar's menu, and never two in one place. One rule for every title
// bar with buttons (the curve windows', the tile panes', the map's).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace lum {

struct TitleBarRoom {
    float left = 0.0f, right = 0.0f;  // the bar's extent
    float gap = 0.0f;                 // between two buttons
    bool from_right = false;          // the buttons start at the right edge and go leftwards
};

// The bar's menu button: shown always (a bar whose menu has entries of its own) or only when a
// button had to go into it.
struct TitleBarMenu {
    float width = 0.0f;
    bool always = false;
};

struct TitleBarLayout {
    // Each button's left edge in the bar, in the order given; none for a button that went into
    // the menu.
    std::vector<std::optional<float>> x;
    std::optional<float> menu_x;  // the menu button's left edge, after the shown buttons
    float title_left = 0.0f, title_right = 0.0f;  // what is left for the title
};

// `widths` in the order of importance (the first is placed first, at the starting edge). The
// first buttons that fit beside one another and the menu button (when it is shown) are placed;
// once one does not, it and every button after it go into the menu. A bar too narrow for the menu
// button alone shows no button at all. The title takes the rest of the bar, on the side the
// buttons leave free.
TitleBarLayout layout_title_bar(std::span<const float> widths, std::optional<TitleBarMenu> menu, TitleBarRoom room);

}  // namespace lum
