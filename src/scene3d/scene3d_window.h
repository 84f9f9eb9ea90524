#pragma once
// The 3D scene window: the control row over the scene, playback of the shared cursor, and the
// scene painted from the chase camera.

#include <array>

#include <imgui.h>

#include "model/data.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_jobs.h"

namespace lum {

// Once per frame; nothing while `open` is false. `area`: min x, min y, max x, max y of the
// rectangle the window is kept inside.
void show_scene3d_window(Scene3dState& state, const Dataset& shown, double& cursor, ImVec4 area);

// Replaces the services, clock and workers of the scene's jobs (tests); an empty upload keeps the GUI's.
void set_scene_job_env(SceneJobEnv env);

// The window's content: control row, playback, scene.
void scene3d_frame(Scene3dState& state, const Dataset& ds, double& cursor);

// The row of controls; applies the user's changes to the state (and the cursor on Play).
void scene3d_controls(Scene3dState& state, double& cursor, double t_start, double t_end);

}  // namespace lum
