// Contents of the MapTiler key dialog. The field is masked so the key never shows on screen.
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/hooks.h"
#include "app/map_key.h"
#include "base/text.h"
#include "platform/ui.h"

namespace lum {

void draw_maptiler_dialog(AppState& app) {
    const std::string intro =
        tr("Clé API MapTiler Cloud (offre gratuite) : active le relief Terrain-RGB (~13 m) dans la vue 3D. Sans "
           "clé, le relief retombe sur Open-Meteo (~90 m).",
           "MapTiler Cloud API key (free tier): enables the Terrain-RGB relief (~13 m) in the 3D view. Without a "
           "key, the relief falls back to Open-Meteo (~90 m).");
    // A wrap position of 0 wraps at the window's right edge; each push needs its pop before the
    // function ends.
    ImGui::PushTextWrapPos(0.0f);
    ui::label(intro);
    ImGui::PopTextWrapPos();
    ui::push_font(ui::Font::Small);
    ui::label_dimmed("cloud.maptiler.com → Account → API keys");
    ui::pop_font();
    ImGui::SetNextItemWidth(-1.0f);
    ui::push_font(ui::Font::Mono);
    const std::string hint = tr("coller la clé ici", "paste the key here");
    const bool changed = ImGui::InputTextWithHint("##maptiler_key", hint.c_str(), &app.maptiler_key,
                                                  ImGuiInputTextFlags_Password);
    ui::pop_font();
    ui::record_last_item("input", "maptiler_key", changed);
    // True on each frame that edits the text, so typing calls this repeatedly and the keeper's
    // pause groups the writes.
    if (changed) map_key_edited(app.maptiler_key);
    // Asked again every frame, so the note follows the keeper's current answer.
    if (!map_key_remembered()) {
        const std::string note = tr("Aucun stockage protégé ne répond : la clé ne sera gardée que pour cette session.",
                                    "No protected storage answers: the key is kept for this session only.");
        ImGui::PushTextWrapPos(0.0f);
        ui::label_dimmed(note);
        ImGui::PopTextWrapPos();
    }
}

}  // namespace lum
