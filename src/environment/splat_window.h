#pragma once
// The 3D environment window: its import and playback row, and the view of the imported model
// with the recording replayed inside it.

#include <string>

#include <imgui.h>

#include "environment/environment_state.h"
#include "model/data.h"

namespace lum {

// Once per frame; nothing (no job polled, no sidecar written) while `open` is false. `area`:
// min x, min y, max x, max y of the rectangle the window is kept inside.
void show_environment_window(EnvironmentViewState& state, const Dataset& shown, double& cursor, ImVec4 area);

// The window's content: rows, then the 3D view over the space left.
void environment_view(EnvironmentViewState& state, const Dataset& shown, double& cursor);

// The import and playback row.
void environment_panel(EnvironmentViewState& state, double& cursor, double t_start, double t_end);

}  // namespace lum
