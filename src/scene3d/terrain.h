#pragma once
// The height field under the 3D scene: a 2 × 2 block of MapTiler Terrain-RGB tiles (a 1024²
// Mercator mosaic) when a key is set, else a 17 × 17 grid from the elevation service; and the
// bilinear lookup the scene lifts every point with.

#include <future>
#include <optional>
#include <string>

#include "base/result.h"
#include "scene3d/scene3d_services.h"
#include "scene3d/scene3d_state.h"

namespace lum {

// The height of one Terrain-RGB pixel, in single precision as the encoding is defined.
float terrain_rgb_height(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The block's north-west tile for a point at `zoom`: the 2 × 2 tiles around the nearest tile corner.
std::array<std::int64_t, 2> terrain_tile_origin(double lat, double lon, std::uint32_t zoom);

Result<TerrainGrid> fetch_terrain_grid(const SceneClient& client, double lat, double lon, const std::string& key);

// Thread body: Terrain-RGB with the flag, else the elevation service's grid.
void terrain_job(std::promise<Result<TerrainGrid>> sender, SceneClient client, std::string key, double lat,
                 double lon, bool use_terrain_rgb);

// Bilinear height; none outside the grid or where a corner has no value.
std::optional<double> terrain_elevation_at(const TerrainGrid& grid, double lat, double lon);

}  // namespace lum
