// The About window's content, the user guide and the fusion modes' notes.
#include "app/app.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "shell/status_text.h"
#include "shell/theme.h"
#include "shell/user_guide.h"

namespace lum {

namespace {

// A label centred in the window's content width.
void centred(ui::Font f, std::string_view text) {
    ui::push_font(f);
    std::string t = ui::to_toolkit(text);
    float w = ImGui::CalcTextSize(t.c_str()).x;
    float avail = ImGui::GetContentRegionAvail().x;
    if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    ui::label(text);
    ui::pop_font();
}

}  // namespace

void draw_about_window(AppState& app) {
    // Wide enough for the formats line, so the auto-sized window keeps the lines centred.
    ImGui::Dummy(ImVec2(420.0f, 0.0f));
    centred(ui::Font::Heading, "Lumorant");
    centred(ui::Font::Body, "v" + build_number_text());
    ui::spacing(6.0f);
    centred(ui::Font::Body, tr("Visualiseur natif de télémétrie sport automobile", "Native motorsport telemetry viewer"));
    centred(ui::Font::Body, tr("Formats : CSV de l'enregistreur Corvex, Cosworth Pi (.pds), Pi Toolbox, WinTAX, MoTeC",
                               "Formats: Corvex logger CSV, Cosworth Pi (.pds), Pi Toolbox, WinTAX, MoTeC"));
    ui::spacing(8.0f);
    std::string label = tr("📖  Guide d'utilisation", "📖  User guide");
    std::string t = ui::to_toolkit(label);
    float w = ImGui::CalcTextSize(t.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    float avail = ImGui::GetContentRegionAvail().x;
    if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    if (ui::button(label)) show_user_guide(app);
}

namespace {

// A document written for the opener: its address is asked for, or the failure goes to the status line.
void open_written(AppState& app, const Result<std::filesystem::path>& path) {
    if (!path.ok()) {
        app.status_message = guide_error_message(path.error());
        return;
    }
    platform::request_open_url(file_url(path.value()));
}

}  // namespace

void show_user_guide(AppState& app) { open_written(app, write_user_guide(current_lang())); }

void show_fusion_notes(AppState& app) { open_written(app, write_fusion_notes(current_lang())); }


}  // namespace lum
