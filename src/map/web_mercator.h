#pragma once
// Web Mercator with 256-point tiles: world coordinates (x east, y down, both 0..1 over the
// world), the projector of a map view for one frame, and the tiles that cover a view.

#include <array>
#include <cstdint>
#include <vector>

namespace lum {

inline constexpr double kMaxMapZoom = 19.0;
inline constexpr double kTileSize = 256.0;
// The projection's latitude limit: the square world of the tile servers.
inline constexpr double kMercatorMaxLat = 85.05112877980659;

// (longitude, latitude) in degrees to world coordinates; latitudes beyond the limit are held
// at it, so the poles draw at the world's edge.
std::array<double, 2> mercator_world(std::array<double, 2> lon_lat);
std::array<double, 2> mercator_lon_lat(std::array<double, 2> world);

// The projector of one frame: world point `centre` at the middle of the screen rectangle.
struct MercatorView {
    std::array<double, 2> centre{0.5, 0.5};  // world coordinates
    double zoom = 0.0;
    std::array<double, 4> rect{0, 0, 1, 1};  // screen x0, y0, x1, y1

    double scale() const;  // screen points per world unit: 256 × 2^zoom
    std::array<double, 2> world_to_screen(std::array<double, 2> w) const;
    std::array<double, 2> screen_to_world(std::array<double, 2> p) const;
    std::array<double, 2> to_screen(std::array<double, 2> lon_lat) const { return world_to_screen(mercator_world(lon_lat)); }
    std::array<double, 2> to_lon_lat(std::array<double, 2> p) const { return mercator_lon_lat(screen_to_world(p)); }
};

struct TileKey {
    int z = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const TileKey&) const = default;
};

struct VisibleTile {
    TileKey key;                   // x wrapped into 0 … 2^z − 1
    std::array<double, 4> screen;  // x0, y0, x1, y1
};

// The integer tile level drawn for a fractional zoom.
int tile_zoom_for(double zoom);

// Tiles of level `z` that cover the view's rectangle, rows within the world and columns
// wrapped around it, at most `limit` of them (a very wide rectangle asks for no more).
std::vector<VisibleTile> visible_tiles(const MercatorView& view, int z, std::size_t limit = 1024);

}  // namespace lum
