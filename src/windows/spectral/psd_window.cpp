/*
 * Draws a window of power spectral density curves and its settings menu. A frame first brings the
 * cached results up to date, then derives the frequency extent from them, hands the lines to the
 * plot widget and paints the legend on top. The menu comes last: it writes settings into the
 * PlotWindow, and the next frame's refresh and drawing pick them up. That order matters because
 * the drawing code indexes the cache by curve, while the menu can empty it.
 */
#include "windows/spectral/psd_window.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "widgets/plot.h"
#include "base/ellipsis.h"
#include "windows/frame/touch_gear.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background_draw.h"
#include "windows/instruments/instrument_menus.h"
#include "windows/spectral/psd.h"

namespace lum {

namespace {

// True for theme indices 2 to 4, for which draw_psd_window paints a backdrop and switches the
// plot's grid off.
bool themed_background() {
    const std::uint8_t t = ui_theme_index();
    return t >= 2 && t <= 4;
}

const char* window_function_name(PsdWindow w) {
    switch (w) {
        case PsdWindow::Hann: return "Hann";
        case PsdWindow::Hamming: return "Hamming";
        default: return "Rectangulaire";
    }
}

// A choice of a row that leaves the menu open.
bool kept_open_selectable(std::string_view label, bool selected) {
    // The flag must be in force while the item is submitted, and the pop must match the push, or
    // later items of the menu would inherit it.
    ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
    const bool clicked = ui::selectable(label, selected);
    ImGui::PopItemFlag();
    return clicked;
}

// The frequencies the shown curves span, none when no curve has a result.
std::optional<Range2> frequency_extent(const PlotWindow& w) {
    std::optional<Range2> out;
    for (std::size_t i = 0; i < w.curves.size() && i < w.psd_cache.size(); ++i) {
        const std::vector<double>& f = w.psd_cache[i].frequencies;
        if (w.curves[i].hidden || f.empty()) continue;
        // Takes the frequencies to be in ascending order, so the two ends bound the curve without
        // a scan.
        const Range2 r{f.front(), f.back()};
        out = out ? Range2{std::min((*out)[0], r[0]), std::max((*out)[1], r[1])} : r;
    }
    // A lone frequency gives a range of zero width, which cannot frame an axis, so it gets half a
    // hertz on both sides: 3 Hz becomes 2.5 to 3.5 Hz.
    if (out && !((*out)[1] > (*out)[0])) out = Range2{(*out)[0] - 0.5, (*out)[0] + 0.5};
    return out;
}

}  // namespace

void draw_psd_window(PlotWindow& w, const BodyArea& body, const Dataset& ds) {
    if (w.curves.empty()) {
        instrument_hint(body, tr("Glissez des canaux ici (depuis le panneau Canaux).",
                                 "Drop channels here (from the channel panel)."));
        return;
    }
    const std::optional<Range2> period = psd_period(w);
    // Has to run before anything below reads psd_cache: the line and legend loops index it by
    // curve without a bounds check and rely on one entry per curve.
    refresh_psd_states(w, ds);
    const bool themed = themed_background();
    if (themed) instrument_background(ImGui::GetWindowDrawList(), body[0], body[1], body[2], body[3]);

    const std::optional<Range2> extent = frequency_extent(w);
    PlotConfig cfg;
    // No vertical label: the legend lines start where the widget would write it; the hover text
    // names the unit.
    cfg.x_label = "Hz";
    cfg.grid = !themed;
    cfg.auto_fit_y = true;
    if (extent) cfg.initial_x = {(*extent)[0], (*extent)[1]};
    cfg.hover_text = [db = w.psd_db](double x, double y) { return psd_hover_text(x, y, db); };
    const std::string id = fmt::format("psd{}", w.id);
    ImGui::SetCursorScreenPos(ImVec2(body[0], body[1]));
    const PlotResponse resp = show_plot(
        id.c_str(), ImVec2(std::max(body[2] - body[0], 1.0f), std::max(body[3] - body[1], 1.0f)), cfg,
        [&](PlotFrame& f) {
            // New results frame the plot again; panning and zooming last until then.
            if (extent && w.psd_fitted_x != extent) f.set_x_bounds({(*extent)[0], (*extent)[1]});
            // Stored even when there is no extent, so once the last visible result goes away, the
            // next one to appear frames the plot again. A recompute that ends on the same extent
            // leaves the user's pan and zoom alone.
            w.psd_fitted_x = extent;
            for (std::size_t i = 0; i < w.curves.size(); ++i) {
                const PsdCurveState& st = w.psd_cache[i];
                if (w.curves[i].hidden || st.frequencies.empty()) continue;
                // The cache holds plain densities and the dB conversion happens here, so switching
                // the scale needs no new estimate.
                f.line(psd_plot_points(st.frequencies, st.densities, w.psd_db), ui::to_u32(w.curves[i].color), 1.5f);
            }
        });

    const ImVec2 clip0 = ImGui::GetWindowDrawList()->GetClipRectMin(), clip1 = ImGui::GetWindowDrawList()->GetClipRectMax();
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({std::max(body[0], clip0.x), std::max(body[1], clip0.y)},
                {std::min(body[2], clip1.x), std::min(body[3], clip1.y)});
    // The legend lines end at the body's right edge (in touch mode the gear's left), cut with "…".
    const float legend_left = body[0] + 56.0f, legend_room = readout_right(body[2], w.touch) - 4.0f - legend_left;
    const auto legend_width = [](std::string_view t) { return paint_text_size(TextFont::Mono, 12.0f, t)[0]; };
    // Hidden curves keep their legend line, so the row follows the curve index: the third curve
    // sits 4 + 2 · 15 = 34 pixels below the body's top.
    for (std::size_t i = 0; i < w.curves.size(); ++i)
        p.draw(paint_text({legend_left, body[1] + 4.0f + 15.0f * float(i)}, TextAnchor::TopLeft, TextFont::Mono, 12.0f,
                          w.curves[i].color,
                          fit_with_ellipsis(psd_legend_text(w.curves[i], ds, w.psd_cache[i]), std::max(legend_room, 0.0f),
                                            legend_width)));
    p.pop_clip();

    InstrumentResponse r;
    r.id = id;
    r.rect = body;
    r.hovered = resp.hovered;
    r.secondary_clicked = resp.clicked[1];
    // Kept after the loops above, since a menu action may clear psd_cache.
    instrument_settings_access(w, r, [&] { psd_menu(w, period, ds); });
}

void psd_menu(PlotWindow& w, const std::optional<Range2>& period, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Analyse PSD (Welch)", "PSD analysis (Welch)"));
    ui::pop_font();
    ui::label(psd_period_text(period));
    ui::checkbox(tr("Suivre le zoom (période visible)", "Follow zoom (visible period)"), &w.psd_follow);
    ui::hover_text(tr("PSD calculée sur la période zoomée des fenêtres temps ;\ndécoché : sur toute la série.",
                      "PSD computed over the time windows' zoomed period;\nunchecked: over the whole series."));
    // The title shows the stored request, not the effective length. A stored value outside the
    // list, such as 16384, is shown here with no entry selected.
    if (ui::begin_menu(fmt::format("{} : {}", tr("Longueur FFT", "FFT length"), w.psd_nfft))) {
        for (unsigned n : {256u, 512u, 1024u, 2048u, 4096u, 8192u})
            if (ui::selectable(fmt::format("{}", n), w.psd_nfft == n)) {
                w.psd_nfft = n;
                ImGui::CloseCurrentPopup();
            }
        ui::end_menu();
    }
    if (ui::begin_menu(fmt::format("{} : {}", tr("Fenêtre", "Window"), window_function_name(w.psd_window)))) {
        for (PsdWindow f : {PsdWindow::Hann, PsdWindow::Hamming, PsdWindow::Rect})
            if (ui::selectable(window_function_name(f), w.psd_window == f)) {
                w.psd_window = f;
                ImGui::CloseCurrentPopup();
            }
        ui::end_menu();
    }
    // Both entries assign a fixed value instead of toggling, so clicking the current choice
    // changes nothing.
    if (kept_open_selectable("dB", w.psd_db)) w.psd_db = true;
    ui::same_line();
    if (kept_open_selectable(tr("linéaire", "linear"), !w.psd_db)) w.psd_db = false;
    instrument_curve_items(w, ds, CurveItemParts{}, [](PlotWindow& x) { x.psd_cache.clear(); });
}

}  // namespace lum
