/*
 * Draws the GNSS correction window with Dear ImGui and returns the corrected channels to the
 * caller when a result is applied. On each frame show_rtk_window prepares the state and polls the
 * two workers, then rtk_window_body draws the panels from top to bottom. What lasts between frames
 * is in RtkWindowState: the widgets edit it directly, and the buttons call the rtk_ functions that
 * start or cancel the work. Values derived for a single frame travel in a Frame.
 */
#include "gnss/rtk_window.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/text.h"
#include "gnss/base_error.h"
#include "gnss/rtk_correction.h"
#include "platform/services.h"
#include "platform/ui.h"

namespace lum {
namespace {

constexpr Rgba kErrorColor{255, 128, 128, 255};

// The font is a stack: each push needs its pop before the function returns, or everything drawn
// afterwards would change font.
void small_weak(std::string_view text) {
    ui::push_font(ui::Font::Small);
    ui::label_dimmed(text);
    ui::pop_font();
}

void small_error(std::string_view text) { ui::label_font(ui::Font::Small, kErrorColor, text); }

// Long errors (a list of catalogues, the library's detail) wrap inside the window.
void small_error_wrapped(std::string_view text) {
    ui::push_font(ui::Font::Small);
    ImGui::PushStyleColor(ImGuiCol_Text, ImU32(kErrorColor.packed()));
    ui::label_wrapped(text);
    ImGui::PopStyleColor();
    ui::pop_font();
}

// Measures the text in its converted form and in the font current at the call, so it must be
// called under the font the text will be drawn with.
float text_width(const std::string& text) { return ImGui::CalcTextSize(ui::to_toolkit(text).c_str()).x; }

// Ends a row that wraps: on the next line when the window is too narrow to hold it whole.
void cancel_button(RtkWindowState& s) {
    const std::string label = tr("Annuler", "Cancel");
    // The width is announced before the button is drawn, since the line break has to be decided
    // first: a 40-point label with 4 points of padding on each side asks for 48.
    ui::next_in_row(text_width(label) + 2.0f * ImGui::GetStyle().FramePadding.x);
    if (ui::small_button(label)) rtk_cancel_jobs(s);
}

void strong(std::string_view text) {
    ui::push_font(ui::Font::Bold);
    ui::label(text);
    ui::pop_font();
}

// The position medians and the session start in Unix seconds, computed once at the top of the
// frame so that all panels agree. An empty member means that the channel or the typed text gave no
// value, and it disables the buttons that need it.
struct Frame {
    std::optional<double> lat, lon, start;
};

// Only edits the texts and the offset; rtk_session_start reads them at the top of the next frame.
// The offset is subtracted: 14:00:00 with an offset of 2 is 12:00:00 UTC.
void session_datetime_entry(RtkWindowState& s) {
    ui::input_text("##rtk_date", s.date_text, 90.0f, false, nullptr, "AAAA-MM-JJ");
    ui::same_line();
    ui::input_text("##rtk_time", s.time_text, 70.0f, false, nullptr, "HH:MM:SS");
    ui::same_line();
    ui::label(tr("décalage h :", "offset h:"));
    ui::hover_text(tr("Si l'horodatage du fichier est en heure locale, indiquer le décalage par rapport à l'UTC (ex. 2 "
                      "pour la France en été).",
                      "If the file timestamps are local time, set the offset from UTC (e.g. 2 for France in summer)."));
    ui::same_line();
    ui::drag_double("##rtk_offset", &s.utc_offset_h, 0.25f, -14.0, 14.0, "%.2f", 60.0f);
}

// The choice is stored as a channel name, not as a position in the list. With `empty_choice`, a
// first entry clears the field, which means that no channel is used.
void rtk_channel_combo(std::string& field, const Dataset& ds, bool empty_choice) {
    if (empty_choice && ui::selectable("—##none", field.empty())) field.clear();
    for (std::size_t i = 0; i < ds.channels.size(); ++i) {
        const std::string& name = ds.channels[i].name;
        // ImGui derives a widget's identity from its label, so the index is pushed to keep two
        // channels of the same name apart.
        ImGui::PushID(static_cast<int>(i));
        if (ui::selectable(name, name == field)) field = name;
        ImGui::PopID();
    }
}

// end_combo belongs inside the test: ImGui expects it only when the list has been opened.
void rtk_channel_row(const char* id, std::string& field, const Dataset& ds, bool empty_choice, float width) {
    if (ui::begin_combo(id, field.empty() ? "—" : field, width)) {
        rtk_channel_combo(field, ds, empty_choice);
        ui::end_combo();
    }
}

void rtk_channel_rows(RtkWindowState& s, const Dataset& ds) {
    // 140 points each where the row has room; narrower, never cut off, in a narrower window.
    const float room = ImGui::GetContentRegionAvail().x - 2.0f * ImGui::GetStyle().ItemSpacing.x;
    // `room` is what remains after the two gaps between three choosers. With 316 points available
    // and a spacing of 8, it is 300 and each chooser gets 100. Only the altitude below may be left
    // empty; latitude and longitude are needed for a position.
    const float width = std::clamp(room / 3.0f, 40.0f, 140.0f);
    rtk_channel_row("##rtk_lat", s.lat_channel, ds, false, width);
    ui::same_line();
    rtk_channel_row("##rtk_lon", s.lon_channel, ds, false, width);
    ui::same_line();
    rtk_channel_row("##rtk_alt", s.alt_channel, ds, true, width);
}

// The table has two columns and no explicit rows: TableNextColumn starts a new row after the
// second cell. Cells must therefore be added in pairs, or every later label would move into the
// field column.
void session_start_panel(RtkWindowState& s, const Dataset& ds, const Frame& f) {
    // EndTable must not be called when BeginTable returns false, hence the early return.
    if (!ImGui::BeginTable("##rtk_session", 2)) return;
    // The label column is as wide as its one-line labels and the channels' label wraps in it,
    // which leaves the three choosers their full width at the window's default 560 points.
    const float labels = std::max(text_width(tr("Début (UTC)", "Start (UTC)")), text_width("Position"));
    ImGui::TableSetupColumn("##rtk_labels", ImGuiTableColumnFlags_WidthFixed, labels);
    ImGui::TableSetupColumn("##rtk_fields", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextColumn();
    ui::label(tr("Début (UTC)", "Start (UTC)"));
    ImGui::TableNextColumn();
    session_datetime_entry(s);
    // Leaves the label cell empty, so that the note on the clock's origin sits under the date and
    // time fields.
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    // Tells the user how far the proposed start can be relied on. The note affects no calculation
    // and disables nothing.
    switch (s.clock_origin) {
        case ClockOrigin::FromFile:
            small_weak(tr("Heure lue dans le fichier (horloge calée GPS).", "Time read from the file (GPS-set clock)."));
            break;
        case ClockOrigin::OffloadTime:
            small_weak(tr("⚠ Heure de déchargement PDS (postérieure à la session) — à corriger.",
                          "⚠ PDS offload time (after the session) — please adjust."));
            break;
        case ClockOrigin::FileDate:
            small_weak(tr("⚠ Date du fichier (fuseau inconnu) — à corriger.",
                          "⚠ File date (time zone unknown) — please adjust."));
            break;
        case ClockOrigin::Unknown:
            small_weak(tr("⚠ Heure inconnue : saisir le début d'enregistrement (UTC).",
                          "⚠ Unknown time: enter the recording start (UTC)."));
            break;
    }
    ImGui::TableNextColumn();
    ui::label("Position");
    ImGui::TableNextColumn();
    // Both medians are required, since a single coordinate gives no place to search around. The
    // same pair enables the search button.
    if (f.lat && f.lon)
        ui::label(fmt::format("{:.5f}°, {:.5f}°", *f.lat, *f.lon));
    else
        ui::label_colored(kErrorColor, tr("canaux GPS introuvables", "GPS channels not found"));
    ImGui::TableNextColumn();
    ui::label_wrapped(tr("Canaux lat / long / alt", "Lat / long / alt channels"));
    ImGui::TableNextColumn();
    rtk_channel_rows(s, ds);
    ImGui::EndTable();
}

void find_bases_button(RtkWindowState& s, const Frame& f) {
    // A non-empty bases_rx means that a search is under way, so a second one cannot be started.
    // The dereferences in the next line rely on a disabled button reporting no click.
    const bool enabled = f.lat && f.lon && !s.bases_rx;
    if (ui::button(tr("🔍 Rechercher les bases proches", "🔍 Find nearby bases"), enabled)) rtk_start_search(s, *f.lat, *f.lon);
    if (s.bases_rx) {
        ui::same_line();
        // While the search runs, the spinner, the current catalogue and the cancel button take the
        // place of the last search's note. Until a catalogue is known, a general text is shown.
        ui::spinner();
        const std::string querying =
            s.querying ? rtk_querying_text(*s.querying) : tr("Interrogation des réseaux…", "Querying networks…");
        ui::next_in_row(text_width(querying));
        ui::label(querying);
        cancel_button(s);
    } else if (s.search_note) {
        ui::same_line();
        small_weak(*s.search_note);
    }
}

void base_station_table(RtkWindowState& s) {
    if (!ImGui::BeginTable("##rtk_bases", 5, ImGuiTableFlags_RowBg)) return;
    // Fixed widths: the rows arrive after the table's first frame, which would otherwise size it to the header.
    ImGui::TableSetupColumn("##rtk_pick_col", ImGuiTableColumnFlags_WidthFixed, 24.0f);
    ImGui::TableSetupColumn("##rtk_net_col", ImGuiTableColumnFlags_WidthFixed, 110.0f);
    ImGui::TableSetupColumn("##rtk_id_col", ImGuiTableColumnFlags_WidthFixed, 90.0f);
    ImGui::TableSetupColumn("##rtk_km_col", ImGuiTableColumnFlags_WidthFixed, 80.0f);
    ImGui::TableSetupColumn("##rtk_info_col", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    // The header of the selection column stays empty; the loop below fills the other four.
    ImGui::TableNextColumn();
    for (const std::string& h : {tr("Réseau", "Network"), std::string("ID"), std::string("Distance"), tr("Infos", "Info")}) {
        ImGui::TableNextColumn();
        ui::push_font(ui::Font::Small);
        strong(h);
        ui::pop_font();
    }
    for (std::size_t i = 0; i < s.bases.size(); ++i) {
        const gnss::BaseStation& b = s.bases[i];
        // Every row uses the same hidden radio label, so without the pushed index ImGui would take
        // all the radio buttons for one widget.
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // A base without an archive shows a dash instead of a radio button, because a session on
        // it would be refused. selected_base is a position in `bases` and has meaning only for the
        // current list.
        if (b.has_archive) {
            if (ui::radio("##rtk_pick", s.selected_base == i)) s.selected_base = i;
        } else {
            ui::label("—");
        }
        ImGui::TableNextColumn();
        ui::label(gnss::network_label(b.network));
        ImGui::TableNextColumn();
        ui::label(b.id);
        ImGui::TableNextColumn();
        ui::label(fmt::format("{:.1f} km", b.distance_km));
        ImGui::TableNextColumn();
        ui::push_font(ui::Font::Small);
        ui::label(b.info);
        ui::pop_font();
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// Changes settings only; nothing is recomputed here. A finished result keeps its own record of the
// mode it was made with.
void correction_options(RtkWindowState& s) {
    ui::label(tr("Lissage de l'erreur (s)", "Error smoothing (s)"));
    ui::same_line();
    ui::slider_double("##rtk_smoothing", &s.smoothing_s, 30.0, 600.0, "%.0f", 160.0f);
    ui::same_line();
    ui::checkbox(tr("correction absolue", "absolute correction"), &s.absolute);
    ui::hover_text(tr("Utiliser les coordonnées officielles de la base (corrige aussi le biais absolu). Décoché : seule la "
                      "dérive est corrigée.",
                      "Use the base's official coordinates (also fixes the absolute bias). Unchecked: only the drift is "
                      "corrected."));
}

void download_and_align_button(RtkWindowState& s, const Dataset& ds, const Frame& f) {
    // Four conditions: a selected base with an archive, a valid start, the position channels
    // present in the recording, and no session already running. Of these, only an invalid start
    // gets an error text next to the button.
    const bool enabled = rtk_selected_has_archive(s) && f.start && rtk_position_channels_present(s, ds) && !s.session_rx;
    if (ui::button(tr("⬇ Télécharger et recaler", "⬇ Download and align"), enabled)) rtk_start_session(s, ds, *f.start);
    if (s.session_rx) {
        ui::same_line();
        ui::spinner();
        cancel_button(s);
    }
    if (!f.start) {
        ui::same_line();
        small_error(tr("Date/heure de session invalide.", "Invalid session date/time."));
    }
}

// Describes the result from its own fields. The mode comes from r.absolute and not from the
// checkbox, so changing the option afterwards does not relabel a correction already made. The base
// named can be a neighbour of the one selected; a warning then says so.
void summary(const gnss::DgnssResult& r) {
    ui::separator();
    strong(fmt::format("{} {} ({}, {:.1f} km) — {} {} — {}", tr("Recalé sur", "Aligned on"), r.base_name, r.network,
                       r.distance_km, r.epoch_count, tr("époques", "epochs"),
                       r.absolute ? tr("correction absolue", "absolute correction")
                                  : tr("correction relative (dérive)", "relative correction (drift)")));
    ui::label(gnss::mean_shift_text(r));
    for (const auto& w : r.warnings) small_weak(w);
    ui::push_font(ui::Font::Small);
    ui::label(tr("Canaux créés : gps_rtk_lat, gps_rtk_lng (+ alt, de, dn). Sélectionnables dans la carte via ⚙.",
                 "Channels created: gps_rtk_lat, gps_rtk_lng (+ alt, de, dn). Selectable in the map via ⚙."));
    ui::pop_font();
}

// The Frame is filled before any widget is drawn, so an edit made in this frame shows its effect
// on the buttons in the next one. The medians go through caches because this runs on every frame
// and would otherwise scan the whole channel each time.
std::optional<std::vector<ComputedChannel>> rtk_window_body(RtkWindowState& s, const Dataset& ds) {
    Frame f;
    f.lat = cached_channel_median(s.lat_median, ds, s.lat_channel);
    f.lon = cached_channel_median(s.lon_median, ds, s.lon_channel);
    f.start = rtk_session_start(s);
    ui::push_font(ui::Font::Small);
    ui::label_wrapped(tr("Corrige la trace GPS avec l'erreur mesurée au même moment par une station de base fixe proche "
                         "(réseaux publics gratuits). Supprime la dérive lente et le biais commun — gain sub-métrique, pas "
                         "du RTK centimétrique (le fichier ne contient pas d'observations brutes).",
                         "Corrects the GPS track with the error measured at the same time by a nearby fixed base station "
                         "(free public networks). Removes slow drift and common bias — sub-metre gain, not cm-level RTK "
                         "(the file has no raw observations)."),
                      true);
    ui::pop_font();
    ui::separator();
    strong("Session");
    session_start_panel(s, ds, f);
    ui::separator();
    find_bases_button(s, f);
    if (!s.bases.empty()) base_station_table(s);
    for (const auto& n : s.catalogue_notes) small_weak(n);
    ui::separator();
    correction_options(s);
    download_and_align_button(s, ds, f);
    // Shows the last four lines, oldest first: with 6 lines the loop starts at index 2, with 3
    // lines at 0. The size test prevents the unsigned subtraction from wrapping when there are
    // fewer than four.
    for (std::size_t i = s.log.size() > 4 ? s.log.size() - 4 : 0; i < s.log.size(); ++i) small_weak(s.log[i]);
    if (s.error) small_error_wrapped(*s.error);
    // The records are handed out once, so `out` must reach the caller or they are lost. The call
    // comes before the test on s.applied, so that a result applied in this frame is also
    // summarised in it.
    std::optional<std::vector<ComputedChannel>> out = rtk_apply_result(s, ds);
    if (s.result && s.applied) summary(*s.result);
    return out;
}

}  // namespace

// Returns nothing on most frames, and the channels on the one where a result is applied. While the
// window is closed neither worker is polled. While it is collapsed the polls continue, but the
// result waits for the body to be drawn again.
std::optional<std::vector<ComputedChannel>> show_rtk_window(RtkWindowState& s, const Dataset& ds) {
    if (!s.open) return std::nullopt;
    // Comes before the polls and the drawing, so that neither works on the state of the previous
    // recording.
    if (!s.last_source || *s.last_source != ds.source) rtk_reinit(s, ds);
    // Both polls are stored before being combined; written directly inside the ||, the second
    // would be skipped whenever the first returned true. The delayed repaint lets progress appear
    // without any user input.
    const bool waiting_bases = rtk_poll_bases(s);
    const bool waiting_session = rtk_poll_session(s, ds);
    if (waiting_bases || waiting_session) platform::request_repaint_after(0.15);
    std::optional<std::vector<ComputedChannel>> out;
    const std::string title = tr("📡 Recalage GPS (DGNSS)", "📡 GPS alignment (DGNSS)");
    // ImGui takes the identity from the part starting at ###, so the window stays the same one
    // when the language changes its title, and the lookup below finds it by that part alone.
    const std::string label = ui::to_toolkit(title) + "###rtk_window";
    // As tall as its content, which grows with the base table and the summary, so that it covers
    // no more of the panels than it needs; the width stays the user's (560 points at first).
    const ImGuiWindow* known = ImGui::FindWindowByName("###rtk_window");
    // A height of 0 asks ImGui to fit the content. As the size is imposed on every frame, the
    // current width has to be passed back or the user's resizing would be undone; SizeFull holds
    // it even while the window is collapsed.
    ImGui::SetNextWindowSize(ImVec2(known ? known->SizeFull.x : 560.0f, 0.0f), ImGuiCond_Always);
    if (ImGui::Begin(label.c_str(), &s.open, ImGuiWindowFlags_NoSavedSettings)) {
        ui::record_text(title);
        out = rtk_window_body(s, ds);
    }
    // Unlike the table and combo calls, End is required even when Begin returns false.
    ImGui::End();
    return out;
}

}  // namespace lum
