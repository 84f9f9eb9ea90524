// The compare panel: sources and laps as tick boxes, each selection's offset, drag target and
// alignment, and compared files added from disk. Requests are collected while drawing and
// applied afterwards, in a fixed order.
#include "analysis/compare_panel.h"

#include <imgui.h>

#include <fmt/format.h>

#include "analysis/compare.h"
#include "analysis/compare_prep.h"
#include "base/text.h"
#include "platform/file_dialog.h"
#include "platform/ui.h"
#include "shell/compare_actions.h"
#include "shell/open_save.h"
#include "shell/theme.h"

namespace lum {

namespace {

// Holds the clicks gathered while the panel draws from a const AppState, so that no list changes
// under the loops walking it. Indices are positions in compare_selections as drawn this frame.
struct PanelRequests {
    std::vector<std::pair<CompareSource, std::optional<std::size_t>>> toggles;
    std::vector<std::pair<std::size_t, double>> offsets;
    // Two levels of optional: an empty outer one means no click, while a set outer one holding
    // nothing asks for the target to be cleared.
    std::optional<std::optional<std::size_t>> drag_target;
    std::vector<std::size_t> align;
    bool add_file = false;
    bool untick_all = false;
};

// Linear scan for the selection of this exact source and lap. A lap of none matches only a
// whole-file selection, so it is distinct from lap index 0.
std::optional<std::size_t> find_selection(const std::vector<CompareSelection>& sels, CompareSource source,
                                          std::optional<std::size_t> lap) {
    for (std::size_t i = 0; i < sels.size(); ++i)
        if (sels[i].source == source && sels[i].lap == lap) return i;
    return std::nullopt;
}

// Draws the controls of one ticked row: colour dot, offset, drag target, then the reference mark
// or the align button. The index must be valid on entry. It also goes on the ID stack, because
// every row reuses the same widget names.
void selection_offset_editor(const AppState& app, std::size_t i, PanelRequests& req) {
    const CompareSelection& sel = app.compare_selections[i];
    ImGui::PushID(int(i));
    ui::same_line();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    ImGui::Dummy(ImVec2(12.0f, h));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 6.0f, p.y + h * 0.5f), 5.0f, ui::to_u32(sel.color), 16);
    ui::same_line();
    // Edits a copy, since the state is const here; the new value reaches the selection through
    // req.offsets. The null limits leave the offset unbounded, so negative values are allowed.
    double offset = sel.offset;
    ImGui::SetNextItemWidth(60.0f);
    if (ImGui::DragScalar("##offset", ImGuiDataType_Double, &offset, 0.01f, nullptr, nullptr, "%.3f s"))
        req.offsets.emplace_back(i, offset);
    ui::record_last_item("drag", fmt::format("offset{}", i), false);
    ui::hover_text(tr("Décalage temporel de cette sélection (tous canaux)",
                      "Time offset of this selection (all channels)"));
    ui::same_line();
    const bool target = app.compare_focus && *app.compare_focus == i;
    // Clicking the current target sends a set request holding none, which turns mouse dragging
    // off. With target 2, a click on row 2 clears it and a click on row 1 moves it to 1.
    if (ui::selectable("🖱", target)) req.drag_target = target ? std::nullopt : std::optional<std::size_t>(i);
    ui::hover_text(tr("Décaler à la souris : glisser horizontalement dans une fenêtre temps",
                      "Offset with the mouse: drag horizontally in a time window"));
    ui::same_line();
    // Position 0 is what the others are aligned onto, so it gets a label where they get a button.
    if (i == 0) {
        ui::label(tr("réf", "ref"));
        ui::hover_text(tr("Référence du recalage (1ʳᵉ sélection cochée)",
                          "Alignment reference (first checked selection)"));
    } else {
        if (ui::button("⌖")) req.align.push_back(i);
        ui::hover_text(tr("Recalage automatique (moindres carrés) sur la référence, d'après les canaux affichés",
                          "Automatic least-squares alignment onto the reference, using the displayed channels"));
    }
    ImGui::PopID();
}

// The selection is looked up before the checkbox is drawn, so a click changes nothing in this
// frame's row: a box just unticked still shows its offset editor, and one just ticked gains it on
// the next frame.
void tick_row(const AppState& app, const std::string& label, CompareSource source, std::optional<std::size_t> lap,
              PanelRequests& req) {
    const std::optional<std::size_t> sel = find_selection(app.compare_selections, source, lap);
    bool ticked = sel.has_value();
    if (ui::checkbox(label, &ticked)) req.toggles.emplace_back(source, lap);
    if (sel) selection_offset_editor(app, *sel, req);
}

void source_section(const AppState& app, const std::string& name, CompareSource source, std::span<const Lap> laps,
                    PanelRequests& req) {
    // Only the part from ### on counts for the ImGui ID, so two files of the same name keep
    // separate headers: files 0 and 1 get cmp_file1_0 and cmp_file1_1.
    const std::string id = fmt::format("{}###cmp_file{}_{}", ui::to_toolkit(name), int(source.kind), source.file);
    const bool open = ImGui::CollapsingHeader(id.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
    ui::record_text(name);
    if (!open) return;
    ImGui::PushID(id.c_str());
    tick_row(app, name + "##whole", source, std::nullopt, req);
    if (laps.empty()) ui::label_dimmed(tr("(pas de tours — Outils ▸ Laps)", "(no laps — Tools ▸ Laps)"));
    for (std::size_t k = 0; k < laps.size(); ++k) {
        const Lap& lap = laps[k];
        // The label shows the lap's own number, but the selection stores its index k. The index in
        // the ID suffix keeps rows apart even if their texts are equal.
        const std::string text = fmt::format("{}  ({:.1f} s)", fmt::format("Lap {}", lap.number), lap.end - lap.start);
        tick_row(app, fmt::format("{}##lap{}", text, k), source, k, req);
    }
    ImGui::PopID();
}

void compare_files_list(const AppState& app, PanelRequests& req) {
    source_section(app, dataset_display_name(*app.dataset), CompareSource::recording(), app.laps, req);
    for (std::size_t f = 0; f < app.compared_files.size(); ++f)
        source_section(app, app.compared_files[f].name, CompareSource::of_file(f), app.compared_files[f].laps, req);
    ui::separator();
    if (ui::button(tr("＋ Ajouter un fichier…", "＋ Add a file…"))) req.add_file = true;
    // The button is drawn only when something is ticked, because the left-hand test
    // short-circuits.
    if (!app.compare_selections.empty() && ui::button(tr("Tout décocher", "Untick all"))) req.untick_all = true;
}

// Offers only the first of the open dialog's filters, so that list must not be empty. When the
// dialog returns no path, nothing is added.
void add_file_dialog(AppState& app) {
    std::vector<platform::FileFilter> filters;
    const FileFilterSpec data = open_dialog_filters().front();  // the File ▸ Open data filter
    filters.push_back({data.name, data.extensions});
    if (std::optional<std::filesystem::path> p = platform::file_dialogs().open_file(filters))
        add_compared_file(app, *p);
}

}  // namespace

// Draws from the state first, then applies the requests. The early return also guards the
// dereference of app.dataset in compare_files_list.
void show_compare_panel(AppState& app) {
    if (!app.dataset || !app.compare_mode) return;
    PanelRequests req;
    ui::spacing(4.0f);
    ui::label_font(ui::Font::Heading, current_palette()[10], tr("Comparaison", "Comparison"));
    ImGui::PushTextWrapPos(0.0f);
    ui::label_dimmed(tr("Cochez des fichiers ou des tours : chacun est tracé dans sa couleur, aligné au départ.",
                        "Tick files or laps: each is drawn in its own colour, aligned at start."));
    ImGui::PopTextWrapPos();
    ui::separator();
    // A zero size takes the space left in the panel, so the heading and hint above stay put while
    // the list scrolls.
    ImGui::BeginChild("##compare_scroll", ImVec2(0, 0), false);
    compare_files_list(app, req);
    ImGui::EndChild();

    const std::vector<Rgba> colours = compare_source_colours(current_palette(), current_palette()[11]);
    // Toggles run first and may shorten the list or move the drag target, hence the bounds checks
    // on the indices applied below.
    for (const auto& [source, lap] : req.toggles)
        toggle_compare_selection(app.compare_selections, app.compare_focus, app.compare_color_next, source, lap,
                                 colours);
    for (const auto& [i, value] : req.offsets)
        if (i < app.compare_selections.size()) app.compare_selections[i].offset = value;
    // Unwraps one level: the value assigned may itself be none, which clears the target.
    if (req.drag_target) app.compare_focus = *req.drag_target;
    // Aligning comes after the offset edits, so it starts from their values. Index 0 is refused
    // because it is the reference.
    for (std::size_t i : req.align)
        if (i > 0 && i < app.compare_selections.size()) align_compare_selection(app, i);
    if (req.untick_all) untick_all_compare(app);
    // Runs last, once the drawing pass no longer holds spans into the compared files' laps.
    if (req.add_file) add_file_dialog(app);
}

}  // namespace lum
