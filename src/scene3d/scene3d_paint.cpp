#include "scene3d/scene3d_paint.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "scene3d/scene3d_car.h"

namespace lum {

namespace {

constexpr double kEarthRadius = 6378137.0;
constexpr double kRadToDeg = 180.0 / M_PI;

// Relative heights of scene points around the car.
class Heights {
public:
    Heights(const Scene3dState& s, const GeoPoint& car, const TerrainLookup& at) : car_(car) {
        if (s.terrain_on && s.terrain && at) {
            grid_ = &*s.terrain;
            at_ = &at;
            h0_ = (*at_)(*grid_, car.lat, car.lon).value_or(0.0);
            if (!std::isfinite(h0_)) h0_ = 0.0;
        }
        cos_ = std::max(std::cos(car.lat * M_PI / 180.0), 1e-9);
    }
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

void paint_ground(ScenePainter& painter, const SceneCamera& cam, const Scene3dState& s, const GeoPoint& car,
                  const Heights& heights) {
    if (s.ground) {
        const SceneGround& g = *s.ground;
        const std::array<double, 2> off = local_offset(GeoPoint{g.center_lat, g.center_lon}, car);
        struct V {
            std::optional<ProjectedPoint> p;
            PaintPoint uv;
        };
        std::vector<V> grid(29 * 29);
        for (int i = 0; i < 29; ++i)
            for (int j = 0; j < 29; ++j) {
                const double north = -70.0 + 5.0 * i, east = -70.0 + 5.0 * j;
                V& v = grid[std::size_t(i * 29 + j)];
                v.p = camera_project(cam, Vec3{east, north, heights.at(east, north)});
                v.uv = {float((g.center_px[0] + (east + off[0]) / g.meters_per_px) / 768.0),
                        float((g.center_px[1] - (north + off[1]) / g.meters_per_px) / 768.0)};
            }
        std::vector<TexturedVertex> quads;
        quads.reserve(28 * 28 * 4);
        auto inside = [](PaintPoint uv) { return uv[0] >= 0.0f && uv[0] <= 1.0f && uv[1] >= 0.0f && uv[1] <= 1.0f; };
        for (int i = 0; i < 28; ++i)
            for (int j = 0; j < 28; ++j) {
                const V* c[4] = {&grid[std::size_t(i * 29 + j)], &grid[std::size_t(i * 29 + j + 1)],
                                 &grid[std::size_t((i + 1) * 29 + j + 1)], &grid[std::size_t((i + 1) * 29 + j)]};
                bool ok = true;
                for (const V* v : c) ok = ok && v->p && inside(v->uv);
                if (!ok) continue;
                for (const V* v : c) quads.push_back({v->p->pos, v->uv});
            }
        if (!quads.empty()) painter.textured_quads(g.texture, quads);
        return;
    }
    auto line = [&](bool along_north, double fixed) {
        std::optional<ProjectedPoint> prev;
        for (int k = 0; k < 29; ++k) {
            const double run = -70.0 + 5.0 * k;
            const double east = along_north ? fixed : run, north = along_north ? run : fixed;
            const std::optional<ProjectedPoint> p = camera_project(cam, Vec3{east, north, heights.at(east, north) + 0.02});
            if (p && prev) painter.segment(prev->pos, p->pos, kSceneGridColor, 1.0f);
            prev = p;
        }
    };
    for (int k = 0; k < 15; ++k) line(true, -70.0 + 10.0 * k);
    for (int k = 0; k < 15; ++k) line(false, -70.0 + 10.0 * k);
}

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
        if (run && p && prev) painter.segment(prev->pos, p->pos, Rgba{60, 156, 255, 255}, 3.0f);
        prev = p;
        run = true;
    }
}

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
            pts.push_back({p[0] - off[0], p[1] - off[1]});
            ce += pts.back()[0];
            cn += pts.back()[1];
        }
        ce /= double(pts.size());
        cn /= double(pts.size());
        if (!(std::hypot(ce, cn) <= 119.0)) continue;
        const double base = heights.at(ce, cn), top = base + b.height;
        for (std::size_t k = 0; k < pts.size(); ++k) {
            const std::array<double, 2>& a = pts[k];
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

void paint_texts(ScenePainter& painter, std::array<float, 4> rect, const Scene3dState& s, const ScenePose& pose) {
    const float left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
    std::string status = fmt::format("yaw {:.0f}°  pitch {:.1f}°  roll {:.1f}°", pose.yaw * kRadToDeg,
                                     pose.pitch * kRadToDeg, pose.roll * kRadToDeg);
    if (s.terrain_on && s.terrain)
        status += std::holds_alternative<TerrainLocal>(*s.terrain) ? "   Open-Meteo ~90 m" : "   MapTiler Terrain-RGB";
    if (s.terrain_on && s.terrain_rx) status += tr("   ⏳ relief…", "   ⏳ terrain…");
    if (s.buildings_on && s.buildings_rx) status += tr("   ⏳ immeubles…", "   ⏳ buildings…");
    painter.text({left + 8.0f, top + 6.0f}, TextAnchor::TopLeft, TextFont::Mono, 12.0f, Rgba{200, 210, 224, 255},
                 status);

    std::vector<std::string> errors;
    if (s.terrain_on && s.terrain_error) errors.push_back(scene_error_line(tr("relief", "terrain"), *s.terrain_error));
    if (s.buildings_on && s.buildings_error)
        errors.push_back(scene_error_line(tr("immeubles", "buildings"), *s.buildings_error));
    if (s.ground_error) errors.push_back(scene_error_line(tr("texture sol", "ground texture"), *s.ground_error));
    for (std::size_t k = 0; k < errors.size(); ++k)
        painter.text({left + 8.0f, top + 22.0f + 16.0f * float(k)}, TextAnchor::TopLeft, TextFont::Mono, 12.0f,
                     Rgba{245, 166, 35, 255}, errors[k]);

    if (s.ground_kind == GroundKind::Vector)
        painter.text({right - 6.0f, bottom - 4.0f}, TextAnchor::BottomRight, TextFont::Proportional, 10.0f,
                     kSceneAttributionColor, "© MapTiler © OpenStreetMap contributors");
}

}  // namespace

std::string scene_error_line(std::string_view label, std::string_view text) {
    std::string line = fmt::format("⚠ {} : {}", label, text);
    // Unicode scalar values: every byte that does not continue a sequence starts one.
    std::size_t scalars = 0, cut = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (scalars == 89) cut = i;
        ++scalars;
    }
    if (scalars >= 91) line = line.substr(0, cut) + "…";
    return line;
}

void paint_scene(ScenePainter& painter, std::array<float, 4> rect, const SceneCamera& camera,
                 const Scene3dState& state, const GeoPoint& car, const ScenePose& pose, const TerrainLookup& terrain_at) {
    const Heights heights(state, car, terrain_at);
    paint_ground(painter, camera, state, car, heights);
    paint_track(painter, camera, state, car, heights);
    paint_shadow(painter, camera, pose);
    std::vector<ScenePolygon> polygons;
    append_buildings(polygons, state, car, heights);
    for (ScenePolygon& p : car_model_mesh(pose.m)) polygons.push_back(std::move(p));
    paint_polygons(painter, camera, polygons);
    paint_texts(painter, rect, state, pose);
}

}  // namespace lum
