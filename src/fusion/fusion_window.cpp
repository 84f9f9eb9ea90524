/*
 * Draws the panel that edits a FusionConfig in place and tells its caller when the fusion has to
 * be rerun. Nothing here runs the filter: the row helpers write straight into the config and
 * return true once an edit is final, body() ORs those results together, and show_fusion_window()
 * hands the sum back. Many helpers query the toolkit's "last item", so the order in which a widget
 * is drawn, queried and recorded matters. The recording is only read, to resolve and offer channel
 * names for the inputs.
 */
#include "fusion/fusion_window.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "base/text.h"
#include "fusion/fusion.h"
#include "platform/panel_layout.h"
#include "platform/ui.h"
#include "windows/time_graph/curve_menus.h"
#include "windows/frame/window_frame_window.h"

namespace lum {

namespace {

// Translates at each call, so the text is not cached across a language change. A mode without a
// case here gets an empty label.
std::string mode_label(FusionMode m) {
    switch (m) {
        case FusionMode::Orientation: return tr("Orientation (IMU + cap GPS)", "Orientation (IMU + GPS heading)");
        case FusionMode::OrientationMag: return tr("Orientation + magnétomètre", "Orientation + magnetometer");
        case FusionMode::Navigation: return tr("Navigation GNSS/INS", "GNSS/INS navigation");
        case FusionMode::MonoAntenna: return tr("Mono-antenne (RTS, dérapage β)", "Mono-antenna (RTS, sideslip β)");
    }
    return {};
}

// A wrap position of 0 wraps at the right edge of the window's content. Both pushes are undone in
// reverse order, and the label stays the last item submitted, which note_link() relies on.
void small_note(std::string_view text) {
    ui::push_font(ui::Font::Small);
    ImGui::PushTextWrapPos(0.0f);
    ui::label_dimmed(text);
    ImGui::PopTextWrapPos();
    ui::pop_font();
}

// A note that acts as a link: the hand cursor over it, true when clicked.
bool note_link(std::string_view text) {
    small_note(text);
    // This query, the hover test and the recording all refer to the label small_note() has just
    // drawn, so no other widget may be submitted in between.
    const bool clicked = ui::last_item_clicked();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui::record_last_item("link", text, clicked);
    return clicked;
}

// A drag value reports once: when a drag on it ends, or when its value changed while it is not
// being dragged (typed in, keyboard), so that a drag reruns the filter once, at release.
bool drag_value(std::string_view record_label, const std::string& id, double& v, float speed, const double* lo,
                const double* hi, const char* format) {
    // The value is written during the drag itself, so the config already holds intermediate values
    // on frames where this function still returns false. Clamping is requested only when both
    // bounds are given; with it, typed values are held to the range as well as dragged ones.
    const bool changed = ImGui::DragScalar(id.c_str(), ImGuiDataType_Double, &v, speed, lo, hi, format,
                                           lo && hi ? ImGuiSliderFlags_AlwaysClamp : 0);
    const bool report = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    ui::record_last_item("drag", record_label, report);
    return report;
}

// Keeps the value within 0 to 1e9 and moves it by 0.0005 per pixel, so a 100 pixel drag changes it
// by 0.05. The widget's ID comes from the label, and collapsing headers open no ID scope of their
// own, so labels must differ across all sections: "σ gyro (rad/s)" and "σ gyro (rad/s/√Hz)" are
// told apart by their unit alone.
bool param_drag_row(std::string_view label, double& v) {
    static const double lo = 0.0, hi = 1e9;
    ImGui::SetNextItemWidth(110.0f);
    const bool r = drag_value(label, "##" + std::string(label), v, 0.0005f, &lo, &hi, "%.4f");
    ui::same_line();
    ui::label(label);
    return r;
}

// Fills one row of the three-column table opened by body(), so it must run between BeginTable and
// EndTable. Returns true when the channel is picked or cleared, or when a multiplier edit is
// final.
bool input_row(std::string_view label, InputRef& in, const Dataset& ds) {
    bool changed = false;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui::label(label);
    ImGui::TableSetColumnIndex(1);
    // The stored name is shown even if this recording has no channel by that name; the reference
    // is left as it is until the user changes it.
    const std::string shown = in.channel ? *in.channel : "—";
    if (ui::begin_combo_as(label, "##in_" + std::string(label), shown, -1.0f, ImGuiComboFlags_HeightLargest)) {
        if (ui::selectable("—", !in.channel)) {
            in.channel.reset();
            changed = true;
        }
        // The config stores a channel by name while the picker works with indices, so the name is
        // looked up here. The first match wins: with channels "a", "b", "a", the name "a" gives
        // index 0. It stays empty when no channel is set or none matches.
        std::optional<std::size_t> current;
        if (in.channel)
            for (std::size_t i = 0; i < ds.channels.size() && !current; ++i)
                if (ds.channels[i].name == *in.channel) current = i;
        // Gives the picker's widgets an ID scope of their own for each row. The two-pointer form
        // is used because a string_view need not end in a null character.
        ImGui::PushID(label.data(), label.data() + label.size());
        // The channels a run writes are not inputs: the next run would remove the one picked.
        auto written = [](const Channel& c) { return c.is_virtual && is_fusion_output(c.name); };
        // The predicate needs both conditions, so a recorded channel that merely shares its name
        // with a fusion output is not matched by it.
        if (std::optional<std::size_t> picked = channel_picker(ds, current, written)) {
            in.channel = ds.channels[*picked].name;
            changed = true;
        }
        ImGui::PopID();
        ImGui::EndCombo();
    }
    ImGui::TableSetColumnIndex(2);
    ImGui::SetNextItemWidth(-1.0f);
    // No bounds are passed, because the multiplier carries both the unit conversion and the axis
    // direction. A channel in g that points up becomes m/s² pointing down with -9.80665: a reading
    // of 1 gives -9.80665.
    if (drag_value("× " + std::string(label), "##mult_" + std::string(label), in.mult, 0.0001f, nullptr, nullptr,
                   "× %.6g"))
        changed = true;
    return changed;
}

// Replaces the whole Filter when another kind is picked, then shows the one parameter that belongs
// to the current kind.
bool prefilter_combo(std::string_view label, Filter& f) {
    bool changed = false;
    ui::label(label);
    ui::same_line();
    const std::string names[3] = {tr("Aucun", "None"), tr("Passe-bas", "Low-pass"), tr("Moyenne mobile", "Moving avg")};
    // Any kind other than low-pass or moving average is displayed as "None". The result also
    // indexes names, so it has to stay within 0 to 2.
    const int kind = f.kind == FilterKind::LowPass ? 1 : f.kind == FilterKind::MovingAverage ? 2 : 0;
    if (ui::begin_combo_as(label, "##filter_" + std::string(label), names[kind], 130.0f, ImGuiComboFlags_HeightLargest)) {
        if (ui::selectable(names[0], kind == 0)) {
            f = Filter::none();
            changed = true;
        }
        // Without the kind != 1 test, picking the entry already selected would put a tuned cutoff
        // back to 5 Hz. The moving average entry guards its 100 ms window in the same way.
        if (ui::selectable(names[1], kind == 1) && kind != 1) {
            f = Filter::low_pass(5.0);
            changed = true;
        }
        if (ui::selectable(names[2], kind == 2) && kind != 2) {
            f = Filter::moving_average(100.0);
            changed = true;
        }
        ImGui::EndCombo();
    }
    // Tests f.kind rather than the index computed above, so the parameter field of a newly picked
    // filter appears in the same frame.
    if (f.kind == FilterKind::LowPass) {
        static const double lo = 0.01, hi = 1000.0;
        ui::same_line();
        ImGui::SetNextItemWidth(90.0f);
        changed |= drag_value("Hz " + std::string(label), "##hz_" + std::string(label), f.cutoff_hz, 0.1f, &lo, &hi,
                              "%.2f Hz");
    } else if (f.kind == FilterKind::MovingAverage) {
        // The window runs from 1 ms to 60000 ms, that is one minute; like the cutoff's lower bound
        // of 0.01 Hz, the minimum keeps the parameter above zero.
        static const double lo = 1.0, hi = 60000.0;
        ui::same_line();
        ImGui::SetNextItemWidth(90.0f);
        changed |= drag_value("ms " + std::string(label), "##ms_" + std::string(label), f.window_ms, 1.0f, &lo, &hi,
                              "%.0f ms");
    }
    return changed;
}

// hover_text() is not told which widget it describes, so it is called straight after the checkbox.
bool checkbox_hover(std::string_view label, bool& v, std::string_view hover) {
    const bool r = ui::checkbox(label, &v);
    ui::hover_text(hover);
    return r;
}

// Returns whether the header is expanded. Callers draw the rows only then, and the values of a
// collapsed section stay as they are. A collapsing header needs no matching pop call.
bool section(std::string_view title) {
    const bool open = ImGui::CollapsingHeader(ui::to_toolkit(title).c_str());
    ui::record_last_item("header", title, ImGui::IsItemClicked(), true, open);
    return open;
}

// Results are gathered with |= because it always evaluates its right side. With a short-circuiting
// ||, the rows after an edited one would not be drawn on that frame.
bool mono_section(MonoConfig& m) {
    bool c = false;
    small_note(tr("Post-traitement (passe avant + lisseur RTS). Bras de levier ci-dessus. Le dérapage β vient de la "
                  "NHC latérale modulée par l'accélération latérale mesurée.",
                  "Post-processing (forward pass + RTS smoother). Lever arm above. Sideslip β comes from the lateral "
                  "NHC gated by measured lateral acceleration."));
    c |= param_drag_row(tr("seuil relâche NHC latérale (m/s²) ★", "lateral NHC relax gate (m/s²) ★"),
                        m.nhc_lat_accel_gate);
    c |= param_drag_row(tr("inflation variance NHC virage", "NHC variance inflation in corners"), m.nhc_lat_inflate);
    c |= checkbox_hover(
        tr("Recalage ligne droite (roll→0, yaw→cap GPS)", "Straight-line recal (roll→0, yaw→GPS course)"),
        m.straight_recal,
        tr("En ligne droite (accél. latérale faible), corrige le roulis vers 0 et le cap vers la route GPS. Gaté sur "
           "l'accél. latérale mesurée : β reste libre en virage.",
           "When straight (low lateral accel), pulls roll to 0 and heading to GPS course. Gated on measured lateral "
           "accel: β stays free in corners."));
    // This threshold and the three rows after it stay editable whether or not the straight-line
    // box is ticked, so their values survive switching it off and on.
    c |= param_drag_row(tr("seuil ligne droite (m/s²)", "straight-line gate (m/s²)"), m.straight_lat_gate);
    c |= param_drag_row(tr("vitesse mini cap fiable (m/s)", "min speed for reliable course (m/s)"), m.straight_speed);
    c |= param_drag_row(tr("σ recalage cap (°)", "σ heading recal (°)"), m.sigma_straight_yaw_deg);
    c |= param_drag_row(tr("σ recalage roulis (°)", "σ roll recal (°)"), m.sigma_straight_roll_deg);
    c |= checkbox_hover(tr("Roulis = intégration gyro seule", "Roll = gyro integration only"), m.roll_gyro_only,
                        tr("fused_roll calculé par intégration pure du gyroscope (axe avant, dé-biaisé), sans recalage "
                           "par le filtre. Capture la dynamique de roulis caisse ; peut dériver lentement. Activé par "
                           "défaut : le roulis dérive alors de plusieurs degrés au fil des minutes ; décocher pour "
                           "le roulis du filtre, ramené à 0 en ligne droite.",
                           "fused_roll from pure gyro integration (forward axis, de-biased), not corrected by the "
                           "filter. Captures body-roll dynamics; may slowly drift. On by default: the roll then "
                           "drifts by several degrees over minutes; untick it for the filter's roll, pulled to 0 on "
                           "straights."));
    c |= param_drag_row(tr("σ position GPS horizontale (m)", "σ GPS position horizontal (m)"), m.sigma_pos_h);
    c |= param_drag_row(tr("σ position GPS verticale (m)", "σ GPS position vertical (m)"), m.sigma_pos_v);
    c |= param_drag_row(tr("σ vitesse GPS horizontale (m/s)", "σ GPS velocity horizontal (m/s)"), m.sigma_vel_h);
    c |= param_drag_row(tr("σ vitesse GPS verticale (m/s)", "σ GPS velocity vertical (m/s)"), m.sigma_vel_v);
    c |= param_drag_row(tr("σ NHC latérale (m/s)", "σ NHC lateral (m/s)"), m.sigma_nhc_lat);
    c |= param_drag_row(tr("σ NHC verticale (m/s)", "σ NHC vertical (m/s)"), m.sigma_nhc_vert);
    c |= param_drag_row("σ ZUPT (m/s)", m.sigma_zupt);
    c |= param_drag_row(tr("seuil arrêt ZUPT (m/s)", "ZUPT speed (m/s)"), m.zupt_speed);
    c |= param_drag_row(tr("σ accéléro (m/s²/√Hz)", "σ accel (m/s²/√Hz)"), m.sigma_acc);
    c |= param_drag_row("σ gyro (rad/s/√Hz)", m.sigma_gyro);
    c |= param_drag_row(tr("σ biais accéléro (m/s²/√s)", "σ accel bias (m/s²/√s)"), m.sigma_acc_bias);
    c |= param_drag_row(tr("σ biais gyro (rad/s/√s)", "σ gyro bias (rad/s/√s)"), m.sigma_gyro_bias);
    c |= param_drag_row(tr("seuil rejet χ²/d.o.f.", "χ²/d.o.f. reject gate"), m.gate_chi2);
    return c;
}

// Draws everything below the title and returns true if at least one edit became final on this
// frame or the recompute button was pressed.
bool body(const Dataset& ds, FusionConfig& cfg, bool* notes_requested) {
    bool c = false;
    ui::label(tr("Mode :", "Mode:"));
    ui::same_line();
    if (ui::begin_combo_as("fusion_mode", "##fusion_mode", mode_label(cfg.mode), -1.0f, ImGuiComboFlags_HeightLargest)) {
        // The modes are listed by hand: a new one needs an entry here as well as a case in
        // mode_label().
        for (FusionMode m : {FusionMode::Orientation, FusionMode::OrientationMag, FusionMode::Navigation,
                             FusionMode::MonoAntenna})
            if (ui::selectable(mode_label(m), cfg.mode == m) && cfg.mode != m) {
                cfg.mode = m;
                c = true;
            }
        ImGui::EndCombo();
    }
    // The link comes first in the condition so that it is drawn even when notes_requested is null;
    // in that case a click is just dropped. The flag is only ever set here, so the caller has to
    // clear it, and opening the notes does not count as a config change.
    if (note_link(tr("Voir fusions.md pour le détail de chaque mode.", "See fusions.md for details on each mode.")) &&
        notes_requested)
        *notes_requested = true;
    ui::separator();
    small_note(tr("Entrées : canal × coefficient (→ unités SI ; signe = signe du coeff.). Corps = avant/droite/bas "
                  "(FRD), navigation = nord/est/bas (NED).",
                  "Inputs: channel × coefficient (→ SI units; sign = coeff. sign). Body = forward/right/down (FRD), "
                  "navigation = north/east/down (NED)."));
    if (ImGui::BeginTable("fusion_inputs", 3, ImGuiTableFlags_SizingStretchProp)) {
        // The widths are weights that share the table's width: 1.1, 1.2 and 0.8 add up to 3.1, so
        // 310 pixels split into about 110, 120 and 80 before padding.
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn("channel", ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn("mult", ImGuiTableColumnFlags_WidthStretch, 0.8f);
        // Each entry pairs a label with a pointer into cfg, so input_row() edits the config itself
        // and not a copy. The array is rebuilt on each call along with its translated labels.
        const std::pair<std::string, InputRef*> rows[] = {
            {tr("Acc avant (m/s²)", "Acc forward (m/s²)"), &cfg.ax},
            {tr("Acc droite (m/s²)", "Acc right (m/s²)"), &cfg.ay},
            {tr("Acc bas (m/s²)", "Acc down (m/s²)"), &cfg.az},
            {tr("Gyro avant (rad/s)", "Gyro forward (rad/s)"), &cfg.wx},
            {tr("Gyro droite (rad/s)", "Gyro right (rad/s)"), &cfg.wy},
            {tr("Gyro bas (rad/s)", "Gyro down (rad/s)"), &cfg.wz},
            {tr("Magnéto avant (µT)", "Mag forward (µT)"), &cfg.mx},
            {tr("Magnéto droite (µT)", "Mag right (µT)"), &cfg.my},
            {tr("Magnéto bas (µT)", "Mag down (µT)"), &cfg.mz},
            {"GPS lat (rad)", &cfg.gps_lat},
            {"GPS lon (rad)", &cfg.gps_lon},
            {"GPS alt (m)", &cfg.gps_alt},
            {tr("GPS vitesse (m/s)", "GPS speed (m/s)"), &cfg.gps_speed},
            {tr("GPS cap (°)", "GPS heading (°)"), &cfg.gps_course},
        };
        for (const auto& [label, ref] : rows) c |= input_row(label, *ref, ds);
        ImGui::EndTable();
    }
    ui::separator();
    ui::label(tr("Bras de levier antenne GNSS (corps FRD, m)", "GNSS antenna lever arm (FRD body, m)"));
    const std::string lever_fmt[3] = {tr("av %.2f", "fwd %.2f"), tr("dr %.2f", "right %.2f"),
                                      tr("bas %.2f", "down %.2f")};
    // Three fields and the two gaps between them fill the line: with 340 pixels available and a
    // spacing of 8, each gets (340 - 16) / 3 = 108. The floor of 40 keeps them usable in a narrow
    // panel.
    const float third = std::max(40.0f, (ImGui::GetContentRegionAvail().x - 2 * ImGui::GetStyle().ItemSpacing.x) / 3);
    for (int i = 0; i < 3; ++i) {
        if (i) ui::same_line();
        ImGui::SetNextItemWidth(third);
        // Unbounded because the components are signed: with the third axis pointing down, an
        // antenna 1.2 m above the reference point has -1.20 there. The unit prefix is part of the
        // printf format, so a translation must keep exactly one "%.2f" and no other percent sign.
        c |= drag_value("lever " + std::to_string(i), "##lever" + std::to_string(i), cfg.lever[std::size_t(i)], 0.01f,
                        nullptr, nullptr, lever_fmt[i].c_str());
    }
    ui::separator();

    if (section(tr("Bruits GNSS", "GNSS noise"))) {
        c |= checkbox_hover(
            tr("GPS exact (recale la position sur la mesure)", "Exact GPS (snap position to measurement)"),
            cfg.gps_exact,
            tr("Mode Mono-antenne : considère la position GPS comme exacte → la trajectoire se recale fortement sur la "
               "mesure (σ position serré). Sur un GPS précis (PPK) elle colle à la mesure ; sur un GPS bruité, le "
               "gating évite de chasser le bruit. (Le mode Navigation reste piloté par σ position.)",
               "Mono-antenna mode: treats GPS position as exact → the trajectory snaps strongly onto the measurement "
               "(tight position σ). On precise GPS (PPK) it hugs the measurement; on noisy GPS the gating avoids "
               "chasing noise. (Navigation mode stays driven by its position σ.)"));
        c |= param_drag_row(tr("σ position horizontale (m)", "σ horizontal position (m)"), cfg.gnss_horiz_std);
        c |= param_drag_row(tr("σ position verticale (m)", "σ vertical position (m)"), cfg.gnss_vert_std);
        // Zero is a meaningful setting here, as the label says, and the row's lower bound of 0
        // lets the user reach it.
        c |= param_drag_row(tr("σ vitesse GNSS (m/s, 0 = désactivé)", "σ GNSS speed (m/s, 0 = off)"),
                            cfg.gnss_vel_std);
    }
    if (section(tr("Bruits IMU", "IMU noise"))) {
        c |= param_drag_row("σ gyro (rad/s)", cfg.gyro_noise);
        c |= param_drag_row(tr("σ accéléro (m/s²)", "σ accel (m/s²)"), cfg.accel_noise);
        c |= param_drag_row(tr("σ biais gyro (rad/s)", "σ gyro bias (rad/s)"), cfg.gyro_bias_std);
        c |= param_drag_row(tr("τ biais gyro (s)", "τ gyro bias (s)"), cfg.gyro_bias_tau);
        c |= param_drag_row(tr("σ biais accéléro (m/s²)", "σ accel bias (m/s²)"), cfg.accel_bias_std);
        c |= param_drag_row(tr("τ biais accéléro (s)", "τ accel bias (s)"), cfg.accel_bias_tau);
        c |= param_drag_row(tr("σ facteur d'échelle", "σ scale factor"), cfg.scale_std);
        c |= param_drag_row(tr("τ facteur d'échelle (s)", "τ scale factor (s)"), cfg.scale_tau);
    }
    if (section(tr("Filtrage IMU (avant fusion)", "IMU filtering (before fusion)"))) {
        small_note(tr("Lisse le signal capteur (bruit/vibrations) avant le filtre de Kalman.",
                      "Smooths the sensor signal (noise/vibration) before the Kalman filter."));
        c |= prefilter_combo(tr("Accéléromètre", "Accelerometer"), cfg.accel_filter);
        c |= prefilter_combo("Gyroscope", cfg.gyro_filter);
    }
    if (section(tr("Véhicule (modes orientation)", "Vehicle (orientation modes)"))) {
        c |= checkbox_hover(
            tr("Compenser l'accélération du véhicule (anti-roulis en virage)",
               "Compensate vehicle acceleration (anti-roll in corners)"),
            cfg.comp_kinematic,
            tr("Retire l'accélération latérale/longitudinale (vitesse GPS × taux de lacet) avant d'utiliser l'accéléro "
               "comme verticale.",
               "Removes lateral/longitudinal acceleration (GPS speed × yaw rate) before using the accelerometer as "
               "vertical."));
        c |= param_drag_row(tr("porte accéléro (fraction de g)", "accel gate (fraction of g)"), cfg.accel_gate);
    }
    // Offered whatever mode is selected, so these values can be prepared beforehand; an edit
    // requests a rerun in the other modes too.
    if (section(tr("Mono-antenne (RTS)", "Mono-antenna (RTS)"))) c |= mono_section(cfg.mono);
    if (section(tr("Initialisation", "Initialization")))
        c |= param_drag_row(tr("seuil vitesse cap initial (m/s)", "initial heading speed gate (m/s)"),
                            cfg.init_speed_gate);
    ui::separator();
    small_note(tr("Sortie : fused_lat/lon/alt, fused_vn/ve/vd (NED), fused_roll/pitch/yaw. La position suit le GPS "
                  "(couplage lâche).",
                  "Output: fused_lat/lon/alt, fused_vn/ve/vd (NED), fused_roll/pitch/yaw. Position follows GPS "
                  "(loosely coupled)."));
    // Returns true with the config untouched. A caller that compared configs before rerunning
    // would make this button do nothing.
    if (ui::button(tr("⟳  Recalculer la fusion", "⟳  Recompute fusion"))) c = true;
    ui::hover_text(tr("Le recalcul est automatique à chaque paramètre modifié ; ce bouton force un recalcul.",
                      "Recompute is automatic on every parameter change; this button forces a recompute."));
    return c;
}

}  // namespace

// Draws the panel for one frame and returns whether the fusion should be rerun. While open is
// false it draws nothing and leaves the config alone. notes_requested may be null.
bool show_fusion_window(bool& open, const Dataset& recording, FusionConfig& config, bool* notes_requested) {
    if (!open) return false;
    ui::begin_side_panel("##fusion_panel", ui::Side::Left, 380.0f, 96.0f);
    // Remembers the top-left corner of the title row, from which both the close button and the
    // content below are placed.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const std::string title = tr("🧮  Fusion GNSS/INS", "🧮  GNSS/INS fusion");
    ui::push_font(ui::Font::Heading);
    ui::label(title);
    ui::pop_font();
    const float side = std::clamp(ImGui::GetFrameHeight(), 16.0f, 22.0f);
    // Read before the cursor is moved, so it holds the position just under the title.
    const float row_end = ImGui::GetCursorScreenPos().y;
    // Right-aligns the button on the title row: with 360 pixels available and a side of 20, it
    // starts 340 pixels from the left. The max() keeps it from sliding left of the title's origin
    // when the panel is very narrow.
    ImGui::SetCursorScreenPos(ImVec2(p.x + std::max(0.0f, ImGui::GetContentRegionAvail().x - side), p.y));
    bool close = close_button();
    ui::hover_text(tr("Fermer", "Close"));
    // Continues below the taller of title and button: from a top of 10, a title ending at 34 and a
    // 20 pixel button ending at 30 give 34.
    ImGui::SetCursorScreenPos(ImVec2(p.x, std::max(row_end, p.y + side)));
    // An empty item submitted here makes the hand-placed cursor position count towards the
    // window's content size.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ui::separator();
    bool changed = false;
    // A size of 0 takes the space that is left, so the body scrolls while the title row stays put.
    // EndChild() has to be called whatever BeginChild() returns, unlike EndTable() and EndCombo(),
    // which run only after a successful begin.
    if (ImGui::BeginChild("fusion_body", ImVec2(0.0f, 0.0f), false)) changed = body(recording, config, notes_requested);
    ImGui::EndChild();
    ui::end_panel();
    // Closing takes effect after the panel has been fully drawn, so an edit that ends on the same
    // frame is still returned to the caller.
    if (close) open = false;
    return changed;
}

}  // namespace lum
