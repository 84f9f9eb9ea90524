// The status strip: the split banner, the reference banner or the status bar. Every text of it
// keeps to the strip: what does not fit is cut with "…" and read whole in its hover, and the
// status bar's texts give way to the version label at the right end.
#include <algorithm>
#include <utility>

#include "app/app.h"
#include "base/ellipsis.h"
#include "platform/ui.h"
#include "shell/elevation_job.h"
#include "shell/status_text.h"

namespace lum {

namespace {

float text_width(std::string_view text) {
    const std::string t = ui::to_toolkit(text);
    return ImGui::CalcTextSize(t.c_str(), t.c_str() + t.size()).x;
}

// Where the version label starts at the right end of the row (window coordinates).
float version_label_x() {
    return ImGui::GetWindowContentRegionMax().x - text_width(version_label_text());
}

// One piece of the strip's row: a text with what goes with it.
struct Piece {
    Piece(std::string t, Rgba c) : text(std::move(t)), color(c) {}
    std::string text;
    Rgba color;
    ui::Font font = ui::Font::Body;
    std::optional<Rgba> dot;    // drawn before the text
    bool separator = true;      // a vertical separator before it, else the item spacing
    bool whole = false;         // never cut: shown whole or not at all
    std::string button;         // a small button after the text, never cut
    bool dismissable = false;   // the warning line: a click hides it, said in its hover
};

struct PieceClicks {
    bool text = false;
    bool button = false;
};

// A text wider than this keeps at least this much of itself when the row is short, so that each
// shows its start.
float least_share() { return 8.0f * ImGui::GetFontSize(); }

float width_in(ui::Font font, std::string_view text) {
    ui::push_font(font);
    const float w = text_width(text);
    ui::pop_font();
    return w;
}

// Lays the pieces out in one row ending before `right` (window x) and says what was clicked.
std::vector<PieceClicks> draw_row(const std::vector<Piece>& pieces, float right) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const std::size_t n = pieces.size();
    std::vector<float> widths(n), gaps(n), leasts(n), fixed(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Piece& p = pieces[i];
        if (p.dot) fixed[i] += 10.0f + st.ItemSpacing.x;
        if (!p.button.empty()) fixed[i] += st.ItemSpacing.x + text_width(p.button) + 2.0f * st.FramePadding.x;
        const float w = width_in(p.font, p.text);
        widths[i] = fixed[i] + w;
        leasts[i] = fixed[i] + (p.whole ? w : std::min(w, least_share()));
        gaps[i] = i == 0 ? 0.0f : p.separator ? 2.0f * st.ItemSpacing.x + 1.0f : st.ItemSpacing.x;
    }
    const std::vector<float> given = share_row(widths, gaps, leasts, right - ImGui::GetCursorPosX());
    std::vector<PieceClicks> out(n);
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (given[i] <= 0.0f) continue;  // no room left: neither it nor its separator
        const Piece& p = pieces[i];
        if (!first) {
            if (p.separator) ui::separator_vertical();
            else ui::same_line();
        }
        first = false;
        if (p.dot) {
            ui::dot(*p.dot);
            ui::same_line();
        }
        ui::push_font(p.font);
        const std::string shown = fit_with_ellipsis(p.text, given[i] - fixed[i] + 0.5f, text_width);
        ui::label_colored(p.color, shown);
        ui::pop_font();
        out[i].text = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        ui::record_last_item("label", shown, out[i].text);
        const std::string dismiss = p.dismissable ? tr("Cliquer pour masquer", "Click to dismiss") : std::string();
        if (shown == p.text) {
            if (p.dismissable) ui::hover_text(dismiss);
        } else if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || ui::recording()) {
            // The whole text on lines that fit the screen and the hover's own wrap at 40 em past
            // its padding (else a line of ours is broken again there), measured only when shown.
            const float wrap = std::min(0.6f * ImGui::GetMainViewport()->Size.x,
                                        40.0f * ImGui::GetFontSize() - ImGui::GetStyle().WindowPadding.x);
            std::string hover;
            for (const std::string& line : wrap_to_width(p.text, wrap, text_width))
                hover += (hover.empty() ? "" : "\n") + line;
            if (p.dismissable) hover += "\n" + dismiss;
            ui::hover_text(hover);
        }
        if (!p.button.empty()) {
            ui::same_line();
            out[i].button = ui::small_button(p.button);
        }
    }
    return out;
}

// The right end of the strip's content (window x).
float row_end() { return ImGui::GetWindowContentRegionMax().x; }

}  // namespace

void draw_split_banner(Rgba red, Rgba amber, const std::vector<double>& pending_cuts) {
    std::vector<Piece> row;
    Piece& title = row.emplace_back(tr("✂ MODE DÉCOUPE", "✂ SPLIT MODE"), red);
    title.font = ui::Font::Bold;
    title.dot = red;
    title.whole = true;
    row.emplace_back(tr("positionnez le curseur · L = marquer une coupe (trait rouge) · Entrée = valider · "
                        "Échap = quitter",
                        "position the cursor · L = mark a cut (red line) · Enter = confirm · Esc = quit"),
                     amber)
        .separator = false;
    if (!pending_cuts.empty()) row.emplace_back(trf("{} en attente", "{} pending", pending_cuts.size()), red).whole = true;
    (void)draw_row(row, row_end());
}

void draw_reference_banner(Rgba red, Rgba amber) {
    std::vector<Piece> row;
    Piece& title = row.emplace_back(tr("🎯 TEMPS DE RÉFÉRENCE", "🎯 REFERENCE TIME"), red);
    title.font = ui::Font::Bold;
    title.dot = red;
    title.whole = true;
    row.emplace_back(tr("cliquez dans le graphe pour poser la référence (trait rouge) · Échap = annuler",
                        "click in the graph to set the reference (red line) · Esc = cancel"),
                     amber)
        .separator = false;
    (void)draw_row(row, row_end());
}

void draw_version_label(Rgba grey) {
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), version_label_x()));
    ui::label_colored(grey, version_label_text());
}

void draw_status_bar(AppState& app, Rgba blue, Rgba grey, Rgba amber, Rgba red) {
    std::vector<Piece> row;
    if (!app.dataset) {
        row.emplace_back(tr("Aucune donnée — Fichier ▸ Ouvrir fichier…", "No data — File ▸ Open file…"), grey);
    } else {
        row.emplace_back(status_summary(*app.dataset), grey).dot = blue;
        row.emplace_back(cursor_readout(app.cursor), amber).whole = true;
    }
    if (app.status_message) row.emplace_back(*app.status_message, red);
    if (app.layout_save_error) row.emplace_back(*app.layout_save_error, red);
    // A running elevation job says what it does (the countdown of a wait the server asked for)
    // and can be stopped.
    std::optional<std::size_t> elevation, warning;
    if (const std::optional<std::string> job = elevation_job_status(app, steady_seconds())) {
        elevation = row.size();
        row.emplace_back(*job, amber).button = tr("Annuler", "Cancel");
    }
    if (app.warning_line) {
        warning = row.size();
        row.emplace_back("⚠ " + *app.warning_line, amber).dismissable = true;
    }
    const std::vector<PieceClicks> clicks = draw_row(row, version_label_x() - ImGui::GetStyle().ItemSpacing.x);
    draw_version_label(grey);
    if (elevation && clicks[*elevation].button) cancel_elevation_job(app);
    if (warning && clicks[*warning].text) app.warning_line.reset();
}

void draw_status_panel(AppState& app) {
    bool reference = std::any_of(app.windows.begin(), app.windows.end(),
                                 [](const PlotWindow& w) { return w.datum_by_click; });
    if (app.split_mode)
        draw_split_banner(kStatusRed, kStatusAmber, app.pending_cuts);
    else if (reference)
        draw_reference_banner(kStatusRed, kStatusAmber);
    else
        draw_status_bar(app, kStatusBlue, kStatusGrey, kStatusAmber, kStatusRed);
}

}  // namespace lum
