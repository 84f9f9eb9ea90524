/*
 * Draws one view of the scene through a ScenePainter, in metres east, north and up from the ground
 * under the car. paint_scene builds one Heights for the call and hands it to the ground, track and
 * building passes, so they agree on the relief. The ground, track and shadow are projected here
 * and sent as screen shapes, while buildings and car are gathered as world polygons for
 * paint_polygons. The texts come last, over everything else. The cell counters reuse the texture
 * coordinates and cell walk of the ground pass, so they count by the same rule that it draws by.
 */
#include "scene3d/scene3d_paint.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "gnss/wgs84.h"
#include "scene3d/scene3d_car.h"
#include "shell/theme.h"

namespace lum {

namespace {

using gnss::kEarthRadius;
using gnss::kRadToDeg;

// Relative heights of scene points around the car.
class Heights {
public:
    // Keeps pointers to the scene's terrain and to the lookup, so both must outlive this object.
    // With terrain off, no grid held or an empty lookup, grid_ stays null and the scene is flat.
    Heights(const Scene3dState& s, const GeoPoint& car, const TerrainLookup& at) : car_(car) {
        if (s.terrain_on && s.terrain && at) {
            grid_ = &*s.terrain;
            at_ = &at;
            h0_ = (*at_)(*grid_, car.lat, car.lon).value_or(0.0);
            if (!std::isfinite(h0_)) h0_ = 0.0;
        }
        // The floor keeps the division by cos_ in at() finite close to the poles.
        cos_ = std::max(std::cos(car.lat * M_PI / 180.0), 1e-9);
    }
    // Turns the offset back into latitude and longitude, looks the height up and subtracts the
    // car's. A point without a finite height counts as level with the car. The clamp limits the
    // relief: ground at 430 m with the car at 300 m gives 120, not 130.
    double at(double east, double north) const {
        if (grid_ == nullptr) return 0.0;
        const double lat = car_.lat + north / kEarthRadius * kRadToDeg;
        const double lon = car_.lon + east / (kEarthRadius * cos_) * kRadToDeg;
        const std::optional<double> v = (*at_)(*grid_, lat, lon);
        if (!v || !std::isfinite(*v)) return 0.0;
        return std::clamp(*v - h0_, -120.0, 120.0);
    }

private:
    GeoPoint car_;
    const TerrainGrid* grid_ = nullptr;
    const TerrainLookup* at_ = nullptr;
    double h0_ = 0.0;
    double cos_ = 1.0;
};

// Cells reaching behind the eye are cut at this depth rather than dropped, so the ground runs to
// the bottom of the view at every heading; it lies well in front of the limit of camera_project.
constexpr double kGroundNear = 0.1;

// A grid corner with its distance from the eye along the view direction. Position and texture
// coordinate travel together so that push_cell can interpolate both at a cut.
struct GroundVertex {
    Vec3 world;
    double depth = 0.0;
    PaintPoint uv;
};

// Texture coordinates of the grid's vertices, rows north, columns east, 29 × 29.
std::vector<PaintPoint> ground_uvs(const SceneGround& g, const GeoPoint& car) {
    // The car's offset from the image's placement point. Adding it to a car-relative position
    // gives a position relative to that point, which center_px marks in the image.
    const std::array<double, 2> off = local_offset(GeoPoint{g.center_lat, g.center_lon}, car);
    // At least 1, so an image without a size does not divide by zero.
    const double w = std::max<double>(1.0, g.width), h = std::max<double>(1.0, g.height);
    std::vector<PaintPoint> uv(29 * 29);
    for (int i = 0; i < 29; ++i)
        for (int j = 0; j < 29; ++j) {
            const double north = -70.0 + 5.0 * i, east = -70.0 + 5.0 * j;
            // Pixel rows grow southwards, hence the minus for north. With center_px[0] = 400, 0.5
            // m per pixel, a width of 768 and the car on the placement point, 10 m east is pixel
            // 420, so u is about 0.547.
            uv[std::size_t(i * 29 + j)] = {float((g.center_px[0] + (east + off[0]) / g.meters_per_px) / w),
                                           float((g.center_px[1] - (north + off[1]) / g.meters_per_px) / h)};
        }
    return uv;
}

// The edges count as inside. A NaN coordinate fails the comparisons, so its cell is left out.
bool uv_inside(PaintPoint uv) { return uv[0] >= 0.0f && uv[0] <= 1.0f && uv[1] >= 0.0f && uv[1] <= 1.0f; }

// Visits the cells whose four corners all fall in the image; a cell partly outside is skipped
// whole. Corners go around the cell, south-west, south-east, north-east, north-west, and push_cell
// needs that order because it walks from each corner to the next as an edge.
template <class Cell>
void for_each_textured_cell(const std::vector<PaintPoint>& uv, Cell cell) {
    for (int i = 0; i < 28; ++i)
        for (int j = 0; j < 28; ++j) {
            const std::size_t c[4] = {std::size_t(i * 29 + j), std::size_t(i * 29 + j + 1),
                                      std::size_t((i + 1) * 29 + j + 1), std::size_t((i + 1) * 29 + j)};
            if (uv_inside(uv[c[0]]) && uv_inside(uv[c[1]]) && uv_inside(uv[c[2]]) && uv_inside(uv[c[3]])) cell(i, j, c);
        }
}

// One cell as quads: whole, or its part in front of kGroundNear (3 to 5 corners, sent as one or
// two quads whose last corner repeats).
void push_cell(std::vector<TexturedVertex>& out, const SceneCamera& cam, const GroundVertex* const (&c)[4]) {
    // Corners in front of the cut: none drops the cell, four keeps it as it is, and anything
    // between goes through the clipping below.
    int front = 0;
    for (const GroundVertex* v : c) front += v->depth > kGroundNear;
    if (front == 0) return;
    GroundVertex poly[5];
    int n = 0;
    if (front == 4) {
        for (const GroundVertex* v : c) poly[n++] = *v;
    } else {
        // Walks the edges in order, keeping each front corner and adding a point where an edge
        // crosses the cut. One corner in front gives 3 points, two neighbours give 4, three give
        // 5.
        for (int k = 0; k < 4; ++k) {
            const GroundVertex& a = *c[k];
            const GroundVertex& b = *c[(k + 1) % 4];
            const bool ia = a.depth > kGroundNear, ib = b.depth > kGroundNear;
            if (ia) poly[n++] = a;
            // If only two opposite corners are in front, which uneven heights allow, there would
            // be 6 points; the limit keeps them within poly.
            if (ia != ib && n < 5) {
                // Share of the way from a to b at which the depth reaches kGroundNear: from 0.6 to
                // -0.4 it is (0.1 - 0.6) / (-0.4 - 0.6) = 0.5. The divisor cannot be zero, as the
                // two ends lie on different sides of the cut.
                const double f = (kGroundNear - a.depth) / (b.depth - a.depth);
                GroundVertex x;
                x.world = a.world + f * (b.world - a.world);
                x.depth = kGroundNear;
                x.uv = {float(a.uv[0] + f * (b.uv[0] - a.uv[0])), float(a.uv[1] + f * (b.uv[1] - a.uv[1]))};
                poly[n++] = x;
            }
        }
    }
    if (n < 3) return;
    PaintPoint screen[5];
    for (int k = 0; k < n; ++k) {
        const std::optional<ProjectedPoint> p = camera_project(cam, poly[k].world);
        // Nothing has been pushed yet, so a corner that cannot be projected drops the whole cell
        // and never leaves an incomplete quad in the list.
        if (!p) return;
        screen[k] = p->pos;
    }
    auto quad = [&](int a, int b, int c2, int d) {
        out.push_back({screen[a], poly[a].uv});
        out.push_back({screen[b], poly[b].uv});
        out.push_back({screen[c2], poly[c2].uv});
        out.push_back({screen[d], poly[d].uv});
    };
    // A triangle goes out as 0, 1, 2, 2. Five corners go out as 0, 1, 2, 3 and then 0, 3, 4, 4, a
    // fan from corner 0 that covers the rest.
    quad(0, 1, 2, n >= 4 ? 3 : 2);
    if (n == 5) quad(0, 3, 4, 4);
}

// With an image held, computes the 29 × 29 vertices once, as neighbouring cells share them, and
// sends all cells in a single call. Without one it draws a line grid instead.
void paint_ground(ScenePainter& painter, const SceneCamera& cam, const Scene3dState& s, const GeoPoint& car,
                  const Heights& heights) {
    if (s.ground) {
        const SceneGround& g = *s.ground;
        const std::vector<PaintPoint> uv = ground_uvs(g, car);
        std::vector<GroundVertex> grid(29 * 29);
        for (int i = 0; i < 29; ++i)
            for (int j = 0; j < 29; ++j) {
                const double north = -70.0 + 5.0 * i, east = -70.0 + 5.0 * j;
                GroundVertex& v = grid[std::size_t(i * 29 + j)];
                v.world = Vec3{east, north, heights.at(east, north)};
                v.depth = dot(v.world - cam.eye, cam.forward);
                // A depth of 0 counts as behind the cut, so a broken value cannot reach the
                // interpolation as NaN.
                if (!std::isfinite(v.depth)) v.depth = 0.0;
                v.uv = uv[std::size_t(i * 29 + j)];
            }
        std::vector<TexturedVertex> quads;
        // Four vertices per whole cell, plus room for 16 cells that the cut turns into two quads.
        quads.reserve(28 * 28 * 4 + 64);
        for_each_textured_cell(uv, [&](int, int, const std::size_t(&c)[4]) {
            const GroundVertex* const corners[4] = {&grid[c[0]], &grid[c[1]], &grid[c[2]], &grid[c[3]]};
            push_cell(quads, cam, corners);
        });
        if (!quads.empty()) painter.textured_quads(g.texture, quads);
        return;
    }
    // No texture held, on its way or failed: the grid keeps a ground under the car and the track.
    auto line = [&](bool along_north, double fixed) {
        // Takes every result, empty ones too, so the line breaks at a point that cannot be
        // projected instead of bridging it.
        std::optional<ProjectedPoint> prev;
        for (int k = 0; k < 29; ++k) {
            const double run = -70.0 + 5.0 * k;
            const double east = along_north ? fixed : run, north = along_north ? run : fixed;
            const std::optional<ProjectedPoint> p = camera_project(cam, Vec3{east, north, heights.at(east, north) + 0.02});
            if (p && prev) painter.segment(prev->pos, p->pos, kSceneGridColor, 1.0f);
            prev = p;
        }
    };
    // Fifteen lines each way, 10 m apart from -70 to 70 m; each is sampled every 5 m so that it
    // follows the relief.
    for (int k = 0; k < 15; ++k) line(true, -70.0 + 10.0 * k);
    for (int k = 0; k < 15; ++k) line(false, -70.0 + 10.0 * k);
}

// Draws the stretches of track within 105 m east and north of the car, a box larger than the ±70 m
// ground. Arrays of different lengths are read up to the shorter one.
void paint_track(ScenePainter& painter, const SceneCamera& cam, const Scene3dState& s, const GeoPoint& car,
                 const Heights& heights) {
    const double k = kEarthRadius * M_PI / 180.0;
    const double ke = k * std::cos(car.lat * M_PI / 180.0);
    const std::size_t n = std::min(s.track_lat.size(), s.track_lon.size());
    std::optional<ProjectedPoint> prev;
    bool run = false;  // the previous index was kept
    for (std::size_t i = 0; i < n; ++i) {
        const double la = s.track_lat[i], lo = s.track_lon[i];
        const double east = (lo - car.lon) * ke, north = (la - car.lat) * k;
        // NaN offsets fail both tests: a point that is not finite breaks the line too.
        if (!(std::abs(east) <= 105.0) || !(std::abs(north) <= 105.0)) {
            run = false;
            continue;
        }
        const std::optional<ProjectedPoint> p = camera_project(cam, Vec3{east, north, heights.at(east, north) + 0.12});
        // prev is not cleared when a point is left out, so run is what stops a false link: if the
        // track leaves the box and comes back, prev still holds the last point before the gap.
        if (run && p && prev) painter.segment(prev->pos, p->pos, Rgba{60, 156, 255, 255}, 3.0f);
        prev = p;
        run = true;
    }
}

// An ellipse of 4.5 by 2.1 m turned with the car, laid flat just above height 0, which is the
// ground under the car. If one of its points cannot be projected there is no shadow at all, since
// the outline needs all 20.
void paint_shadow(ScenePainter& painter, const SceneCamera& cam, const ScenePose& pose) {
    PaintPoint pts[20];
    for (int k = 0; k < 20; ++k) {
        const double a = 2.0 * M_PI * k / 20.0;
        const double c = 2.25 * std::cos(a), sn = 1.05 * std::sin(a);
        const Vec3 p{c * pose.fwd[0] + sn * pose.side[0], c * pose.fwd[1] + sn * pose.side[1], 0.02};
        const std::optional<ProjectedPoint> q = camera_project(cam, p);
        if (!q) return;
        pts[k] = q->pos;
    }
    painter.fill_convex(pts, Rgba{0, 0, 0, 85}, false);
}

// Adds walls and roofs to the list without drawing them, so paint_scene can pass them on together
// with the car's polygons.
void append_buildings(std::vector<ScenePolygon>& out, const Scene3dState& s, const GeoPoint& car,
                      const Heights& heights) {
    if (!s.buildings_on || !s.buildings) return;
    const std::array<double, 2> off = local_offset(GeoPoint{s.buildings->lat, s.buildings->lon}, car);
    for (const Building& b : s.buildings->buildings) {
        if (b.footprint.empty()) continue;
        std::vector<std::array<double, 2>> pts;
        pts.reserve(b.footprint.size());
        double ce = 0.0, cn = 0.0;
        for (const std::array<double, 2>& p : b.footprint) {
            // Footprints are relative to the point the buildings were fetched for, not to the car.
            // Once the car is 30 m east of that point, a corner stored at 50 m east lies at 20.
            pts.push_back({p[0] - off[0], p[1] - off[1]});
            ce += pts.back()[0];
            cn += pts.back()[1];
        }
        ce /= double(pts.size());
        cn /= double(pts.size());
        // Tests the mean of the corners, so a building is kept or dropped as a whole. Written as a
        // negation so that a NaN drops it too.
        if (!(std::hypot(ce, cn) <= 119.0)) continue;
        // One ground height for the whole building, taken at the mean of its corners: the base and
        // roof stay level on a slope.
        const double base = heights.at(ce, cn), top = base + b.height;
        for (std::size_t k = 0; k < pts.size(); ++k) {
            const std::array<double, 2>& a = pts[k];
            // The modulo joins the last corner to the first, which closes the ring of walls.
            const std::array<double, 2>& c = pts[(k + 1) % pts.size()];
            ScenePolygon wall;
            wall.vertices = {{a[0], a[1], base}, {c[0], c[1], base}, {c[0], c[1], top}, {a[0], a[1], top}};
            wall.color = {154, 161, 172, 255};
            wall.lit = false;
            wall.outline = true;
            out.push_back(std::move(wall));
        }
        ScenePolygon roof;
        for (const std::array<double, 2>& p : pts) roof.vertices.push_back({p[0], p[1], top});
        roof.color = {113, 120, 132, 255};
        roof.lit = false;
        roof.outline = true;
        out.push_back(std::move(roof));
    }
}

// A backing in the theme's colours under the texts, so they read over light and dark ground.
void paint_backing(ScenePainter& painter, PaintPoint a, PaintPoint b, const Palette& pal) {
    const Rgba bg = pal[8];
    const int alpha = 215;
    // Scales a colour channel by the alpha, because the fill takes premultiplied colours: 200
    // becomes 200 * 215 / 255 = 168.
    auto pm = [&](std::uint8_t c) { return std::uint8_t(int(c) * alpha / 255); };
    const PaintPoint box[4] = {a, {b[0], a[1]}, b, {a[0], b[1]}};
    painter.fill_convex(box, Rgba{pm(bg.r), pm(bg.g), pm(bg.b), std::uint8_t(alpha)}, false);
}

// Puts the status line at the top left with one line per error below it. All texts are composed
// and measured first, because the backing has to be painted before them and must fit the widest.
void paint_texts(ScenePainter& painter, std::array<float, 4> rect, const Scene3dState& s, const ScenePose& pose) {
    const float left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
    const Palette& pal = current_palette();
    std::string status = fmt::format("yaw {:.0f}°  pitch {:.1f}°  roll {:.1f}°", pose.yaw * kRadToDeg,
                                     pose.pitch * kRadToDeg, pose.roll * kRadToDeg);
    if (s.terrain_on && s.terrain)
        status += std::holds_alternative<TerrainLocal>(*s.terrain) ? "   Open-Meteo ~90 m" : "   MapTiler Terrain-RGB";
    if (s.terrain_on && s.terrain_rx) status += tr("   ⏳ relief…", "   ⏳ terrain…");
    if (s.buildings_on && s.buildings_rx) status += tr("   ⏳ immeubles…", "   ⏳ buildings…");

    std::vector<std::string> errors;
    if (s.terrain_on && s.terrain_error) errors.push_back(scene_error_line(tr("relief", "terrain"), *s.terrain_error));
    if (s.buildings_on && s.buildings_error)
        errors.push_back(scene_error_line(tr("immeubles", "buildings"), *s.buildings_error));
    // Unlike relief and buildings, the ground has no switch, so its error always shows.
    if (s.ground_error) errors.push_back(scene_error_line(tr("texture sol", "ground texture"), *s.ground_error));

    float widest = painter.text_size(TextFont::Mono, 12.0f, status)[0];
    for (const std::string& e : errors) widest = std::max(widest, painter.text_size(TextFont::Mono, 12.0f, e)[0]);
    // Bottom of the last line of text: top + 18 without errors; with two errors, top + 22 + 16 +
    // 12 = top + 50. It must follow the line positions used for the texts below.
    const float last_bottom = errors.empty() ? top + 6.0f + 12.0f : top + 22.0f + 16.0f * float(errors.size() - 1) + 12.0f;
    paint_backing(painter, {left + 4.0f, top + 3.0f}, {std::min(right, left + 12.0f + widest), last_bottom + 4.0f}, pal);

    painter.text({left + 8.0f, top + 6.0f}, TextAnchor::TopLeft, TextFont::Mono, 12.0f, pal[10], status);
    for (std::size_t k = 0; k < errors.size(); ++k)
        painter.text({left + 8.0f, top + 22.0f + 16.0f * float(k)}, TextAnchor::TopLeft, TextFont::Mono, 12.0f,
                     Rgba{245, 166, 35, 255}, errors[k]);

    // Only over vector ground that was drawn from MapTiler's tiles.
    if (s.ground && s.ground->kind == GroundKind::Vector) {
        const char* credit = "© MapTiler © OpenStreetMap contributors";
        const PaintPoint size = painter.text_size(TextFont::Proportional, 10.0f, credit);
        // The text's corner is at right - 6, bottom - 4, so the box leaves 4 px at its sides and 2
        // px above and below.
        paint_backing(painter, {right - 10.0f - size[0], bottom - 6.0f - size[1]}, {right - 2.0f, bottom - 2.0f}, pal);
        painter.text({right - 6.0f, bottom - 4.0f}, TextAnchor::BottomRight, TextFont::Proportional, 10.0f, pal[10],
                     credit);
    }
}

}  // namespace

// An estimate that ignores the font: 0.6 of the size per Unicode scalar value. UTF-8 continuation
// bytes are not counted, so "yaw 5°" is 6 characters though it takes 7 bytes, and at size 12 it
// measures 43.2.
PaintPoint ScenePainter::text_size(TextFont, float size, std::string_view text) const {
    std::size_t scalars = 0;
    for (const char c : text) scalars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return {0.6f * size * float(scalars), size};
}

// Counts the cells with a full texture that overlap the square ±within_m around the car. No camera
// is involved, so cells behind the eye count as well. Zero without a ground image.
std::size_t ground_cells_textured(const Scene3dState& s, const GeoPoint& car, double within_m) {
    if (!s.ground) return 0;
    std::size_t n = 0;
    for_each_textured_cell(ground_uvs(*s.ground, car), [&](int i, int j, const std::size_t(&)[4]) {
        const double north = -70.0 + 5.0 * i, east = -70.0 + 5.0 * j;  // the cell's south-west corner
        if (east + 5.0 > -within_m && east < within_m && north + 5.0 > -within_m && north < within_m) ++n;
    });
    return n;
}

// The number ground_cells_textured reaches when the image covers all of that square. The square is
// symmetric, so one axis is counted and squared: for 7 m the cells starting at -10, -5, 0 and 5
// overlap, giving 16.
std::size_t ground_cells_within(double within_m) {
    std::size_t n = 0;
    for (int k = 0; k < 28; ++k) {
        const double a = -70.0 + 5.0 * k;
        n += a + 5.0 > -within_m && a < within_m;
    }
    return n * n;
}

// Limits the line to 90 characters: one of 90 stays whole, while one of 91 or more keeps its first
// 89 and gets an ellipsis.
std::string scene_error_line(std::string_view label, std::string_view text) {
    std::string line = fmt::format("⚠ {} : {}", label, text);
    // Unicode scalar values: every byte that does not continue a sequence starts one.
    std::size_t scalars = 0, cut = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        // Byte position where the 90th character starts, so the cut never falls inside a UTF-8
        // sequence.
        if (scalars == 89) cut = i;
        ++scalars;
    }
    if (scalars >= 91) line = line.substr(0, cut) + "…";
    return line;
}

// The order of the passes matters: the track and shadow lie on the ground, the solids stand over
// them and the texts stay readable on top.
void paint_scene(ScenePainter& painter, std::array<float, 4> rect, const SceneCamera& camera,
                 const Scene3dState& state, const GeoPoint& car, const ScenePose& pose, const TerrainLookup& terrain_at) {
    const Heights heights(state, car, terrain_at);
    paint_ground(painter, camera, state, car, heights);
    paint_track(painter, camera, state, car, heights);
    paint_shadow(painter, camera, pose);
    std::vector<ScenePolygon> polygons;
    append_buildings(polygons, state, car, heights);
    for (ScenePolygon& p : car_model_mesh(pose.m)) polygons.push_back(std::move(p));
    // Buildings and car go in as one list, so neither is simply painted over the other as a
    // separate pass.
    paint_polygons(painter, camera, polygons);
    paint_texts(painter, rect, state, pose);
}

}  // namespace lum
