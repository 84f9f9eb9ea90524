/*
 * Runs one frame of the 3-D curve view and its settings menu. Drag, wheel and page keys first
 * change the view values stored in the window, then the picture is built from those values and
 * painted, so a turn shows in the same frame. A click is resolved last, against the points just
 * drawn. The menu edits the same stored values.
 */
#include "windows/xy/fx3d_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/xy/fx3d.h"
#include "windows/instruments/instrument_background_draw.h"
#include "windows/instruments/instrument_input_ui.h"
#include "windows/frame/touch_gear_ui.h"
#include "windows/xy/xyz.h"

namespace lum {

// Both keys are asked for before returning, so that a press of each in one frame is consumed.
std::array<bool, 2> fx3d_view_keys() {
    const bool down = ui::consume_key(ui::Key::PageDown);
    const bool up = ui::consume_key(ui::Key::PageUp);
    return {down, up};
}

void draw_fx3d_view(PlotWindow& w, const BodyArea& body, const Dataset& ds, double& cursor) {
    const InstrumentResponse r = instrument_area(w, "fx3d", body);
    const InstrumentPointer in = instrument_pointer();
    fx3d_apply_drag_wheel(w, in.drag_dx, in.drag_dy, in.wheel);
    if (r.hovered) {
        const std::size_t n = fx3d_visible_curves(w).size();
        // With fewer than two visible curves the page keys are left unconsumed.
        if (n > 1) {
            const auto [down, up] = fx3d_view_keys();
            fx3d_apply_front_keys(w, n, down, up);
        }
    }
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({body[0], body[1]}, {body[2], body[3]});
    instrument_background(p, body[0], body[1], body[2], body[3]);
    const float gear = w.touch ? touch_gear_bottom({r.id, ImVec2(r.rect[0], r.rect[1]), ImVec2(r.rect[2], r.rect[3])}) : 0.0f;
    const Fx3dPicture pic = fx3d_picture(w, ds, cursor, body, current_palette(), paint_text_size, gear);
    p.draw(pic.shapes);
    p.pop_clip();
    // front_points and front_times run in parallel, so the index found in one reads the other. The
    // picture is already painted, so the moved cursor shows in the next one.
    if (in.click)
        if (const auto k = nearest_screen_point(pic.front_points, *in.click, 40.0f)) cursor = pic.front_times[*k];
    instrument_settings_access(w, r, [&] { fx3d_menu(w, ds); });
}

void fx3d_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Vue 3D (plans par courbe)", "3D view (per-curve planes)"));
    ui::pop_font();
    ui::checkbox(tr("Vue 3D active", "3D view enabled"), &w.fx3d);
    ui::hover_text(tr("Décocher pour revenir au tracé 2D classique", "Uncheck to return to the classic 2D plot"));
    const std::vector<std::size_t> vis = fx3d_visible_curves(w);
    const std::size_t n = vis.size();
    if (n >= 2 && ui::begin_menu(tr("Courbe au premier plan", "Front curve"))) {
        for (std::size_t i = 0; i < n; ++i) {
            const PlotCurve& c = w.curves[vis[i]];
            // Two curves may carry the same label; the pushed index keeps their ImGui ids apart.
            ImGui::PushID(int(i));
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(c.color));
            // The stored front position may exceed the visible count, hence the modulo: 5 among 3
            // curves marks entry 2.
            const bool picked = ui::selectable(fmt::format("● {}", curve_label(c, ds)), i == w.fx3d_front % n);
            ImGui::PopStyleColor();
            ImGui::PopID();
            if (picked) {
                // Stores the position among the visible curves, not the index in w.curves.
                w.fx3d_front = unsigned(i);
                ImGui::CloseCurrentPopup();
            }
        }
        ui::end_menu();
    }
    if (ui::button(tr("Réinitialiser la vue", "Reset view"))) {
        w.fx3d_yaw = 0.55f;
        w.fx3d_pitch = 0.35f;
        w.fx3d_zoom = 1.0f;
    }
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Période = zoom des fenêtres temps (axe lié).", "Period = the time windows' linked zoom."));
    ui::pop_font();
}

}  // namespace lum
