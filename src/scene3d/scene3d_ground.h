#pragma once
// The ground image of the 3D scene: a block of Web Mercator tiles of 256 px around a point
// (satellite or street-map tiles, or our own drawing of vector tiles) as one image with its
// placement: 3 × 3 tiles at least, more along the way the car is going to cover. Blocking: the
// ground job's worker only.

#include <array>
#include <cstdint>
#include <future>
#include <string>

#include "base/result.h"
#include "scene3d/scene3d_services.h"
#include "scene3d/scene3d_state.h"

namespace lum {

inline constexpr std::uint32_t kGroundSide = 768;
// Tiles per side of the block at most (2048 px: a texture size every GL 3.3 driver we know takes).
inline constexpr std::int64_t kGroundMaxTiles = 8;

// Where a point falls in the block: its centre tile, centre pixel and metres per pixel.
struct GroundPlacement {
    std::int64_t tx = 0, ty = 0;
    std::array<double, 2> center_px{};
    double meters_per_px = 0;
};
GroundPlacement ground_placement(double lat, double lon, std::uint32_t zoom);

// What a ground job fetches: the image is placed on (lat, lon) and covers at least half_m
// (east, north) metres on each side of it, besides the 3 × 3 tiles around it.
struct GroundRequest {
    double lat = 0.0, lon = 0.0;
    std::array<double, 2> half_m{0.0, 0.0};
};

// The block of tiles of a request: first column and row, and how many of each.
struct GroundBlock {
    std::int64_t x0 = 0, y0 = 0;
    std::int64_t cols = 3, rows = 3;
};
GroundBlock ground_block(const GroundRequest& request, std::uint32_t zoom);

Result<GroundTexture> fetch_ground_imagery(const SceneClient& client, const GroundRequest& request,
                                           std::uint32_t zoom, GroundKind kind, const std::string& maptiler_key);
// The 3 × 3 tiles around a point.
Result<GroundTexture> fetch_ground_imagery(const SceneClient& client, double lat, double lon, std::uint32_t zoom,
                                           GroundKind kind, const std::string& maptiler_key);

// Whether the image covers the square ±half_m around a point (the scene's grid around the car).
bool ground_covers(const SceneGround& ground, const GeoPoint& p, double half_m);

// Thread body: the result goes out once; a receiver that is gone loses it silently.
void ground_texture_job(std::promise<Result<GroundTexture>> sender, SceneClient client, GroundRequest request,
                        std::uint32_t zoom, GroundKind kind, std::string maptiler_key);

}  // namespace lum
