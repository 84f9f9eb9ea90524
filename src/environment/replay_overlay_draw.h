#pragma once
// Drawing of the replay overlay: the time row above the environment view and the HUD painted
// over it (the shapes come from replay_overlay.h).

#include "base/paint_shapes.h"
#include "environment/replay_overlay.h"

namespace lum {

class Painter;
struct EnvironmentViewState;

// Time of the cursor, a slider over [t0, t1] that also holds the cursor inside it, and t1.
void replay_time_row(double& cursor, double t0, double t1);

// The HUD clipped to the view rectangle (min, max).
void replay_hud(Painter& painter, PaintPoint min, PaintPoint max, const Dataset& ds, const HudTrajectory& traj,
                float fps_estimate, double t);

// The view's call: nothing with the HUD switched off or before any trajectory exists.
void replay_hud(Painter& painter, PaintPoint min, PaintPoint max, const EnvironmentViewState& s, const Dataset& ds,
                double t);

}  // namespace lum
