// The XY window's settings menu: the X and Y channels with their per-curve menus, the mode, the
// scatter points, the Y layout, the zoom commands and the coefficients window.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/xy/xy.h"
#include "windows/xy/xy_window.h"

namespace lum {

namespace {

void small_weak(std::string_view text) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(text);
    ui::pop_font();
}

// A selectable that closes the menu when `closes`.
bool choice(std::string_view label, bool selected, bool closes) {
    // The drawn text goes through to_toolkit, while the item is recorded under the untouched
    // label. Menus close on a selectable by default, so DontClosePopups is what keeps the menu
    // open for toggles such as Hide or the marker shapes.
    const std::string t = ui::to_toolkit(label);
    const bool clicked = ImGui::Selectable(t.c_str(), selected, closes ? 0 : ImGuiSelectableFlags_DontClosePopups);
    ui::record_last_item("selectable", label, clicked, true, selected);
    return clicked;
}

// The curve's data is prepared before it is handed back, so what the pickers below push into the
// window is ready to be read by the drawing code.
PlotCurve menu_curve(std::size_t channel, Rgba colour, const Dataset& ds) {
    PlotCurve c = new_plot_curve(channel, colour);
    prepare_curve_data(c, ds);
    return c;
}

// Edits one Y curve in place. A removal or a calibration request is only reported through the last
// parameters: erasing here would leave c dangling and shift the indices of the caller's loop,
// which is still running.
void xy_curve_menu(std::vector<PlotCurve>& curves, std::size_t i, const Dataset& ds,
                   std::optional<CalRequest>& cal_slot, bool manual, std::optional<std::size_t>& removal) {
    PlotCurve& c = curves[i];
    curve_color_row(c);
    curve_filter_button(ds, c);
    // The slot is written only when this entry gives a request, so drawing the menu of another
    // curve in the same frame does not wipe one already set.
    if (std::optional<CalibrationRequest> r = linearization_entry(ds, c.channel)) cal_slot = *r;
    ui::separator();
    if (choice(tr("Cacher  (H)", "Hide  (H)"), c.hidden, false)) c.hidden = !c.hidden;
    bool on = c.best_fit.has_value();
    // The field shows the degree the fit really uses, with the same limits as
    // effective_fit_degree: a stored 0 shows as 1 and a stored 9 as 6. Without a fit it offers 2.
    int degree = int(std::clamp<std::uint64_t>(c.best_fit.value_or(2), 1, 6));
    if (!c.best_fit) degree = 2;
    // Dropping the coefficients is enough to have them made again: update_xy_fit computes them on
    // the next drawn frame when they are absent and a degree is set.
    if (ui::checkbox("Best Fit", &on)) {
        c.best_fit = on ? std::optional<std::uint64_t>(std::uint64_t(degree)) : std::nullopt;
        c.fit_coeffs.reset();
    }
    ui::same_line();
    ui::label("°");  // the field's prefix
    ImGui::SameLine(0, 2);
    ImGui::SetNextItemWidth(90.0f);
    // A typed value can be any integer, so it is brought back to 1 to 6 before it is stored: 12
    // becomes 6. It reaches the curve only while the fit is on, since best_fit holding a value is
    // itself the on state.
    if (ImGui::InputInt("##fit_degree", &degree, 1, 1)) {
        degree = std::clamp(degree, 1, 6);
        if (c.best_fit) {
            c.best_fit = std::uint64_t(degree);
            c.fit_coeffs.reset();
        }
    }
    ui::record_last_item("input", "° ", false);
    if (manual) band_edges_editor(c);
    // Offered only while two or more Y curves exist, so this menu cannot take away the last one.
    if (curves.size() >= 2 && ui::button(tr("Supprimer", "Remove"))) {
        removal = i;
        ImGui::CloseCurrentPopup();
    }
}

// Undo and redo are greyed while their stacks are empty. The current view goes with each command,
// as each one leaves that view for another, and the popup closes so that the result can be seen.
void xy_zoom_menu(PlotWindow& w, const Bounds4& view, Range2 x_extent) {
    if (ui::button(tr("Tout afficher  (Début)", "Zoom max  (Home)"))) {
        xy_zoom_max(w, view, x_extent);
        ImGui::CloseCurrentPopup();
    }
    if (ui::button(tr("Annuler le zoom  (Ctrl+Z)", "Zoom undo  (Ctrl+Z)"), !w.xy_undo.empty())) {
        xy_view_undo(w, view);
        ImGui::CloseCurrentPopup();
    }
    if (ui::button(tr("Rétablir le zoom  (Ctrl+Y)", "Zoom redo  (Ctrl+Y)"), !w.xy_redo.empty())) {
        xy_view_redo(w, view);
        ImGui::CloseCurrentPopup();
    }
    ui::label_dimmed(tr("Cadre : glisser bouton droit — +/− : zoom", "Box: right-drag — +/−: zoom"));
}

// With scatter off the options stay visible but greyed. BeginDisabled and EndDisabled must pair,
// which holds because `enabled` is a copy that nothing in between can change.
void xy_marker_options(bool enabled, XyMarker& marker, float& radius, bool& filled) {
    if (!enabled) ImGui::BeginDisabled();
    ui::separator();
    ui::label(tr("Forme", "Shape"));
    struct Shape {
        XyMarker m;
        const char* fr;
        const char* en;
    };
    static constexpr Shape shapes[] = {{XyMarker::Circle, "● Cercle", "● Circle"},
                                       {XyMarker::Diamond, "◆ Diamant", "◆ Diamond"},
                                       {XyMarker::Square, "■ Carré", "■ Square"},
                                       {XyMarker::Cross, "✕ Croix", "✕ Cross"},
                                       {XyMarker::Plus, "＋ Plus", "＋ Plus"},
                                       {XyMarker::Asterisk, "✳ Astérisque", "✳ Asterisk"}};
    for (const Shape& s : shapes)
        if (choice(tr(s.fr, s.en), marker == s.m, false)) marker = s.m;
    ui::separator();
    ui::label(tr("Diamètre", "Diameter"));
    ui::same_line();
    // The window stores a radius but the field edits a diameter, so the value is doubled here and
    // halved on the way back: 3.5 shows as 7.0 px.
    float d = 2.0f * xy_marker_radius(radius);
    ImGui::SetNextItemWidth(110.0f);
    // ImGui does not hold typed values to the drag limits, so the lower one is applied again. NaN
    // needs its own test, because std::max(NaN, 0.5f) compares false and would return the NaN.
    if (ImGui::DragFloat("##xy_diameter", &d, 0.2f, 1.0f, 40.0f, "%.1f px"))
        radius = std::isnan(d) ? 0.5f : std::max(d * 0.5f, 0.5f);
    ui::record_last_item("input", "##xy_diameter", false, enabled);
    ui::checkbox(tr("Plein", "Filled"), &filled);
    if (!enabled) ImGui::EndDisabled();
}

}  // namespace

void xy_settings_button(PlotWindow& w, const InstrumentResponse& r, const Dataset& ds, Range2 x_extent,
                        const std::optional<Bounds4>& view) {
    instrument_settings_access(w, r, [&] { xy_window_menu(w, ds, x_extent, view); });
}

// Draws the whole menu and applies most choices on the spot. Removal and calibration are gathered
// in two locals and applied once the curve loop is over. Without a view there is no Zoom entry,
// which is also the one user of x_extent.
void xy_window_menu(PlotWindow& w, const Dataset& ds, Range2 x_extent, const std::optional<Bounds4>& view) {
    small_weak(tr("Fenêtre X/Y", "X/Y window"));
    std::optional<CalRequest> cal_slot;
    std::optional<std::size_t> removal;
    if (!w.xy_x_curves.empty()) {
        PlotCurve& x = w.xy_x_curves[0];
        // The curve's colour is meant for the entry's title alone, so it is popped right after
        // begin_menu, open or not. Popping only inside the open branch would unbalance ImGui's
        // style stack.
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(x.color));
        // ImGui takes the identity from the part after ###, so the entry stays the same one, and
        // stays open, when a new channel changes its label.
        const bool open = ui::begin_menu(fmt::format("{} {}###xy_x", tr("Axe X —", "X axis —"), curve_label(x, ds)));
        ImGui::PopStyleColor();
        if (open) {
            curve_channel_submenu(ds, tr("Canal →", "Channel →"), w.xy_x_curves, 0);
            // The element is looked up again instead of going through x, because the submenu above
            // was handed the vector itself.
            curve_color_row(w.xy_x_curves[0]);
            curve_filter_button(ds, w.xy_x_curves[0]);
            if (std::optional<CalibrationRequest> c = linearization_entry(ds, w.xy_x_curves[0].channel)) cal_slot = *c;
            ui::end_menu();
        }
    } else if (ui::begin_menu(tr("Axe X — choisir…", "X axis — pick…"))) {
        if (std::optional<std::size_t> picked = channel_picker(ds, std::nullopt)) {
            // The same check guards both pickers, with true for the X side and false for Y. A
            // refused pick leaves the curves as they are and only raises curve_refused.
            if (takes_another_curve(w, true)) w.xy_x_curves.push_back(menu_curve(*picked, current_palette()[0], ds));
            else w.curve_refused = true;
        }
        ui::end_menu();
    }
    if (ui::begin_menu(tr("Canaux Y", "Y channels"))) {
        for (std::size_t i = 0; i < w.curves.size(); ++i) {
            // All Y entries share the identity ###xy_curve, so the pushed index is what tells them
            // apart, even for two curves on the same channel.
            ImGui::PushID(int(i));
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(w.curves[i].color));
            const bool open = ui::begin_menu(fmt::format("● {}###xy_curve", curve_label(w.curves[i], ds)));
            ImGui::PopStyleColor();
            if (open) {
                xy_curve_menu(w.curves, i, ds, cal_slot, w.y_layout.kind == YLayoutKind::Manual, removal);
                ui::end_menu();
            }
            ImGui::PopID();
        }
        ui::separator();
        if (ui::begin_menu(tr("Ajouter un canal Y…", "Add a Y channel…"))) {
            if (std::optional<std::size_t> picked = channel_picker(ds, std::nullopt)) {
                // The new colour follows from the number of curves on both axes: with one X and
                // two Y curves it is palette entry (2 + 1) % 8 = 3, and the ninth curve starts
                // again at entry 0.
                if (takes_another_curve(w, false))
                    w.curves.push_back(
                        menu_curve(*picked, current_palette()[(w.curves.size() + w.xy_x_curves.size()) % 8], ds));
                else w.curve_refused = true;
            }
            ui::end_menu();
        }
        ui::end_menu();
    }
    // Done after the loop so that no index or reference in it goes stale. The selection and the
    // solo curve are stored as indices, which could now mean a neighbour, so both are cleared.
    if (removal && *removal < w.curves.size()) {
        w.curves.erase(w.curves.begin() + std::ptrdiff_t(*removal));
        w.selected_curve.reset();
        w.solo_curve.reset();
    }
    if (cal_slot) w.cal_request = *cal_slot;
    ui::separator();
    if (ui::begin_menu("Mode")) {
        if (choice(tr("Graphe", "Graph"), w.xy_mode == XyMode::Graph, true)) w.xy_mode = XyMode::Graph;
        if (choice(tr("Lissé (densité)", "Smooth (density)"), w.xy_mode == XyMode::Smooth, true)) w.xy_mode = XyMode::Smooth;
        if (choice(tr("Pourcent", "Percent"), w.xy_mode == XyMode::Percent, true)) w.xy_mode = XyMode::Percent;
        small_weak(tr("Lissé/Pourcent : 1er couple X/Y uniquement", "Smooth/Percent: first X/Y pair only"));
        ui::end_menu();
    }
    // Offered in Graph mode alone, since the density modes draw cells and no sample markers.
    if (w.xy_mode == XyMode::Graph && ui::begin_menu("Points")) {
        ui::checkbox(tr("Nuage de points", "Scatter (points)"), &w.xy_points);
        ui::hover_text(tr("Trace les couples (x, y) en points non connectés",
                          "Draws the (x, y) pairs as unconnected points"));
        xy_marker_options(w.xy_points, w.xy_marker, w.xy_point_radius, w.xy_point_filled);
        ui::end_menu();
    }
    if (ui::begin_menu(tr("Disposition Y", "Y layout"))) {
        const YLayoutKind k = w.y_layout.kind;
        if (choice(tr("Parallèle", "Parallel"), k == YLayoutKind::Lanes, true)) w.y_layout.kind = YLayoutKind::Lanes;
        if (choice(tr("Superposé", "Overlay"), k == YLayoutKind::Overlay, true)) w.y_layout.kind = YLayoutKind::Overlay;
        if (choice(tr("Manuel", "Manual"), k == YLayoutKind::Manual, true)) w.y_layout.kind = YLayoutKind::Manual;
        ui::end_menu();
    }
    // The density modes and the empty window pass no view, as the undo and redo stacks hold views
    // of the Graph mode.
    if (view && ui::begin_menu("Zoom")) {
        xy_zoom_menu(w, *view, x_extent);
        ui::end_menu();
    }
    ui::separator();
    if (choice("Best Fit — coefficients…", w.fit_window_open, true)) w.fit_window_open = !w.fit_window_open;
}

}  // namespace lum
