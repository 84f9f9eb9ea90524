// The channel aliases window: edits the alias table and says whether an edit changes the copies.
#include "analysis/aliases_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "analysis/aliases.h"
#include "base/text.h"
#include "base/utf8.h"
#include "persistence/settings_bounds.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_menus.h"

namespace lum {
namespace {

bool has_exact(const Dataset& ds, std::string_view name) {
    for (const Channel& c : ds.channels)
        if (c.name == name) return true;
    return false;
}

std::optional<std::size_t> exact_index(const Dataset& ds, std::string_view name) {
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].name == name) return i;
    return std::nullopt;
}

}  // namespace

// Draws the table and edits `aliases` in place. The result is true when a target, or a candidate's
// channel, slope or offset, was edited, or when a row was removed; rebuilding the copies is left
// to the caller, as `recording` is only read.
bool show_aliases_window(const Dataset* recording, std::vector<AliasConfig>& aliases) {
    if (!recording) {
        ui::label(tr("Ouvrez d'abord un fichier.", "Open a file first."));
        return false;
    }
    const Dataset& ds = *recording;
    bool changed = false;
    ui::push_font(ui::Font::Small);
    ImGui::PushTextWrapPos(0.0f);
    ui::label_dimmed(tr("Si le canal cible n'existe pas dans le fichier, le premier équivalent présent est copié sous "
                        "ce nom (valeur = pente × source + offset). gps_lat/gps_lng alimentent la carte GPS, "
                        "acc_y/acc_x le diagramme G-G.",
                        "If the target channel is missing from the file, the first matching equivalent is copied "
                        "under that name (value = slope × source + offset). gps_lat/gps_lng feed the GPS map, "
                        "acc_y/acc_x the G-G diagram."));
    ImGui::PopTextWrapPos();
    ui::pop_font();
    ui::separator();

    // Removal waits until the loop is over: erasing inside it would leave `e` and the index on the
    // wrong entry for the rest of the frame.
    std::optional<std::size_t> remove_entry;
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        AliasConfig& e = aliases[i];
        ImGui::PushID(int(i));
        if (ui::small_button("×")) remove_entry = i;
        ui::hover_text(tr("Retirer l'entrée", "Remove entry"));
        ui::same_line();
        if (ui::input_text("##target", e.target, 130.0f)) {
            (void)cut_utf8(e.target, kMaxSettingsNameBytes);  // as a layout keeps it
            changed = true;
        }
        // Trimmed as the pass does it, so a target typed with spaces around it can still show as
        // resolved. A copy already in the dataset counts as much as a channel of the file.
        const std::string_view t = trimmed_alias_target(e.target);
        if (!t.empty()) {
            ui::same_line();
            ui::push_font(ui::Font::Small);
            if (has_exact(ds, t))
                ui::label_colored(current_palette()[11], tr("✔ résolu", "✔ resolved"));
            else
                ui::label_dimmed(tr("— non résolu", "— unresolved"));
            ui::pop_font();
        }
        ImGui::PopID();

        // A scope apart from the entry's own: with the candidate index alone, the × of candidate 0
        // would get the same ID as the × of entry 0.
        ImGui::PushID(("alias_cands" + std::to_string(i)).c_str());
        ImGui::Indent();
        std::optional<std::size_t> remove_cand;
        for (std::size_t j = 0; j < e.candidates.size(); ++j) {
            AliasCandidate& c = e.candidates[j];
            ImGui::PushID(int(j));
            if (ui::small_button("×")) remove_cand = j;
            ui::same_line();
            const std::string label = c.channel.empty() ? tr("(choisir un canal…)", "(pick a channel…)") : c.channel;
            // A button and its own popup: a menu outside a menu bar opens on hover over the
            // whole row, which would leave the drag values below it out of reach.
            if (ui::button(label + "##pick")) ImGui::OpenPopup("pick_popup");
            if (ImGui::BeginPopup("pick_popup")) {
                // The index is turned into a name at once, since the table finds channels by name,
                // whatever their order in a recording.
                if (auto picked = channel_picker(ds, exact_index(ds, c.channel))) {
                    c.channel = ds.channels[*picked].name;
                    changed = true;
                }
                ImGui::EndPopup();
            }
            if (!c.channel.empty() && !has_exact(ds, c.channel)) {
                ui::same_line();
                ui::push_font(ui::Font::Small);
                ui::label_dimmed(tr("(absent)", "(missing)"));
                ui::pop_font();
            }
            ui::same_line();
            ui::label(tr("pente", "slope"));
            ui::same_line();
            ImGui::SetNextItemWidth(80.0f);
            // Drawn before `changed` is combined: placed after `changed ||`, the widget would be
            // skipped once an earlier edit was seen. The speed is per pixel, so a 100-pixel drag
            // moves the slope by about 0.1.
            const bool scaled = ImGui::DragScalar("##scale", ImGuiDataType_Double, &c.scale, 0.001f);
            ui::record_last_item("drag", "##scale", scaled);
            changed = changed || scaled;
            ui::same_line();
            ui::label("offset");
            ui::same_line();
            ImGui::SetNextItemWidth(80.0f);
            // Ten times the speed of the slope: 100 pixels move the offset by about 1.
            const bool offset = ImGui::DragScalar("##offset", ImGuiDataType_Double, &c.offset, 0.01f);
            ui::record_last_item("drag", "##offset", offset);
            changed = changed || offset;
            ImGui::PopID();
        }
        if (remove_cand) {
            e.candidates.erase(e.candidates.begin() + std::ptrdiff_t(*remove_cand));
            changed = true;
        }
        // The button is not drawn at the limit. A new candidate has no channel yet, and slope 1
        // with offset 0 would copy values unchanged; adding it does not set `changed`.
        if (e.candidates.size() < kMaxAliasCandidates && ui::button(tr("＋ canal équivalent", "＋ equivalent channel")))
            e.candidates.push_back({"", 1.0, 0.0});
        ImGui::Unindent();
        ImGui::PopID();
        ui::separator();
    }
    if (remove_entry) {
        aliases.erase(aliases.begin() + std::ptrdiff_t(*remove_entry));
        changed = true;
    }
    // A new entry does not set `changed` either: the pass skips an empty target, so no copy can
    // come from it yet.
    if (aliases.size() < kMaxLayoutAliases && ui::button(tr("＋ Ajouter une entrée", "＋ Add an entry")))
        aliases.push_back({"", {}});
    return changed;
}

}  // namespace lum
