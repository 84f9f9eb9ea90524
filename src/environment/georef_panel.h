#pragma once
// The georef row of the environment view (the model's placement) and the measure row of the
// two-point scale calibration.

namespace lum {

struct EnvironmentViewState;

// Adds the placement widgets to the current row; edits take effect on the state at once.
// `georef_applied` is set when a metadata.xml was applied. True when the camera should be
// recentred on the model (snapped to the track, or placed from a metadata.xml).
bool georef_panel(EnvironmentViewState& s, bool& georef_applied);

// The measure row, drawn while `measuring`: prompt, or the measured distance with the real
// distance field, Apply and Cancel.
void measure_tool(EnvironmentViewState& s);

}  // namespace lum
