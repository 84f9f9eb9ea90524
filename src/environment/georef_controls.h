#pragma once
// What the georef panel does apart from drawing: the east/north offsets of the placement about
// the scene origin, the snap to the track start, the metadata.xml placement and its status line,
// the axis-convention choice, the scale range and the change detection around the panel.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "environment/environment_state.h"
#include "environment/georef.h"

namespace lum {

using GeoOrigin = std::pair<double, double>;

inline constexpr double kScaleMin = 0.001;
inline constexpr double kScaleMax = 1000.0;

// (east, north) in metres of the placement about the scene origin.
std::pair<double, double> georef_east_north(const GeoRef& g, const GeoOrigin& origin);
// lat/lon recomputed from both offsets, radii at the origin's latitude.
void set_georef_east_north(GeoRef& g, double east, double north, const GeoOrigin& origin);
// The model origin at the track start; height, angles and scale kept.
void snap_georef_to_track(GeoRef& g, const GeoOrigin& origin);

// The closed text of the axis combo: "Z↑", "Y↑" or "Y bas"/"Y down".
std::string axes_combo_text(const GeoRef& g);
struct AxesChoice {
    std::uint8_t code;  // the effective code that marks it as current, and the `axes` it sets
    bool z_up;
    const char* fr;
    const char* en;
};
inline constexpr std::array<AxesChoice, 3> kAxesChoices{{
    {kAxesYDown, false, "Y bas (3DGS)", "Y down (3DGS)"},
    {kAxesZUp, true, "Z haut", "Z up"},
    {kAxesYUp, false, "Y haut (OBJ)", "Y up (OBJ)"},
}};
// `axes` when set, else 2 or 1 by `z_up` (a stored 4 or more marks no choice).
int axes_marked_code(const GeoRef& g);
void choose_axes(GeoRef& g, const AxesChoice& c);

// Brings `scale` inside 0.001 … 1000; true when it changed.
bool clamp_georef_scale(GeoRef& g);

// The fields compared around the panel: a change is a placement edit.
struct PlacementSnapshot {
    double lat, lon, alt, yaw_deg, pitch_deg, roll_deg, scale;
    int axes;
    bool operator==(const PlacementSnapshot&) const = default;
};
PlacementSnapshot placement_snapshot(const GeoRef& g);

// Button 3's label and tooltip, by whether a metadata.xml is known.
std::string metadata_button_label(bool known);
std::string metadata_button_tooltip(bool known);

// "📐 ENU origin lat° / lon° — Z up, scale 1[, vertical zero at 1st fix h m]".
std::string metadata_status_text(const EnuOrigin& origin, std::optional<double> origin_alt);

// After the panel: a changed snapshot is a placement edit (new revision, sidecar written, edit
// time noted); a hand edit also drops the metadata.xml status line. True when it was an edit.
bool note_placement_edit(EnvironmentViewState& s, const PlacementSnapshot& before, bool georef_applied,
                         EnvironmentViewState::Clock::time_point now);

struct MetadataPlacement {
    GeoRef georef;
    std::string status;
};
// Reads the metadata.xml and gives the placement and status line; the error is the reader's.
Result<MetadataPlacement> metadata_placement(const std::filesystem::path& path, std::optional<double> origin_alt);

}  // namespace lum
