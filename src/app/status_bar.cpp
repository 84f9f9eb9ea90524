// The status strip: the split banner, the reference banner or the status bar.
#include <algorithm>

#include "app/app.h"
#include "base/ellipsis.h"
#include "platform/ui.h"
#include "shell/elevation_job.h"
#include "shell/status_text.h"

namespace lum {

void draw_split_banner(Rgba red, Rgba amber, const std::vector<double>& pending_cuts) {
    ui::dot(red);
    ui::same_line();
    ui::label_font(ui::Font::Bold, red, tr("✂ MODE DÉCOUPE", "✂ SPLIT MODE"));
    ui::same_line();
    ui::label_colored(amber, tr("positionnez le curseur · L = marquer une coupe (trait rouge) · Entrée = valider · "
                                "Échap = quitter",
                                "position the cursor · L = mark a cut (red line) · Enter = confirm · Esc = quit"));
    if (!pending_cuts.empty()) {
        ui::separator_vertical();
        ui::label_colored(red, trf("{} en attente", "{} pending", pending_cuts.size()));
    }
}

void draw_reference_banner(Rgba red, Rgba amber) {
    ui::dot(red);
    ui::same_line();
    ui::label_font(ui::Font::Bold, red, tr("🎯 TEMPS DE RÉFÉRENCE", "🎯 REFERENCE TIME"));
    ui::same_line();
    ui::label_colored(amber, tr("cliquez dans le graphe pour poser la référence (trait rouge) · Échap = annuler",
                                "click in the graph to set the reference (red line) · Esc = cancel"));
}

namespace {

float text_width(std::string_view text) {
    const std::string t = ui::to_toolkit(text);
    return ImGui::CalcTextSize(t.c_str(), t.c_str() + t.size()).x;
}

// Where the version label starts at the right end of the row (window coordinates).
float version_label_x() {
    return ImGui::GetWindowContentRegionMax().x - text_width(version_label_text());
}

}  // namespace

void draw_version_label(Rgba grey) {
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), version_label_x()));
    ui::label_colored(grey, version_label_text());
}

void draw_status_bar(const std::optional<Dataset>& dataset, const std::optional<std::string>& status_message,
                     double cursor, Rgba blue, Rgba grey, Rgba amber, Rgba red) {
    if (!dataset) {
        ui::label_colored(grey, tr("Aucune donnée — Fichier ▸ Ouvrir fichier…", "No data — File ▸ Open file…"));
    } else {
        ui::dot(blue);
        ui::same_line();
        ui::label_colored(grey, status_summary(*dataset));
        ui::separator_vertical();
        ui::label_colored(amber, cursor_readout(cursor));
    }
    if (status_message) {
        ui::separator_vertical();
        ui::label_colored(red, *status_message);
    }
}

void draw_warning_line(std::optional<std::string>& warning_line, Rgba amber, float right) {
    if (!warning_line) return;
    ui::separator_vertical();
    // The warning gives way to what stands right of it: cut with "…", read whole in its hover.
    const std::string whole = "⚠ " + *warning_line;
    const float room = right - ImGui::GetStyle().ItemSpacing.x - ImGui::GetCursorPosX();
    const std::string text = fit_with_ellipsis(whole, room, text_width);
    ui::label_colored(amber, text);
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    ui::record_last_item("label", text, clicked);
    const std::string dismiss = tr("Cliquer pour masquer", "Click to dismiss");
    if (text == whole) {
        ui::hover_text(dismiss);
    } else if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || ui::recording()) {
        // The whole warning on lines that fit the screen, measured only when it is shown.
        std::string hover;
        for (const std::string& line : wrap_to_width(whole, 0.6f * ImGui::GetMainViewport()->Size.x, text_width))
            hover += line + "\n";
        ui::hover_text(hover + dismiss);
    }
    if (clicked) warning_line.reset();
}

namespace {

// A running elevation job says what it does (the countdown of a wait the server asked for) and
// can be stopped.
void draw_elevation_progress(AppState& app) {
    const std::optional<std::string> text = elevation_job_status(app, steady_seconds());
    if (!text) return;
    ui::separator_vertical();
    ui::label_colored(kStatusAmber, *text);
    ui::same_line();
    if (ui::small_button(tr("Annuler", "Cancel"))) cancel_elevation_job(app);
}

}  // namespace

void draw_status_panel(AppState& app) {
    bool reference = std::any_of(app.windows.begin(), app.windows.end(),
                                 [](const PlotWindow& w) { return w.datum_by_click; });
    if (app.split_mode) {
        draw_split_banner(kStatusRed, kStatusAmber, app.pending_cuts);
    } else if (reference) {
        draw_reference_banner(kStatusRed, kStatusAmber);
    } else {
        draw_status_bar(app.dataset, app.status_message, app.cursor, kStatusBlue, kStatusGrey, kStatusAmber,
                        kStatusRed);
        if (app.layout_save_error) {
            ui::separator_vertical();
            ui::label_colored(kStatusRed, *app.layout_save_error);
        }
        draw_elevation_progress(app);
        draw_warning_line(app.warning_line, kStatusAmber, version_label_x());
        draw_version_label(kStatusGrey);
    }
}

}  // namespace lum
