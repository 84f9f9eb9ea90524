/*
 * Draws the G-G window each frame and fills its settings menu. The point cache is refreshed first,
 * because the picture is then built from the window. The picture is painted in three layers: the
 * shapes before the cloud, the dots, then the remaining shapes. The scale found for the picture is
 * handed to the menu, which shows it while no maximum is set.
 */
#include "windows/instruments/gg_window.h"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/instruments/gg.h"

namespace lum {

namespace {

// Zero in gg_max means automatic: the field then shows the scale in use, and an entry of zero or
// below returns to automatic.
void gg_max_field(std::uint64_t id, double& gg_max, double scale) {
    double v = gg_max > 0.0 ? gg_max : scale;
    if (num_input_popup(fmt::format("gg_max/{}", id), tr("échelle max", "max scale"), v))
        gg_max = v > 0.0 ? v : 0.0;  // NaN too
    if (gg_max > 0.0) {
        ui::same_line();
        if (ui::button("auto")) gg_max = 0.0;
    }
}

}  // namespace

void draw_gg_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double cursor) {
    refresh_gg_points(w, ds);
    const InstrumentResponse r = instrument_area(w, "gg", body);
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({body[0], body[1]}, {body[2], body[3]});
    const GgPicture pic = gg_shapes(w, ds, cursor, body, current_palette(), paint_text_size);
    const std::span<const PaintShape> shapes(pic.shapes);
    // The min keeps the split inside the list, here and in the subspan below.
    p.draw(shapes.first(std::min(pic.cloud_at, shapes.size())));
    // The cloud goes straight to the draw list as squares of the dots' area: up to 20 000 a frame.
    ImDrawList* dl = p.list();
    // Equal area needs a side of r√π, so a radius of 1.3 gives a half side of about 1.15.
    const float half = pic.dot_radius * 0.886f;  // √π / 2
    const ImU32 col = ui::to_u32(pic.dot_colour);
    for (const PaintPoint& q : pic.dots)
        if (std::isfinite(q[0]) && std::isfinite(q[1]))
            dl->AddRectFilled(ImVec2(q[0] - half, q[1] - half), ImVec2(q[0] + half, q[1] + half), col);
    p.draw(shapes.subspan(std::min(pic.cloud_at, shapes.size())));
    p.pop_clip();
    instrument_settings_access(w, r, [&] { gg_menu(w, ds, pic.scale); });
}

void gg_menu(PlotWindow& w, const Dataset& ds, double scale) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Diagramme G-G", "G-G diagram"));
    ui::pop_font();
    ui::checkbox(tr("Suivre le zoom des fenêtres temps", "Follow the time windows' zoom"), &w.gg_follow);
    gg_max_field(w.id, w.gg_max, scale);
    // Swapping needs two curves; it drops the cloud, which the next frame's refresh rebuilds.
    if (w.curves.size() >= 2 && ui::button(tr("⇄  Échanger X et Y", "⇄  Swap X and Y"))) {
        gg_swap_curves(w);
        ImGui::CloseCurrentPopup();
    }
    ui::separator();
    curves_menu_section(w, ds);
}

}  // namespace lum
