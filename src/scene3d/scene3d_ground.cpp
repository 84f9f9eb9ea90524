#include "scene3d/scene3d_ground.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"
#include "environment/texture_image.h"
#include "scene3d/vectile_render.h"

namespace lum {

namespace {
constexpr std::uint32_t kTile = 256;
}  // namespace

GroundPlacement ground_placement(double lat, double lon, std::uint32_t zoom) {
    const double n = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(zoom, 1000)));
    const auto [x, y] = mercator_tile(lat, lon, n);
    GroundPlacement p;
    p.tx = saturate_i64(std::floor(x));
    p.ty = saturate_i64(std::floor(y));
    p.meters_per_px = std::cos(lat * 0.017453292519943295) * 156543.033928 / n;
    p.center_px = {(x - (static_cast<double>(p.tx) - 1.0)) * kTile, (y - (static_cast<double>(p.ty) - 1.0)) * kTile};
    return p;
}

Result<GroundTexture> fetch_ground_imagery(const SceneClient& client, double lat, double lon, std::uint32_t zoom,
                                           GroundKind kind, const std::string& maptiler_key) {
    const GroundPlacement place = ground_placement(lat, lon, zoom);
    GroundTexture tex;
    tex.width = tex.height = kGroundSide;
    tex.center_lat = lat;
    tex.center_lon = lon;
    tex.center_px = place.center_px;
    tex.meters_per_px = place.meters_per_px;
    tex.zoom = zoom;
    tex.kind = kind;
    // Saturated corners stay far outside the world, where no tile is asked for.
    const std::int64_t x0 = place.tx == INT64_MIN ? place.tx : place.tx - 1;
    const std::int64_t y0 = place.ty == INT64_MIN ? place.ty : place.ty - 1;
    if (kind == GroundKind::Vector) {
        auto bytes = render_vector_ground(client, x0, y0, zoom, 3, kTile, place.meters_per_px, maptiler_key);
        if (!bytes) return std::move(bytes).take_error();
        tex.rgba = std::move(*bytes);
        return tex;
    }
    tex.rgba.assign(std::size_t{kGroundSide} * kGroundSide * 4, 0);
    const std::int64_t world = zoom >= 63 ? INT64_MAX : std::int64_t{1} << zoom;
    const std::string base = scene_base(kind == GroundKind::Satellite ? client.endpoints.world_imagery
                                                                      : client.endpoints.osm_tiles);
    std::string kept;
    bool placed = false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            if ((x0 > INT64_MAX - 2) || (y0 > INT64_MAX - 2)) continue;
            const std::int64_t X = x0 + c, Y = y0 + r;
            if (X < 0 || Y < 0 || X >= world || Y >= world) continue;
            const std::string url =
                kind == GroundKind::Satellite
                    ? fmt::format("{}/ArcGIS/rest/services/World_Imagery/MapServer/tile/{}/{}/{}", base, zoom, Y, X)
                    : fmt::format("{}/{}/{}/{}.png", base, zoom, X, Y);
            const platform::HttpResponse resp = scene_get(client, url, client.endpoints.timeout_ms);
            if (!resp.answered) {
                kept = network_failure_text(resp);
                continue;
            }
            if (resp.status >= 400) {
                kept = fmt::format("tuile : HTTP {}", resp.status);
                continue;
            }
            // Straight into its cell; a tile of another size is refused from its header, so a small
            // body cannot make the job decode a large picture.
            std::uint8_t* cell = tex.rgba.data() + (std::size_t{kTile} * r * kGroundSide + kTile * c) * 4;
            const std::size_t stride = std::size_t{kGroundSide} * 4;
            if (!decode_image_into(Bytes(reinterpret_cast<const std::uint8_t*>(resp.body.data()), resp.body.size()), kTile,
                                   kTile, cell, stride)) {
                for (std::uint32_t k = 0; k < kTile; ++k) std::memset(cell + k * stride, 0, std::size_t{kTile} * 4);
                continue;
            }
            placed = true;
        }
    if (!placed) {
        if (!kept.empty()) return fail(std::move(kept));
        return fail(tr("aucune tuile carto", "no map tile"));
    }
    return tex;
}

void ground_texture_job(std::promise<Result<GroundTexture>> sender, SceneClient client, double lat, double lon,
                        std::uint32_t zoom, GroundKind kind, std::string maptiler_key) {
    sender.set_value(fetch_ground_imagery(client, lat, lon, zoom, kind, maptiler_key));
}

}  // namespace lum
