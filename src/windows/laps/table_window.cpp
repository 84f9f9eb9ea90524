#include "windows/laps/table_window.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "platform/painter.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/frame/touch_gear.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/instruments/instrument_menus.h"

namespace lum {

namespace {

float table_width(std::size_t curves) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    return kTableTimeCell + float(curves) * (gap + kTableValueCell);
}

// x of cell k of a row starting at x0: the time cell is k = 0.
float cell_x(float x0, std::size_t k) {
    if (k == 0) return x0;
    return x0 + kTableTimeCell + ImGui::GetStyle().ItemSpacing.x + float(k - 1) * (kTableValueCell + ImGui::GetStyle().ItemSpacing.x);
}

// Where the columns of the header and the rows go: the time column stays at the left edge while
// the value columns scroll sideways beneath the header, and the value cells are shown only between
// the time column and the right edge (less touch mode's gear column, so that no value lies under
// the gear at any scroll).
struct TableColumns {
    float left = 0.0f;      // of the time cell
    float values_x = 0.0f;  // where the first value cell would start, scrolled
    float clip_left = 0.0f, clip_right = 0.0f;
    float value_x(std::size_t i) const { return cell_x(values_x, i + 1); }
};

TableColumns table_columns(float left, float right, float scroll_x, float gear_column) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    TableColumns c;
    c.left = left;
    c.values_x = left - scroll_x;
    c.clip_left = left + kTableTimeCell + gap * 0.5f;
    c.clip_right = std::max(right - gear_column, c.clip_left);
    return c;
}

// The header over its own columns: `top` is its top edge, `cols` the rows' columns of this frame.
void header_row(const PlotWindow& w, const Dataset& ds, float top, const TableColumns& cols, float bottom_clip) {
    Painter p(ImGui::GetWindowDrawList());
    p.draw(paint_text({cols.left + kTableTimeCell * 0.5f, top + kTableCellHeight * 0.5f}, TextAnchor::Centre,
                      TextFont::Mono, 12.0f, current_palette()[10], "t (s)"));
    ImFont* small = ui::font(ui::Font::Small);
    const float size = small->FontSize;
    p.push_clip({cols.clip_left, top}, {cols.clip_right, std::max(bottom_clip, top)});
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const float x = cols.value_x(i);
        if (x + kTableValueCell < cols.clip_left || x > cols.clip_right) continue;
        const std::string full = curve_label(w.curves[i], ds);
        const std::string shown = fit_with_ellipsis(full, kTableValueCell - 4.0f, [&](std::string_view s) {
            const std::string t = ui::to_toolkit(s);
            return small->CalcTextSizeA(size, FLT_MAX, 0.0f, t.c_str(), t.c_str() + t.size()).x;
        });
        const std::string t = ui::to_toolkit(shown);
        const ImVec2 ts = small->CalcTextSizeA(size, FLT_MAX, 0.0f, t.c_str(), t.c_str() + t.size());
        const ImVec2 at(x + (kTableValueCell - ts.x) * 0.5f, top + (kTableCellHeight - ts.y) * 0.5f);
        ImGui::GetWindowDrawList()->AddText(small, size, at, ui::to_u32(w.curves[i].color), t.c_str(), t.c_str() + t.size());
        ui::record_text_at(shown, w.curves[i].color, at, ts);
        if (shown != full &&
            ImGui::IsMouseHoveringRect(ImVec2(std::max(x, cols.clip_left), top),
                                       ImVec2(std::min(x + kTableValueCell, cols.clip_right), top + kTableCellHeight)))
            ImGui::SetTooltip("%s", ui::to_toolkit(full).c_str());
    }
    p.pop_clip();
}

void table_row(const PlotWindow& w, const Dataset& ds, const TableGrid& g, std::size_t row, bool cursor_row,
               const TableColumns& cols, float y, Painter& p) {
    const Palette& pal = current_palette();
    const double t = g.row_time(row);
    const float cy = y + kTableCellHeight * 0.5f;
    p.draw(paint_text({cols.left + kTableTimeCell * 0.5f, cy}, TextAnchor::Centre, TextFont::Mono, 12.0f,
                      cursor_row ? pal[11] : pal[9], table_time_text(g, row)));
    p.push_clip({cols.clip_left, y - 1.0f}, {cols.clip_right, y + kTableCellHeight + 1.0f});
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const float x = cols.value_x(i);
        if (x + kTableValueCell < cols.clip_left || x > cols.clip_right) continue;  // scrolled out of view
        const PlotCurve& c = w.curves[i];
        p.draw(paint_text({x + kTableValueCell * 0.5f, cy}, TextAnchor::Centre, TextFont::Mono, 12.0f,
                          cursor_row ? c.color : colour_at(c.color, 0.75f), table_value_text(c, ds, t)));
    }
    p.pop_clip();
    if (cursor_row)
        p.draw(paint_rect({cols.left - 2.0f, y - 1.0f},
                          {std::min(cols.values_x + table_width(w.curves.size()), cols.clip_right) + 2.0f,
                           y + kTableCellHeight + 1.0f},
                          premultiplied(245, 166, 35, 22), 2.0f, true));
}

bool keep_open_entry(std::string_view label, bool selected) {
    const std::string t = ui::to_toolkit(label);
    const bool clicked = ImGui::Selectable(t.c_str(), selected, ImGuiSelectableFlags_DontClosePopups);
    ui::record_last_item("selectable", label, clicked, true, selected);
    return clicked;
}

}  // namespace

void draw_table_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double& cursor) {
    const TableGrid g = table_grid(ds, w.table_hz);
    const std::size_t crow = table_cursor_row(g, cursor);
    const double rh = double(kTableCellHeight + ImGui::GetStyle().ItemSpacing.y);

    // The header's row is kept first and painted once the rows' sideways scroll is known, so that
    // each name stands over its own column in the same frame.
    const ImVec2 header_at(body[0], body[1]);
    ImGui::SetCursorScreenPos(header_at);
    ImGui::Dummy(ImVec2(std::max(body[2] - body[0], 1.0f), kTableCellHeight));
    ImGui::Separator();
    const float h = std::max(body[3] - ImGui::GetCursorScreenPos().y, 1.0f);
    // The followed row stands 0.4 of the way down, or lower only as far as it stays whole above
    // the sideways scroll bar that a short, narrow body shows under its last row.
    const float gear_room = w.touch ? kTouchGearInset + kTouchGearGap : 0.0f;
    const bool sideways = table_width(w.curves.size()) + gear_room > body[2] - body[0];
    const double room = double(h) - (sideways ? ImGui::GetStyle().ScrollbarSize : 0.0f) -
                        2.0 * ImGui::GetStyle().WindowPadding.y - kTableCellHeight;
    if (w.table_follow && std::int64_t(crow) != w.table_last_row)
        ImGui::SetNextWindowScroll(
            ImVec2(-1.0f, float(std::max(double(crow) * rh - std::clamp(0.4 * h, 0.0, std::max(room, 0.0)), 0.0))));
    w.table_last_row = std::int64_t(crow);

    // The content size is known before the child begins, so a jump to a far row is not clamped
    // to last frame's extent. In touch mode the rows end with a column for the gear, as the lap
    // report's do; the value cells never enter it.
    const float gear_column = gear_room;
    ImGui::SetNextWindowContentSize(ImVec2(table_width(w.curves.size()) + gear_column,
                                           float(double(g.rows) * rh - ImGui::GetStyle().ItemSpacing.y)));
    const std::string id = fmt::format("tbl{}", w.id);
    const ImVec2 size(std::max(body[2] - body[0], 1.0f), h);
    std::optional<TableColumns> shown;
    if (ImGui::BeginChild(id.c_str(), size, false, ImGuiWindowFlags_HorizontalScrollbar)) {
        ImGuiWindow* win = ImGui::GetCurrentWindow();
        const ImRect inner = win->InnerRect;
        const double scroll = ImGui::GetScrollY();
        const TableColumns cols =
            table_columns(win->Pos.x + win->WindowPadding.x, inner.Max.x, ImGui::GetScrollX(), gear_column);
        shown = cols;
        const float top = win->Pos.y + win->WindowPadding.y;
        const InstrumentResponse r = instrument_area(w, "tbl_bg", {inner.Min.x, inner.Min.y, inner.Max.x, inner.Max.y});
        const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);

        // Only the rows that meet the visible part; positions in double so that row two million sits right.
        const double vis = double(inner.GetHeight());
        const std::size_t r0 = std::min(g.rows, std::size_t(std::max(scroll / rh - 1.0, 0.0)));
        const std::size_t r1 = std::min(g.rows, std::size_t(std::max((scroll + vis) / rh + 1.0, 0.0)));
        Painter p(ImGui::GetWindowDrawList());
        for (std::size_t i = r0; i < r1; ++i)
            table_row(w, ds, g, i, i == crow, cols, top + float(double(i) * rh - scroll), p);

        const ImVec2 mouse = ImGui::GetIO().MousePos;
        if (clicked && ImGui::IsMousePosValid(&mouse)) {
            cursor = g.row_time(table_row_at(g, double(mouse.y - top), scroll, rh));
            platform::request_repaint_after(0.0);
        }
        instrument_settings_access(w, r, [&] { table_menu(w, ds, g); });
    }
    ImGui::EndChild();
    if (!shown) shown = table_columns(header_at.x, body[2], 0.0f, gear_column);
    header_row(w, ds, header_at.y, *shown, header_at.y + kTableCellHeight);
}

void table_menu(PlotWindow& w, const Dataset& ds, const TableGrid& g) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Table numérique", "Numeric table"));
    ui::label_dimmed(tr("Fréquence (cadences des canaux)", "Frequency (channel rates)"));
    ui::pop_font();
    const std::vector<TableRateGroup> groups = table_rate_groups(w.curves, ds);
    for (std::size_t k = 0; k < groups.size(); ++k) {
        ImGui::PushID(int(k));
        if (keep_open_entry(table_rate_line(groups[k]), table_rate_selected(w.table_hz, groups[k].rate)))
            w.table_hz = groups[k].rate;
        ImGui::PopID();
    }
    if (groups.empty()) {
        ImGui::SetNextItemWidth(110.0f);
        const double lo = 0.01, hi = 10000.0;
        const bool changed = ImGui::DragScalar("##table_hz", ImGuiDataType_Double, &w.table_hz, 0.1f, &lo, &hi,
                                               "%.3f Hz", ImGuiSliderFlags_AlwaysClamp);
        ui::record_last_item("drag", "table_hz", changed);
    }
    ui::checkbox(tr("Suivre le curseur", "Follow cursor"), &w.table_follow);
    if (ui::button(tr("Copier (presse-papiers)", "Copy (clipboard)"))) {
        platform::set_clipboard_text(table_copy_text(w.curves, ds, g));
        ImGui::CloseCurrentPopup();
    }
    // The copy is bounded: say so rather than let the user believe the whole table went.
    if (const std::string note = table_copy_note(g, w.curves.size()); !note.empty()) {
        ui::push_font(ui::Font::Small);
        ui::label_dimmed(note);
        ui::pop_font();
    }
    instrument_curve_items(w, ds, CurveItemParts{true, true}, nullptr);
}

}  // namespace lum
