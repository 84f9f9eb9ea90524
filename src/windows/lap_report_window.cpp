/*
 * Draws a plot window's laps as a table: headings above, then a scrolling area with one row per
 * lap. Rows, statistics and texts come from the lap report and lap stats functions, and every
 * heading and value goes through cell. Row i means the same lap in the rows, the statistics and
 * the best-lap index, so all three must come from one list. A left click on a row ends as a zoom
 * request on the window, and a right click is passed on with the menu callback.
 */
#include "windows/lap_report_window.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/curve_data.h"
#include "windows/curve_menus.h"
#include "windows/instrument_background.h"
#include "windows/lap_report.h"
#include "windows/lap_stats.h"
#include "windows/touch_gear_ui.h"

namespace lum {

namespace {

// Headings and rows share these sizes, so a change here moves both together.
constexpr float kLapCell = 46.0f;
constexpr float kCell = 76.0f;
constexpr float kCellH = 18.0f;

// A box of width w holding `text` centred, in the toolkit's current font or the painter's mono.
void cell(std::string_view text, float w, Rgba colour, bool mono, Painter& p) {
    const ImVec2 o = ImGui::GetCursorScreenPos();
    if (mono) {
        p.draw(paint_text({o.x + w * 0.5f, o.y + kCellH * 0.5f}, TextAnchor::Centre, TextFont::Mono, 12.0f, colour,
                          std::string(text)));
    } else if (!text.empty()) {
        // Measured and drawn from the same converted string, so that the centring matches what is
        // shown.
        const std::string t = ui::to_toolkit(text);
        const ImVec2 ts = ImGui::CalcTextSize(t.c_str());
        const ImVec2 at(o.x + (w - ts.x) * 0.5f, o.y + (kCellH - ts.y) * 0.5f);
        ImGui::GetWindowDrawList()->AddText(at, ui::to_u32(colour), t.c_str(), t.c_str() + t.size());
        ui::record_text_at(text, colour, at, ts);
    }
    // Draw-list text takes no room in the layout; this Dummy claims the box, and SameLine then
    // places the next cell after it, even when the text is empty.
    ImGui::Dummy(ImVec2(w, kCellH));
}

}  // namespace

void draw_lap_report_window(PlotWindow& w, const BodyArea& body, const Dataset& ds) {
    const std::optional<LapReportRows> rows = lap_report_rows(w.laps, ds);
    if (!rows) {  // the dispatch shows "No data." before coming here; kept for direct callers
        instrument_placeholder(body, tr("Aucune donnée.", "No data."));
        return;
    }
    // Holds one list per curve, indexed by row. A list can be empty when the memory share is
    // refused, and its cells then show a dash.
    const LapStatsTable stats = compute_lap_statistics(w, ds, rows->laps);
    const std::optional<std::size_t> best = best_lap_row(rows->laps);
    const Palette& pal = current_palette();
    ImGui::SetCursorScreenPos(ImVec2(body[0], body[1]));
    Painter p(ImGui::GetWindowDrawList());
    if (rows->whole_run)
        ui::label_colored(pal[11], tr("Aucun lap défini — Outils ▸ Laps… (le rapport couvre tout le fichier).",
                                      "No laps defined — Tools ▸ Laps… (the report covers the whole file)."));

    // Blank cell over the three lap columns, 46 + 2 · 76 = 198 wide, so that the curve names start
    // above their own figures.
    cell("", kLapCell + 2.0f * kCell, pal[9], false, p);
    for (const PlotCurve& c : w.curves) {
        ImGui::SameLine();
        cell(curve_label(c, ds), 3.0f * kCell, c.color, false, p);
    }
    const Rgba strong = pal[10];
    const Rgba weak = pal[9];
    cell("Lap", kLapCell, strong, false, p);
    ImGui::SameLine();
    cell(tr("début (s)", "start (s)"), kCell, strong, false, p);
    ImGui::SameLine();
    cell(tr("durée (s)", "time (s)"), kCell, strong, false, p);
    // The order min, max, average must match the order in which lap_report_row_texts appends them.
    for (std::size_t i = 0; i < w.curves.size(); ++i)
        for (const std::string& h : {std::string("min"), std::string("max"), tr("moy", "avg")}) {
            ImGui::SameLine();
            cell(h, kCell, weak, false, p);
        }
    ImGui::Separator();

    const std::string area = fmt::format("lap_rep{}", w.id);
    std::optional<Range2> zoom;
    // ImGui reads a child size of zero or less as "use the remaining space", so a body already
    // filled by the headings is held at 1.
    const ImVec2 size(std::max(body[2] - ImGui::GetCursorScreenPos().x, 1.0f),
                      std::max(body[3] - ImGui::GetCursorScreenPos().y, 1.0f));
    if (ImGui::BeginChild(area.c_str(), size, false, ImGuiWindowFlags_HorizontalScrollbar)) {
        // The child has its own draw list; painting through p would escape its clipping.
        Painter rp(ImGui::GetWindowDrawList());
        std::vector<Rgba> faded;
        for (const PlotCurve& c : w.curves) faded.push_back(colour_at(c.color, 0.85f));
        for (std::size_t i = 0; i < rows->laps.size(); ++i) {
            const Lap& lap = rows->laps[i];
            const std::vector<std::string> texts = lap_report_row_texts(lap, rows->whole_run, stats, i);
            ImGui::PushID(int(i));
            // The group turns the cells into one item, whose rectangle is read back below as the
            // row's bounds.
            ImGui::BeginGroup();
            cell(texts[0], kLapCell, pal[9], true, rp);
            ImGui::SameLine();
            cell(texts[1], kCell, pal[9], true, rp);
            ImGui::SameLine();
            // With no best lap the optional is empty and equals no index, so no row is
            // highlighted.
            cell(texts[2], kCell, best == i ? pal[11] : pal[9], true, rp);
            for (std::size_t k = 3; k < texts.size(); ++k) {
                ImGui::SameLine();
                // Three statistics per curve after the three lap columns: k = 3 to 5 gives curve
                // 0, k = 6 to 8 gives curve 1.
                cell(texts[k], kCell, faded[(k - 3) / 3], true, rp);
            }
            ImGui::EndGroup();
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            // The row senses clicks as one item over its cells.
            ImGui::SetCursorScreenPos(a);
            const std::string rid = fmt::format("lap_row{}_{}", w.id, i);
            // Left button (or keyboard activation) zooms; the right one opens the menu below.
            const bool primary = ImGui::InvisibleButton(rid.c_str(), ImVec2(std::max(b.x - a.x, 1.0f), b.y - a.y));
            ui::record_last_item("button", rid, primary);
            // Hover and click queries refer to the last submitted item, so no other item may come
            // between the button and them.
            if (ImGui::IsItemHovered())
                rp.draw(paint_rect({a.x - 2.0f, a.y}, {b.x + 2.0f, b.y}, premultiplied(150, 160, 175, 14), 2.0f, true));
            if (primary) zoom = Range2{lap.start, lap.end};
            InstrumentResponse r;
            r.id = rid;
            r.rect = {a.x, a.y, b.x, b.y};
            r.hovered = ImGui::IsItemHovered();
            r.secondary_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
            instrument_settings_access(w, r, [&] { lap_report_menu(w, ds); });
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild whatever BeginChild returned, hence its place outside the if.
    ImGui::EndChild();
    // Written only after a click, so that a frame without one leaves a pending request alone.
    if (zoom) w.zoom_request = zoom;
}

void lap_report_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Rapport de laps", "Lap report"));
    ui::pop_font();
    curves_menu_section(w, ds);
}

}  // namespace lum
