// The georef row of the environment view and the measure row of the scale calibration.
#include "environment/georef_panel.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "base/text.h"
#include "environment/environment_state.h"
#include "environment/georef_controls.h"
#include "environment/scale_calibration.h"
#include "platform/file_dialog.h"
#include "platform/ui.h"

namespace lum {
namespace {

// The row wraps: an item that would pass the window's right edge starts the next line. Called
// where the cursor stands after SameLine.
void wrap_for(float width) {
    // The content region is relative to the window, so its position is added to compare with the
    // cursor in screen coordinates.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
}

// Measures the text in the form handed to the toolkit, plus the frame padding on both sides: 60
// wide with a padding of 4 gives 68.
float button_width(const std::string& label) {
    return ImGui::CalcTextSize(ui::to_toolkit(label).c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// A labelled drag field on a double; `lo`/`hi` given: held inside them also when only shown.
bool drag_field(const char* label, const char* id, double& value, float speed, const char* format,
                const double* lo = nullptr, const double* hi = nullptr, float width = 70.0f) {
    // Label, gap and field are measured as one, so a wrap cannot part a label from its field.
    wrap_for(ImGui::CalcTextSize(label).x + ImGui::GetStyle().ItemSpacing.x + width);
    ui::label(label);
    ImGui::SameLine();
    // Limits work only as a pair. Clamping before the widget makes it show a value in range; the
    // returned flag covers the widget's own change, not this one.
    if (lo && hi) value = std::clamp(value, *lo, *hi);
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::DragScalar(id, ImGuiDataType_Double, &value, speed, lo, hi, format,
                                           lo ? ImGuiSliderFlags_AlwaysClamp : ImGuiSliderFlags_None);
    if (lo && hi) value = std::clamp(value, *lo, *hi);
    ui::record_last_item("drag", label, changed);
    // Leaves the cursor on the same line, which is what wrap_for expects from the next item.
    ImGui::SameLine();
    return changed;
}

// The pointer leads into the shared model and holds only while the state keeps that model. A splat
// scene takes precedence over a mesh.
const std::filesystem::path* model_path(const EnvironmentViewState& s) {
    if (s.splat_model) return &s.splat_model->path;
    if (s.mesh_model) return &s.mesh_model->path;
    return nullptr;
}

// True only when a placement was applied. A known path is used directly; otherwise a dialog opens
// in the model's folder, and cancelling it changes nothing.
bool apply_metadata_button(EnvironmentViewState& s, bool& georef_applied) {
    std::optional<std::filesystem::path> path = s.metadata_xml;
    if (!path) {
        const std::filesystem::path* model = model_path(s);
        path = platform::file_dialogs().open_file_in({{"XML", {"xml"}}}, model ? model->parent_path() : std::filesystem::path(),
                                                     "metadata.xml");
        if (!path) return false;
    }
    auto placed = metadata_placement(*path, s.origin_alt);
    if (!placed) {
        // The placement stays as it was, but the old status line goes so that it does not stand
        // beside the error.
        s.import_error = placed.error();
        s.georef_status.reset();
        return false;
    }
    s.georef = placed->georef;
    s.georef_status = std::move(placed->status);
    s.import_error.reset();
    // Remembered only after a successful read, so the next click applies this file again without a
    // dialog.
    s.metadata_xml = *path;
    georef_applied = true;
    return true;
}

}  // namespace

// True when the model origin was snapped to the track or placed from metadata.xml; drags do not
// ask for a recentre. `georef_applied` is only ever set here, so the caller must pass it in as
// false.
bool georef_panel(EnvironmentViewState& s, bool& georef_applied) {
    bool recentre = false;
    ui::label_font(ui::Font::Bold, Rgba{235, 235, 235, 255}, tr("Géoréf", "Georef"));
    ImGui::SameLine();
    if (s.scene_origin) {
        auto [east, north] = georef_east_north(s.georef, *s.scene_origin);
        bool moved = drag_field("E", "##georef_e", east, 0.5f, "%.1f m");
        // `|=` does not short-circuit, so the N field is still drawn while E is being dragged.
        moved |= drag_field("N", "##georef_n", north, 0.5f, "%.1f m");
        // Written back only after a drag. Converting to metres and back on each frame could alter
        // the last digits of lat/lon, which the snapshot comparison would take for an edit.
        if (moved) set_georef_east_north(s.georef, east, north, *s.scene_origin);
        wrap_for(button_width(tr("Poser sur la trace", "Snap to track")));
        if (ui::button(tr("Poser sur la trace", "Snap to track"))) {
            snap_georef_to_track(s.georef, *s.scene_origin);
            recentre = true;
        }
        ui::hover_text(tr("Place l'origine du modèle sur le départ de la trace", "Put the model origin at the track start"));
        ImGui::SameLine();
    } else {
        // Without a scene origin there is no point to measure metres from, so the angles are
        // edited directly; one step of 0.00001° is about 1.1 m of latitude.
        drag_field("lat", "##georef_lat", s.georef.lat, 0.00001f, "%.6f", nullptr, nullptr, 90.0f);
        drag_field("lon", "##georef_lon", s.georef.lon, 0.00001f, "%.6f", nullptr, nullptr, 90.0f);
    }
    // Read once before the button, because a click can set the path halfway through and the label
    // and tooltip would then disagree.
    const bool known = s.metadata_xml.has_value();
    wrap_for(button_width(metadata_button_label(known)));
    if (ui::button(metadata_button_label(known)) && apply_metadata_button(s, georef_applied)) recentre = true;
    ui::hover_text(metadata_button_tooltip(known));
    ImGui::SameLine();
    drag_field("U", "##georef_alt", s.georef.alt, 0.2f, "%.1f m");
    drag_field(tr("lacet", "yaw").c_str(), "##georef_yaw", s.georef.yaw_deg, 0.5f, "%.1f°");
    drag_field(tr("tang.", "pitch").c_str(), "##georef_pitch", s.georef.pitch_deg, 0.2f, "%.1f°");
    drag_field(tr("roulis", "roll").c_str(), "##georef_roll", s.georef.roll_deg, 0.2f, "%.1f°");
    // The limits apply on display too, so a scale outside them is changed by merely showing the
    // row.
    drag_field(tr("échelle", "scale").c_str(), "##georef_scale", s.georef.scale, 0.01f, "%.3f", &kScaleMin, &kScaleMax);

    wrap_for(70.0f);
    ImGui::SetNextItemWidth(70.0f);
    if (ImGui::BeginCombo("##splat_axes", ui::to_toolkit(axes_combo_text(s.georef)).c_str())) {
        // Taken before the loop, so a choice made in it does not move the mark until the next
        // frame.
        const int marked = axes_marked_code(s.georef);
        for (const AxesChoice& c : kAxesChoices)
            if (ui::selectable(tr(c.fr, c.en), marked == c.code)) choose_axes(s.georef, c);
        ImGui::EndCombo();
    }
    ui::record_last_item("combo", "splat_axes", false);
    ui::hover_text(tr("Convention d'axes du modèle source", "Source model axis convention"));
    ImGui::SameLine();
    wrap_for(button_width("📏"));
    if (ui::selectable("📏", s.measuring)) {
        s.measuring = !s.measuring;
        // Cleared when switching on and when switching off, so a measurement starts without
        // earlier picks.
        s.measure_points.clear();
    }
    ui::hover_text(tr("Étalonner l'échelle : cliquez 2 points du décor dont vous connaissez la distance réelle "
                      "(largeur de route, longueur d'un bâtiment…)",
                      "Calibrate the scale: click 2 points of the scene with a known real distance (road width, "
                      "building length…)"));
    return recentre;
}

void measure_tool(EnvironmentViewState& s) {
    const std::size_t picks = s.measure_points.size();
    if (picks < 2) {
        ui::label_colored(kMeasureOrange, measure_prompt(picks));
    } else {
        // Reached only with two or more picks; the first two define the distance.
        const double d = measured_distance(s.measure_points[0], s.measure_points[1]);
        ui::label(measured_label(d));
        ImGui::SameLine();
        static constexpr double lo = 0.1, hi = 10000.0;
        // The known distance is held between 0.1 and 10000 m around the widget, so Apply never
        // sees zero or a negative length.
        s.measure_distance = std::clamp(s.measure_distance, lo, hi);
        ImGui::SetNextItemWidth(90.0f);
        ImGui::DragScalar("##measure_distance", ImGuiDataType_Double, &s.measure_distance, 0.1f, &lo, &hi, "%.2f m",
                          ImGuiSliderFlags_AlwaysClamp);
        s.measure_distance = std::clamp(s.measure_distance, lo, hi);
        ui::record_last_item("drag", "measure distance", false);
        ImGui::SameLine();
        // Once apply_measure returns true the row ends at once, and Cancel is not drawn in that
        // frame.
        if (ui::button(tr("Appliquer", "Apply")) && apply_measure(s)) return;
    }
    ImGui::SameLine();
    if (ui::button(tr("Annuler", "Cancel"))) end_measure(s);
}

}  // namespace lum
