/*
 * Draws the curve window's menus with Dear ImGui and turns clicks and field edits into calls on
 * functions that do the work without drawing. It is immediate-mode code: a menu's body runs in
 * each frame the menu is open, reads its values afresh and reports what changed in that frame.
 * Window and curve state is written on the spot, while a channel's calibration or filter change
 * leaves as an optional request, as the Dataset is const. Removing a curve is noted during the
 * list loop and done after it. The window menu, the pickers and the channel menu share the same
 * row helpers.
 */
#include "windows/time_graph/curve_menus.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "platform/context_texts.h"
#include "platform/ui.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"

namespace lum {

namespace {

// A selectable entry; `closes` decides whether a click also closes the whole menu.
bool entry(std::string_view label, bool selected, bool closes) {
    std::string t = ui::to_toolkit(label);
    // A plain Selectable closes the popup it sits in, so the flag is needed for entries meant for
    // several clicks in a row.
    bool clicked = ImGui::Selectable(t.c_str(), selected, closes ? 0 : ImGuiSelectableFlags_DontClosePopups);
    ui::record_last_item("selectable", label, clicked, true, selected);
    return clicked;
}

// The entry of a row that has a field beside it: only as wide as its text, so that a press on the
// field goes to the field, and level with the field's text.
bool row_entry(std::string_view label, bool selected) {
    std::string t = ui::to_toolkit(label);
    ImGui::AlignTextToFramePadding();
    // The last argument leaves an ImGui "##" suffix out of the measured width; a width of 0 in
    // Selectable would take the rest of the row.
    const ImVec2 size = ImGui::CalcTextSize(t.c_str(), nullptr, true);
    bool clicked = ImGui::Selectable(t.c_str(), selected, ImGuiSelectableFlags_DontClosePopups, ImVec2(size.x, 0.0f));
    ui::record_last_item("selectable", label, clicked, true, selected);
    return clicked;
}

// A button that closes the whole menu when clicked.
bool closing_button(std::string_view label) {
    bool clicked = ui::button(label);
    if (clicked) ImGui::CloseCurrentPopup();
    return clicked;
}

void section(std::string_view text) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(text);
    ui::pop_font();
}

// A drag field on a double; `lo`/`hi` clamp typed and dragged values when given.
bool drag_double(std::string_view id, double& v, float speed, std::optional<double> lo, std::optional<double> hi,
                 const char* format, float width = 110.0f) {
    ImGui::SetNextItemWidth(width);
    double mn = lo.value_or(0.0), mx = hi.value_or(0.0);
    // Limits count only as a pair: with just one given, both pointers stay null and the field is
    // unbounded.
    const bool ranged = lo && hi;
    // AlwaysClamp is needed because ImGui otherwise lets a value typed after Ctrl+click go past
    // the limits. A null format means ImGui's own default for doubles.
    bool changed = ImGui::DragScalar(std::string(id).c_str(), ImGuiDataType_Double, &v, speed, ranged ? &mn : nullptr,
                                     ranged ? &mx : nullptr, format, ranged ? ImGuiSliderFlags_AlwaysClamp : 0);
    ui::record_last_item("drag", id, changed);
    return changed;
}

bool drag_float(std::string_view id, float& v, float speed, float lo, float hi) {
    ImGui::SetNextItemWidth(70.0f);
    bool changed = ImGui::DragFloat(std::string(id).c_str(), &v, speed, lo, hi, "%.0f", ImGuiSliderFlags_AlwaysClamp);
    ui::record_last_item("drag", id, changed);
    return changed;
}

// ---- Cursor submenu -------------------------------------------------------------------------

void cursor_step_field(double& step_ms) {
    ui::label(tr("pas ←/→", "step ←/→"));
    ui::same_line();
    // Edited on a copy, so a typed NaN never reaches the stored step; the next frame shows the old
    // value again.
    double v = step_ms;
    if (drag_double("##step_ms", v, 1.0f, kStepMsMin, kStepMsMax, "%.1f ms") && !std::isnan(v)) step_ms = v;
}

void cursor_menu(PlotWindow& w, double cursor) {
    section(tr("Aspect", "Style"));
    const struct {
        CursorMode m;
        const char* fr;
        const char* en;
    } styles[] = {{CursorMode::Vertical, "Vertical", "Vertical"},
                  {CursorMode::Horizontal, "Horizontal", "Horizontal"},
                  {CursorMode::Intersection, "Intersection", "Intersection"},
                  {CursorMode::MultipleCross, "Croix multiples", "Multiple cross"},
                  {CursorMode::SingleCross, "Croix (sélection)", "Single cross"}};
    for (const auto& s : styles)
        if (entry(tr(s.fr, s.en), w.cursor_mode == s.m, false)) w.cursor_mode = s.m;
    ui::separator();
    section(tr("Valeurs", "Values"));
    const struct {
        ValueMode m;
        const char* fr;
        const char* en;
    } values[] = {{ValueMode::Right, "À droite", "Right"},
                  {ValueMode::Left, "À gauche", "Left"},
                  {ValueMode::Follow, "Suivre le curseur", "Follow cursor"}};
    for (const auto& v : values)
        if (entry(tr(v.fr, v.en), w.value_mode == v.m, false)) w.value_mode = v.m;
    ui::separator();
    cursor_step_field(w.step_ms);
    ui::checkbox(tr("Accrocher aux échantillons", "Snap to samples"), &w.snap_auto);
    ui::separator();
    if (closing_button(tr("Aller à…  (Inser)", "Go to…  (Ins)"))) open_goto(w, cursor);
    if (closing_button(tr("Poser le datum  (D)", "Set datum  (D)"))) set_datum_at(w, cursor);
    ui::separator();
    section(tr("Temps de référence", "Reference time"));
    // Chosen a second time, the entry calls off the pending placement, as the flag is toggled.
    if (entry(tr("🎯 Placer au clic…", "🎯 Place by click…"), w.datum_by_click, true)) toggle_placing_datum(w);
    ui::hover_text(tr("Cliquez ensuite dans le graphe pour poser la référence (trait rouge) ; le curseur affiche "
                      "l'écart de temps et de valeur. Échap annule.",
                      "Then click in the graph to set the reference (red line); the cursor shows the time and value "
                      "delta. Esc cancels."));
    // The datum is tested first, so the button isn't drawn at all without one.
    if (w.datum &&
        closing_button(tr("Retirer le temps de référence  (Ctrl+D)", "Remove reference time  (Ctrl+D)")))
        remove_datum(w);
}

// ---- Zoom submenu ---------------------------------------------------------------------------

void time_zoom_menu(PlotWindow& w, Range2 view, Range2 span, double cursor) {
    if (ui::menu_item(tr("Tout afficher  (Début)", "Zoom max  (Home)"))) zoom_max(w, view, span);
    if (ui::menu_item(tr("Zoom avant  (+)", "Zoom in  (+)"))) zoom_by(w, view, span, cursor, kMenuZoomIn);
    // kMenuZoomOut is 1 / 0.6, so one step in and one out about the same cursor cancel unless the
    // span limits them: {0, 10} about 2 goes to {0.8, 6.8} and back.
    if (ui::menu_item(tr("Zoom arrière  (\u2212)", "Zoom out  (\u2212)"))) zoom_by(w, view, span, cursor, kMenuZoomOut);
    ui::separator();
    if (ui::menu_item(tr("Annuler le zoom  (Ctrl+Z)", "Zoom undo  (Ctrl+Z)"), !w.view_undo.empty()))
        zoom_undo(w, view);
    if (ui::menu_item(tr("Rétablir le zoom  (Ctrl+Y)", "Zoom redo  (Ctrl+Y)"), !w.view_redo.empty()))
        zoom_redo(w, view);
    ui::separator();
    section(tr("Cadre : glisser bouton droit (Ctrl = aussi l'axe Y)", "Box: drag right button (Ctrl = also Y axis)"));
}

// ---- Areas submenu --------------------------------------------------------------------------

void areas_menu(std::vector<PlotCurve>& curves, std::vector<float>& heights) {
    const std::size_t n = heights.size();
    section(fmt::format("{} {}", n, tr("zone(s) — séparateurs déplaçables", "area(s) — draggable dividers")));
    // add_area has no upper limit of its own, so this check is what holds the menu to kMaxAreas.
    if (n < kMaxAreas && ui::button(tr("Ajouter une zone", "Add area"))) add_area(heights);
    if (n > 1 && ui::button(tr("Supprimer la dernière zone", "Remove last area"))) remove_last_area(curves, heights);
    if (n > 1 && ui::button(tr("Égaliser les hauteurs", "Equalize heights"))) equalize_areas(heights);
    section(tr("Affecter une courbe : menu de la courbe ▸ Zone", "Assign a graph: curve menu ▸ Area"));
}

// ---- Calibration form -----------------------------------------------------------------------

void calibration_form(CalWorking& wv, std::optional<CalibrationRequest>& slot, std::size_t channel) {
    // wv is filled by the caller from the channel on each frame, so an edit lasts only once the
    // request has been applied to the dataset.
    section(tr("affiché = pente × brut + offset", "shown = slope × raw + offset"));
    bool changed = false;
    ui::label(tr("pente", "slope"));
    ui::same_line();
    // The |= must not become a short-circuiting ||, which would skip drawing the later fields in a
    // frame where an earlier one changed.
    changed |= drag_double("##cal_slope", wv.slope, 0.001f, std::nullopt, std::nullopt, nullptr);
    ui::label("offset");
    ui::same_line();
    changed |= drag_double("##cal_offset", wv.offset, 0.01f, std::nullopt, std::nullopt, nullptr);
    ui::label(tr("unité", "unit"));
    ui::same_line();
    changed |= ui::input_text("##cal_unit", wv.unit, 90.0f, false, nullptr, "m/s², bar…");
    if (changed) {
        // A non-finite slope or offset (typed "nan", "inf") keeps the channel as it was.
        if (auto r = cal_set_request(channel, wv)) slot = std::move(r);
    }
    // Comes after the edit test, so a reset wins over a Set made in the same frame.
    if (wv.has_cal && closing_button(tr("Remettre en brut", "Reset to raw"))) slot = cal_clear_request(channel);
}

// ---- Filter editors -------------------------------------------------------------------------

void filter_rows(const Filter& current, std::optional<Filter>& slot) {
    if (entry(tr("Aucun", "None"), current.is_none(), false)) slot = Filter::none();
    // Without a low-pass in force the field starts at 5 Hz. Clicking the name picks the filter
    // with the value shown, and changing the field does so too, even when another kind is current.
    double cutoff = filter_cutoff_working(current);
    if (row_entry(tr("Passe-bas", "Low-pass"), current.kind == FilterKind::LowPass)) slot = lowpass_choice(cutoff);
    ui::same_line();
    if (drag_double("##flt_cutoff", cutoff, 0.1f, kCutoffMin, kCutoffMax, "%.2f Hz", 90.0f) && !std::isnan(cutoff))
        slot = lowpass_choice(cutoff);
    double window = filter_window_working(current);
    if (row_entry(tr("Moyenne mobile", "Moving average"), current.kind == FilterKind::MovingAverage))
        slot = moving_average_choice(window);
    ui::same_line();
    if (drag_double("##flt_window", window, 1.0f, kWindowMin, kWindowMax, "%.0f ms", 90.0f) && !std::isnan(window))
        slot = moving_average_choice(window);
}

void signal_filter_editor(const Filter& current, std::optional<Filter>& pending) {
    ui::label(tr("Filtre du signal", "Signal filter"));
    filter_rows(current, pending);
}

void channel_filter_editor(const Filter& current, std::optional<ChannelFilterRequest>& slot, std::size_t channel) {
    section(tr("Appliqué partout où le canal est affiché", "Applied everywhere the channel is shown"));
    // filter_rows writes a bare Filter, so the choice is caught in f and then tied to its channel;
    // slot stays as it was when nothing was picked.
    std::optional<Filter> f;
    filter_rows(current, f);
    if (f) slot = ChannelFilterRequest{channel, *f};
}

// ---- Area picker and reference lines --------------------------------------------------------

void area_picker(std::size_t count, std::size_t& area) {
    for (std::size_t i = 0; i < count; ++i) {
        // Numbered from 1 on screen, while area keeps the index from 0.
        std::string label = fmt::format("{} {}", tr("Zone", "Area"), i + 1);
        if (entry(label, area == i, true)) area = i;
    }
}

void ref_line_menu(std::vector<RefLine>& lines) {
    const struct {
        RefLineKind k;
        const char* fr;
        const char* en;
    } kinds[] = {{RefLineKind::Min, "Minimum", "Minimum"},
                 {RefLineKind::Max, "Maximum", "Maximum"},
                 {RefLineKind::Avg, "Moyenne", "Average"}};
    for (const auto& k : kinds)
        if (entry(tr(k.fr, k.en), has_ref_kind(lines, k.k), false)) toggle_ref_kind(lines, k.k);
    auto ci = first_custom(lines);
    // The value is read from the list on each frame and kept nowhere else, so unticking the only
    // Custom line loses it and ticking again starts at 0.
    double value = ci ? lines[*ci].value : 0.0;
    bool on = ci.has_value();
    if (ui::checkbox(tr("valeur", "value"), &on)) set_custom_line(lines, on, value);
    ui::same_line();
    if (drag_double("##ref_custom", value, 0.05f, std::nullopt, std::nullopt, "%.3f") && std::isfinite(value))
        edit_custom_value(lines, value);
    if (!lines.empty() && ui::button(tr("Tout effacer", "Clear all"))) lines.clear();
}

// ---- Curve submenu --------------------------------------------------------------------------

struct CurveMenuContext {
    // The context holds references to locals of time_graph_menu, so it must not be kept beyond the
    // call. cal_slot and removal are shared by the menus of all curves in a frame, and a later
    // write replaces an earlier one.
    const Dataset& ds;
    std::optional<CalibrationRequest>& cal_slot;
    Range2 time_view;
    std::uint64_t window_id;
    std::size_t index;
    std::size_t area_count;
    bool manual;
    std::optional<std::size_t>& removal;
};

void curve_context_menu(const CurveMenuContext& cx, PlotCurve& c) {
    curve_color_row(c);
    curve_filter_button(cx.ds, c);
    // ImGui takes the ID from the part after ###, so the menu stays open when an edit adds the
    // check mark to its title.
    if (ui::begin_menu(calibration_title(cx.ds, c.channel) + "###calib")) {
        CalWorking wv = cal_working(cx.ds, c.channel);
        calibration_form(wv, cx.cal_slot, c.channel);
        ui::end_menu();
    }
    ui::separator();
    section(tr("Échelle (superposé / décalé)", "Scale (overlay / lanes)"));
    if (entry(tr("Auto (tout)", "Auto (all)"), c.y_mode.kind == CurveYModeKind::AutoFull, false))
        c.y_mode = CurveYMode{CurveYModeKind::AutoFull, 0.0, 0.0};
    if (entry("Auto (visible)", c.y_mode.kind == CurveYModeKind::AutoVisible, false))
        c.y_mode = CurveYMode{CurveYModeKind::AutoVisible, 0.0, 0.0};
    if (entry(tr("Fixe", "Fixed") + "##curve_fixed", c.y_mode.kind == CurveYModeKind::Fixed, false))
        freeze_curve_scale(c, cx.ds, cx.time_view[0], cx.time_view[1]);
    // The kind is read again after the entries above, so the two fields appear in the same frame
    // Fixed is picked, already holding the frozen range.
    if (c.y_mode.kind == CurveYModeKind::Fixed) {
        // The key holds window and index so that fields of different curves don't share their edit
        // text.
        num_input_popup(fmt::format("cfix_min/{}/{}", cx.window_id, cx.index), "min", c.y_mode.min);
        num_input_popup(fmt::format("cfix_max/{}/{}", cx.window_id, cx.index), "max", c.y_mode.max);
    }
    ui::separator();
    if (entry(tr("Cacher la courbe  (H)", "Hide graph  (H)"), c.hidden, false)) c.hidden = !c.hidden;
    ui::label(tr("décalage X", "X shift"));
    ui::same_line();
    // Edited on a copy, since an infinite or NaN shift must not reach the curve.
    double shift = c.shift_x;
    if (drag_double("##shift_x", shift, 0.01f, std::nullopt, std::nullopt, "%.3f s") && std::isfinite(shift))
        c.shift_x = shift;
    if (cx.area_count >= 2 && ui::begin_menu(area_submenu_title(c.area) + "###area")) {
        area_picker(cx.area_count, c.area);
        ui::end_menu();
    }
    if (cx.manual) band_edges_editor(c);
    if (ui::begin_menu(tr("Ligne de référence", "Reference line"))) {
        ref_line_menu(c.ref_lines);
        ui::end_menu();
    }
    ui::separator();
    // Only noted here: erasing now would shift the list under the caller's loop and leave c
    // dangling.
    if (closing_button(tr("Supprimer la courbe", "Remove the curve"))) cx.removal = cx.index;
}

}  // namespace

// ---- numeric entry --------------------------------------------------------------------------

bool num_input_popup(std::string_view key, std::string_view label, double& value) {
    // The two ID levels keep fields with the same label apart, such as the "min" of two curves;
    // both are popped at the end.
    ImGui::PushID("num_input");
    ImGui::PushID(std::string(key).c_str());
    // The edit text while the field holds the focus, kept with the toolkit's context.
    const ImGuiID id = ImGui::GetID("field");
    // While the field is being edited the raw text is shown, so half-typed input such as "1."
    // isn't rewritten by format_number on each frame.
    std::string text = ui::has_context_text(id) ? ui::context_text(id) : format_number(value);
    ui::label(label);
    ui::same_line();
    bool deactivated = false;
    ui::input_text(fmt::format("##{}", label), text, 76.0f, false, &deactivated);
    const bool active = ImGui::IsItemActive();
    bool changed = false;
    // Tested before active because this is the frame the edit ends in: the text is committed and
    // then dropped. Refused text changes nothing, and the field falls back to the stored value on
    // the next frame.
    if (deactivated) {
        changed = num_input_commit(text, value);
        ui::forget_context_text(id);
    } else if (active) {
        ui::context_text(id) = text;
    } else {
        // A field not in use keeps no text, so it follows value when that changes elsewhere.
        ui::forget_context_text(id);
    }
    ImGui::PopID();
    ImGui::PopID();
    return changed;
}

// ---- time graph menu ------------------------------------------------------------------------

std::optional<CalibrationRequest> time_graph_menu(PlotWindow& w, double cursor, Range2 view, Range2 data,
                                                  const Dataset& ds) {
    // Stays empty unless a calibration form in one of the curve menus below was used in this
    // frame.
    std::optional<CalibrationRequest> cal;
    ImGui::PushID(static_cast<int>(w.id));
    if (ui::begin_menu(tr("Curseur", "Cursor"))) {
        cursor_menu(w, cursor);
        ui::end_menu();
    }
    if (ui::begin_menu("Zoom")) {
        time_zoom_menu(w, view, data, cursor);
        ui::end_menu();
    }
    if (entry("Max & Min…  (Ctrl+M)", w.minmax_open, true)) w.minmax_open = !w.minmax_open;
    if (entry(tr("Min/Max sur le tracé  (Maj+M)", "Min/Max on graph  (Shift+M)"), w.show_minmax, false))
        w.show_minmax = !w.show_minmax;
    ui::separator();
    section(tr("Disposition Y", "Y layout"));
    // Read once before the entries, so all of them are compared with the layout the frame began
    // with, whichever is clicked.
    const YLayoutKind k = w.y_layout.kind;
    if (entry(tr("Auto (zone visible)", "Auto (visible range)"), k == YLayoutKind::SharedAutoVisible, true))
        w.y_layout = YLayout{YLayoutKind::SharedAutoVisible, 0.0, 0.0};
    ui::hover_text(tr("Échelle commune, ajustée en continu à la portion visible",
                      "Shared scale, continuously fit to the visible range"));
    // Each click fits the bounds again, also when Fixed is already on, so it works as a refit and
    // overwrites bounds typed by hand.
    if (entry(tr("Fixe", "Fixed"), k == YLayoutKind::SharedFixed, true)) w.y_layout = fixed_layout_from_curves(w.curves);
    if (entry(tr("Superposé", "Overlay"), k == YLayoutKind::Overlay, true))
        w.y_layout = YLayout{YLayoutKind::Overlay, 0.0, 0.0};
    if (entry(tr("Décalé", "Lanes"), k == YLayoutKind::Lanes, true)) w.y_layout = YLayout{YLayoutKind::Lanes, 0.0, 0.0};
    if (entry(tr("Manuel", "Manual"), k == YLayoutKind::Manual, true)) w.y_layout = YLayout{YLayoutKind::Manual, 0.0, 0.0};
    ui::hover_text(tr("Chaque courbe est placée par ses bords haut/bas (menu de la courbe)",
                      "Each graph is placed by its top/bottom edges (curve menu)"));
    if (w.y_layout.kind == YLayoutKind::SharedFixed) {
        num_input_popup(fmt::format("shfix_min/{}", w.id), "min", w.y_layout.min);
        num_input_popup(fmt::format("shfix_max/{}", w.id), "max", w.y_layout.max);
    }
    if (ui::begin_menu(tr("Zones", "Areas"))) {
        areas_menu(w.curves, w.area_heights);
        ui::end_menu();
    }
    ui::checkbox(tr("Vue 3D (plans par courbe)", "3D view (per-curve planes)"), &w.fx3d);
    ui::hover_text(tr("Chaque courbe sur son plan de profondeur — glisser : pivoter,\nmolette : zoom, PgUp/PgDn : "
                      "courbe de premier plan",
                      "Each curve on its own depth plane — drag: rotate,\nwheel: zoom, PgUp/PgDn: front curve"));
    // Only leaves a request in the window; the cut itself isn't made here.
    if (closing_button(tr("🏁  Couper le lap au curseur", "🏁  Split lap at cursor"))) w.cut_request = cursor;
    ui::hover_text(tr("Ajoute une coupe manuelle (Outils ▸ Laps… pour gérer la découpe)",
                      "Adds a manual cut (Tools ▸ Laps… to manage the split)"));
    ui::separator();
    section(tr("Courbes", "Curves"));
    std::optional<std::size_t> removal;
    const std::size_t areas = w.area_heights.size();
    const bool manual = w.y_layout.kind == YLayoutKind::Manual;
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        PlotCurve& c = w.curves[i];
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(c.color));
        // The label may change with the curve, so the ID comes from its index after ###.
        bool open = ui::begin_menu(fmt::format("{}###curve{}", curve_entry_text(c, ds), i));
        // Popped at once, whether the menu is open or not, so that the curve's colour tints its
        // title but not the entries inside.
        ImGui::PopStyleColor();
        if (open) {
            CurveMenuContext cx{ds, cal, view, w.id, i, areas, manual, removal};
            curve_context_menu(cx, c);
            ui::end_menu();
        }
    }
    // Done once the loop is over, when no reference into the list is in use.
    if (removal) remove_curve_at(w.curves, *removal);
    ImGui::PopID();
    return cal;
}

// ---- channel picker and entries -------------------------------------------------------------

void channel_picker_list(const std::vector<std::size_t>& matches, std::optional<std::size_t> current,
                         const Dataset& ds, std::optional<std::size_t>& chosen) {
    if (matches.empty()) {
        ui::label(tr("Aucun canal", "No channel"));
        return;
    }
    // Only the rows in sight are laid out: recordings may hold thousands of channels.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(matches.size()));
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const std::size_t i = matches[std::size_t(r)];
            // Two channels can share a name, so the index makes the row's ID unique.
            ImGui::PushID(static_cast<int>(i));
            // An empty current equals no index, so no row is selected then.
            if (entry(ds.channels[i].name, current == i, true)) {
                chosen = i;
                ImGui::CloseCurrentPopup();  // the rows sit in a scroll area, which does not close menus itself
            }
            ImGui::PopID();
        }
    }
}

std::optional<std::size_t> channel_picker(const Dataset& ds, std::optional<std::size_t> current,
                                          bool (*leave_out)(const Channel&)) {
    // Per picker region, for the context's life.
    std::string& text = ui::context_text(ImGui::GetID("chan_picker_search"));
    // text is a reference into the context's store, so what is typed here is kept for the next
    // frame without a copy back.
    ui::input_text("##chan_picker_search", text, 180.0f, false, nullptr, tr("Rechercher…", "Search…"));
    std::optional<std::size_t> chosen;
    std::vector<std::size_t> matches = picker_matches(ds, text);
    if (leave_out) std::erase_if(matches, [&](std::size_t i) { return leave_out(ds.channels[i]); });
    // The list is as tall as its rows, up to 320 pixels, after which it scrolls. At least one row
    // is counted, to leave room for the "No channel" line.
    const float rows_h = float(std::max<std::size_t>(matches.size(), 1)) * ImGui::GetTextLineHeightWithSpacing() +
                         ImGui::GetStyle().WindowPadding.y * 2.0f;
    ImGui::BeginChild("chan_picker_rows", ImVec2(220.0f, std::min(rows_h, 320.0f)), false);
    channel_picker_list(matches, current, ds, chosen);
    // ImGui wants EndChild after each BeginChild, whatever that returned.
    ImGui::EndChild();
    return chosen;
}

void curve_channel_submenu(const Dataset& ds, std::string_view label, std::vector<PlotCurve>& curves,
                           std::size_t i) {
    // Stays empty for an index outside the list: the picker can still be drawn, but its result is
    // then ignored.
    std::optional<std::size_t> current;
    if (i < curves.size()) current = curves[i].channel;
    std::optional<std::size_t> picked;
    if (ui::begin_menu(label)) {
        picked = channel_picker(ds, current);
        ui::end_menu();
    }
    if (picked && i < curves.size()) {
        // The curve's data was prepared for its old channel, so a change of channel must be
        // followed by a new preparation.
        curves[i].channel = *picked;
        prepare_curve_data(curves[i], ds);
    }
}

void curve_filter_button(const Dataset& ds, PlotCurve& curve) {
    // The editor reads curve.filter while drawing, so the choice waits in pending, and the curve's
    // data is prepared again only when one was made.
    std::optional<Filter> pending;
    if (ui::begin_menu("⚙##curve_filter")) {
        signal_filter_editor(curve.filter, pending);
        ui::end_menu();
    }
    if (pending) {
        curve.filter = *pending;
        prepare_curve_data(curve, ds);
    }
}

std::optional<CalibrationRequest> linearization_entry(const Dataset& ds, std::size_t channel) {
    std::optional<CalibrationRequest> slot;
    CalWorking wv = cal_working(ds, channel);
    if (ui::begin_menu(linearization_label(ds, channel) + "###linearization")) {
        calibration_form(wv, slot, channel);
        ui::end_menu();
    }
    return slot;
}

std::optional<ChannelFilterRequest> channel_filter_entry(const Dataset& ds, std::size_t channel) {
    std::optional<ChannelFilterRequest> slot;
    const Filter current = channel < ds.channels.size() ? ds.channels[channel].filter : Filter::none();
    if (ui::begin_menu(channel_filter_label(ds, channel) + "###channel_filter")) {
        channel_filter_editor(current, slot, channel);
        ui::end_menu();
    }
    return slot;
}

// ---- channels section and channel row menu --------------------------------------------------

void curve_list_row(std::optional<std::size_t>& remove, std::size_t index, const PlotCurve& curve,
                    const Dataset& ds) {
    ImGui::PushID(static_cast<int>(index));
    // All rows use the same button label, so the pushed index is what tells them apart. The
    // removal is left to the caller, who still loops over the list.
    if (ui::small_button("×")) remove = index;
    ui::same_line();
    ui::label_colored(curve.color, curve_label(curve, ds));
    ImGui::PopID();
}

void band_edges_editor(PlotCurve& c) {
    ui::label(tr("haut/bas %", "top/bottom %"));
    ui::same_line();
    // The curve stores fractions and the fields show percentages: 0.25 appears as 25.
    float top = c.man_top * 100.0f, bottom = c.man_bottom * 100.0f;
    bool ch = drag_float("##band_top", top, 1.0f, 0.0f, 98.0f);
    ui::same_line();
    ch |= drag_float("##band_bottom", bottom, 1.0f, 2.0f, 100.0f);
    // The two fields' ranges don't know each other; set_band_edges then keeps the bottom 2 % below
    // the top. When either value is NaN, neither edge is written.
    if (ch && !std::isnan(top) && !std::isnan(bottom)) set_band_edges(c, top, bottom);
}

void curve_color_row(PlotCurve& c) {
    ui::label(tr("Couleur", "Color"));
    ui::same_line();
    // The editor works in straight alpha; the curve keeps its colour premultiplied.
    const ImVec4 shown = ui::to_vec4(c.color);
    float col[4] = {shown.x, shown.y, shown.z, shown.w};
    if (ImGui::ColorEdit4("##curve_color", col, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaBar)) {
        // Adding 0.5 rounds to the nearest byte instead of cutting: 0.5 gives 127.5, then 128. The
        // clamp keeps the result in 0 to 255.
        auto b = [](float f) { return std::uint8_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
        c.color = premultiplied(b(col[0]), b(col[1]), b(col[2]), b(col[3]));
    }
    ui::record_last_item("color", "##curve_color", false);
}

void curves_menu_section(PlotWindow& w, const Dataset& ds) {
    ui::push_font(ui::Font::Small);
    ui::label(tr("Canaux", "Channels"));
    ui::pop_font();
    std::optional<std::size_t> remove;
    for (std::size_t i = 0; i < w.curves.size(); ++i) curve_list_row(remove, i, w.curves[i], ds);
    if (w.curves.empty()) ui::label(tr("(glisser-déposer depuis le panneau)", "(drag from the panel)"));
    // Waits for the end of the loop, as a removal shifts the indices of the rows still to be
    // drawn.
    if (remove) remove_section_curve(w, *remove);
}

void draw_channel_context_menu(const Channel& channel, const Dataset& ds, std::size_t index,
                               std::vector<ChannelEdit>& edits, std::optional<std::size_t>& formula_request) {
    ui::label_dimmed(channel.name);
    // Edits are queued with the channel's index, not applied, and each carries either a filter or
    // a calibration. Nothing is added in a frame without a change.
    if (auto f = channel_filter_entry(ds, index)) edits.push_back(ChannelEdit{index, f->filter, std::nullopt});
    if (auto c = linearization_entry(ds, index)) edits.push_back(ChannelEdit{index, std::nullopt, *c});
    if (channel.formula && ui::menu_item(tr("🧮  Modifier la formule…", "🧮  Edit formula…"))) {
        formula_request = index;
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace lum
