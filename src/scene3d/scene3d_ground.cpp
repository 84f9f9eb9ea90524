/*
 * Assembles one ground picture from map tiles and records how to place it in metres.
 * ground_placement locates the centre, ground_block chooses the tiles around it, and
 * fetch_ground_imagery has the block rendered from vector data or fills it cell by cell from
 * stored or downloaded images. ground_covers tells whether a picture still reaches far enough
 * around a point.
 */
#include "scene3d/scene3d_ground.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "environment/texture_image.h"
#include "scene3d/scene3d.h"
#include "scene3d/vectile_render.h"

namespace lum {

namespace {
constexpr std::uint32_t kTile = 256;
}  // namespace

GroundPlacement ground_placement(double lat, double lon, std::uint32_t zoom) {
    // The number of tiles along one side of the world, 2^zoom; the cap at 1000 keeps it finite in
    // a double.
    const double n = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(zoom, 1000)));
    const auto [x, y] = mercator_tile(lat, lon, n);
    GroundPlacement p;
    p.tx = saturate_i64(std::floor(x));
    p.ty = saturate_i64(std::floor(y));
    // Web Mercator resolution: the constant is metres per pixel at the equator for zoom 0, halved
    // by each level and shrunk by the cosine of the latitude. Zoom 17 at 60° gives about 0.6 m.
    p.meters_per_px = std::cos(lat * 0.017453292519943295) * 156543.033928 / n;
    // Pixels are counted from the corner of tile (tx - 1, ty - 1), so within the normal range both
    // lie from 256 up to 512.
    p.center_px = {(x - (static_cast<double>(p.tx) - 1.0)) * kTile, (y - (static_cast<double>(p.ty) - 1.0)) * kTile};
    return p;
}

GroundBlock ground_block(const GroundRequest& request, std::uint32_t zoom) {
    const GroundPlacement place = ground_placement(request.lat, request.lon, zoom);
    GroundBlock b;
    // Saturated corners stay far outside the world, where no tile is asked for.
    if (place.tx == INT64_MIN || place.ty == INT64_MIN || place.tx > INT64_MAX - 16 || place.ty > INT64_MAX - 16) {
        // Subtracting one from INT64_MIN would overflow, so such a corner stays where it is. The
        // columns and rows keep their default values.
        b.x0 = place.tx == INT64_MIN ? place.tx : place.tx - 1;
        b.y0 = place.ty == INT64_MIN ? place.ty : place.ty - 1;
        return b;
    }
    const double tile_m = place.meters_per_px * kTile;
    // Centre of the request in tiles, and the tiles the wanted extent reaches on each side.
    const double cx = double(place.tx - 1) + place.center_px[0] / kTile;
    const double cy = double(place.ty - 1) + place.center_px[1] / kTile;
    auto span = [&](std::int64_t t, double c, double half) {
        // A tile size of zero or an extent that is not finite asks for nothing beyond the
        // neighbouring tiles. The cap that follows comes before the conversion to integers,
        // keeping it in range and the trimming loop short.
        double reach = tile_m > 0 && std::isfinite(half) ? std::max(0.0, half) / tile_m : 0.0;
        reach = std::min(reach, double(kGroundMaxTiles));
        // The neighbours of the centre tile are included even when the reach is small. With t =
        // 10, c = 10.4 and a reach of 2, lo is 8 and hi is 12, five tiles before any trimming.
        std::int64_t lo = std::min(t - 1, std::int64_t(std::floor(c - reach)));
        std::int64_t hi = std::max(t + 1, std::int64_t(std::floor(c + reach)));
        // Over the cap: give up tiles on the side farther from the centre.
        while (hi - lo + 1 > kGroundMaxTiles) {
            if (c - double(lo) > double(hi + 1) - c) ++lo;
            else --hi;
        }
        return std::array<std::int64_t, 2>{lo, hi - lo + 1};
    };
    const auto [x0, cols] = span(place.tx, cx, request.half_m[0]);
    const auto [y0, rows] = span(place.ty, cy, request.half_m[1]);
    b.x0 = x0;
    b.cols = cols;
    b.y0 = y0;
    b.rows = rows;
    return b;
}

Result<GroundTexture> fetch_ground_imagery(const SceneClient& client, double lat, double lon, std::uint32_t zoom,
                                           GroundKind kind, const std::string& maptiler_key) {
    // A zero extent asks for no more than the centre tile and its neighbours.
    return fetch_ground_imagery(client, GroundRequest{lat, lon, {0.0, 0.0}}, zoom, kind, maptiler_key);
}

Result<GroundTexture> fetch_ground_imagery(const SceneClient& client, const GroundRequest& request,
                                           std::uint32_t zoom, GroundKind kind, const std::string& maptiler_key) {
    const GroundPlacement place = ground_placement(request.lat, request.lon, zoom);
    const GroundBlock block = ground_block(request, zoom);
    const std::int64_t x0 = block.x0, y0 = block.y0;
    GroundTexture tex;
    tex.width = static_cast<std::uint32_t>(block.cols) * kTile;
    tex.height = static_cast<std::uint32_t>(block.rows) * kTile;
    tex.center_lat = request.lat;
    tex.center_lon = request.lon;
    // Moves the centre from the placement's corner to the block's: a block starting two tiles
    // further west turns 300 into 812.
    tex.center_px = {place.center_px[0] + double(place.tx - 1 - x0) * kTile,
                     place.center_px[1] + double(place.ty - 1 - y0) * kTile};
    tex.meters_per_px = place.meters_per_px;
    tex.zoom = zoom;
    tex.kind = kind;
    // The vector renderer delivers the whole block or an error, unlike the tile loop below, which
    // puts up with gaps.
    if (kind == GroundKind::Vector) {
        auto bytes = render_vector_ground(client, x0, y0, zoom, std::uint32_t(block.cols), std::uint32_t(block.rows),
                                          kTile, place.meters_per_px, maptiler_key);
        if (!bytes) return std::move(bytes).take_error();
        tex.rgba = std::move(*bytes);
        return tex;
    }
    // All cells start transparent, so a tile that is not obtained simply stays blank.
    tex.rgba.assign(std::size_t{tex.width} * tex.height * 4, 0);
    // Shifting a signed 64-bit one by 63 or more would not give a positive count, hence the
    // separate case.
    const std::int64_t world = zoom >= 63 ? INT64_MAX : std::int64_t{1} << zoom;
    const std::string base = scene_base(kind == GroundKind::Satellite ? client.endpoints.world_imagery
                                                                      : client.endpoints.osm_tiles);
    const std::size_t stride = std::size_t{tex.width} * 4;
    // The latest download error. It is reported only if no tile at all could be placed.
    std::string kept;
    bool placed = false;
    for (std::int64_t r = 0; r < block.rows; ++r)
        for (std::int64_t c = 0; c < block.cols; ++c) {
            // Keeps the additions on the next line from overflowing.
            if ((x0 > INT64_MAX - block.cols) || (y0 > INT64_MAX - block.rows)) continue;
            const std::int64_t X = x0 + c, Y = y0 + r;
            // Tiles do not wrap round the date line; cells outside the world stay blank.
            if (X < 0 || Y < 0 || X >= world || Y >= world) continue;
            const std::string url =
                kind == GroundKind::Satellite
                    ? fmt::format("{}/ArcGIS/rest/services/World_Imagery/MapServer/tile/{}/{}/{}", base, zoom, Y, X)
                    : fmt::format("{}/{}/{}/{}.png", base, zoom, X, Y);
            // A tile held from an earlier job or the map is not asked again.
            std::optional<std::string> body = client.tiles ? client.tiles->find(url) : std::nullopt;
            const bool held = body.has_value();
            if (!held) {
                platform::HttpResponse resp = scene_get(client, url, client.endpoints.timeout_ms);
                if (!resp.answered) {
                    kept = network_failure_text(resp);
                    continue;
                }
                if (resp.status >= 400) {
                    kept = fmt::format("tuile : HTTP {}", resp.status);
                    continue;
                }
                body = std::move(resp.body);
            }
            // Straight into its cell; a tile of another size is refused from its header, so a small
            // body cannot make the job decode a large picture.
            std::uint8_t* cell = tex.rgba.data() + (std::size_t{kTile} * std::size_t(r) * tex.width + kTile * std::size_t(c)) * 4;
            if (!decode_image_into(Bytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()), kTile, kTile,
                                   cell, stride)) {
                // Clears whatever a failed decode wrote. Stepping by the stride of the full
                // picture leaves the neighbouring cells alone.
                for (std::uint32_t k = 0; k < kTile; ++k) std::memset(cell + k * stride, 0, std::size_t{kTile} * 4);
                continue;
            }
            // Stored only after it has decoded, so an unreadable body never gets in. It is moved
            // away here and must not be used afterwards.
            if (client.tiles && !held) client.tiles->keep(url, std::move(*body));
            placed = true;
        }
    // One placed tile is enough for success. Bodies that fail to decode set no error text, which
    // is when the general message is used.
    if (!placed) {
        if (!kept.empty()) return fail(std::move(kept));
        return fail(tr("aucune tuile carto", "no map tile"));
    }
    return tex;
}

bool ground_covers(const SceneGround& g, const GeoPoint& p, double half_m) {
    // Also refuses NaN, and protects the divisions below.
    if (!(g.meters_per_px > 0)) return false;
    const std::array<double, 2> off = local_offset(GeoPoint{g.center_lat, g.center_lon}, p);
    // Picture y grows southwards, so an offset to the north is subtracted.
    const double x = g.center_px[0] + off[0] / g.meters_per_px, y = g.center_px[1] - off[1] / g.meters_per_px;
    const double h = half_m / g.meters_per_px;
    // The whole square around p must fit: at 0.5 m per pixel, a half_m of 100 needs 200 px on
    // every side.
    return x - h >= 0.0 && x + h <= double(g.width) && y - h >= 0.0 && y + h <= double(g.height);
}

// Sets the promise once, with the picture or with the error.
void ground_texture_job(std::promise<Result<GroundTexture>> sender, SceneClient client, GroundRequest request,
                        std::uint32_t zoom, GroundKind kind, std::string maptiler_key) {
    sender.set_value(fetch_ground_imagery(client, request, zoom, kind, maptiler_key));
}

}  // namespace lum
