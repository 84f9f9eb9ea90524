#include "windows/instruments/gauges_window.h"

#include <algorithm>

#include <imgui.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/instruments/gauges.h"
#include "windows/frame/touch_gear.h"

namespace lum {

void draw_gauges_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double cursor) {
    const InstrumentResponse r = instrument_area(w, "gauges", body);
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({body[0], body[1]}, {body[2], body[3]});
    // Every dial carries its texts, so in touch mode the whole grid keeps clear of the gear.
    // The dials within what the window shows of the body: a tile's clip may stop short of it.
    BodyArea shown = body;
    const ImVec2 clip = ImGui::GetWindowDrawList()->GetClipRectMax();
    shown[2] = std::min(shown[2], clip.x);
    shown[3] = std::max(std::min(shown[3], clip.y), shown[1]);
    p.draw(gauges_shapes(w, ds, cursor, readout_room(shown, w.touch), current_palette(), paint_text_size));
    p.pop_clip();
    instrument_settings_access(w, r, [&] { gauges_menu(w, ds); });
}

void gauges_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Jauges", "Gauges"));
    ui::pop_font();
    ui::label_dimmed(tr("Plage du cadran = min/max du canal (ou échelle fixe de la courbe).",
                        "Dial range = channel min/max (or the curve's fixed scale)."));
    ui::separator();
    curves_menu_section(w, ds);
}

}  // namespace lum
