/*
 * Drops buttons from the end of the list until the rest fit, then places those and the menu button
 * along the bar with one running offset. Measuring and placing both count a negative width as 0
 * and add the same gap, so they must change together. The title gets the span left over.
 */
#include "windows/frame/title_layout.h"

#include <algorithm>

namespace lum {

TitleBarLayout layout_title_bar(std::span<const float> widths, std::optional<TitleBarMenu> menu, TitleBarRoom room) {
    TitleBarLayout out;
    out.x.assign(widths.size(), std::nullopt);
    const float span = std::max(room.right - room.left, 0.0f);
    // The room `count` buttons take, with the menu button after them when it is shown.
    const auto needed = [&](std::size_t count, bool with_menu) {
        float w = 0.0f;
        for (std::size_t i = 0; i < count; ++i) w += std::max(widths[i], 0.0f) + room.gap;
        if (with_menu) w += std::max(menu->width, 0.0f) + room.gap;
        // The gap after the last item is taken off: widths 20 and 30 with a gap of 4 need 54.
        return w > 0.0f ? w - room.gap : 0.0f;
    };
    std::size_t shown = widths.size();
    bool with_menu = menu && menu->always;
    if (needed(shown, with_menu) > span) {
        if (!menu) {
            while (shown > 0 && needed(shown, false) > span) --shown;
        } else {
            with_menu = true;
            while (shown > 0 && needed(shown, true) > span) --shown;
            if (needed(0, true) > span) with_menu = false;
        }
    }
    // Along the bar from the starting edge.
    float at = 0.0f;
    const auto place = [&](float w) {
        const float x = room.from_right ? room.right - at - w : room.left + at;
        at += w + room.gap;
        return x;
    };
    for (std::size_t i = 0; i < shown; ++i) out.x[i] = place(std::max(widths[i], 0.0f));
    if (with_menu) out.menu_x = place(std::max(menu->width, 0.0f));
    // The offset still holds the last gap, which keeps the title clear of the nearest button.
    const float used = std::min(at, span);
    out.title_left = room.from_right ? room.left : room.left + used;
    out.title_right = room.from_right ? room.right - used : room.right;
    if (out.title_right < out.title_left) out.title_right = out.title_left;
    return out;
}

}  // namespace lum
