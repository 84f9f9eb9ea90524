/*
 * Draws the bargraph into a window's body and gives access to its menu. The body is first claimed
 * as an item, whose response the settings access needs at the end; in between, the shapes are
 * painted clipped to the body.
 */
#include "windows/instruments/bars_window.h"

#include <imgui.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/instruments/bars.h"
#include "windows/frame/touch_gear.h"
#include "windows/time_graph/curve_menus.h"

namespace lum {

void draw_bars_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double cursor) {
    const InstrumentResponse r = instrument_area(w, "bars", body);
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({body[0], body[1]}, {body[2], body[3]});
    // Every bar carries its texts, so in touch mode the whole row keeps clear of the gear.
    p.draw(bars_shapes(w, ds, cursor, readout_room(body, w.touch), current_palette(), paint_text_size));
    p.pop_clip();
    instrument_settings_access(w, r, [&] { bars_menu(w, ds); });
}

// The checkbox writes straight to bars_follow, which bars_period reads when the shapes are built.
// They are built before the menu is reached, so a change shows at the next draw.
void bars_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed("Bargraph");
    ui::pop_font();
    ui::checkbox(tr("Repères min/max sur la période zoomée", "Min/max marks over the zoomed period"), &w.bars_follow);
    ui::separator();
    curves_menu_section(w, ds);
}

}  // namespace lum
