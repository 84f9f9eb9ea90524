#pragma once
// The replay track laid on the ground grid's levels ("3D ground").

#include <span>
#include <vector>

#include "environment/environment_state.h"  // GroundGrid
#include "scene3d/scene3d_camera.h"         // Vec3

namespace lum {

// The track laid on the grid. Where the grid knows the ground, each point rests on one of the
// surfaces its cells' levels make (a crossing, a deck over a road, a canopy over a lane hold two):
// the one nearest its altitude, smoothed over 3 s of `times` (the points' own altitudes when
// `times` is not one a point) with the model's height under the recording taken out and, with
// `times`, the passage's own slowly varying error too, measured on the open ground around it. The
// passages through a cell in one direction decide their altitude together; the line keeps to one
// surface (no step steeper than a road's unless no surface allows it). Open ground (cells of one
// level) no passage went under is the grid's lookup, whatever the altitude says. A level the
// track went under may rest lower: the narrow top of an object at the ground at its feet, the
// rest no steeper than a road from its neighbours. A stretch under every level beneath a deck's
// or a hill's face (a tunnel the model does not hollow, a deck whose road was not captured), and
// a road through a hill of drivable faces under which every passage read, runs straight between
// the feet of the faces.
// Across gaps of at most a few cells (10 m at most), the recorded height moved by the offsets
// from that ground on either side. Elsewhere the recorded height, the offset at the edge of what
// the grid knows fading out over the same few cells beside it: a model that covers part of the
// track, or only cells here and there, carries the line onto its ground and off again without a
// jump at every edge, and moves no point further away. The points as they are without a grid, or
// when the grid knows none of them.
std::vector<Vec3> lay_track_on_grid(const GroundGrid* grid, std::span<const Vec3> points,
                                    std::span<const double> times = {});
// Lays the state's smoothed track (`laid_points`) after a rebuild of the trajectory or the grid, or
// a change of "3D ground"; while it is off the points are the smoothed ones.
void refresh_laid_track(EnvironmentViewState& s);
// The height the car rests at at time t while "3D ground" is on: the laid track's there, so that it
// stays on the line drawn; else (or without a track) `fallback`.
double laid_height_at(const EnvironmentViewState& s, double t, double fallback);

}  // namespace lum
