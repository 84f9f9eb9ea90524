// The virtual channels window: the list of formula channels and the form that adds or updates one.
#include "analysis/vchan_window.h"

#include <optional>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "analysis/vchan.h"
#include "analysis/vchan_editor.h"
#include "platform/ui.h"

namespace lum {

namespace {

// The unit is added only when there is a calibration with a non-empty one, as in "ƒ Power [kW]";
// otherwise the name stands without brackets.
std::string list_name(const Channel& c) {
    if (c.cal && !c.cal->unit.empty()) return fmt::format("ƒ {} [{}]", c.name, c.cal->unit);
    return fmt::format("ƒ {}", c.name);
}

// The list; true when a channel was deleted.
bool formula_list(VirtualChannelEditor& editor, Dataset& ds) {
    const std::vector<std::size_t> rows = formula_channel_indices(ds);
    if (rows.empty()) ui::label_dimmed(tr("Aucun canal virtuel pour l'instant.", "No virtual channel yet."));
    // Clicks are only noted while the rows are drawn. Deleting at once could leave the remaining
    // indices and the reference c pointing at the wrong channel.
    std::optional<std::size_t> edit, remove;
    for (std::size_t i : rows) {
        const Channel& c = ds.channels[i];
        // Each row has the same button labels, so the channel index is pushed to give them
        // distinct toolkit identifiers.
        ImGui::PushID(int(i));
        if (ui::small_button("🗑")) remove = i;
        ui::hover_text(tr("Supprimer", "Delete"));
        ui::same_line();
        if (ui::small_button("✏")) edit = i;
        ui::hover_text(tr("Modifier", "Edit"));
        ui::same_line();
        ui::push_font(ui::Font::Bold);
        ui::label(list_name(c));
        ui::pop_font();
        ui::same_line();
        ui::push_font(ui::Font::Small);
        ui::label_dimmed(fmt::format("= {}", *c.formula));
        ui::pop_font();
        ImGui::PopID();
    }
    // Editing comes before deletion, while the noted index still matches the list that was drawn.
    if (edit) edit_virtual_channel(editor, ds, *edit);
    return remove && delete_virtual_channel(editor, ds, *remove);
}

}  // namespace

bool show_virtual_channels_window(VirtualChannelEditor& editor, Dataset& ds) {
    if (!editor.open) return false;
    ImGui::SetNextWindowSize(ImVec2(460.0f, 0.0f), ImGuiCond_FirstUseEver);
    const std::string title = tr("🧮  Canaux virtuels", "🧮  Virtual channels");
    // The toolkit derives the window's identity only from the part after ###, so a change of
    // language alters the title but keeps the same window.
    const std::string label = ui::to_toolkit(title) + "###virtual_channels";
    bool changed = false;
    // The title bar's close button clears editor.open through this pointer. A collapsed window
    // returns false and skips the content.
    if (ImGui::Begin(label.c_str(), &editor.open, ImGuiWindowFlags_NoSavedSettings)) {
        ui::record_text(title);
        changed = formula_list(editor, ds);
        ui::separator();
        if (ImGui::BeginTable("##vchan_form", 2)) {
            ImGui::TableSetupColumn("##labels", ImGuiTableColumnFlags_WidthFixed);
            ImGui::TableSetupColumn("##fields", ImGuiTableColumnFlags_WidthStretch);
            // The cells fill from left to right and wrap after the second column, so the six calls
            // make three rows of label and field.
            ImGui::TableNextColumn();
            ui::label(tr("Nom", "Name"));
            ImGui::TableNextColumn();
            ui::input_text("##vchan_name", editor.name, -FLT_MIN);
            ImGui::TableNextColumn();
            ui::label(tr("Unité", "Unit"));
            ImGui::TableNextColumn();
            ui::input_text("##vchan_unit", editor.unit, 80.0f);
            ImGui::TableNextColumn();
            ui::label(tr("Formule", "Formula"));
            ImGui::TableNextColumn();
            ui::push_font(ui::Font::Mono);
            // The field edits editor.formula in place; its height is two text lines plus the frame
            // padding above and below.
            const bool edited = ImGui::InputTextMultiline("##vchan_formula", &editor.formula,
                                                          ImVec2(-FLT_MIN, ImGui::GetTextLineHeight() * 2.0f +
                                                                               ImGui::GetStyle().FramePadding.y * 2));
            ui::pop_font();
            // Must directly follow the input field, with no other item drawn between them, since
            // it records the last item.
            ui::record_last_item("input", "##vchan_formula", edited);
            ImGui::EndTable();
        }
        if (editor.error) ui::label_colored(Rgba{226, 93, 93, 255}, *editor.error);
        const bool editing = editor.editing.has_value();
        // The submission stands on the left of the || so that it still runs when a deletion in
        // this frame has already set changed.
        if (ui::button(editing ? tr("Mettre à jour", "Update") : tr("➕  Ajouter", "➕  Add")))
            changed = submit_virtual_channel(editor, ds) || changed;
        if (editor.editing) {
            ui::same_line();
            if (ui::button(tr("Nouveau", "New"))) reset_virtual_channel_form(editor);
        }
        if (ui::button(tr("📖  Référence complète des fonctions…", "📖  Full function reference…")))
            editor.function_reference.open = true;
        ui::push_font(ui::Font::Small);
        ImGui::PushTextWrapPos(0.0f);
        ui::label_dimmed(tr("Canaux : nom exact, ou [nom] si espaces/symboles. Constantes : pi, e, g, time.",
                            "Channels: exact name, or [name] if it has spaces/symbols. Constants: pi, e, g, time."));
        ImGui::PopTextWrapPos();
        ui::pop_font();
    }
    // Needed even when Begin returned false, unlike EndTable, which is called only after a
    // successful BeginTable.
    ImGui::End();
    return changed;
}

}  // namespace lum
