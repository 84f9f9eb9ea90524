// The cursor split mode's keys and its confirmation window.
#include "analysis/split_confirm_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include "platform/ui.h"
#include "shell/lap_actions.h"
#include "windows/frame/window_frame_window.h"

namespace lum {

void lap_cut_keys(AppState& app) {
    // A text field being edited keeps the keys for itself (the focus is that of the last frame).
    if (ImGui::GetIO().WantTextInput) return;
    split_keys(app, SplitKeys{ui::key_pressed(ui::Key::L), ui::key_pressed(ui::Key::Enter),
                              ui::key_pressed(ui::Key::Escape)});
}

void confirm_cuts_dialog(const std::vector<double>& pending_cuts, bool& confirm, bool& cancel) {
    ui::label(fmt::format("{} {} {}", tr("Appliquer", "Apply"), pending_cuts.size(),
                          tr("coupe(s) au fichier ?", "cut(s) to the file?")));
    ui::spacing(4.0f);
    ui::push_font(ui::Font::Mono);
    for (double t : pending_cuts) ui::label(fmt::format("• {:.3f} s", t));
    ui::pop_font();
    ui::separator();
    if (ui::button(tr("✓ Valider", "✓ Apply"))) confirm = true;
    ui::hover_text(tr("Entrée", "Enter"));
    ui::same_line();
    if (ui::button(tr("Annuler", "Cancel"))) cancel = true;
}

void split_confirm_step(AppState& app) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    const std::string title = tr("✂  Valider la découpe", "✂  Confirm split");
    const std::string label = ui::to_toolkit(title) + "###split_confirm";
    bool open = true;
    bool confirm = false, cancel = false;
    if (ImGui::Begin(label.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings)) {
        // A click in a window to look at the data leaves the confirmation in sight; the keys do
        // nothing while it is open, so it would otherwise look as if they had stopped working.
        keep_above_central_windows();
        ui::record_text(title);
        confirm_cuts_dialog(app.pending_cuts, confirm, cancel);
    }
    ImGui::End();
    if (!open) cancel = true;
    if (confirm)
        confirm_split(app);
    else if (cancel)
        app.split_confirm_open = false;
}

}  // namespace lum
