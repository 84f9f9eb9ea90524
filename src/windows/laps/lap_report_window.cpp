#include "windows/laps/lap_report_window.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/instruments/instrument_background.h"
#include "windows/laps/lap_report.h"
#include "windows/laps/lap_stats.h"
#include "windows/frame/touch_gear_ui.h"

namespace lum {

namespace {

constexpr float kLapCell = 46.0f;
constexpr float kCellH = 18.0f;

// A box of width w holding `text` centred, in the toolkit's current font or the painter's mono.
void cell(std::string_view text, float w, Rgba colour, bool mono, Painter& p) {
    const ImVec2 o = ImGui::GetCursorScreenPos();
    if (mono) {
        p.draw(paint_text({o.x + w * 0.5f, o.y + kCellH * 0.5f}, TextAnchor::Centre, TextFont::Mono, 12.0f, colour,
                          std::string(text)));
    } else if (!text.empty()) {
        const std::string t = ui::to_toolkit(text);
        const ImVec2 ts = ImGui::CalcTextSize(t.c_str());
        const ImVec2 at(o.x + (w - ts.x) * 0.5f, o.y + (kCellH - ts.y) * 0.5f);
        ImGui::GetWindowDrawList()->AddText(at, ui::to_u32(colour), t.c_str(), t.c_str() + t.size());
        ui::record_text_at(text, colour, at, ts);
    }
    ImGui::Dummy(ImVec2(w, kCellH));
}

}  // namespace

void draw_lap_report_window(PlotWindow& w, const BodyArea& body, const Dataset& ds) {
    const std::optional<LapReportRows> rows = lap_report_rows(w.laps, ds);
    if (!rows) {  // the dispatch shows "No data." before coming here; kept for direct callers
        instrument_placeholder(body, tr("Aucune donnée.", "No data."));
        return;
    }
    const LapStatsTable stats = compute_lap_statistics(w, ds, rows->laps);
    const std::optional<std::size_t> best = best_lap_row(rows->laps);
    const Palette& pal = current_palette();
    ImGui::SetCursorScreenPos(ImVec2(body[0], body[1]));
    if (rows->whole_run) {
        // Wrapped between words short of the body's right edge, and in touch mode of the gears'
        // column, where the report's own gear may stand.
        ImGui::PushTextWrapPos(readout_right(body[2], w.touch) - ImGui::GetWindowPos().x);
        ui::label_colored(pal[11], tr("Aucun lap défini — Outils ▸ Laps… (le rapport couvre tout le fichier).",
                                      "No laps defined — Tools ▸ Laps… (the report covers the whole file)."));
        ImGui::PopTextWrapPos();
    }

    // Every row's texts first: the columns take the width their widest text needs, then share
    // what the body leaves.
    std::vector<std::vector<std::string>> texts;
    for (std::size_t i = 0; i < rows->laps.size(); ++i)
        texts.push_back(lap_report_row_texts(rows->laps[i], rows->whole_run, stats, i));
    std::vector<std::string> heads{"Lap", tr("début (s)", "start (s)"), tr("durée (s)", "time (s)")};
    for (std::size_t i = 0; i < w.curves.size(); ++i)
        for (const std::string& h : {std::string("min"), std::string("max"), tr("moy", "avg")}) heads.push_back(h);
    std::vector<float> needed(heads.size(), 0.0f);
    for (std::size_t k = 0; k < heads.size(); ++k) {
        const std::string t = ui::to_toolkit(heads[k]);
        needed[k] = std::max(k == 0 ? kLapCell : 40.0f, ImGui::CalcTextSize(t.c_str()).x + 10.0f);
        for (const auto& row : texts)
            if (k < row.size()) needed[k] = std::max(needed[k], paint_text_size(TextFont::Mono, 12.0f, row[k])[0] + 10.0f);
    }
    const float scrollbar = ImGui::GetStyle().ScrollbarSize;
    // In touch mode the rows' gears keep a column of their own right of the last one, inside the
    // scroll area, and the cells are clipped short of the area's right edge by as much, so that no
    // number lies under a gear at any scroll.
    const float gear_column = w.touch ? kTouchGearInset : 0.0f;
    const std::vector<float> widths = lap_report_column_widths(
        needed, body[2] - body[0] - scrollbar - gear_column - ImGui::GetStyle().ItemSpacing.x * float(heads.size()));

    const std::string area = fmt::format("lap_rep{}", w.id);
    std::optional<Range2> zoom;
    bool gear_seen = false;
    const ImVec2 size(std::max(body[2] - ImGui::GetCursorScreenPos().x, 1.0f),
                      std::max(body[3] - ImGui::GetCursorScreenPos().y, 1.0f));
    if (ImGui::BeginChild(area.c_str(), size, false, ImGuiWindowFlags_HorizontalScrollbar)) {
        Painter rp(ImGui::GetWindowDrawList());
        const ImRect visible = ImGui::GetCurrentWindow()->InnerClipRect;  // without the scroll bars
        // The gears' column stays at the right edge whatever the scroll: no cell shows under it.
        ImGui::GetWindowDrawList()->PushClipRect(visible.Min, ImVec2(std::max(visible.Max.x - gear_column, visible.Min.x),
                                                                     visible.Max.y), true);
        // The headers scroll with the columns they name.
        const Rgba strong = pal[10];
        const Rgba weak = pal[9];
        cell("", widths[0] + widths[1] + widths[2] + 2.0f * ImGui::GetStyle().ItemSpacing.x, pal[9], false, rp);
        for (std::size_t c = 0; c < w.curves.size(); ++c) {
            ImGui::SameLine();
            const float span = widths[3 + 3 * c] + widths[4 + 3 * c] + widths[5 + 3 * c] + 2.0f * ImGui::GetStyle().ItemSpacing.x;
            cell(fit_with_ellipsis(curve_label(w.curves[c], ds), span - 6.0f,
                                   [](std::string_view t) {
                                       const std::string k = ui::to_toolkit(t);
                                       return ImGui::CalcTextSize(k.c_str()).x;
                                   }),
                 span, w.curves[c].color, false, rp);
        }
        for (std::size_t k = 0; k < heads.size(); ++k) {
            if (k) ImGui::SameLine();
            cell(heads[k], widths[k], k < 3 ? strong : weak, false, rp);
        }
        if (gear_column > 0.0f) {
            ImGui::SameLine(0.0f, 0.0f);
            ImGui::Dummy(ImVec2(gear_column, kCellH));
        }
        ImGui::Separator();
        std::vector<Rgba> faded;
        for (const PlotCurve& c : w.curves) faded.push_back(colour_at(c.color, 0.85f));
        for (std::size_t i = 0; i < rows->laps.size(); ++i) {
            const Lap& lap = rows->laps[i];
            const std::vector<std::string>& row = texts[i];
            ImGui::PushID(int(i));
            ImGui::BeginGroup();
            cell(row[0], widths[0], pal[9], true, rp);
            ImGui::SameLine();
            cell(row[1], widths[1], pal[9], true, rp);
            ImGui::SameLine();
            cell(row[2], widths[2], best == i ? pal[11] : pal[9], true, rp);
            for (std::size_t k = 3; k < row.size() && k < widths.size(); ++k) {
                ImGui::SameLine();
                cell(row[k], widths[k], faded[(k - 3) / 3], true, rp);
            }
            ImGui::EndGroup();
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            // The row senses clicks as one item over its cells.
            ImGui::SetCursorScreenPos(a);
            const std::string rid = fmt::format("lap_row{}_{}", w.id, i);
            // Left button (or keyboard activation) zooms; the right one opens the menu below.
            const bool primary = ImGui::InvisibleButton(rid.c_str(), ImVec2(std::max(b.x - a.x, 1.0f), b.y - a.y));
            ui::record_last_item("button", rid, primary);
            if (ImGui::IsItemHovered())
                rp.draw(paint_rect({a.x - 2.0f, a.y}, {b.x + 2.0f, b.y}, premultiplied(150, 160, 175, 14), 2.0f, true));
            if (primary) zoom = Range2{lap.start, lap.end};
            InstrumentResponse r;
            r.id = rid;
            // The gear goes by the part of the row the scroll area shows: a row wider than the
            // window would put it in whatever lies beyond the right edge.
            r.rect = {std::max(a.x, visible.Min.x), a.y, std::min(b.x + gear_column, visible.Max.x), b.y};
            r.hovered = ImGui::IsItemHovered();
            r.secondary_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
            const GearWidget gear{rid, ImVec2(r.rect[0], r.rect[1]), ImVec2(r.rect[2], r.rect[3])};
            const bool gear_shown = r.rect[2] - kTouchGearInset >= r.rect[0] && a.y + kTouchGearTop >= visible.Min.y &&
                                    touch_gear_bottom(gear) <= visible.Max.y;
            if (!w.touch || gear_shown) instrument_settings_access(w, r, [&] { lap_report_menu(w, ds); });
            gear_seen = gear_seen || gear_shown;
            ImGui::PopID();
        }
        ImGui::GetWindowDrawList()->PopClipRect();
    }
    ImGui::EndChild();
    // A body too short to show a row whole (under the hint, or scrolled to the headers) still
    // reaches the menu: one gear at its top-right, in the gears' column.
    if (w.touch && !gear_seen) {
        InstrumentResponse r;
        r.id = area;
        r.rect = body;
        instrument_settings_access(w, r, [&] { lap_report_menu(w, ds); });
    }
    if (zoom) w.zoom_request = zoom;
}

void lap_report_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Rapport de laps", "Lap report"));
    ui::pop_font();
    curves_menu_section(w, ds);
}

}  // namespace lum
