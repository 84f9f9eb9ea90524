// Vector ground tiles: decoding and drawing against the libraries that do the same work.
// Nine dense tiles (about 300 KB each) written with protozero's writer.
// Goals, in the same run: decode_mvt_tile at most 6x a protozero walk that visits every field
// and unpacks every packed number; drawing into the 768² raster (zoom 14: nine tiles; zoom 18:
// four tiles of the fetch zoom) at most 2x cairo drawing the same shapes without anti-aliasing,
// even-odd, same widths. Ours and the anchor are timed in turns, in wall and thread CPU time.
//
//   bench_vector_tiles [ROUNDS]
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "scene3d/vectile.h"
#include "scene3d/vectile_render.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace lum;

// Zigzag coding folds the sign into the lowest bit, so small moves either way stay small numbers
// and pack into short varints: 0, -1, 1, -2 become 0, 1, 2, 3. The left shift works on the
// unsigned value because shifting a negative signed one is not portable, while the right shift
// must stay signed to give all ones for a negative v.
std::uint32_t zz(std::int32_t v) { return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31); }

// A random walk of n points inside the tile as geometry commands.
std::vector<std::uint32_t> walk(std::mt19937& rng, int n, bool close, int step) {
    // Both bounds are inclusive. Only the start is held inside the tile; the walk is not clamped,
    // so later points may cross the tile's edge.
    std::uniform_int_distribution<int> start(0, 4095), d(-step, step);
    std::vector<std::uint32_t> g;
    int x = start(rng), y = start(rng);
    // A command integer is count << 3 | id, so 9 is one MoveTo (1 << 3 | 1).
    g.push_back(9);
    g.push_back(zz(x));
    g.push_back(zz(y));
    // One LineTo command (id 2) covers the remaining points: n = 24 gives 23 << 3 | 2 = 186,
    // followed by 23 pairs. n must be at least 2 or the count would be zero.
    g.push_back(static_cast<std::uint32_t>((n - 1) << 3 | 2));
    for (int i = 1; i < n; ++i) {
        // The format stores each point as a move from the previous one, so the random steps are
        // written directly and x, y need no update.
        const int dx = d(rng), dy = d(rng);
        g.push_back(zz(dx));
        g.push_back(zz(dy));
    }
    // ClosePath, 1 << 3 | 7. It carries no parameters and returns to the ring's first point.
    if (close) g.push_back(15);
    return g;
}

// Builds the tile from the inside out: each feature and value is serialised into its own string,
// then copied into its layer as a length-prefixed message, and the layer into the tile. One
// generator feeds every choice in order, so a seed fixes the tile's content.
std::string dense_tile(unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    protozero::pbf_writer tile(out);
    struct Spec {
        const char* name;
        std::vector<const char*> classes;
        std::uint32_t type;
        int features, points, step;
    };
    // Type 3 is a polygon, whose walk is closed, and 2 a line, left open. Together the six layers
    // hold 5350 features per tile.
    const Spec specs[] = {
        {"landcover", {"wood", "grass", "farmland", "sand"}, 3, 400, 24, 200},
        {"landuse", {"residential", "industrial", "school", "pitch"}, 3, 400, 20, 150},
        {"water", {"lake"}, 3, 150, 24, 120},
        {"waterway", {"river"}, 2, 200, 16, 120},
        {"transportation", {"motorway", "primary", "minor", "service", "path", "track", "rail"}, 2, 1600, 12, 160},
        {"building", {"building"}, 3, 2600, 6, 30},
    };
    for (const Spec& s : specs) {
        std::string lb;
        protozero::pbf_writer layer(lb);
        layer.add_uint32(15, 2);
        layer.add_string(1, s.name);
        // The upper bound is inclusive, hence size - 1; an empty class list would wrap it round to
        // a huge index.
        std::uniform_int_distribution<std::uint32_t> cls(0, static_cast<std::uint32_t>(s.classes.size() - 1));
        for (int f = 0; f < s.features; ++f) {
            std::string fb;
            protozero::pbf_writer feature(fb);
            feature.add_uint64(1, static_cast<std::uint64_t>(f));
            // Tags are pairs of indices into the layer's keys and values. Key 0 is the only key,
            // "class", and the second index works only because the values are written below in the
            // order of s.classes.
            const std::uint32_t tags[] = {0, cls(rng)};
            feature.add_packed_uint32(2, std::begin(tags), std::end(tags));
            feature.add_enum(3, static_cast<std::int32_t>(s.type));
            const auto g = walk(rng, s.points, s.type == 3, s.step);
            feature.add_packed_uint32(4, g.begin(), g.end());
            layer.add_message(2, fb);
        }
        layer.add_string(3, "class");
        for (const char* c : s.classes) {
            std::string vb;
            protozero::pbf_writer(vb).add_string(1, c);
            layer.add_message(4, vb);
        }
        // The extent matches the 0 to 4095 range from which walk picks its starting points.
        layer.add_uint32(5, 4096);
        tile.add_message(3, lb);
    }
    return out;
}

// The anchor: every field visited, every packed number unpacked, strings touched.
std::uint64_t protozero_walk(const std::string& body) {
    // Everything read is folded into one sum for the caller to keep, so the compiler cannot drop
    // the walk.
    std::uint64_t sum = 0;
    protozero::pbf_reader tile(body);
    while (tile.next(3)) {
        protozero::pbf_reader layer = tile.get_message();
        while (layer.next()) {
            switch (layer.tag()) {
                case 1: case 3: sum += layer.get_view().size(); break;
                case 2: {
                    protozero::pbf_reader f = layer.get_message();
                    while (f.next()) {
                        if (f.tag() == 2 || f.tag() == 4) {
                            for (auto v : f.get_packed_uint32()) sum += v;
                        } else if (f.tag() == 3 || f.tag() == 1) {
                            // The geometry type is an enum, which has the same varint form on the
                            // wire as the id, so one call reads both.
                            sum += f.get_uint64();
                        } else {
                            // After next() a field must be read or skipped before the reader can
                            // advance.
                            f.skip();
                        }
                    }
                    break;
                }
                case 4: {
                    protozero::pbf_reader v = layer.get_message();
                    while (v.next()) {
                        if (v.tag() == 1) sum += v.get_view().size();
                        else v.skip();
                    }
                    break;
                }
                case 5: sum += layer.get_uint32(); break;
                default: layer.skip();
            }
        }
    }
    return sum;
}

// Counts the calling thread only: work handed to other threads would show in the wall time but not
// here.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Best wall and CPU times of ours and of the anchor, taken in turns so that a busy machine
// slows both alike.
struct Timing {
    // Starting values above any real time, so the first round replaces them. With no rounds they
    // would be returned as they are.
    double ours = 1e300, anchor = 1e300, ours_cpu = 1e300, anchor_cpu = 1e300;
};
template <class A, class B>
Timing best_ms(int rounds, A ours, B anchor) {
    Timing t;
    // Wall and CPU minima are kept independently, so the two figures may come from different
    // rounds.
    const auto one = [](auto& f, double& wall, double& cpu) {
        const double c0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        f();
        wall = std::min(wall, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpu = std::min(cpu, thread_cpu_ms() - c0);
    };
    for (int r = 0; r < rounds; ++r) {
        one(ours, t.ours, t.ours_cpu);
        one(anchor, t.anchor, t.anchor_cpu);
    }
    return t;
}

GroundRaster background() {
    GroundRaster r;
    r.width = r.height = 768;
    r.bytes.resize(768 * 768 * 4);
    for (std::size_t i = 0; i < r.bytes.size(); i += 4) {
        r.bytes[i] = kVectorBackground[0];
        r.bytes[i + 1] = kVectorBackground[1];
        r.bytes[i + 2] = kVectorBackground[2];
        r.bytes[i + 3] = 255;
    }
    return r;
}

// The same shapes, in the same order, with cairo (no anti-aliasing, even-odd, same widths).
void cairo_draw(cairo_t* cr, const std::vector<DecodedTile>& tiles, std::int64_t x0, std::int64_t y0, std::uint32_t zoom,
                double mpp) {
    // Zoom levels past 14, the deepest the tiles are fetched at: 18 gives 4, and 14 or less gives
    // 0. Taking the minimum first keeps the unsigned subtraction from wrapping.
    const int s = static_cast<int>(zoom - std::min<std::uint32_t>(zoom, 14));
    // The same context serves every round, so repainting the whole surface erases the previous
    // round's drawing.
    cairo_set_source_rgb(cr, 236 / 255.0, 233 / 255.0, 225 / 255.0);
    cairo_paint(cr);
    const auto path = [&](const DecodedTile& t, const MvtLayer& l, const MvtRing& ring, bool close) {
        TileTransform tr;
        tr.tile_x = double(t.x);
        tr.tile_y = double(t.y);
        tr.extent = l.extent ? l.extent : 1;
        // Each extra zoom level doubles the tile's size on screen: at zoom 18 the scale is 16, so
        // one tile spans 16 × 256 = 4096 pixels.
        tr.scale = std::ldexp(1.0, s);
        tr.x0 = double(x0);
        tr.y0 = double(y0);
        tr.px_per_tile = 256;
        RasterRing px;
        tile_to_pixels(ring, tr, px);
        for (std::size_t i = 0; i < px.size(); ++i)
            i ? cairo_line_to(cr, px[i][0], px[i][1]) : cairo_move_to(cr, px[i][0], px[i][1]);
        if (close) cairo_close_path(cr);
    };
    const auto fills = [&](const char* name, auto colour) {
        for (const DecodedTile& t : tiles)
            for (const MvtLayer& l : t.layers) {
                if (l.name != name) continue;
                for (const MvtFeature& f : l.features) {
                    if (f.geom_type != 3) continue;
                    const auto c = colour(feature_class(l, f));
                    if (!c) continue;
                    // All rings go into one path before the single fill, so the even-odd rule can
                    // cut inner rings out as holes.
                    for (const MvtRing& r : f.rings) path(t, l, r, true);
                    cairo_set_source_rgb(cr, (*c)[0] / 255.0, (*c)[1] / 255.0, (*c)[2] / 255.0);
                    cairo_fill(cr);
                }
            }
    };
    const auto strokes = [&](const char* name, auto style) {
        for (const DecodedTile& t : tiles)
            for (const MvtLayer& l : t.layers) {
                if (l.name != name) continue;
                for (const MvtFeature& f : l.features) {
                    if (f.geom_type != 2) continue;
                    const auto st = style(feature_class(l, f));
                    if (!st) continue;
                    cairo_set_line_width(cr, st->first);
                    cairo_set_source_rgb(cr, st->second[0] / 255.0, st->second[1] / 255.0, st->second[2] / 255.0);
                    for (const MvtRing& r : f.rings) {
                        path(t, l, r, false);
                        // Stroking also clears the path, so the next line starts afresh.
                        cairo_stroke(cr);
                    }
                }
            }
    };
    using Style = std::optional<std::pair<double, Rgb>>;
    fills("landcover", landcover_color);
    fills("landuse", landuse_color);
    fills("water", [](std::string_view) { return std::optional<Rgb>(Rgb{166, 199, 232}); });
    strokes("waterway", [&](std::string_view) { return Style({width_px(2.5, mpp), Rgb{166, 199, 232}}); });
    // Casings of all roads in all tiles are drawn before any road fill, so that at a crossing the
    // fills cover the casings. The extra 2.4 pixels leave a 1.2 pixel border on each side.
    strokes("transportation", [&](std::string_view c) -> Style {
        const auto r = road_style(c);
        if (!r || !r->casing) return std::nullopt;
        return Style({width_px(r->width_m, mpp) + 2.4, *r->casing});
    });
    strokes("transportation", [&](std::string_view c) -> Style {
        const auto r = road_style(c);
        if (!r) return std::nullopt;
        return Style({width_px(r->width_m, mpp), r->fill});
    });
    for (const DecodedTile& t : tiles)
        for (const MvtLayer& l : t.layers) {
            if (l.name != "building") continue;
            for (const MvtFeature& f : l.features) {
                if (f.geom_type != 3) continue;
                for (const MvtRing& r : f.rings) path(t, l, r, true);
                cairo_set_source_rgb(cr, 214 / 255.0, 207 / 255.0, 196 / 255.0);
                cairo_fill(cr);
                cairo_set_line_width(cr, 1.2);
                cairo_set_source_rgb(cr, 187 / 255.0, 178 / 255.0, 164 / 255.0);
                // cairo_fill has consumed the path, so the outline needs it built again.
                for (const MvtRing& r : f.rings) path(t, l, r, true);
                cairo_stroke(cr);
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and the maximum turns that into one round, which
    // best_ms needs.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<std::string> bodies;
    std::size_t total = 0;
    for (unsigned k = 0; k < 9; ++k) {
        bodies.push_back(dense_tile(100 + k));
        total += bodies.back().size();
    }
    std::printf("tiles: 9, %.0f KB each on average\n", total / 9.0 / 1024.0);

    std::uint64_t sink = 0;
    std::vector<DecodedTile> decoded;
    const auto anchor = [&] {
        for (const std::string& b : bodies) sink += protozero_walk(b);
    };
    const Timing dec = best_ms(rounds, [&] {
        // Freeing the previous round's tiles falls inside the timed part. The last round's result
        // stays in decoded and is what the drawing below uses.
        decoded.clear();
        for (std::size_t k = 0; k < bodies.size(); ++k) {
            auto l = decode_mvt_tile(Bytes(reinterpret_cast<const std::uint8_t*>(bodies[k].data()), bodies[k].size()));
            if (!l) std::abort();
            // Lays the nine tiles out as a 3 × 3 block: k = 5 becomes column 8002, row 5001.
            decoded.push_back(DecodedTile{std::int64_t(8000 + k % 3), std::int64_t(5000 + k / 3), std::move(*l)});
        }
    }, anchor);
    std::printf("decode_mvt_tile  %8.2f ms   protozero walk %8.2f ms   ratio %.2fx (goal <= 6x)\n", dec.ours, dec.anchor,
                dec.ours / dec.anchor);
    std::printf("  cpu time       %8.2f ms                  %8.2f ms   ratio %.2fx\n", dec.ours_cpu, dec.anchor_cpu,
                dec.ours_cpu / dec.anchor_cpu);

    struct Draw {
        const char* what;
        std::uint32_t zoom;
        std::int64_t x0, y0;
        std::size_t tiles;
    };
    // Zoom 18: x0 = 16·8000 + 15 spans the tiles 8000 and 8001 of zoom 14, likewise the rows.
    const Draw draws[] = {{"zoom 14, 9 tiles", 14, 8000, 5000, 9}, {"zoom 18, 4 tiles", 18, 16 * 8000 + 15, 16 * 5000 + 15, 4}};
    // The raster is 768 / 256 = 3 tiles wide. At zoom 18 it starts at column 128015, the last one
    // inside tile 8000, and the next two fall in tile 8001, so four source tiles meet in the
    // picture.
    for (const Draw& d : draws) {
        std::vector<DecodedTile> tiles;
        for (const DecodedTile& t : decoded)
            if (d.tiles == 9 || (t.x <= 8001 && t.y <= 5001)) tiles.push_back(t);
        // Web Mercator ground resolution, in metres per pixel: the value at zoom 0 on the equator,
        // halved per zoom level and shrunk by the cosine of the latitude (0.7 radians, about 40°).
        // That is about 7.3 m at zoom 14 and 0.46 m at zoom 18.
        const double mpp = std::cos(0.7) * 156543.033928 / std::ldexp(1.0, int(d.zoom));
        const GroundRaster bg = background();
        cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 768, 768);
        cairo_t* cr = cairo_create(surf);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        const Timing t = best_ms(
            rounds,
            [&] {
                // The copy gives each round a fresh background and is timed on purpose like
                // cairo's own repaint.
                GroundRaster r = bg;
                draw_vector_tiles(r, tiles, d.x0, d.y0, d.zoom, 256, mpp);
                sink += r.bytes[1000];
            },
            [&] {
                cairo_draw(cr, tiles, d.x0, d.y0, d.zoom, mpp);
                // Makes cairo finish any pending drawing before the clock stops.
                cairo_surface_flush(surf);
            });
        cairo_destroy(cr);
        cairo_surface_destroy(surf);
        std::printf("draw %-18s %8.2f ms   cairo %8.2f ms   ratio %.2fx (goal <= 2x)\n", d.what, t.ours, t.anchor,
                    t.ours / t.anchor);
        std::printf("  cpu time              %8.2f ms         %8.2f ms   ratio %.2fx\n", t.ours_cpu, t.anchor_cpu,
                    t.ours_cpu / t.anchor_cpu);
    }
    // Letting the exit code depend on sink keeps the measured work observable. The goals are only
    // printed; missing one does not change the exit code.
    return sink == 42 ? 1 : 0;
}
