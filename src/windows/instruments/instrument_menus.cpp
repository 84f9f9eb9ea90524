/*
 * Draws the per-curve part of an instrument's settings menu, one submenu per curve, whose entries
 * edit that curve in place or leave a request. The list function runs the loop and fills a submenu
 * only while it is open. A removal is just noted there and carried out after the loop, so indices
 * and references hold while the list is drawn.
 */
#include "windows/instruments/instrument_menus.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "platform/ui.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/curve_menus.h"

namespace lum {

void instrument_curve_item(const CurveItemParts& parts, std::vector<PlotCurve>& curves, std::size_t i,
                           const Dataset& ds, std::optional<CalRequest>& pending_calibration,
                           std::optional<std::size_t>& removal) {
    PlotCurve& c = curves[i];
    if (parts.color_row) curve_color_row(c);
    curve_filter_button(ds, c);
    if (std::optional<CalibrationRequest> r = linearization_entry(ds, c.channel)) pending_calibration = *r;
    if ((!parts.remove_needs_two || curves.size() >= 2) && ui::button(tr("Supprimer", "Remove"))) {
        removal = i;
        ImGui::CloseCurrentPopup();
    }
}

void instrument_curve_items(PlotWindow& w, const Dataset& ds, const CurveItemParts& parts,
                            const std::function<void(PlotWindow&)>& drop_cache) {
    ui::separator();
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Canaux", "Channels"));
    ui::pop_font();
    std::optional<std::size_t> removal;
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        ImGui::PushID(int(i));
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(w.curves[i].color));
        // Only the part from ### on makes the ID, so a changed label does not close an open
        // submenu; the pushed index tells the curves apart.
        const bool open = ui::begin_menu(fmt::format("● {}###instrument_curve", curve_label(w.curves[i], ds)));
        // Popped before the entries are drawn, so that they do not take the curve's colour.
        ImGui::PopStyleColor();
        if (open) {
            instrument_curve_item(parts, w.curves, i, ds, w.cal_request, removal);
            ui::end_menu();
        }
        ImGui::PopID();
    }
    if (removal && *removal < w.curves.size()) {
        w.curves.erase(w.curves.begin() + std::ptrdiff_t(*removal));
        // Later curves have moved down one place, so entries kept by position would no longer
        // match.
        if (drop_cache) drop_cache(w);
    }
}

}  // namespace lum
