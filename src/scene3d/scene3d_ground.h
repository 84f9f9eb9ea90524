#pragma once
// The ground image of the 3D scene: 3 × 3 Web Mercator tiles of 256 px around a point (satellite
// or street-map tiles, or our own drawing of vector tiles) as one 768 × 768 image with its
// placement. Blocking: the ground job's worker only.

#include <array>
#include <cstdint>
#include <future>
#include <string>

#include "base/result.h"
#include "scene3d/scene3d_services.h"
#include "scene3d/scene3d_state.h"

namespace lum {

inline constexpr std::uint32_t kGroundSide = 768;

// Where a point falls in the block: its centre tile, centre pixel and metres per pixel.
struct GroundPlacement {
    std::int64_t tx = 0, ty = 0;
    std::array<double, 2> center_px{};
    double meters_per_px = 0;
};
GroundPlacement ground_placement(double lat, double lon, std::uint32_t zoom);

Result<GroundTexture> fetch_ground_imagery(const SceneClient& client, double lat, double lon, std::uint32_t zoom,
                                           GroundKind kind, const std::string& maptiler_key);

// Thread body: the result goes out once; a receiver that is gone loses it silently.
void ground_texture_job(std::promise<Result<GroundTexture>> sender, SceneClient client, double lat, double lon,
                        std::uint32_t zoom, GroundKind kind, std::string maptiler_key);

}  // namespace lum
