/*
 * Obtains the terrain heights around a point and answers height queries on them. terrain_job
 * fetches either a mosaic of Terrain-RGB tiles or a small grid in metres, and hands the result or
 * the error over through its promise. terrain_elevation_at accepts both forms: it turns a latitude
 * and longitude into a fractional column and row, then interpolates between the four surrounding
 * heights. Parts of the mosaic that could not be loaded stay NaN, which the lookup reports as no
 * height.
 */
#include "scene3d/terrain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "environment/texture_image.h"
#include "gnss/wgs84.h"

namespace lum {

namespace {
using gnss::kEarthRadius;
constexpr std::uint32_t kTerrainTile = 512;
// Must stay twice kTerrainTile, since the quarters of the mosaic are placed by that step.
constexpr std::size_t kMosaic = 1024;
constexpr double kRadPerDeg = 0.017453292519943295;
}  // namespace

float terrain_rgb_height(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The sum stays below 2^24, so a float holds it exactly and rounding starts at the scaling.
    // For (1, 134, 160) it is 65536 + 34304 + 160 = 100000, which gives 0 m.
    const float sum = static_cast<float>(std::uint32_t{g} * 256u + std::uint32_t{r} * 65536u) + static_cast<float>(b);
    return sum * 0.1f - 10000.0f;
}

namespace {
// One tile row decoded as RGBA into the floats that then hold its heights, converted in place.
void rgba_row_to_heights(float* row) {
    if constexpr (std::endian::native == std::endian::little) {
        // Word by word, which the compiler turns into vector code.
        for (std::size_t x = 0; x < kTerrainTile; ++x) {
            // The float is only a carrier for four pixel bytes: red is the lowest, and alpha, the
            // highest, is ignored.
            const std::uint32_t p = std::bit_cast<std::uint32_t>(row[x]);
            row[x] = terrain_rgb_height(static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                        static_cast<std::uint8_t>(p >> 16));
        }
    } else {
        // On other byte orders the pixels are copied out and read by address, so red still comes
        // first.
        std::uint8_t px[kTerrainTile * 4];
        std::memcpy(px, row, sizeof px);
        for (std::size_t x = 0; x < kTerrainTile; ++x) row[x] = terrain_rgb_height(px[4 * x], px[4 * x + 1], px[4 * x + 2]);
    }
}
}  // namespace

std::array<std::int64_t, 2> terrain_tile_origin(double lat, double lon, std::uint32_t zoom) {
    const auto [fx, fy] = mercator_tile(lat, lon, std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(zoom, 1000))));
    // Rounding to the nearest corner and stepping back one tile keeps the point at least half a
    // tile inside the block. At 2100.3 the block starts at 2099, at 2100.7 it starts at 2100.
    const std::int64_t x = round_i64(fx), y = round_i64(fy);
    return {x == INT64_MIN ? x : x - 1, y == INT64_MIN ? y : y - 1};
}

Result<TerrainGrid> fetch_terrain_grid(const SceneClient& client, double lat, double lon, const std::string& key) {
    const std::string base = scene_base(client.endpoints.maptiler);
    const std::string encoded_key = percent_encode_query(key);
    std::string kept;
    // Zoom 11 is tried only when not one tile could be decoded at zoom 12.
    for (const std::uint32_t z : {12u, 11u}) {
        const auto [x0, y0] = terrain_tile_origin(lat, lon, z);
        const std::int64_t world = std::int64_t{1} << z;
        // Starting from NaN makes every tile that is skipped or fails read as having no height.
        std::vector<float> heights(kMosaic * kMosaic, std::numeric_limits<float>::quiet_NaN());
        std::string last;
        int decoded = 0;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                // Keeps the additions of c and r on the next line from overflowing.
                if (x0 > INT64_MAX - 1 || y0 > INT64_MAX - 1) continue;
                const std::int64_t X = x0 + c, Y = y0 + r;
                // Tiles beyond the edge of the world are left out; columns do not wrap around at
                // 180° of longitude.
                if (X < 0 || Y < 0 || X >= world || Y >= world) continue;
                const platform::HttpResponse resp = scene_get(
                    client, fmt::format("{}/tiles/terrain-rgb-v2/{}/{}/{}.webp?key={}", base, z, X, Y, encoded_key),
                    client.endpoints.timeout_ms);
                // A failed tile does not stop the others; only the last failure's message is kept.
                if (!resp.answered) {
                    last = network_failure_text(resp, key);
                    continue;
                }
                if (resp.status >= 400) {
                    last = fmt::format("Terrain-RGB : HTTP {}", resp.status);
                    continue;
                }
                // The tile is decoded straight into its quarter of the mosaic: a 512-pixel RGBA row
                // takes the bytes its 512 heights will, so each row turns into heights in place.
                float* quarter = heights.data() + kTerrainTile * r * kMosaic + kTerrainTile * c;
                const Bytes body(reinterpret_cast<const std::uint8_t*>(resp.body.data()), resp.body.size());
                if (!decode_image_into(body, kTerrainTile, kTerrainTile, reinterpret_cast<std::uint8_t*>(quarter),
                                       kMosaic * sizeof(float))) {
                    // A failed decode may have left pixel bytes behind, which would later be read
                    // as heights.
                    for (std::size_t py = 0; py < kTerrainTile; ++py)
                        std::fill_n(quarter + py * kMosaic, kTerrainTile, std::numeric_limits<float>::quiet_NaN());
                    // The slow path only words the failure.
                    auto image = decode_image(body, 4096);
                    if (!image)
                        last = fmt::format(fmt::runtime(tr("tuile illisible : {}", "unreadable tile: {}")), image.error());
                    else
                        last = fmt::format("taille de tuile inattendue : {}px", image->width);
                    continue;
                }
                for (std::size_t py = 0; py < kTerrainTile; ++py) rgba_row_to_heights(quarter + py * kMosaic);
                ++decoded;
            }
        // One decoded tile is enough for a grid; the other quarters may still be NaN.
        if (decoded > 0) return TerrainGrid(TerrainMercator{std::move(heights), x0, y0, kMosaic, z});
        kept = std::move(last);
        // A refused key would be refused at zoom 11 too, so the search ends here. The test relies
        // on the "HTTP {}" wording set above.
        if (kept.find("HTTP 401") != std::string::npos || kept.find("HTTP 403") != std::string::npos)
            return fail(fmt::format(fmt::runtime(tr("{} — clé MapTiler invalide ?", "{} — invalid MapTiler key?")), kept));
    }
    return fail(std::move(kept));
}

// Each path sets the promise once and returns. The client and key are taken by value, so the
// thread does not depend on its caller's copies.
void terrain_job(std::promise<Result<TerrainGrid>> sender, SceneClient client, std::string key, double lat,
                 double lon, bool use_terrain_rgb) {
    if (use_terrain_rgb) {
        sender.set_value(fetch_terrain_grid(client, lat, lon, key));
        return;
    }
    // The extent of 220.0 and the 17 points per side must match those stored in TerrainLocal
    // below, from which the lookup computes its positions.
    auto heights = fetch_elevation_grid(client.elevation_client(), lat, lon, 220.0, 17);
    if (!heights) {
        sender.set_value(std::move(heights).take_error());
        return;
    }
    sender.set_value(TerrainGrid(TerrainLocal{std::move(*heights), lat, lon, 220.0, 17}));
}

std::optional<double> terrain_elevation_at(const TerrainGrid& grid, double lat, double lon) {
    double px = 0, py = 0;
    std::size_t s = 0;
    // Reads px, py and s by reference, so both branches below must set and range-check them before
    // calling it.
    const auto sample = [&](auto&& heights) -> std::optional<double> {
        if (s == 0 || heights.size() < s * s) return std::nullopt;
        const double fx0 = std::floor(px), fy0 = std::floor(py);
        const std::size_t ix = static_cast<std::size_t>(fx0), iy = static_cast<std::size_t>(fy0);
        // On the last column or row the neighbour would lie outside the grid; it is clamped, and
        // its weight is 0 there.
        const std::size_t ix1 = std::min(ix + 1, s - 1), iy1 = std::min(iy + 1, s - 1);
        const double fx = px - fx0, fy = py - fy0;
        const auto h = [&](std::size_t c, std::size_t r) { return static_cast<double>(heights[r * s + c]); };
        const double v = (1 - fy) * (h(ix, iy) * (1 - fx) + h(ix1, iy) * fx) + fy * (h(ix, iy1) * (1 - fx) + h(ix1, iy1) * fx);
        // NaN times 0 is still NaN, so a missing corner voids the result even when its weight is
        // zero.
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    };
    if (const auto* m = std::get_if<TerrainMercator>(&grid)) {
        // Width of the whole world in pixels at this zoom: 512 × 4096 = 2097152 at zoom 12.
        const double w = std::ldexp(double{kTerrainTile}, static_cast<int>(std::min<std::uint32_t>(m->zoom, 1000)));
        const double phi = lat * kRadPerDeg;
        px = (lon + 180.0) / 360.0 * w - 512.0 * static_cast<double>(m->tile_x0);
        // Web Mercator row, growing southwards, measured from the top of the block.
        py = w * (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / 3.141592653589793) / 2.0 -
             512.0 * static_cast<double>(m->tile_y0);
        s = static_cast<std::size_t>(m->size);
        const double lim = static_cast<double>(m->size) - 1.0;
        // Written as a negated range test so that a NaN position is refused too, before it is
        // converted to an index.
        if (!(px >= 0 && px <= lim && py >= 0 && py <= lim)) return std::nullopt;
        return sample(m->heights);
    }
    const auto& l = std::get<TerrainLocal>(grid);
    const double h = l.half_extent_m;
    const double m = static_cast<double>(l.n) - 1.0;
    // Flat approximation around the centre: longitude differences shrink by the cosine of the
    // centre's latitude.
    const double east = std::cos(l.centre_lat * kRadPerDeg) * (lon - l.centre_lon) * kRadPerDeg * kEarthRadius;
    const double north = (lat - l.centre_lat) * kRadPerDeg * kEarthRadius;
    // Maps -h..h metres onto 0..n-1. With h = 220 and n = 17, an offset of 0 gives 220 / 440 × 16
    // = 8, the middle column.
    px = (east + h) / (2 * h) * m;
    // Row 0 is the southern edge here, whereas in the mosaic it is the northern one.
    py = (north + h) / (2 * h) * m;
    if (!(px >= 0 && px <= m && py >= 0 && py <= m)) return std::nullopt;
    s = static_cast<std::size_t>(l.n);
    return sample(l.heights);
}

}  // namespace lum
