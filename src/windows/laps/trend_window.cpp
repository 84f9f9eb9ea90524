/*
 * Draws one frame of the lap trend and offers its settings menu. The lap statistics are brought up
 * to date first, the picture is built from them and the mouse position, and a click on a lap then
 * asks for a zoom to it. The menu writes its choice into the window, where the next picture reads
 * it.
 */
#include "windows/laps/trend_window.h"

#include <imgui.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/laps/lap_report.h"
#include "windows/laps/lap_stats.h"

namespace lum {

void draw_trend_window(PlotWindow& w, const BodyArea& body, const Dataset& ds) {
    if (w.curves.empty() || w.laps.size() < 2) return;  // the dispatch shows the placeholder
    // The statistics, the picture and the clicked index all refer to this one copy of the laps.
    const std::vector<Lap> laps = w.laps;
    const LapStatsTable stats = compute_lap_statistics(w, ds, laps);
    const InstrumentResponse r = instrument_area(w, "trend", body);
    // ImGui answers for the last submitted item, so this has to come before another item is
    // submitted.
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    std::optional<float> hover_x;
    if (r.hovered && ImGui::IsMousePosValid(&mouse)) hover_x = mouse.x;
    const TrendPicture pic = trend_picture(w, ds, laps, stats, body, hover_x, current_palette(), paint_text_size);
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({body[0], body[1]}, {body[2], body[3]});
    p.draw(pic.shapes);
    p.pop_clip();
    // The hovered index comes from the picture just built; a lap from 60 to 95 s requests the
    // range 60 to 95.
    if (clicked && pic.hovered) w.zoom_request = Range2{laps[*pic.hovered].start, laps[*pic.hovered].end};
    instrument_settings_access(w, r, [&] { trend_menu(w, ds); });
}

void trend_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Tendance par laps", "Lap trend"));
    ui::label_dimmed(tr("Statistique", "Statistic"));
    ui::pop_font();
    for (TrendStat s : {TrendStat::Max, TrendStat::Min, TrendStat::Avg, TrendStat::Range}) {
        const std::string label = trend_stat_label(s);
        const bool clicked = ImGui::Selectable(ui::to_toolkit(label).c_str(), w.trend_stat == s,
                                               ImGuiSelectableFlags_DontClosePopups);
        // Recorded before the assignment below, so the entry is reported with the selection it was
        // drawn with.
        ui::record_last_item("selectable", label, clicked, true, w.trend_stat == s);
        if (clicked) w.trend_stat = s;
    }
    ui::separator();
    curves_menu_section(w, ds);
}

}  // namespace lum
