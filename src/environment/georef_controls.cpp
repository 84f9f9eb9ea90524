/*
 * Holds the rules behind the placement controls, working on records that the caller owns. The
 * caller takes a placement_snapshot before the controls run and hands it to note_placement_edit
 * afterwards, which detects a change and marks the state for saving without writing the file
 * itself. The metadata.xml path returns a placement and its status line together and leaves
 * applying them to the caller.
 */
#include "environment/georef_controls.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"

namespace lum {

std::pair<double, double> georef_east_north(const GeoRef& g, const GeoOrigin& origin) {
    return latlon_to_local(g.lat, g.lon, origin.first, origin.second);
}

// Both offsets are needed because both coordinates are overwritten, even when only one was edited.
void set_georef_east_north(GeoRef& g, double east, double north, const GeoOrigin& origin) {
    const auto [lat, lon] = local_to_latlon(east, north, origin.first, origin.second);
    g.lat = lat;
    g.lon = lon;
}

void snap_georef_to_track(GeoRef& g, const GeoOrigin& origin) {
    g.lat = origin.first;
    g.lon = origin.second;
}

std::string axes_combo_text(const GeoRef& g) {
    if (g.axes == kAxesZUp || (g.axes == kAxesUnset && g.z_up)) return "Z↑";
    if (g.axes == kAxesYUp) return "Y↑";
    // Also shown for a stored code above 3, in line with effective_axes, although axes_marked_code
    // then matches no entry.
    return tr("Y bas", "Y down");
}

int axes_marked_code(const GeoRef& g) {
    if (g.axes != kAxesUnset) return g.axes;
    return g.z_up ? kAxesZUp : kAxesYDown;
}

void choose_axes(GeoRef& g, const AxesChoice& c) {
    g.axes = c.code;
    // Kept in step with the code, though it is not consulted while `axes` is non-zero.
    g.z_up = c.z_up;
}

bool clamp_georef_scale(GeoRef& g) {
    // A NaN scale is taken as typed: the field cannot bring it anywhere.
    const double s = std::clamp(g.scale, kScaleMin, kScaleMax);
    // NaN passes through the clamp and differs from itself, so without the isnan test it would be
    // reported as a change on each call. A scale of 0 becomes 0.001 and 5000 becomes 1000.
    if (s == g.scale || std::isnan(g.scale)) return false;
    g.scale = s;
    return true;
}

PlacementSnapshot placement_snapshot(const GeoRef& g) {
    // Compares the effective axes, so going from unset with z_up false to an explicit Y down is no
    // edit: both give 1.
    return {g.lat, g.lon, g.alt, g.yaw_deg, g.pitch_deg, g.roll_deg, g.scale, effective_axes(g)};
}

bool note_placement_edit(EnvironmentViewState& s, const PlacementSnapshot& before, bool georef_applied,
                         EnvironmentViewState::Clock::time_point now) {
    if (placement_snapshot(s.georef) == before) return false;
    s.placement_revision += 1;
    s.georef_save_pending = true;
    s.georef_changed_at = now;
    // The status line describes a metadata.xml placement, so it survives only the edit that
    // applied one.
    if (!georef_applied) s.georef_status.reset();
    return true;
}

std::string metadata_button_label(bool known) { return known ? "📐 metadata.xml" : "📐 metadata.xml…"; }

std::string metadata_button_tooltip(bool known) {
    if (known)
        return tr("Replacer le modèle d'après le metadata.xml de l'export (repère ENU local : nord vrai, échelle "
                  "métrique, Z haut). L'altitude se cale sur le premier fix GPS — corrigez « U » si les datums "
                  "verticaux diffèrent.",
                  "Reposition the model from the export's metadata.xml (local ENU frame: true north, metric scale, "
                  "Z up). Altitude is tied to the first GPS fix — correct “U” if the vertical datums differ.");
    return tr("Aucun metadata.xml trouvé près du modèle — cliquez pour le désigner (export MipMap ou ContextCapture).",
              "No metadata.xml found next to the model — click to pick one (MipMap or ContextCapture export).");
}

std::string metadata_status_text(const EnuOrigin& origin, std::optional<double> origin_alt) {
    const std::string suffix =
        origin_alt ? fmt::format(", {} {:.1f} m", tr("zéro vertical au 1er fix", "vertical zero at 1st fix"), *origin_alt)
                   : std::string();
    // Seven decimals resolve about 1 cm of latitude. The figures are the ENU origin, without the
    // model's offset from it.
    return fmt::format("📐 {} {:.7f}° / {:.7f}° — {}{}", tr("origine ENU", "ENU origin"), origin.lat, origin.lon,
                       tr("Z haut, échelle 1", "Z up, scale 1"), suffix);
}

Result<MetadataPlacement> metadata_placement(const std::filesystem::path& path, std::optional<double> origin_alt) {
    auto origin = parse_metadata_xml(path);
    if (!origin) return std::move(origin).take_error();
    // The same altitude goes to both, so the status line names the value that was subtracted from
    // the height.
    return MetadataPlacement{georef_from_enu_origin(*origin, origin_alt), metadata_status_text(*origin, origin_alt)};
}

}  // namespace lum
