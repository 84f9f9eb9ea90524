#pragma once
// The web services behind the 3D scene's ground, terrain and buildings: where they live (settings,
// so a mirror or a test server can stand in), the request every call sends, the client's failure
// texts with any key taken out, and the Web Mercator tile arithmetic the jobs share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "map/tile_cache.h"
#include "platform/http_client.h"
#include "scene3d/elevation.h"

namespace lum {

inline constexpr std::string_view kSceneUserAgent = "Corvex-Viewer/1.0 (3D view)";

// Hosts from LUMORANT_MAPTILER_URL, LUMORANT_WORLD_IMAGERY_URL, LUMORANT_OSM_TILES_URL and
// LUMORANT_OVERPASS_URL. A hung request ends as a transport failure after the timeout, and the
// start rules of the scene retry; Overpass waits longer than its query's own 25 s.
struct SceneEndpoints {
    std::string maptiler = "https://api.maptiler.com";
    std::string world_imagery = "https://server.arcgisonline.com";
    std::string osm_tiles = "https://tile.openstreetmap.org";
    std::string overpass = "https://overpass-api.de";
    long connect_timeout_ms = 10'000;
    long timeout_ms = 30'000;
    long overpass_timeout_ms = 45'000;
};
SceneEndpoints scene_endpoints_from_environment();

// The network of the scene's jobs, injectable for tests; the elevation endpoints serve the
// terrain grid made without a MapTiler key.
struct SceneClient {
    SceneEndpoints endpoints;
    ElevationEndpoints elevation;
    std::function<platform::HttpResponse(const platform::HttpRequest&)> fetch = platform::http_get;
    // Where the ground's raster tiles are kept between jobs (the map's cache in the program);
    // none: every job asks for all of its tiles.
    std::shared_ptr<TileCache> tiles;
    ElevationClient elevation_client() const;
};
SceneClient scene_client_from_environment();

// GET with "Accept: */*" and the scene's User-Agent, nothing else; a body over `max_body_bytes`
// is no answer.
platform::HttpResponse scene_get(const SceneClient& client, std::string url, long timeout_ms,
                                 std::size_t max_body_bytes = platform::HttpRequest{}.max_body_bytes);

// `base` without trailing '/'.
std::string scene_base(std::string_view base);

// Every value after "key=" replaced by "***": no text shown or logged may carry the key.
std::string redact_keys(std::string_view text);
// Every occurrence of `secret` in any case, as typed or percent-encoded (a server may quote it in
// a path, a host or a user part), replaced by "***"; the text as it is for an empty secret.
std::string redact_secret(std::string_view text, std::string_view secret);
// "network: {}" / "réseau : {}" with the client's error text, redacted, `secret` (the key the
// request carried) taken out wherever it stands.
std::string network_failure_text(const platform::HttpResponse& response, std::string_view secret = {});

// Letters, digits and -._~ kept; every other byte as %XX (upper-case hex).
std::string percent_encode_query(std::string_view text);
// The key trimmed of white space at both ends.
std::string trim_key(std::string_view key);

// Saturating conversion to a signed 64-bit integer; NaN gives 0.
std::int64_t saturate_i64(double v);
// round half away from zero, then saturating.
std::int64_t round_i64(double v);

// Fractional Web Mercator tile coordinates of a point for a world of 2^zoom tiles.
std::array<double, 2> mercator_tile(double lat, double lon, double tiles);

}  // namespace lum
