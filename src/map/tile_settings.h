#pragma once
// Where the map's tiles come from: the base addresses of the street-map and satellite tile
// servers, their attribution links, and how tiles are fetched. The public services over HTTPS
// by default; LUMORANT_STREET_TILES and LUMORANT_SATELLITE_TILES replace the two base addresses
// (a tile server of one's own, or a loopback server for tests and screenshots).

#include <cstddef>
#include <string>

namespace lum {

enum class TilePath : unsigned char {
    ZoomColumnRow,  // /z/x/y.png
    EsriZoomRowColumn,  // /ArcGIS/rest/services/World_Imagery/MapServer/tile/z/y/x
};

struct TileProvider {
    std::string base_url;  // without a trailing slash
    TilePath path = TilePath::ZoomColumnRow;
    std::string attribution;
    std::string attribution_url;
    int max_zoom = 19;
};

struct TileFetchSettings {
    long connect_timeout_ms = 5'000;
    long timeout_ms = 15'000;
    // A transfer below 512 bytes a second for 5 seconds is abandoned.
    long low_speed_bytes = 512;
    long low_speed_seconds = 5;
    std::size_t max_body_bytes = std::size_t{1} << 20;
    // Tile servers refuse anonymous clients.
    std::string user_agent = "Lumorant/0144 (motorsport telemetry viewer)";
    double retry_after_s = 10.0;  // a failed tile is asked again after this delay
    std::size_t max_tiles = 256;  // tiles held in memory per source (least recently drawn dropped)
};

struct MapTileSettings {
    TileProvider street;
    TileProvider satellite;
    TileFetchSettings fetch;
};

// The defaults, with the base addresses of the environment when set.
MapTileSettings default_map_tile_settings();

// The settings new tile sources are made with (process-wide, UI thread).
MapTileSettings& map_tile_settings();

// The address of a tile: base address and the provider's path.
std::string tile_url(const TileProvider& provider, int z, long long x, long long y);

}  // namespace lum
