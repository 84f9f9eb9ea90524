/*
 * Draws the histogram window each frame and fills its settings menu. The entries are refreshed
 * before the shapes are made from them, and the background is painted before the shapes so that it
 * lies beneath. The menu only edits the window's fields or empties its cache; the next frame's
 * refresh picks the changes up through the entries' keys.
 */
#include "windows/instruments/histogram_window.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/text.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/instruments/histogram.h"
#include "windows/instruments/instrument_background_draw.h"
#include "windows/instruments/instrument_menus.h"

namespace lum {

namespace {

// The drag works on the clamped count, so a stored request outside 5 … 200 shows as the nearest
// limit and is rewritten only once the user changes it.
void hist_bins_field(std::uint64_t& bins) {
    ui::label(tr("bandes", "bins"));
    ui::same_line();
    int v = int(histogram_bin_count(bins));
    ImGui::SetNextItemWidth(120.0f);
    const bool changed = ImGui::DragInt("##hist_bins", &v, 0.2f, 5, 200, "%d", ImGuiSliderFlags_AlwaysClamp);
    ui::record_last_item("drag", "hist_bins", changed);
    if (changed) bins = std::uint64_t(std::clamp(v, 5, 200));
}

// Each choice sets its value instead of toggling it, so picking the current one again changes
// nothing. The unit affects only the texts, so no entry is recomputed.
void hist_unit_choice(bool& percent) {
    if (ui::selectable("%", percent)) percent = true;
    ui::same_line();
    if (ui::selectable(tr("secondes", "seconds"), !percent)) percent = false;
}

void hist_layout_choice(bool& overlay) {
    if (ui::selectable(tr("Empilés", "Stacked"), !overlay)) overlay = false;
    ui::same_line();
    if (ui::selectable(tr("Superposés", "Overlaid"), overlay)) overlay = true;
}

}  // namespace

void draw_histogram_window(PlotWindow& w, const BodyArea& body, const Dataset& ds, double cursor) {
    refresh_histogram_states(w, ds);
    const InstrumentResponse r = instrument_area(w, "hist_bg", body);
    Painter p(ImGui::GetWindowDrawList());
    p.push_clip({body[0], body[1]}, {body[2], body[3]});
    instrument_background(p, body[0], body[1], body[2], body[3]);
    p.draw(histogram_shapes(w, ds, cursor, body, current_palette(), paint_text_size));
    p.pop_clip();
    instrument_settings_access(w, r, [&] { histogram_menu(w, ds); });
}

void histogram_menu(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(tr("Histogramme", "Histogram"));
    ui::pop_font();
    hist_bins_field(w.hist_bins);
    // The choices keep the menu open, as the other rows do.
    ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
    hist_unit_choice(w.hist_percent);
    hist_layout_choice(w.hist_overlay);
    ImGui::PopItemFlag();
    // Changing this alters the period key, which makes the entries stale when a linked zoom
    // exists.
    ui::checkbox(tr("Suivre le zoom (période visible)", "Follow zoom (visible period)"), &w.hist_follow);
    ui::hover_text(tr("Distribution calculée sur la période zoomée des fenêtres temps ;\ndécoché : sur toute la série.",
                      "Distribution computed over the time windows' zoomed period;\nunchecked: over the whole series."));
    // An emptied cache is refilled with blank entries at the next refresh, so every curve is
    // computed again.
    instrument_curve_items(w, ds, CurveItemParts{}, [](PlotWindow& win) { win.hist_cache.clear(); });
}

}  // namespace lum
