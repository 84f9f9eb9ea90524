/*
 * Draws a block of web-map tiles as one opaque RGBA image, from download to finished pixels.
 * render_vector_ground gathers the source tiles, from the cache when it can and over HTTP
 * otherwise, fills the raster with the background and hands both to draw_vector_tiles. That
 * function paints one kind of feature after another; with no blending, whatever comes later covers
 * what lies under it, so the order of its passes is the stacking order of the map. Source zoom
 * stops at 14, and beyond that both the choice of tiles and the pixel transform enlarge by the
 * same power of two.
 */
#include "scene3d/vectile_render.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"

namespace lum {

namespace {

constexpr Rgb kWater{166, 199, 232};
constexpr Rgb kBuildingFill{214, 207, 196};
constexpr Rgb kBuildingLine{187, 178, 164};

bool is_one_of(std::string_view cls, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), cls) != names.end();
}

// Above zoom 14 the zoom 14 tiles are enlarged: zoom 16 fetches at 14, and each source tile then
// spans 4 × 4 tiles of the block.
std::int64_t fetch_zoom_of(std::uint32_t zoom) { return std::min<std::uint32_t>(zoom, 14); }

// Walks every feature of the named layer of every tile, with its tile's transform.
template <class Visit>
void each_feature(std::span<const DecodedTile> tiles, std::string_view layer_name, std::int64_t x0, std::int64_t y0,
                  std::uint32_t zoom, std::uint32_t px, Visit visit) {
    // The cap of 62 matches the one in render_vector_ground, where the same number is a shift
    // count on 64-bit integers; the two must agree or features land away from the tiles chosen.
    const int s = static_cast<int>(std::min<std::int64_t>(zoom - fetch_zoom_of(zoom), 62));
    for (const DecodedTile& tile : tiles)
        for (const MvtLayer& layer : tile.layers) {
            // The search goes on after a match, so a tile holding several layers of this name has
            // them all visited; a tile without one adds nothing.
            if (layer.name != layer_name) continue;
            TileTransform t;
            t.tile_x = static_cast<double>(tile.x);
            t.tile_y = static_cast<double>(tile.y);
            // tile_to_pixels divides by the extent, so a zero is replaced before it gets there.
            t.extent = layer.extent == 0 ? 1.0 : static_cast<double>(layer.extent);
            t.scale = std::ldexp(1.0, s);
            t.x0 = static_cast<double>(x0);
            t.y0 = static_cast<double>(y0);
            t.px_per_tile = static_cast<double>(px);
            for (const MvtFeature& f : layer.features) visit(layer, f, t);
        }
}

// Pixel-space buffers kept from one feature to the next to spare allocations. After fill_feature,
// rings still holds that feature's outline in pixels, and the building pass relies on it.
struct Drawer {
    GroundRaster& raster;
    RasterScratch scratch;
    std::vector<RasterRing> rings;
    RasterRing line;

    void fill_feature(const MvtFeature& f, const TileTransform& t, Rgb colour) {
        // The resize also drops rings left over from a larger feature before. All rings go into a
        // single fill so that the even-odd rule can cut holes: a point inside both an outer and an
        // inner ring is enclosed twice and stays unpainted.
        rings.resize(f.rings.size());
        for (std::size_t i = 0; i < f.rings.size(); ++i) tile_to_pixels(f.rings[i], t, rings[i]);
        fill_polygon(raster, rings, colour, scratch);
    }
    void stroke_parts(const MvtFeature& f, const TileTransform& t, float width, Rgb colour) {
        // Parts are stroked one by one, so no segment links the end of one to the start of the
        // next.
        for (const MvtRing& part : f.rings) {
            tile_to_pixels(part, t, line);
            stroke_polyline(raster, line, width, colour, scratch);
        }
    }
};

}  // namespace

std::optional<Rgb> landcover_color(std::string_view c) {
    if (is_one_of(c, {"ice", "glacier"})) return Rgb{232, 240, 244};
    if (is_one_of(c, {"wood", "forest"})) return Rgb{173, 209, 162};
    if (is_one_of(c, {"sand", "beach"})) return Rgb{240, 230, 192};
    if (is_one_of(c, {"rock", "bare_rock"})) return Rgb{216, 212, 204};
    if (c == "wetland") return Rgb{195, 222, 204};
    if (is_one_of(c, {"park", "grass", "meadow", "farmland"})) return Rgb{206, 229, 192};
    return std::nullopt;
}

std::optional<Rgb> landuse_color(std::string_view c) {
    if (is_one_of(c, {"pitch", "track", "stadium", "playground"})) return Rgb{194, 222, 198};
    if (is_one_of(c, {"suburb", "residential", "neighbourhood"})) return Rgb{227, 223, 215};
    if (is_one_of(c, {"retail", "railway", "industrial", "commercial"})) return Rgb{231, 222, 214};
    if (c == "cemetery") return Rgb{201, 219, 194};
    if (is_one_of(c, {"school", "college", "hospital", "university"})) return Rgb{234, 227, 211};
    return std::nullopt;
}

// Widths are in metres on the ground. A style without a casing is left out of the casing pass and
// drawn as a single plain line.
std::optional<RoadStyle> road_style(std::string_view c) {
    const Rgb white{255, 255, 255};
    if (is_one_of(c, {"motorway", "motorway_link"})) return RoadStyle{9.0, Rgb{201, 145, 68}, Rgb{247, 192, 107}};
    if (is_one_of(c, {"trunk", "trunk_link"})) return RoadStyle{8.0, Rgb{201, 163, 92}, Rgb{249, 209, 139}};
    if (is_one_of(c, {"primary", "primary_link"})) return RoadStyle{7.5, Rgb{194, 172, 116}, Rgb{252, 227, 168}};
    if (is_one_of(c, {"secondary", "secondary_link"})) return RoadStyle{6.5, Rgb{180, 174, 162}, white};
    if (is_one_of(c, {"tertiary", "tertiary_link"})) return RoadStyle{6.0, Rgb{180, 174, 162}, white};
    if (is_one_of(c, {"minor", "street", "residential", "unclassified", "living_street"}))
        return RoadStyle{5.0, Rgb{195, 190, 178}, white};
    if (is_one_of(c, {"service", "driveway", "parking_aisle"})) return RoadStyle{3.0, Rgb{205, 200, 188}, white};
    if (c == "track") return RoadStyle{2.2, std::nullopt, Rgb{184, 168, 140}};
    if (is_one_of(c, {"path", "footway", "steps", "cycleway", "bridleway", "pedestrian"}))
        return RoadStyle{1.6, std::nullopt, Rgb{168, 156, 138}};
    if (is_one_of(c, {"rail", "transit"})) return RoadStyle{2.0, std::nullopt, Rgb{142, 142, 146}};
    return std::nullopt;
}

// Ground width to pixels, held between 1.2 and 48: 9 m at 0.5 m per pixel gives 18, while 1.6 m at
// 4 m per pixel gives 0.4 and is raised to 1.2 so that thin lines stay visible.
float width_px(double width_m, double meters_per_px) {
    const float w = static_cast<float>(width_m / meters_per_px);
    // std::clamp needs values that can be ordered, so NaN goes back to the caller before reaching
    // it.
    if (std::isnan(w)) return w;
    return std::clamp(w, 1.2f, 48.0f);
}

// Tile units to block pixels. With extent 4096, tile_x 8000, scale 4, x0 32000 and 256 pixels per
// tile, u = 1024 gives (0.25 + 8000) · 4 = 32001, one tile into the block, hence pixel 256.
void tile_to_pixels(std::span<const MvtPoint> ring, const TileTransform& t, RasterRing& out) {
    out.resize(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        // Kept in double until the block origin is subtracted: near 32000 a float moves in steps
        // of 1/512, which is already half a pixel at 256 pixels per tile.
        const double u = ring[i][0], v = ring[i][1];
        out[i] = {static_cast<float>(((u / t.extent + t.tile_x) * t.scale - t.x0) * t.px_per_tile),
                  static_cast<float>(((v / t.extent + t.tile_y) * t.scale - t.y0) * t.px_per_tile)};
    }
}

void draw_vector_tiles(GroundRaster& raster, std::span<const DecodedTile> tiles, std::int64_t x0, std::int64_t y0,
                       std::uint32_t zoom, std::uint32_t px, double mpp) {
    Drawer d{raster, {}, {}, {}};
    const auto by_class = [&](std::string_view layer, std::optional<Rgb> (*style)(std::string_view)) {
        each_feature(tiles, layer, x0, y0, zoom, px, [&](const MvtLayer& l, const MvtFeature& f, const TileTransform& t) {
            // In the vector tile format geometry type 3 is a polygon and type 2 a line; other
            // types in these layers are skipped, as are classes the style function does not know.
            if (f.geom_type != 3) return;
            if (const auto colour = style(feature_class(l, f))) d.fill_feature(f, t, *colour);
        });
    };
    by_class("landcover", landcover_color);
    by_class("landuse", landuse_color);
    each_feature(tiles, "water", x0, y0, zoom, px, [&](const MvtLayer&, const MvtFeature& f, const TileTransform& t) {
        if (f.geom_type == 3) d.fill_feature(f, t, kWater);
    });
    const float waterway = width_px(2.5, mpp);
    each_feature(tiles, "waterway", x0, y0, zoom, px, [&](const MvtLayer&, const MvtFeature& f, const TileTransform& t) {
        if (f.geom_type == 2) d.stroke_parts(f, t, waterway, kWater);
    });
    // Two whole passes over every tile, casings first. With both drawn road by road, the casing of
    // a later road would cut across the fill of an earlier one at each junction.
    for (const bool casing : {true, false})
        each_feature(tiles, "transportation", x0, y0, zoom, px,
                     [&](const MvtLayer& l, const MvtFeature& f, const TileTransform& t) {
                         if (f.geom_type != 2) return;
                         const auto style = road_style(feature_class(l, f));
                         if (!style) return;
                         // The extra 2.4 pixels leave a rim of 1.2 on either side. They are added
                         // after the clamp, so even a road at the 1.2 minimum keeps its rim, with
                         // a 3.6 casing.
                         if (casing && style->casing)
                             d.stroke_parts(f, t, width_px(style->width_m, mpp) + 2.4f, *style->casing);
                         else if (!casing)
                             d.stroke_parts(f, t, width_px(style->width_m, mpp), style->fill);
                     });
    each_feature(tiles, "building", x0, y0, zoom, px, [&](const MvtLayer&, const MvtFeature& f, const TileTransform& t) {
        if (f.geom_type != 3) return;
        d.fill_feature(f, t, kBuildingFill);
        // Reuses the pixel rings fill_feature has just left in the drawer, so this must follow the
        // fill of the same feature. The first point is appended because a polyline, unlike a fill,
        // is not closed by itself; an empty ring has no first point to repeat.
        for (RasterRing& ring : d.rings) {
            if (ring.empty()) continue;
            ring.push_back(ring.front());
            stroke_polyline(raster, ring, 1.2f, kBuildingLine, d.scratch);
        }
    });
}

Result<std::vector<std::uint8_t>> render_vector_ground(const SceneClient& client, std::int64_t x0, std::int64_t y0,
                                                       std::uint32_t zoom, std::uint32_t cols, std::uint32_t rows,
                                                       std::uint32_t px, double meters_per_px,
                                                       std::string_view maptiler_key) {
    // A single tile's failure does not end the job, except when the service refuses the key: the
    // last message is kept and returned only if no tile at all was obtained. Otherwise the missing
    // tiles show as plain background.
    const std::string key = trim_key(maptiler_key);
    if (key.empty())
        return fail(tr("clé MapTiler requise (Outils ▸ Clé MapTiler…)", "MapTiler key required (Tools ▸ MapTiler key…)"));
    const std::int64_t fz = fetch_zoom_of(zoom);
    const int s = static_cast<int>(std::min<std::int64_t>(zoom - fz, 62));
    // Far outside any world: keeps the block's arithmetic from wrapping.
    x0 = std::clamp<std::int64_t>(x0, -(std::int64_t{1} << 62), std::int64_t{1} << 62);
    y0 = std::clamp<std::int64_t>(y0, -(std::int64_t{1} << 62), std::int64_t{1} << 62);
    // Offset of the last column. A count of zero is treated as one here instead of giving −1.
    const std::int64_t last_x = cols == 0 ? 0 : static_cast<std::int64_t>(cols) - 1;
    const std::int64_t last_y = rows == 0 ? 0 : static_cast<std::int64_t>(rows) - 1;
    const std::int64_t world = std::int64_t{1} << fz;
    const std::string base = scene_base(client.endpoints.maptiler);
    const std::string encoded_key = percent_encode_query(key);
    std::vector<DecodedTile> tiles;
    std::string kept;
    // The right shift rounds down, also for negative numbers, and so finds the source tile holding
    // a block tile. At zoom 16, x0 = 32001 with 4 columns ends at 32004, and both shifted by 2
    // give source columns 8000 to 8001.
    for (std::int64_t ty = y0 >> s; ty <= (y0 + last_y) >> s; ++ty)
        for (std::int64_t tx = x0 >> s; tx <= (x0 + last_x) >> s; ++tx) {
            // No wrapping around the globe: tiles beyond the edge of the world are left as
            // background.
            if (tx < 0 || ty < 0 || tx >= world || ty >= world) continue;
            // Held by the tile's address without the key: a tile does not depend on whose key
            // fetched it, and the cache's addresses then never hold one.
            const std::string address = fmt::format("{}/tiles/v3/{}/{}/{}.pbf", base, fz, tx, ty);
            // A held body that does not decode falls through to the download below instead of
            // losing the tile.
            if (std::optional<std::string> held = client.tiles ? client.tiles->find(address) : std::nullopt) {
                auto layers = decode_mvt_tile(Bytes(reinterpret_cast<const std::uint8_t*>(held->data()), held->size()));
                if (layers) {
                    tiles.push_back(DecodedTile{tx, ty, std::move(*layers)});
                    continue;
                }
            }
            platform::HttpResponse r = scene_get(client, fmt::format("{}?key={}", address, encoded_key),
                                                 client.endpoints.timeout_ms, kMaxVectorTileBytes);
            if (!r.answered) {
                kept = network_failure_text(r, key);
                continue;
            }
            // Ends the whole job, even with tiles already decoded, since further requests would
            // carry the same key.
            if (r.status == 401 || r.status == 403)
                return fail(fmt::format(fmt::runtime(tr("HTTP {} — clé MapTiler invalide ?", "HTTP {} — invalid MapTiler key?")),
                                        r.status));
            if (r.status >= 400) {
                kept = fmt::format("tuile vectorielle : HTTP {}", r.status);
                continue;
            }
            const std::string mvt = tr("décodage MVT : {}", "MVT decoding: {}");
            // 1F 8B are the first two bytes of gzip data. Testing for them first gives a message
            // that names the cause, rather than a decoder error.
            if (r.body.size() >= 2 && static_cast<unsigned char>(r.body[0]) == 0x1F &&
                static_cast<unsigned char>(r.body[1]) == 0x8B) {
                kept = fmt::format(fmt::runtime(mvt), tr("tuile compressée (gzip) non décodée par le transport",
                                                         "gzip-compressed tile not decoded by the transport"));
                continue;
            }
            auto layers = decode_mvt_tile(Bytes(reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()));
            if (!layers) {
                kept = fmt::format(fmt::runtime(mvt), layers.error());
                continue;
            }
            // Comes after decoding, so a downloaded body that fails to decode is not put in the
            // cache, and because the move gives the body away.
            if (client.tiles) client.tiles->keep(address, std::move(r.body));
            tiles.push_back(DecodedTile{tx, ty, std::move(*layers)});
        }
    if (tiles.empty()) {
        if (!kept.empty()) return fail(std::move(kept));
        return fail(tr("aucune tuile vectorielle", "no vector tile"));
    }
    GroundRaster raster;
    // Widened before multiplying, so that the product is not computed in 32 bits.
    raster.width = static_cast<std::size_t>(cols) * px;
    raster.height = static_cast<std::size_t>(rows) * px;
    raster.bytes.resize(raster.width * raster.height * 4);
    // Alpha must be set here, as the drawing primitives leave it alone.
    for (std::size_t i = 0; i < raster.bytes.size(); i += 4) {
        raster.bytes[i] = kVectorBackground[0];
        raster.bytes[i + 1] = kVectorBackground[1];
        raster.bytes[i + 2] = kVectorBackground[2];
        raster.bytes[i + 3] = 255;
    }
    draw_vector_tiles(raster, tiles, x0, y0, zoom, px, meters_per_px);
    return std::move(raster.bytes);
}

}  // namespace lum
