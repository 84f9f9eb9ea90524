#pragma once
// Where a window's context menu is reached: in touch mode a gear "⚙" at the widget's top-right
// corner, part of the window it is drawn in (another window in front covers it and takes its
// clicks); otherwise a secondary click on the widget.

#include <functional>
#include <string>

#include <imgui.h>

#include "windows/frame/touch_gear.h"

namespace lum {

struct GearWidget {
    std::string id;  // identity text of the widget; the gear area and the menu derive theirs from it
    ImVec2 min{0, 0}, max{0, 0};  // the widget's rectangle
    bool secondary_clicked = false;  // the widget was clicked with the secondary button this frame
    bool in_menu = false;            // the caller is itself inside a menu: the gear opens a submenu
};

// Touch flag set: a child area of the current window 30 points left of the widget's right edge and
// 4 points below its top, holding a menu button "⚙" at text size 16 that opens `contents`; a
// secondary click does nothing. The area takes no room in the window's layout. Touch flag clear: a secondary click opens `contents` as a context menu.
// The bottom edge of the gear that touch mode shows for the widget.
float touch_gear_bottom(const GearWidget& widget);

void touch_gear_button(const GearWidget& widget, bool touch, const std::function<void()>& contents);

}  // namespace lum
