#include "environment/ground_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/huge_pages.h"
#include "base/run_pieces.h"
#include "environment/mesh.h"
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
// The fewest cells worth a worker of their own in a build.
constexpr std::size_t kCellsPerPiece = 32768;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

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

namespace {

// Keeps the 8 lowest heights: the highest slot, earliest on ties, gives way to a lower one; a NaN
// never compares greater, so it is passed over.
void keep_lowest(std::array<float, 8>& s, float z) {
    std::size_t top = 0;
    float top_value = -kInf;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const bool higher = s[k] > top_value;
        top = higher ? k : top;
        top_value = higher ? s[k] : top_value;
    }
    if (top_value > z) s[top] = z;
}

// The cell of world point w, none outside the bounds. Rounding can put a point just under x1 (or
// y1) one cell past the grid: it is kept in the last one.
inline std::optional<std::size_t> cell_of(const GroundBounds& b, const Vec3& w) {
    if (!(b.x0 <= w[0] && w[0] < b.x1 && b.y0 <= w[1] && w[1] < b.y1)) return std::nullopt;
    const std::uint64_t ix = std::min(saturating_u64((w[0] - b.x0) / b.step), b.nx - 1);
    const std::uint64_t iy = std::min(saturating_u64((w[1] - b.y0) / b.step), b.ny - 1);
    return static_cast<std::size_t>(iy * b.nx + ix);
}

}  // namespace

void ground_grid_accumulate(const GroundBounds& b, GroundAccumulator& acc, const Vec3& p) {
    const std::optional<std::size_t> c = cell_of(b, p);
    if (!c || *c >= acc.slots.size()) return;
    keep_lowest(acc.slots[*c], static_cast<float>(p[2]));
    if (acc.counts[*c] < 65535) ++acc.counts[*c];
}

float ground_cell_height(const std::array<float, 8>& slots, std::uint16_t count) {
    if (count < kMinPoints) return kNaNf;
    std::array<float, 8> s = slots;
    std::sort(s.begin(), s.end(), [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    const auto m = static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](float v) { return std::isfinite(v); }));
    return m >= 2 ? s[m - 2] : s[0];
}

LevelAccumulator::LevelAccumulator(std::size_t cells) {
    assign_in_huge_pages(levels, cells, std::array<Level, kMaxLevels>{});
    assign_in_huge_pages(used, cells, std::uint8_t{0});
}

void add_level(std::array<CellLevel, kMaxLevels>& l, std::uint8_t& used, float z, std::uint32_t weight) {
    if (!std::isfinite(z) || weight == 0) return;
    std::size_t n = used;
    const auto merge_into = [](CellLevel& to, const CellLevel& from) {
        const std::uint32_t w = to.weight + from.weight;
        to.mean += (from.mean - to.mean) * (float(from.weight) / float(w));
        to.lo = std::min(to.lo, from.lo);
        to.hi = std::max(to.hi, from.hi);
        to.weight = w;
    };
    const CellLevel point{z, z, z, weight};
    std::size_t k = 0;
    while (k < n && l[k].hi + kLevelGap < z) ++k;
    if (k < n && l[k].lo - kLevelGap <= z) {
        merge_into(l[k], point);
        // The level grew: it may now reach its neighbours.
        if (k + 1 < n && l[k + 1].lo - l[k].hi <= kLevelGap) {
            merge_into(l[k], l[k + 1]);
            std::copy(l.begin() + std::ptrdiff_t(k) + 2, l.begin() + std::ptrdiff_t(n), l.begin() + std::ptrdiff_t(k) + 1);
            --n;
        }
        if (k > 0 && l[k].lo - l[k - 1].hi <= kLevelGap) {
            merge_into(l[k - 1], l[k]);
            std::copy(l.begin() + std::ptrdiff_t(k) + 1, l.begin() + std::ptrdiff_t(n), l.begin() + std::ptrdiff_t(k));
            --n;
        }
        used = static_cast<std::uint8_t>(n);
        return;
    }
    // A new level at k; with one too many, the two nearest become one.
    std::array<CellLevel, kMaxLevels + 1> t;
    std::copy(l.begin(), l.begin() + std::ptrdiff_t(k), t.begin());
    t[k] = point;
    std::copy(l.begin() + std::ptrdiff_t(k), l.begin() + std::ptrdiff_t(n), t.begin() + std::ptrdiff_t(k) + 1);
    ++n;
    if (n > kMaxLevels) {
        std::size_t j = 0;
        for (std::size_t i = 1; i + 1 < n; ++i)
            if (t[i + 1].lo - t[i].hi < t[j + 1].lo - t[j].hi) j = i;
        merge_into(t[j], t[j + 1]);
        std::copy(t.begin() + std::ptrdiff_t(j) + 2, t.begin() + std::ptrdiff_t(n), t.begin() + std::ptrdiff_t(j) + 1);
        --n;
    }
    std::copy(t.begin(), t.begin() + std::ptrdiff_t(n), l.begin());
    used = static_cast<std::uint8_t>(n);
}

void LevelAccumulator::add(std::size_t cell, float z, std::uint32_t weight) {
    if (cell >= used.size()) return;
    add_level(levels[cell], used[cell], z, weight);
}

std::span<const float> ground_cell_levels(const GroundGrid& g, std::size_t c) {
    if (g.level_start.size() == g.cells.size() + 1 && c < g.cells.size()) {
        const std::uint32_t a = g.level_start[c], b = g.level_start[c + 1];
        if (a <= b && b <= g.levels.size()) return {g.levels.data() + a, g.levels.data() + b};
        return {};
    }
    if (c < g.cells.size() && std::isfinite(g.cells[c])) return {&g.cells[c], 1};
    return {};
}

namespace {

GroundGrid empty_grid(const GroundBounds& b) {
    GroundGrid g;
    g.x0 = b.x0;
    g.y0 = b.y0;
    g.step = b.step;
    g.nx = b.nx;
    g.ny = b.ny;
    return g;
}

// Holes up to kFillPasses cells deep take the mean of their known neighbours, pass by pass.
void fill_holes(GroundGrid& g) {
    const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny);
    if (nx * ny != g.cells.size()) return;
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
}

// A cell's levels of at least kMinPoints' weight; the level holding the cell's own height h takes it.
void push_levels(std::vector<float>& out, const CellLevel* l, std::size_t n, float h) {
    for (std::size_t k = 0; k < n; ++k) {
        if (l[k].weight < kMinPoints) continue;
        out.push_back(std::isfinite(h) && l[k].lo <= h && h <= l[k].hi ? h : l[k].mean);
    }
}

// After the fill: a cell without levels of its own takes its filled height as its one level, if
// the fill reached it. `levels` and `start` are the cells' own levels.
void set_levels(GroundGrid& g, std::vector<float>&& levels, std::vector<std::uint32_t>&& start) {
    std::size_t extra = 0;
    for (std::size_t c = 0; c < g.cells.size(); ++c)
        extra += start[c] == start[c + 1] && std::isfinite(g.cells[c]) ? 1 : 0;
    if (extra == 0) {
        g.levels = std::move(levels);
        g.level_start = std::move(start);
        return;
    }
    g.levels.reserve(levels.size() + extra);
    g.level_start.reserve(g.cells.size() + 1);
    g.level_start.push_back(0);
    for (std::size_t c = 0; c < g.cells.size(); ++c) {
        g.levels.insert(g.levels.end(), levels.begin() + start[c], levels.begin() + start[c + 1]);
        if (start[c] == start[c + 1] && std::isfinite(g.cells[c])) g.levels.push_back(g.cells[c]);
        g.level_start.push_back(static_cast<std::uint32_t>(g.levels.size()));
    }
}

}  // namespace

GroundGrid finish_ground_grid(const GroundBounds& b, const GroundAccumulator& acc, const LevelAccumulator* levels) {
    GroundGrid g = empty_grid(b);
    g.cells.resize(acc.slots.size());
    for (std::size_t c = 0; c < acc.slots.size(); ++c) g.cells[c] = ground_cell_height(acc.slots[c], acc.counts[c]);
    if (static_cast<std::size_t>(g.nx * g.ny) != g.cells.size()) return g;
    std::vector<float> own_levels;
    std::vector<std::uint32_t> start;
    const bool with_levels = levels && levels->used.size() == g.cells.size();
    if (with_levels) {
        start.reserve(g.cells.size() + 1);
        start.push_back(0);
        for (std::size_t c = 0; c < g.cells.size(); ++c) {
            push_levels(own_levels, levels->levels[c].data(), levels->used[c], g.cells[c]);
            start.push_back(static_cast<std::uint32_t>(own_levels.size()));
        }
    }
    fill_holes(g);
    if (with_levels) set_levels(g, std::move(own_levels), std::move(start));
    return g;
}

namespace {

// The grid of points met in order (a model's opaque splats), sorted by cell first: one pass that
// places each point's cell and height and counts the cells, one that moves each height to its
// cell's next slot, instead of a random walk over per-cell accumulators; then every cell from its
// own heights in the order met, so the result is the one accumulating point by point gives.
// `for_each(emit)` calls emit(world point) for every point, of which there are at most `points`.
template <class ForEach>
GroundGrid grid_of_points(const GroundBounds& b, std::size_t cells, std::size_t points, ForEach&& for_each) {
    GroundGrid g = empty_grid(b);
    if (points > std::numeric_limits<std::uint32_t>::max()) return g;  // more than a model can hold
    // Counts, then each cell's first slot, then (after placing) its end.
    std::vector<std::uint32_t> at(cells + 1, 0);
    for_each([&](const Vec3& w) {
        if (const auto c = cell_of(b, w)) ++at[*c + 1];
    });
    for (std::size_t c = 1; c <= cells; ++c) at[c] += at[c - 1];
    std::vector<float> z;
    reserve_populated(z, at[cells]);
    z.resize(at[cells]);
    for_each([&](const Vec3& w) {
        if (const auto c = cell_of(b, w)) z[at[*c]++] = static_cast<float>(w[2]);
    });
    // at[c] is now cell c's end, which is c + 1's start.
    std::copy_backward(at.begin(), at.end() - 1, at.end());
    at[0] = 0;

    // Each cell from its heights: pieces of cells side by side on the workers, their levels joined
    // in cell order after, so the result does not depend on how many ran.
    g.cells.resize(cells);
    std::vector<std::uint32_t> start(cells + 1, 0);
    const std::size_t pieces =
        std::clamp<std::size_t>(cells / kCellsPerPiece, 1, std::max<std::size_t>(1, available_processors()));
    std::vector<std::vector<float>> piece_levels(pieces);
    run_pieces(pieces, [&](std::size_t k) {
        const std::size_t c0 = cells * k / pieces, c1 = cells * (k + 1) / pieces;
        std::vector<float>& own = piece_levels[k];
        own.reserve(c1 - c0);
        for (std::size_t c = c0; c < c1; ++c) {
            const float* p = z.data() + at[c];
            const std::size_t n = at[c + 1] - at[c];
            std::array<float, 8> lowest;
            lowest.fill(kInf);
            std::array<CellLevel, kMaxLevels> levels;
            std::uint8_t used = 0;
            for (std::size_t i = 0; i < n; ++i) {
                keep_lowest(lowest, p[i]);
                add_level(levels, used, p[i], 1);
            }
            const float h = ground_cell_height(lowest, static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535)));
            g.cells[c] = h;
            start[c] = static_cast<std::uint32_t>(own.size());  // within the piece until joined
            push_levels(own, levels.data(), used, h);
        }
    });
    z = {};
    at = {};
    std::vector<float> own_levels;
    if (pieces == 1) {
        own_levels = std::move(piece_levels[0]);
    } else {
        std::size_t total = 0;
        for (const std::vector<float>& l : piece_levels) total += l.size();
        own_levels.reserve(total);
        for (std::size_t k = 0; k < pieces; ++k) {
            const auto base = static_cast<std::uint32_t>(own_levels.size());
            for (std::size_t c = cells * k / pieces; c < cells * (k + 1) / pieces; ++c) start[c] += base;
            own_levels.insert(own_levels.end(), piece_levels[k].begin(), piece_levels[k].end());
            piece_levels[k] = {};
        }
    }
    start[cells] = static_cast<std::uint32_t>(own_levels.size());
    fill_holes(g);
    set_levels(g, std::move(own_levels), std::move(start));
    return g;
}

}  // namespace

GroundGrid build_ground_grid(const GroundBounds& b, const GeoRef& georef,
                             const std::optional<std::pair<double, double>>& scene_origin,
                             const SplatModel* splats, const MeshModel* mesh) {
    const std::size_t cells = static_cast<std::size_t>(b.nx * b.ny);
    const Mat3 m = georef_model_matrix(georef);
    const auto [e, n] = scene_origin ? latlon_to_local(georef.lat, georef.lon, scene_origin->first, scene_origin->second)
                                     : std::pair<double, double>{0.0, 0.0};
    const Vec3 offset{e, n, georef.alt};
    const auto world = [&](const std::array<float, 3>& q) {
        const double px = q[0], py = q[1], pz = q[2];
        return Vec3{m[0] * px + m[3] * py + m[6] * pz + offset[0], m[1] * px + m[4] * py + m[7] * pz + offset[1],
                    m[2] * px + m[5] * py + m[8] * pz + offset[2]};
    };
    if (!mesh) {
        const std::size_t count = splats ? std::min(splats->positions.size(), splats->colours.size()) : 0;
        return grid_of_points(b, cells, count, [&](auto&& emit) {
            for (std::size_t i = 0; i < count; ++i)
                if (splats->colours[i][3] >= kOpacityThreshold) emit(world(splats->positions[i]));
        });
    }
    GroundAccumulator acc(cells);
    LevelAccumulator levels(cells);
    auto add = [&](const std::array<float, 3>& q) {
        const Vec3 w = world(q);
        ground_grid_accumulate(b, acc, w);
        if (const auto c = cell_of(b, w)) levels.add(*c, static_cast<float>(w[2]), 1);
    };
    {
        for (const MeshVertex& v : mesh->vertices) add(v.position);
        // A mesh's large faces hold few vertices: each face also gives its height at the centres of
        // the cells it covers, with the weight of a cell's minimum of points. Walls give none.
        const std::size_t nv = mesh->vertices.size();
        for (std::size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
            const std::uint32_t i0 = mesh->indices[t], i1 = mesh->indices[t + 1], i2 = mesh->indices[t + 2];
            if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
            const Vec3 p0 = world(mesh->vertices[i0].position), p1 = world(mesh->vertices[i1].position),
                       p2 = world(mesh->vertices[i2].position);
            const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
            const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
            const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            if (!(std::fabs(nz) > 0.2 * std::sqrt(nx * nx + ny * ny + nz * nz))) continue;  // steeper than 78°
            const double lo_x = std::min({p0[0], p1[0], p2[0]}), hi_x = std::max({p0[0], p1[0], p2[0]});
            const double lo_y = std::min({p0[1], p1[1], p2[1]}), hi_y = std::max({p0[1], p1[1], p2[1]});
            // The cell centres inside the face's box, clamped to the grid.
            const double fx0 = std::ceil((lo_x - b.x0) / b.step - 0.5), fx1 = std::floor((hi_x - b.x0) / b.step - 0.5);
            const double fy0 = std::ceil((lo_y - b.y0) / b.step - 0.5), fy1 = std::floor((hi_y - b.y0) / b.step - 0.5);
            if (!(fx0 <= fx1 && fy0 <= fy1) || fx1 < 0 || fy1 < 0 || fx0 >= double(b.nx) || fy0 >= double(b.ny)) continue;
            const auto jx0 = std::uint64_t(std::max(0.0, fx0)), jx1 = std::min(b.nx - 1, std::uint64_t(fx1));
            const auto jy0 = std::uint64_t(std::max(0.0, fy0)), jy1 = std::min(b.ny - 1, std::uint64_t(fy1));
            for (std::uint64_t jy = jy0; jy <= jy1; ++jy)
                for (std::uint64_t jx = jx0; jx <= jx1; ++jx) {
                    const double x = b.x0 + (double(jx) + 0.5) * b.step - p0[0];
                    const double y = b.y0 + (double(jy) + 0.5) * b.step - p0[1];
                    // Barycentric weights of the centre in the face's horizontal projection.
                    const double wu = (x * vy - y * vx) / nz, wv = (ux * y - uy * x) / nz;
                    if (wu < -1e-9 || wv < -1e-9 || wu + wv > 1.0 + 1e-9) continue;
                    levels.add(static_cast<std::size_t>(jx + jy * b.nx), static_cast<float>(p0[2] + wu * uz + wv * vz),
                               kMinPoints);
                }
        }
    }
    return finish_ground_grid(b, acc, &levels);
}

namespace {

// Bilinear between four known cell centres, the mean of fewer; `fallback` when none is known.
// cell_height(c) is the height of grid cell c.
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

double ground_height_at(const EnvironmentViewState& s, double x, double y, double fallback) {
    if (!s.ground_3d || !s.ground_grid) return fallback;
    return ground_grid_height(&*s.ground_grid, x, y, fallback);
}

double ground_grid_height(const GroundGrid* grid, double x, double y, double fallback) {
    if (!grid || grid->cells.size() != grid->nx * grid->ny) return fallback;
    return grid_lookup(*grid, x, y, fallback, [&](std::size_t c) -> double { return grid->cells[c]; });
}

}  // namespace lum
