#pragma once
// The Vector ground kind: MapTiler vector tiles covering a block of tiles, decoded and drawn in
// our own map style into an opaque RGBA raster (land cover, land use, water, waterways, roads
// with casings, buildings). Blocking: the ground job's worker only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "scene3d/scene3d_services.h"
#include "scene3d/vectile.h"
#include "scene3d/vectile_raster.h"

namespace lum {

struct DecodedTile {
    std::int64_t x = 0, y = 0;  // at the fetch zoom
    std::vector<MvtLayer> layers;
};

struct TileTransform {
    double tile_x = 0, tile_y = 0;
    double extent = 4096;
    double scale = 1;  // 2^(zoom − fetch zoom)
    double x0 = 0, y0 = 0;
    double px_per_tile = 256;
};

struct RoadStyle {
    double width_m = 0;
    std::optional<Rgb> casing;
    Rgb fill{};
};

inline constexpr Rgb kVectorBackground{236, 233, 225};
// The body of one vector tile: a dense city tile is well under 1 MB.
inline constexpr std::size_t kMaxVectorTileBytes = std::size_t{4} << 20;

std::optional<Rgb> landcover_color(std::string_view cls);
std::optional<Rgb> landuse_color(std::string_view cls);
std::optional<RoadStyle> road_style(std::string_view cls);
float width_px(double width_m, double meters_per_px);

void tile_to_pixels(std::span<const MvtPoint> ring, const TileTransform& t, RasterRing& out);

// Draws decoded tiles into a raster already filled with the background (exposed for the bench).
void draw_vector_tiles(GroundRaster& raster, std::span<const DecodedTile> tiles, std::int64_t x0, std::int64_t y0,
                       std::uint32_t zoom, std::uint32_t px, double meters_per_px);

// The (cols · px) × (rows · px) RGBA pixels, rows from the north, straight alpha; or the failure text.
Result<std::vector<std::uint8_t>> render_vector_ground(const SceneClient& client, std::int64_t x0, std::int64_t y0,
                                                       std::uint32_t zoom, std::uint32_t cols, std::uint32_t rows,
                                                       std::uint32_t px,
                                                       double meters_per_px, std::string_view maptiler_key);

}  // namespace lum
