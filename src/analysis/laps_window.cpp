// The laps window: the lap split settings (manual cuts, trigger, GPS gate, minimum lap time) and
// the lap list with erase and merge. The settings changes are reported; the caller recomputes.
#include "analysis/laps_window.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "platform/ui.h"
#include "shell/lap_actions.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_menus.h"

namespace lum {

namespace {

// The small font is pushed and popped here, so a caller's current font is unchanged afterwards.
void caption(std::string_view text) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(text);
    ui::pop_font();
}

// A drag field on a double. Typed values are held to the bounds; a non-finite one keeps the old value.
bool drag_number(const char* id, double& value, float speed, std::optional<double> lo, std::optional<double> hi,
                 const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    // The widget edits a copy, so the caller's value moves only once the result has passed the
    // checks below.
    double v = value;
    double mn = lo.value_or(0.0), mx = hi.value_or(0.0);
    // Bounds count only as a pair: with one of them missing the field is unbounded, as for the
    // trigger threshold, while the minimum lap time passes both.
    const bool ranged = lo && hi;
    bool changed = ImGui::DragScalar(id, ImGuiDataType_Double, &v, speed, ranged ? &mn : nullptr,
                                     ranged ? &mx : nullptr, format, ranged ? ImGuiSliderFlags_AlwaysClamp : 0);
    ui::record_last_item("drag", id, changed);
    if (!changed || !std::isfinite(v)) return false;
    if (ranged) v = std::clamp(v, mn, mx);
    // Comparing after the clamp keeps a drag past a bound from being reported: with a limit of 10
    // and a value of 10, a drag to 12 clamps back to 10 and returns false, so no recomputation is
    // asked for.
    if (v == value) return false;
    value = v;
    return true;
}

// A row of buttons that wraps at the window's edge.
void wrap_same_line(float next_width) {
    // The content region is relative to the window while item rectangles are in screen
    // coordinates, so the window position is added before comparing. When the next item would not
    // fit, SameLine is skipped and the item starts a new row by itself.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (ImGui::GetItemRectMax().x + spacing + next_width <= right) ImGui::SameLine();
}

// The `true` argument leaves out the text after "##", so "12.50 s ×##cut3" is measured as "12.50 s
// ×", plus the frame padding on both sides.
float button_width(const std::string& label) {
    return ImGui::CalcTextSize(ui::to_toolkit(label).c_str(), nullptr, true).x +
           ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Like the other sections, this one only ever sets `changed` to true, so a single flag can be
// passed through all of them without one hiding another's change.
void manual_cuts_section(AppState& app, bool& changed) {
    caption(tr("Coupes manuelles", "Manual cuts"));
    LapConfig& cfg = app.lap_config;
    if (ui::button(fmt::format("➕  {} (t = {:.3f} s)", tr("Couper au curseur", "Cut at cursor"), app.cursor))) {
        add_manual_cut(cfg.manual, app.cursor, shown_segments(app));
        changed = true;
    }
    if (!cfg.manual.empty()) {
        ui::same_line();
        if (ui::button(tr("Tout effacer", "Clear all"))) {
            cfg.manual.clear();
            changed = true;
        }
    }
    // Removal waits until the loop is over: erasing inside it would shift the later cuts under the
    // running index.
    std::optional<std::size_t> remove;
    for (std::size_t i = 0; i < cfg.manual.size(); ++i) {
        // The index makes the widget id distinct when two cuts print alike, such as 12.501 and
        // 12.502, both shown as "12.50 s".
        const std::string label = fmt::format("{:.2f} s ×##cut{}", cfg.manual[i], i);
        // The width has to be known before drawing, because the choice of row is made from the
        // rectangle of the previous button.
        if (i > 0) wrap_same_line(button_width(label));
        if (ui::button(label)) remove = i;
        ui::hover_text(tr("Supprimer cette coupe", "Remove this cut"));
    }
    if (remove && *remove < cfg.manual.size()) {
        cfg.manual.erase(cfg.manual.begin() + std::ptrdiff_t(*remove));
        changed = true;
    }
}

// The first match wins and case counts. The settings hold a channel's name rather than its index,
// so the name may be absent from the current recording; the result is then empty.
std::optional<std::size_t> exact_channel(const Dataset& ds, const std::string& name) {
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].name == name) return i;
    return std::nullopt;
}

// Dereferences the dataset without a test, so it may run only after the check at the top of
// `show_laps_window`.
void trigger_section(AppState& app, bool& changed) {
    const Dataset& ds = *app.dataset;
    LapConfig& cfg = app.lap_config;
    bool on = cfg.trigger.has_value();
    if (ui::checkbox(tr("Trigger : couper au franchissement d'un seuil",
                        "Trigger: cut when a channel crosses a threshold"),
                     &on)) {
        // Switching off discards the channel, threshold and edge; switching on again starts from
        // `default_trigger`, not from the former values.
        if (on)
            cfg.trigger = default_trigger(ds);
        else
            cfg.trigger.reset();
        changed = true;
    }
    // The optional itself is tested, since the checkbox may just have reset it and the reference
    // below needs a value.
    if (!cfg.trigger) return;
    TriggerConfig& t = *cfg.trigger;
    if (ui::button(fmt::format("{} : {}##trigger_channel", tr("canal", "channel"), t.channel)))
        ImGui::OpenPopup("##trigger_channel_popup");
    // OpenPopup only marks the popup as open; this call draws it in each frame while it stays
    // open. Both must use the same id at the same level of the id stack, and EndPopup belongs only
    // to a true result.
    if (ImGui::BeginPopup("##trigger_channel_popup")) {
        if (std::optional<std::size_t> picked = channel_picker(ds, exact_channel(ds, t.channel))) {
            t.channel = ds.channels[*picked].name;
            changed = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ui::same_line();
    ui::label(tr("seuil", "threshold"));
    ui::same_line();
    if (drag_number("##trigger_threshold", t.threshold, 0.1f, std::nullopt, std::nullopt, "%.3f", 110.0f))
        changed = true;
    const struct {
        Edge edge;
        const char* fr;
        const char* en;
    } edges[] = {{Edge::Rising, "Front montant", "Rising edge"},
                 {Edge::Falling, "Front descendant", "Falling edge"},
                 {Edge::Both, "Les deux", "Both"}};
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0) ui::same_line();
        if (ui::selectable(trc(edges[k].fr, edges[k].en), t.edge == edges[k].edge)) {
            t.edge = edges[k].edge;
            changed = true;
        }
    }
}

// Starting a placement does not set `changed`, because the gate has not moved yet; in this section
// only removing the gate does.
void gate_section(AppState& app, bool& changed) {
    ui::separator();
    caption(tr("Porte GPS", "GPS gate"));
    const std::string hover = tr("Deux clics sur la carte GPS définissent le segment ; chaque\nfranchissement par la "
                                 "trace coupe un lap.",
                                 "Two clicks on the GPS map define the segment; every crossing\nof the track cuts a "
                                 "lap.");
    if (app.map && app.map->placing_gate) {
        ui::button(tr("✏  Tracé en cours… (2 clics sur la carte)", "✏  Drawing… (2 clicks on the map)"), false);
        ui::hover_text(hover);
    } else {
        // The click is stored first because the tooltip attaches to the last item drawn, so it
        // must follow the button directly.
        const bool clicked = ui::button(tr("✏  Tracer la porte sur la carte", "✏  Draw the gate on the map"));
        ui::hover_text(hover);
        if (clicked) start_gate_placement(app);
    }
    LapConfig& cfg = app.lap_config;
    if (cfg.gate) {
        ui::same_line();
        if (ui::button(tr("×  Supprimer la porte", "×  Remove the gate"))) {
            cfg.gate.reset();
            changed = true;
        }
    }
    // Tested again because the button above may have reset the gate in this same frame, and its
    // points could then not be read.
    if (cfg.gate)
        caption(fmt::format("({:.6f}, {:.6f}) — ({:.6f}, {:.6f})", cfg.gate->a[0], cfg.gate->a[1], cfg.gate->b[0],
                            cfg.gate->b[1]));
}

// Erase and merge act on the lap list itself and leave `recompute` alone: recomputing would
// rebuild the laps from the settings and lose those edits. A click on a row is only reported,
// through `out.zoom`.
void lap_rows(AppState& app, LapsWindowResult& out) {
    const Palette& pal = current_palette();
    const std::optional<std::size_t> best = best_lap_index(app.laps);
    std::optional<std::size_t> erase, merge;
    const float row_h = ImGui::GetTextLineHeightWithSpacing();
    // The list grows with its rows up to 200 pixels, then scrolls. With rows of 20 and a padding
    // of 8, five laps take 116, while ten would need 216 and get 200.
    const float height = std::min(200.0f, float(app.laps.size()) * row_h + ImGui::GetStyle().WindowPadding.y * 2.0f);
    ImGui::BeginChild("##lap_list", ImVec2(0.0f, height), false);
    for (std::size_t i = 0; i < app.laps.size(); ++i) {
        const Lap& lap = app.laps[i];
        // The two buttons carry the same text on every row, so without the index their ids would
        // collide.
        ImGui::PushID(int(i));
        const std::string text = fmt::format("{}  {:>8.3f}→{:>8.3f} ({:.3f}s)", fmt::format("Lap {}", lap.number),
                                             lap.start, lap.end, lap.end - lap.start);
        // An empty `best` equals no index, so without a best lap no row is highlighted.
        const Rgba colour = best == i ? pal[11] : pal[9];
        ui::push_font(ui::Font::Mono);
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(colour));
        // Keeps room at the end of the row for the buttons; the selectable also allows overlap so
        // that they still receive their clicks where the two meet.
        const float buttons = ImGui::CalcTextSize("🗑⤵").x + 48.0f;
        const float width = std::max(40.0f, ImGui::GetContentRegionAvail().x - buttons);
        const bool clicked =
            ImGui::Selectable(ui::to_toolkit(text).c_str(), false, ImGuiSelectableFlags_AllowItemOverlap,
                              ImVec2(width, 0.0f));
        ImGui::PopStyleColor();
        ui::pop_font();
        ui::record_last_item("selectable", text, clicked);
        ui::record_text(text, colour, true);
        ui::hover_text(tr("Clic : zoomer les fenêtres temps sur ce lap", "Click: zoom the time windows to this lap"));
        if (clicked) out.zoom = lap_row_zoom(app, i);
        // Laid out right to left from the row's end.
        const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        const float bin_w = ImGui::CalcTextSize(ui::to_toolkit("🗑").c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
        const float merge_w =
            ImGui::CalcTextSize(ui::to_toolkit("⤵").c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        // The last lap has no successor to merge with, so it gets only the erase button.
        if (i + 1 < app.laps.size()) {
            // SameLine wants an offset from the window's left side, hence the subtraction of its
            // position. With a content edge at 400, buttons of 24 and a gap of 8, merge starts at
            // 344 and erase at 376.
            ImGui::SameLine(right - ImGui::GetWindowPos().x - bin_w - gap - merge_w);
            if (ui::small_button("⤵")) merge = i;
            ui::hover_text(tr("Fusionner avec le suivant", "Merge with the next"));
        }
        ImGui::SameLine(right - ImGui::GetWindowPos().x - bin_w);
        if (ui::small_button("🗑")) erase = i;
        ui::hover_text(tr("Effacer ce tour", "Erase this lap"));
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The indices refer to the list as it was drawn, so the edits wait until the loop and its
    // references into `app.laps` are finished.
    if (merge) merge_lap_at(app, *merge);
    if (erase) erase_lap_at(app, *erase);
}

}  // namespace

// Each section works directly on `app.lap_config` and raises the shared flag, which becomes
// `recompute` at the end. The laps listed in the frame of a change are therefore still those of
// the former settings.
LapsWindowResult show_laps_window(AppState& app) {
    LapsWindowResult out;
    if (!app.dataset) {
        ui::label(tr("Ouvrez d'abord un fichier.", "Open a file first."));
        return out;
    }
    bool changed = false;
    manual_cuts_section(app, changed);
    ui::separator();
    trigger_section(app, changed);
    gate_section(app, changed);

    ui::separator();
    ui::label(tr("Durée minimale d'un lap", "Minimum lap time"));
    ui::same_line();
    if (drag_number("##min_lap", app.lap_config.min_lap_s, 0.5f, kMinLapLow, kMinLapHigh, "%.1f s", 110.0f))
        changed = true;

    ui::separator();
    caption(fmt::format("{} : {}", "Laps", app.laps.size()));
    // Reset alters no setting. Raising `changed` is enough, since the recomputation replaces the
    // edited list with one built from the same cuts.
    if (app.laps_edited) {
        ui::same_line();
        ui::label_font(ui::Font::Small, current_palette()[11], tr("(édité)", "(edited)"));
        ui::same_line();
        if (ui::button(tr("↺ Réinitialiser", "↺ Reset"))) changed = true;
        ui::hover_text(tr("Recalculer les tours depuis la découpe", "Recompute laps from the split"));
    }
    ui::push_font(ui::Font::Small);
    ImGui::PushTextWrapPos(0.0f);
    ui::label_dimmed(tr("Effacer exclut le tour du .cvx (données retirées) ; fusionner le combine avec le suivant.",
                        "Erase excludes the lap from the .cvx (data removed); merge combines it with the next."));
    ImGui::PopTextWrapPos();
    ui::pop_font();
    if (app.laps.empty())
        ui::label_dimmed(tr("Aucune coupe : ajoutez une coupe manuelle, un trigger ou une porte GPS.",
                            "No cut: add a manual cut, a trigger, or a GPS gate."));
    else
        lap_rows(app, out);
    out.recompute = changed;
    return out;
}

}  // namespace lum
