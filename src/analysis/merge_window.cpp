// The merge window: the loaded recording as the base, the added files with their prefixes and
// offsets, and the buttons whose requests the frame carries out after drawing.
#include "analysis/merge_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include "analysis/merge.h"
#include "base/text.h"
#include "platform/file_dialog.h"
#include "platform/ui.h"
#include "shell/compare_actions.h"
#include "shell/theme.h"

namespace lum {

// Prefixes and offsets are edited in place in `sources`, whereas remove, add, merge and close are
// only noted in the result, so the list keeps its size while its rows are being drawn.
MergeWindowRequests show_merge_window(const std::string& base_label, std::optional<double> base_epoch,
                                      std::vector<MergeSource>& sources) {
    MergeWindowRequests req;
    ImGui::PushTextWrapPos(0.0f);
    ui::label(tr("Réunit plusieurs sources sur une timeline commune. Chaque canal garde sa cadence ; les noms sont "
                 "préfixés par la source. Alignement : automatique par horodatage UTC quand il existe, sinon "
                 "décalage manuel.",
                 "Combines several sources onto a common timeline. Each channel keeps its rate; names are prefixed "
                 "by their source. Alignment: automatic by UTC timestamp when available, otherwise a manual offset."));
    ImGui::PopTextWrapPos();
    ui::spacing(6.0f);
    // BeginTable reads the cell padding, so it is pushed beforehand, and popped outside the `if`
    // to stay balanced when the table is not drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 3.0f));
    if (ImGui::BeginTable("##merge_grid", 3, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ui::label_font(ui::Font::Bold, current_palette()[10], "Base");
        ImGui::TableNextColumn();
        ui::label(base_label);
        ImGui::TableNextColumn();
        ui::label(base_epoch ? tr("horloge UTC ✓", "UTC clock ✓") : tr("pas d'UTC", "no UTC"));
        for (std::size_t i = 0; i < sources.size(); ++i) {
            MergeSource& s = sources[i];
            // The offset field and the bin button have the same label on every row; the pushed
            // index keeps their ids apart.
            ImGui::PushID(int(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ui::input_text(fmt::format("##prefix{}", i), s.prefix, 120.0f, false, nullptr,
                           tr("préfixe", "prefix"));
            ImGui::TableNextColumn();
            ui::label(s.name);
            ImGui::TableNextColumn();
            // A source without a dataset is treated as one without a clock and gets the manual
            // offset field.
            const std::optional<double> epoch = s.dataset ? usable_epoch(*s.dataset) : std::nullopt;
            if (base_epoch && epoch) {
                // This distance is measured from the base, whereas `merge_sources` measures from
                // the earliest clock. A file that began 5 s before the base shows -5.00 here;
                // merged as a pair, the file gets shift 0 and the base 5, which is the same
                // spacing.
                ui::label(fmt::format("UTC auto ({:+.2f} s)", *epoch - *base_epoch));
            } else {
                ui::label(tr("décalage (s)", "offset (s)"));
                ui::same_line();
                const double lo = -1000000.0, hi = 1000000.0;
                ImGui::SetNextItemWidth(90.0f);
                ImGui::DragScalar("##offset", ImGuiDataType_Double, &s.offset, 0.1f, &lo, &hi, "%.3f");
                ui::record_last_item("drag", fmt::format("offset{}", i), false);
            }
            ui::same_line();
            if (ui::button("🗑")) req.remove = i;
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ui::spacing(8.0f);
    if (ui::button(tr("➕  Ajouter un fichier…", "➕  Add a file…"))) req.add = true;
    ui::same_line();
    // The base alone leaves nothing to combine, so the button needs at least one added file.
    if (ui::button(tr("🔗  Fusionner", "🔗  Merge"), !sources.empty())) req.merge = true;
    ui::hover_text(tr("Remplace le fichier courant par la fusion (à enregistrer ensuite en CVX)",
                      "Replaces the current file with the merge (save it as CVX afterwards)"));
    ui::same_line();
    if (ui::button(tr("Fermer", "Close"))) req.close = true;
    if (!sources.empty()) {
        ui::spacing(4.0f);
        ui::push_font(ui::Font::Small);
        ui::label_dimmed(tr("Après fusion : Fichier → Sauver fichier CVX pour conserver le tout.",
                            "After merging: File → Save CVX file to keep everything."));
        ui::pop_font();
    }
    return req;
}

// Draws first and acts afterwards: the requests are carried out once End has closed the window,
// when no row refers to `merge_inputs` any more.
void merge_window_step(AppState& app) {
    const MergeBase base = merge_base(app);
    const std::string title = tr("🔗  Fusionner des fichiers", "🔗  Merge files");
    // Only the part from "###" on makes the window's id, so a change of language alters the title
    // while the window keeps its position and width.
    const std::string label = ui::to_toolkit(title) + "###merge_window";
    // The user sets the width; the height follows the rows, so added files never push the buttons
    // out of sight.
    const ImGuiWindow* existing = ImGui::FindWindowByName(label.c_str());
    // The size is set in every frame: the width found last time is handed back, which preserves
    // the user's resizing, and a height of 0 asks for a fit to the content. The window does not
    // exist on first opening, hence the starting width of 560.
    ImGui::SetNextWindowSize(ImVec2(existing ? existing->SizeFull.x : 560.0f, 0.0f), ImGuiCond_Always);
    MergeWindowRequests req;
    // When Begin returns false nothing is drawn and `req` keeps its defaults, but End is still
    // required. The title bar's close button clears `merge_open` through the pointer.
    if (ImGui::Begin(label.c_str(), &app.merge_open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        ui::record_text(title);
        req = show_merge_window(base.label, base.epoch, app.merge_inputs);
    }
    ImGui::End();
    // The index belongs to the list as drawn, so removal comes before the requests that may change
    // that list.
    if (req.remove && *req.remove < app.merge_inputs.size())
        app.merge_inputs.erase(app.merge_inputs.begin() + std::ptrdiff_t(*req.remove));
    if (req.add) {
        const std::vector<platform::FileFilter> filters = {
            {tr("Données", "Data"), {"csv", "pds", "mat", "zip", "ztx", "ld", "cvx"}}};
        // Without a chosen path nothing is added and the list stays as it is.
        if (std::optional<std::filesystem::path> p = platform::file_dialogs().open_file(filters))
            add_merge_file(app, *p);
    }
    if (req.merge) merge_loaded_recording(app);  // closes the window whatever the outcome
    if (req.close) app.merge_open = false;
}

}  // namespace lum
