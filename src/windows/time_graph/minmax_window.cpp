// The Max & Min and Go to windows of a time graph.

#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "windows/time_graph/curve_menus.h"

namespace lum {

namespace {

// A table cell holding a time that moves the cursor when clicked.
void time_cell(double t, std::size_t row, const char* col, std::optional<double>& jump) {
    // Dear ImGui shows what stands before "##" but hashes the whole label, so cells holding the
    // same time still get separate ids from their column and row.
    std::string label = fmt::format("{:.3f}##{}{}", t, col, row);
    if (ui::selectable(label, false)) jump = t;
}

// Hands the user's choices back through `all` and `clip`. The rows were computed before this call,
// so a switch between visible range and whole recording shows in the next frame.
void minmax_table(double start, double end, bool& all, const std::vector<MinMaxRow>& rows,
                  std::optional<std::string>& clip) {
    ui::label(fmt::format("T1 = {:.3f} s    T2 = {:.3f} s", start, end));
    ui::separator_vertical();
    if (ui::selectable(tr("Zone visible", "Visible range"), !all)) all = false;
    ui::same_line();
    if (ui::selectable(tr("Tout", "All"), all)) all = true;
    ui::separator_vertical();
    if (ui::button(tr("Copier", "Copy"))) clip = minmax_copy_text(rows);
    ui::hover_text(tr("Copier le tableau dans le presse-papiers", "Copy the table to the clipboard"));
}

// Fills nine cells a row in the order of the titles in minmax_grid. A column added or moved here
// has to change there too, with the count given to BeginTable.
void minmax_table_rows(const std::vector<MinMaxRow>& rows, std::optional<double>& jump) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const MinMaxRow& r = rows[i];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ui::label_colored(r.color, r.label);
        ImGui::TableNextColumn();
        ui::label(fmt::format("{:.3f}", r.min));
        ImGui::TableNextColumn();
        time_cell(r.min_x, i, "minx", jump);
        ImGui::TableNextColumn();
        ui::label(fmt::format("{:.3f}", r.max));
        ImGui::TableNextColumn();
        time_cell(r.max_x, i, "maxx", jump);
        ImGui::TableNextColumn();
        ui::label(fmt::format("{:.3f}", r.avg));
        ImGui::TableNextColumn();
        ui::label(fmt::format("{:.3f}", r.avg_abs));
        ImGui::TableNextColumn();
        ui::label(fmt::format("{:.3f}", r.sigma));
        ImGui::TableNextColumn();
        ui::label(fmt::format("{}", r.n));
    }
}

void minmax_grid(std::uint64_t id, const std::vector<MinMaxRow>& rows, std::optional<double>& jump) {
    const std::string grid_id = fmt::format("mm_grid{}", id);
    // EndTable may follow only a BeginTable that returned true, hence the early return.
    if (!ImGui::BeginTable(grid_id.c_str(), 9, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) return;
    const std::string titles[] = {tr("Canal", "Channel"), "Min", "Min X", "Max", "Max X", tr("Moy", "Avg"),
                                  tr("Moy |x|", "Avg |x|"), "σ", "N"};
    // Header cells count in the columns' fitted widths, so a short channel name does not cut "Channel".
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (const std::string& t : titles) {
        ImGui::TableNextColumn();
        ImGui::TableHeader(ui::to_toolkit(t).c_str());
        ui::record_text(t);
    }
    minmax_table_rows(rows, jump);
    ImGui::EndTable();
}

}  // namespace

// Clicks are gathered in `clip` and `jump` while the window is built and carried out after End.
// Other window kinds and fx3d windows show nothing even with minmax_open set.
void minmax_window(PlotWindow& w, const Dataset& ds, double& cursor, Range2 data) {
    if (!w.minmax_open || w.kind != WindowKind::Time || w.fx3d) return;
    const Range2 range = w.minmax_all ? data : w.view_x;
    const std::vector<MinMaxRow> rows = minmax_rows(w, ds, range[0], range[1], w.minmax_all);
    const std::string title = fmt::format("Max & Min###maxmin_wnd{}", w.id);
    // The width of 620 holds until ImGui has a size of its own for this window; the height of 0
    // fits the content.
    ImGui::SetNextWindowSize(ImVec2(620.0f, 0.0f), ImGuiCond_FirstUseEver);
    bool open = true;
    std::optional<std::string> clip;
    std::optional<double> jump;
    if (ImGui::Begin(title.c_str(), &open)) {
        minmax_table(range[0], range[1], w.minmax_all, rows, clip);
        ui::separator();
        ImGui::BeginChild("mm_scroll", ImVec2(0.0f, 360.0f), false);
        minmax_grid(w.id, rows, jump);
        ImGui::EndChild();
        ui::label(tr("Clic sur Min X / Max X : placer le curseur.", "Click Min X / Max X to move the cursor."));
    }
    // End pairs with Begin even when Begin returned false for a collapsed window, so it stays
    // outside the `if`.
    ImGui::End();
    if (!open) w.minmax_open = false;
    if (clip) platform::set_clipboard_text(*clip);
    if (jump) {
        cursor = *jump;
        platform::request_repaint_after(0.0);
    }
}

void goto_window(PlotWindow& w, double& cursor, Range2 data) {
    if (!w.goto_open) return;
    // The identity comes from the part after "###" alone, so the window keeps its place when the
    // translated title changes.
    const std::string title = fmt::format("{}###moveto_wnd{}", tr("Aller à…", "Go to…"), w.id);
    bool open = true;
    bool submit = false;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ui::label(tr("temps (s) :", "time (s):"));
        ui::same_line();
        bool deactivated = false;
        // Focus is asked for while no item is active, so a button being pressed does not lose its
        // click to the field.
        const bool focus = !ImGui::IsAnyItemActive();
        ui::input_text("##goto_time", w.goto_text, 90.0f, focus, &deactivated);
        // Clicking elsewhere also deactivates the field; Enter pressed in the same frame is what
        // makes it a submission.
        if (deactivated && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) submit = true;
        ui::same_line();
        if (ui::button("OK")) submit = true;
    }
    ImGui::End();
    if (!open) w.goto_open = false;
    if (submit) {
        // A text that gives no target leaves the cursor where it is, and the window closes all the
        // same.
        if (auto t = goto_target(w.goto_text, data)) {
            cursor = *t;
            platform::request_repaint_after(0.0);
        }
        w.goto_open = false;
    }
}

}  // namespace lum
