#include "environment/ground_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/huge_pages.h"
#include "environment/mesh.h"
#include "environment/replay_trajectory.h"
#include "environment/splat.h"

namespace lum {
namespace {

constexpr double kMargin = 60.0;
constexpr double kFallbackHalf = 150.0;
constexpr double kMaxCells = 400000.0;
constexpr double kFirstStep = 2.0;
constexpr double kStepFactor = 1.5;
constexpr std::uint16_t kMinPoints = 4;
constexpr int kFillPasses = 3;
constexpr std::uint8_t kOpacityThreshold = 100;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Steeper than the roads cars are driven on (the steepest circuits climb about 20 %).
constexpr double kMaxGrade = 0.35;
// Off the grid the track joins the model's ground over this many cells, and at most this far.
constexpr double kRampCells = 4.0;
constexpr double kMaxRamp = 10.0;

std::uint64_t saturating_u64(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::int64_t saturating_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// IEEE total order on floats, as integers.
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

GroundAccumulator::GroundAccumulator(std::size_t cells) {
    // Millions of points land at random in these megabytes: huge pages spare most address misses.
    std::array<float, 8> empty;
    empty.fill(kInf);
    assign_in_huge_pages(slots, cells, empty);
    assign_in_huge_pages(counts, cells, std::uint16_t{0});
}

GroundBounds ground_grid_bounds(std::span<const Vec3> smooth_points, const Vec3& target) {
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
    double min_y = min_x, max_y = -min_x;
    for (const Vec3& p : smooth_points) {
        if (!std::isnan(p[0])) {
            min_x = std::min(min_x, p[0]);
            max_x = std::max(max_x, p[0]);
        }
        if (!std::isnan(p[1])) {
            min_y = std::min(min_y, p[1]);
            max_y = std::max(max_y, p[1]);
        }
    }
    if (smooth_points.empty() || !(min_x <= max_x)) {
        min_x = target[0] - kFallbackHalf;
        max_x = target[0] + kFallbackHalf;
        min_y = target[1] - kFallbackHalf;
        max_y = target[1] + kFallbackHalf;
    }
    GroundBounds b;
    b.x0 = min_x - kMargin;
    b.x1 = max_x + kMargin;
    b.y0 = min_y - kMargin;
    b.y1 = max_y + kMargin;
    b.step = kFirstStep;
    const double w = b.x1 - b.x0, h = b.y1 - b.y0;
    if ((w / b.step) * (h / b.step) > kMaxCells)
        while ((w / b.step) * (h / b.step) > kMaxCells) b.step *= kStepFactor;
    b.nx = std::max<std::uint64_t>(1, saturating_u64(std::ceil(w / b.step)));
    b.ny = std::max<std::uint64_t>(1, saturating_u64(std::ceil(h / b.step)));
    return b;
}

void ground_grid_accumulate(const GroundBounds& b, GroundAccumulator& acc, const Vec3& p) {
    const double x = p[0], y = p[1];
    if (!(b.x0 <= x && x < b.x1 && b.y0 <= y && y < b.y1)) return;
    // Rounding can put a point just under x1 (or y1) one cell past the grid: keep it in the last one.
    const std::uint64_t ix = std::min(saturating_u64((x - b.x0) / b.step), b.nx - 1);
    const std::uint64_t iy = std::min(saturating_u64((y - b.y0) / b.step), b.ny - 1);
    const std::size_t c = static_cast<std::size_t>(iy * b.nx + ix);
    if (c >= acc.slots.size()) return;
    // The highest slot, earliest on ties; a NaN never compares greater, so it is passed over.
    std::array<float, 8>& s = acc.slots[c];
    std::size_t top = 0;
    float top_value = -kInf;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const bool higher = s[k] > top_value;
        top = higher ? k : top;
        top_value = higher ? s[k] : top_value;
    }
    const float z = static_cast<float>(p[2]);
    if (top_value > z) s[top] = z;
    if (acc.counts[c] < 65535) ++acc.counts[c];
}

float ground_cell_height(const std::array<float, 8>& slots, std::uint16_t count) {
    if (count < kMinPoints) return kNaNf;
    std::array<float, 8> s = slots;
    std::sort(s.begin(), s.end(), [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    const auto m = static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](float v) { return std::isfinite(v); }));
    return m >= 2 ? s[m - 2] : s[0];
}

GroundGrid finish_ground_grid(const GroundBounds& b, const GroundAccumulator& acc) {
    GroundGrid g;
    g.x0 = b.x0;
    g.y0 = b.y0;
    g.step = b.step;
    g.nx = b.nx;
    g.ny = b.ny;
    g.cells.resize(acc.slots.size());
    for (std::size_t c = 0; c < acc.slots.size(); ++c) g.cells[c] = ground_cell_height(acc.slots[c], acc.counts[c]);

    const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny);
    if (nx * ny != g.cells.size()) return g;
    std::vector<float> prev;
    for (int pass = 0; pass < kFillPasses; ++pass) {
        prev = g.cells;
        for (std::size_t iy = 0; iy < ny; ++iy) {
            for (std::size_t ix = 0; ix < nx; ++ix) {
                if (std::isfinite(prev[ix + iy * nx])) continue;
                float sum = 0.0f;
                int n = 0;
                auto take = [&](std::size_t jx, std::size_t jy) {
                    const float v = prev[jx + jy * nx];
                    if (std::isfinite(v)) {
                        sum += v;
                        ++n;
                    }
                };
                if (ix + 1 < nx) take(ix + 1, iy);
                if (ix > 0) take(ix - 1, iy);
                if (iy + 1 < ny) take(ix, iy + 1);
                if (iy > 0) take(ix, iy - 1);
                if (n > 0) g.cells[ix + iy * nx] = sum / static_cast<float>(n);
            }
        }
    }
    return g;
}

GroundGrid build_ground_grid(const GroundBounds& b, const GeoRef& georef,
                             const std::optional<std::pair<double, double>>& scene_origin,
                             const SplatModel* splats, const MeshModel* mesh) {
    GroundAccumulator acc(static_cast<std::size_t>(b.nx * b.ny));
    const Mat3 m = georef_model_matrix(georef);
    const auto [e, n] = scene_origin ? latlon_to_local(georef.lat, georef.lon, scene_origin->first, scene_origin->second)
                                     : std::pair<double, double>{0.0, 0.0};
    const Vec3 offset{e, n, georef.alt};
    auto add = [&](const std::array<float, 3>& q) {
        const double px = q[0], py = q[1], pz = q[2];
        const Vec3 w{m[0] * px + m[3] * py + m[6] * pz + offset[0], m[1] * px + m[4] * py + m[7] * pz + offset[1],
                     m[2] * px + m[5] * py + m[8] * pz + offset[2]};
        ground_grid_accumulate(b, acc, w);
    };
    if (mesh) {
        for (const MeshVertex& v : mesh->vertices) add(v.position);
    } else if (splats) {
        const std::size_t count = std::min(splats->positions.size(), splats->colours.size());
        for (std::size_t i = 0; i < count; ++i)
            if (splats->colours[i][3] >= kOpacityThreshold) add(splats->positions[i]);
    }
    return finish_ground_grid(b, acc);
}

void refresh_ground_grid(EnvironmentViewState& s, EnvironmentViewState::Clock::time_point now) {
    if (!s.ground_3d) return;
    if (!s.splat_model && !s.mesh_model) return;
    const bool placement_moved = s.ground_revision != s.placement_revision;
    const bool origin_moved = s.ground_grid && s.ground_origin != s.scene_origin;
    if (!placement_moved && !origin_moved) return;
    if (s.georef_changed_at && now - *s.georef_changed_at < std::chrono::milliseconds(400)) return;
    const GroundBounds b = ground_grid_bounds(s.smooth_points, s.target);
    s.ground_grid = build_ground_grid(b, s.georef, s.scene_origin, s.mesh_model ? nullptr : s.splat_model.get(),
                                      s.mesh_model.get());
    s.ground_revision = s.placement_revision;
    s.ground_origin = s.scene_origin;
    ++s.ground_builds;
}

namespace {

// A model that is not a ground (an object, a scan's roofs, trees and bridges) shows its top in the
// cells where its underside was not captured. Only the cells the track's lookups read are looked
// at, once each, so that every lap over a cell rests at the same height:
// - A cell the car went under is one whose top is more than kClearance over the lowest recorded
//   altitude of the track there (the antenna's height and the altitude's usual error). Where the
//   model also falls away steeper than a road on both sides within kSpikeCells along a row, a
//   column or a diagonal (a narrow top), the top takes the height of the lower of the nearest
//   such feet on either side, across the direction where they are nearest (the object's
//   narrowest, so a bridge over a terrace road takes the road's height, not the hillside's).
// - The cells the car went under, and those they lower, are then kept under a road's slope from
//   their neighbours along the track. The model's own ground is left as it is: lower ground
//   somewhere downhill is no reason to move a road on a terrace, a switchback or an embankment.
constexpr double kClearance = 2.0;
constexpr int kSpikeCells = 4;

// The cells the track's lookups read (known ones, sorted grid indices) and their resting heights.
// Kept apart from the grid, which may be large: laying the track copies nothing of it.
struct RestingCells {
    std::vector<std::uint32_t> cells;
    std::vector<float> height;
    // The position of grid cell c in `cells`, or `cells.size()`. Consecutive points read the same
    // few cells: the last answers are kept.
    std::size_t find(std::size_t c) const {
        Memo& slot = memo[c % memo.size()];
        if (slot.cell == c) return slot.at;
        const auto it = std::lower_bound(cells.begin(), cells.end(), c);
        const std::size_t at = it != cells.end() && *it == c ? static_cast<std::size_t>(it - cells.begin()) : cells.size();
        slot = {c, at};
        return at;
    }
    struct Memo {
        std::size_t cell = std::numeric_limits<std::size_t>::max(), at = 0;
    };
    mutable std::array<Memo, 61> memo{};  // a prime, so that a row's step rarely maps two corners to one slot
};

// The corner cells of a lookup at p (as ground_grid_height reads them), those inside the grid.
template <class Fn>
void for_each_corner(const GroundGrid& g, const Vec3& p, Fn&& fn) {
    const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny);
    const double fx = (p[0] - g.x0) / g.step - 0.5, fy = (p[1] - g.y0) / g.step - 0.5;
    if (!(fx > -1.0 && fy > -1.0 && fx < double(nx) && fy < double(ny))) return;
    const auto ix = static_cast<std::int64_t>(std::floor(fx)), iy = static_cast<std::int64_t>(std::floor(fy));
    for (std::int64_t jy = std::max<std::int64_t>(iy, 0); jy <= std::min<std::int64_t>(iy + 1, std::int64_t(ny) - 1); ++jy)
        for (std::int64_t jx = std::max<std::int64_t>(ix, 0); jx <= std::min<std::int64_t>(ix + 1, std::int64_t(nx) - 1); ++jx)
            fn(std::size_t(jx) + std::size_t(jy) * nx);
}

RestingCells resting_cells(const GroundGrid& g, std::span<const Vec3> points) {
    RestingCells r;
    const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny), n = g.cells.size();
    if (nx == 0 || nx * ny != n || n > std::numeric_limits<std::uint32_t>::max() || !(g.step > 0.0) ||
        !std::isfinite(g.step))
        return r;
    const auto known = [&](std::size_t c) { return std::isfinite(g.cells[c]); };
    for (const Vec3& p : points)
        for_each_corner(g, p, [&](std::size_t c) {
            // Consecutive points mostly read the same cells.
            if (known(c) && std::find(r.cells.end() - std::min<std::ptrdiff_t>(8, std::ssize(r.cells)), r.cells.end(), c) == r.cells.end())
                r.cells.push_back(static_cast<std::uint32_t>(c));
        });
    std::sort(r.cells.begin(), r.cells.end());
    r.cells.erase(std::unique(r.cells.begin(), r.cells.end()), r.cells.end());
    const std::size_t m = r.cells.size();
    // The lowest recorded altitude of the points whose lookup reads each of them.
    std::vector<double> under(m, std::numeric_limits<double>::infinity());
    for (const Vec3& p : points)
        if (std::isfinite(p[2]))
            for_each_corner(g, p, [&](std::size_t c) {
                if (const std::size_t k = r.find(c); k < m) under[k] = std::min(under[k], p[2]);
            });
    r.height.resize(m);
    std::vector<std::uint8_t> lowerable(m, 0);
    constexpr int kDirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (std::size_t k = 0; k < m; ++k) {
        const std::size_t c = r.cells[k];
        const double top = g.cells[c];
        r.height[k] = g.cells[c];
        if (!(top > under[k] + kClearance)) continue;
        lowerable[k] = 1;
        const auto cx = static_cast<std::int64_t>(c % nx), cy = static_cast<std::int64_t>(c / nx);
        double rest = kInf, span = kInf;
        for (const auto& d : kDirs) {
            const double length = g.step * std::hypot(double(d[0]), double(d[1]));
            // The nearest cell on one side under the top by more than that slope: its distance in
            // cells (0 without one) and its height.
            const auto foot = [&](int side) -> std::pair<int, double> {
                for (int j = 1; j <= kSpikeCells; ++j) {
                    const std::int64_t jx = cx + side * j * d[0], jy = cy + side * j * d[1];
                    if (jx < 0 || jy < 0 || jx >= std::int64_t(nx) || jy >= std::int64_t(ny)) break;
                    const double v = g.cells[std::size_t(jx) + std::size_t(jy) * nx];
                    if (std::isfinite(v) && top - v > kMaxGrade * length * j) return {j, v};
                }
                return {0, 0.0};
            };
            const auto [a, ha] = foot(-1);
            const auto [b, hb] = foot(1);
            if (a == 0 || b == 0) continue;
            const double across = length * (a + b);
            if (across < span) {
                span = across;
                rest = std::min(ha, hb);
            } else if (across == span) {
                rest = std::min({rest, ha, hb});
            }
        }
        if (rest < kInf) r.height[k] = static_cast<float>(rest);
    }
    // The slope limit, lowest cells first: a cell is lowered from a neighbour read too when either
    // is one the car went under or was lowered already.
    const double rise = kMaxGrade * g.step;
    using Entry = std::pair<float, std::size_t>;
    std::vector<Entry> heap;
    heap.reserve(m);
    for (std::size_t k = 0; k < m; ++k) heap.push_back({r.height[k], k});
    const auto later = [](const Entry& x, const Entry& y) { return x.first > y.first; };
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const auto [v, k] = heap.back();
        heap.pop_back();
        if (v != r.height[k]) continue;  // lowered since it was queued
        const std::size_t c = r.cells[k];
        const auto relax = [&](std::size_t to_cell) {
            const std::size_t to = r.find(to_cell);
            if (to == m || !(lowerable[k] || lowerable[to])) return;
            const auto lower = static_cast<float>(double(v) + rise);
            if (lower < r.height[to]) {
                r.height[to] = lower;
                lowerable[to] = 1;
                heap.push_back({lower, to});
                std::push_heap(heap.begin(), heap.end(), later);
            }
        };
        if (c % nx > 0) relax(c - 1);
        if (c % nx + 1 < nx) relax(c + 1);
        if (c >= nx) relax(c - nx);
        if (c + nx < n) relax(c + nx);
    }
    return r;
}

// Bilinear between four known cell centres, the mean of fewer; `fallback` when none is known.
// at(c) is the height of grid cell c.
template <class At>
double grid_lookup(const GroundGrid& grid, double x, double y, double fallback, At&& cell_height) {
    const double fx = (x - grid.x0) / grid.step - 0.5, fy = (y - grid.y0) / grid.step - 0.5;
    const std::int64_t ix = saturating_i64(std::floor(fx)), iy = saturating_i64(std::floor(fy));
    auto at = [&](std::int64_t jx, std::int64_t jy) -> double {
        if (jx < 0 || jy < 0 || static_cast<std::uint64_t>(jx) >= grid.nx || static_cast<std::uint64_t>(jy) >= grid.ny)
            return std::numeric_limits<double>::quiet_NaN();
        return cell_height(static_cast<std::size_t>(jx) + static_cast<std::size_t>(jy) * grid.nx);
    };
    // Neighbours of the corner cell, computed without overflow at the saturated ends.
    const std::int64_t ix1 = ix == std::numeric_limits<std::int64_t>::max() ? ix : ix + 1;
    const std::int64_t iy1 = iy == std::numeric_limits<std::int64_t>::max() ? iy : iy + 1;
    const double h00 = at(ix, iy), h10 = at(ix1, iy), h01 = at(ix, iy1), h11 = at(ix1, iy1);
    const double hs[4] = {h00, h10, h01, h11};
    int k = 0;
    double sum = 0.0;
    for (double h : hs)
        if (std::isfinite(h)) {
            sum += h;
            ++k;
        }
    if (k == 0) return fallback;
    if (k < 4) return sum / k;
    const double wx = fx - static_cast<double>(ix), wy = fy - static_cast<double>(iy);
    return h00 * (1 - wx) * (1 - wy) + h10 * wx * (1 - wy) + h01 * (1 - wx) * wy + h11 * wx * wy;
}

}  // namespace

std::vector<Vec3> lay_track_on_grid(const GroundGrid* grid, std::span<const Vec3> points) {
    std::vector<Vec3> out(points.begin(), points.end());
    const std::size_t n = points.size();
    if (grid == nullptr || n == 0) return out;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const RestingCells resting = resting_cells(*grid, points);
    const auto resting_height = [&](std::size_t c) -> double {
        const std::size_t k = resting.find(c);
        return k < resting.cells.size() ? resting.height[k] : grid->cells[c];
    };
    std::vector<double> ground(n, kNaN), along(n, 0.0);
    std::vector<std::size_t> known;  // the points where the grid knows the ground, in track order
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = points[i];
        if (i > 0) {
            const double d = std::hypot(p[0] - points[i - 1][0], p[1] - points[i - 1][1]);
            along[i] = along[i - 1] + (std::isfinite(d) ? d : 0.0);
        }
        const double g = grid->cells.size() == grid->nx * grid->ny
                             ? grid_lookup(*grid, p[0], p[1], kNaN, resting_height)
                             : kNaN;
        if (std::isfinite(g) && std::isfinite(p[2])) {
            ground[i] = g;
            known.push_back(i);
        }
    }
    if (known.empty()) return out;
    // Off the grid the recorded heights stand. The line joins the model's ground over a few cells
    // beside what it knows, and a gap no longer than that is bridged by the offsets from the ground on
    // either side; a longer one breaks the line into stretches, so that no offset is carried across it
    // (a recording that ends under a model would otherwise lift its whole last lap to the model).
    const double ramp = std::isfinite(grid->step) ? std::clamp(kRampCells * grid->step, 0.0, kMaxRamp) : 0.0;
    const auto offset = [&](std::size_t i) { return ground[i] - points[i][2]; };
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // first and last known point of each
    for (std::size_t k = 0; k < known.size(); ++k) {
        const std::size_t i = known[k];
        out[i][2] = ground[i];
        if (k > 0 && along[i] - along[known[k - 1]] <= ramp) {
            const std::size_t a = known[k - 1];
            const double span = along[i] - along[a];
            for (std::size_t j = a + 1; j < i; ++j) {
                const double w = span > 0.0 ? (along[j] - along[a]) / span : 0.5;
                out[j][2] = points[j][2] + offset(a) + (offset(i) - offset(a)) * w;
            }
            stretches.back().second = i;
        } else {
            stretches.push_back({i, i});
        }
    }
    // Beside each stretch its end's offset fades out along the ramp.
    const auto fade = [&](std::size_t edge, std::size_t j) {
        const double w = 1.0 - std::fabs(along[j] - along[edge]) / ramp;
        return w > 0.0 ? offset(edge) * w : 0.0;
    };
    for (std::size_t s = 0; s <= stretches.size() && ramp > 0.0; ++s) {
        const std::size_t from = s == 0 ? 0 : stretches[s - 1].second + 1;
        const std::size_t to = s == stretches.size() ? n : stretches[s].first;
        for (std::size_t j = from; j < to; ++j) {
            double d = 0.0;
            if (s > 0) d += fade(stretches[s - 1].second, j);
            if (s < stretches.size()) d += fade(stretches[s].first, j);
            out[j][2] = points[j][2] + d;
        }
    }
    return out;
}

void refresh_laid_track(EnvironmentViewState& s) {
    const bool on_ground = s.ground_3d && s.ground_grid;
    const std::array<std::uint64_t, 2> key{s.trajectory_builds, on_ground ? s.ground_builds : 0};
    if (s.laid_key == key && s.laid_points.size() == s.smooth_points.size()) return;
    s.laid_points = lay_track_on_grid(on_ground ? &*s.ground_grid : nullptr, s.smooth_points);
    s.laid_key = key;
}

double laid_height_at(const EnvironmentViewState& s, double t, double fallback) {
    if (!s.ground_3d || !s.ground_grid || s.laid_points.size() != s.smooth_points.size()) return fallback;
    const std::optional<Vec3> p = trajectory_position_at(s.smooth_times, s.laid_points, t);
    return p && std::isfinite((*p)[2]) ? (*p)[2] : fallback;
}

double ground_height_at(const EnvironmentViewState& s, double x, double y, double fallback) {
    if (!s.ground_3d || !s.ground_grid) return fallback;
    return ground_grid_height(&*s.ground_grid, x, y, fallback);
}

double ground_grid_height(const GroundGrid* grid, double x, double y, double fallback) {
    if (!grid || grid->cells.size() != grid->nx * grid->ny) return fallback;
    return grid_lookup(*grid, x, y, fallback, [&](std::size_t c) -> double { return grid->cells[c]; });
}

}  // namespace lum
