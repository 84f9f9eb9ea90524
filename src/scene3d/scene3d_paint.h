#pragma once
// One frame of the 3D scene painted from the chase camera: ground (textured cells or a grid),
// the smoothed track, the car's shadow, buildings and car in one depth-sorted pass, then the
// status line, the error lines and the map attribution.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "scene3d/scene3d.h"
#include "scene3d/scene3d_camera.h"
#include "scene3d/scene_painter.h"

namespace lum {

// Terrain height in metres at a position, from the grid held; none where it has no value.
using TerrainLookup = std::function<std::optional<double>(const TerrainGrid&, double lat, double lon)>;

inline constexpr Rgba kSceneBackground{14, 18, 24, 255};
// The grid's translucent colour already blended over the background: its channels exceed its
// alpha, which is no premultiplied colour.
inline constexpr Rgba kSceneGridColor{130, 148, 172, 255};

// "⚠ label : text", cut to 89 characters and "…" from 91 characters on.
std::string scene_error_line(std::string_view label, std::string_view text);

// How many cells of the ground grid that touch the square ±within_m around the car the held
// texture covers (all of its corners inside the image), and how many such cells there are.
std::size_t ground_cells_textured(const Scene3dState& s, const GeoPoint& car, double within_m = 70.0);
std::size_t ground_cells_within(double within_m = 70.0);

// `rect`: min x, min y, max x, max y of the scene. An empty `terrain_at` keeps the scene flat.
void paint_scene(ScenePainter& painter, std::array<float, 4> rect, const SceneCamera& camera,
                 const Scene3dState& state, const GeoPoint& car, const ScenePose& pose,
                 const TerrainLookup& terrain_at = {});

}  // namespace lum
