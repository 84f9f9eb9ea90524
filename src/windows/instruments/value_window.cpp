/*
 * Draws one frame of the display-value window: it claims the input area, paints the rows clipped
 * to the body, then passes the area's response on together with the settings menu. The rows are
 * worked out by value_shapes, which gets its room, palette and text measure from here.
 */
#include "windows/instruments/value_window.h"

#include <imgui.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/instruments/value_display.h"
#include "windows/frame/touch_gear.h"

namespace lum {

void draw_value_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double cursor,
                       std::span<const OverlaySegment> overlays) {
    const InstrumentResponse r = instrument_area(w, "value", body);
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({body[0], body[1]}, {body[2], body[3]});
    // The values end at the right edge: in touch mode at the gear's left.
    p.draw(value_shapes(w, ds, cursor, overlays, readout_room(body, w.touch), current_palette(), paint_text_size));
    // Ends the clip pushed above, so that it does not reach what is drawn afterwards.
    p.pop_clip();
    instrument_settings_access(w, r, [&] { value_menu(w, ds); });
}

void value_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Affichage de valeurs", "Display value"));
    ui::pop_font();
    curves_menu_section(w, ds);
}

}  // namespace lum
