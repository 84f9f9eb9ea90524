#include "environment/ground_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/huge_pages.h"
#include "base/run_pieces.h"
#include "environment/ground_faces.h"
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

struct CellPart {
    std::size_t cell;
    std::uint16_t part;  // the bit of the point's part of the cell, 4 x 4 of them
};

// The cell of world point w, none outside the bounds. Rounding can put a point just under x1 (or
// y1) one cell past the grid: it is kept in the last one.
inline std::optional<CellPart> cell_of(const GroundBounds& b, const Vec3& w) {
    if (!(b.x0 <= w[0] && w[0] < b.x1 && b.y0 <= w[1] && w[1] < b.y1)) return std::nullopt;
    const double fx = (w[0] - b.x0) / b.step, fy = (w[1] - b.y0) / b.step;
    const std::uint64_t ix = std::min(saturating_u64(fx), b.nx - 1);
    const std::uint64_t iy = std::min(saturating_u64(fy), b.ny - 1);
    const auto part = [](double f, std::uint64_t i) { return std::min<std::uint64_t>(3, saturating_u64(4.0 * (f - double(i)))); };
    return CellPart{static_cast<std::size_t>(iy * b.nx + ix),
                    static_cast<std::uint16_t>(1u << (part(fx, ix) + 4 * part(fy, iy)))};
}

}  // namespace

void ground_grid_accumulate(const GroundBounds& b, GroundAccumulator& acc, const Vec3& p) {
    const std::optional<CellPart> c = cell_of(b, p);
    if (!c || c->cell >= acc.slots.size()) return;
    keep_lowest(acc.slots[c->cell], static_cast<float>(p[2]));
    if (acc.counts[c->cell] < 65535) ++acc.counts[c->cell];
}

void ground_levels_accumulate(const GroundBounds& b, LevelAccumulator& levels, const Vec3& p) {
    if (const std::optional<CellPart> c = cell_of(b, p)) levels.add(c->cell, static_cast<float>(p[2]), 1, c->part);
}

float ground_cell_height(const std::array<float, 8>& slots, std::uint16_t count) {
    if (count < kMinPoints) return kNaNf;
    std::array<float, 8> s = slots;
    std::sort(s.begin(), s.end(), [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    const auto m = static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](float v) { return std::isfinite(v); }));
    return m >= 2 ? s[m - 2] : s[0];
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

}  // namespace

GroundGrid finish_ground_grid(const GroundBounds& b, const GroundAccumulator& acc, const LevelAccumulator* levels) {
    GroundGrid g = empty_grid(b);
    g.cells.resize(acc.slots.size());
    for (std::size_t c = 0; c < acc.slots.size(); ++c) g.cells[c] = ground_cell_height(acc.slots[c], acc.counts[c]);
    if (static_cast<std::size_t>(g.nx * g.ny) != g.cells.size()) return g;
    const std::size_t cells = g.cells.size();
    if (!levels || levels->cells != cells) {
        fill_holes(g);
        return g;
    }
    // The heights sorted by cell: counts, each cell's first slot, then its end.
    std::vector<std::uint32_t> at(cells + 1, 0);
    for (const LevelAccumulator::Entry& e : levels->entries) ++at[e.cell + 1];
    for (std::size_t c = 1; c <= cells; ++c) at[c] += at[c - 1];
    std::vector<ColumnHeight> column(levels->entries.size());
    for (const LevelAccumulator::Entry& e : levels->entries) column[at[e.cell]++] = e.height;
    std::copy_backward(at.begin(), at.end() - 1, at.end());
    at[0] = 0;
    std::vector<float> own;
    std::vector<std::uint32_t> start(cells + 1, 0);
    ColumnScratch scratch;
    for (std::size_t c = 0; c < cells; ++c) {
        start[c] = static_cast<std::uint32_t>(own.size());
        g.cells[c] = column_levels({column.data() + at[c], column.data() + at[c + 1]}, g.cells[c], own, scratch);
    }
    start[cells] = static_cast<std::uint32_t>(own.size());
    fill_holes(g);
    set_cell_levels(g, std::move(own), std::move(start));
    return g;
}

namespace {

// The grid of points met in order (a model's opaque splats, a mesh's vertices), sorted by cell
// first: one pass that places each point's cell and height and counts the cells, one that moves
// each height to its cell's next slot, instead of a random walk over per-cell accumulators; then
// every cell from its own heights in the order met (and a mesh's face heights over its centre), so
// the result is the one accumulating point by point gives.
// `for_each(emit)` calls emit(world point) for every point, of which there are at most `points`.
template <class ForEach>
GroundGrid grid_of_points(const GroundBounds& b, std::size_t cells, std::size_t points, const FaceHeights* faces,
                          const std::atomic<bool>* cancel, ForEach&& for_each) {
    GroundGrid g = empty_grid(b);
    if (points > std::numeric_limits<std::uint32_t>::max()) return g;  // more than a model can hold
    // Counts, then each cell's first slot, then (after placing) its end.
    std::vector<std::uint32_t> at(cells + 1, 0);
    for_each([&](const Vec3& w) {
        if (const auto c = cell_of(b, w)) ++at[c->cell + 1];
    });
    for (std::size_t c = 1; c <= cells; ++c) at[c] += at[c - 1];
    std::vector<float> z;
    std::vector<std::uint16_t> part;
    reserve_populated(z, at[cells]);
    reserve_populated(part, at[cells]);
    z.resize(at[cells]);
    part.resize(at[cells]);
    for_each([&](const Vec3& w) {
        if (const auto c = cell_of(b, w)) {
            part[at[c->cell]] = c->part;
            z[at[c->cell]++] = static_cast<float>(w[2]);
        }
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
        std::vector<ColumnHeight> column;
        ColumnScratch scratch;
        for (std::size_t c = c0; c < c1; ++c) {
            start[c] = static_cast<std::uint32_t>(own.size());  // within the piece until joined
            if (cancel && cancel->load(std::memory_order_relaxed)) continue;
            const float* p = z.data() + at[c];
            const std::uint16_t* parts = part.data() + at[c];
            const std::size_t n = at[c + 1] - at[c];
            std::array<float, 8> lowest;
            lowest.fill(kInf);
            column.clear();
            for (std::size_t i = 0; i < n; ++i) {
                keep_lowest(lowest, p[i]);
                column.push_back({p[i], 1, parts[i]});
            }
            if (faces)
                for (const float fz : faces->of(c)) column.push_back({fz, kFaceWeight, kWholeCell});
            const float h = ground_cell_height(lowest, static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535)));
            g.cells[c] = column_levels(column, h, own, scratch);
        }
    });
    if (cancel && cancel->load(std::memory_order_relaxed)) return empty_grid(b);
    z = {};
    part = {};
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
    set_cell_levels(g, std::move(own_levels), std::move(start));
    return g;
}

}  // namespace

Vec3 GridPlacement::world(const std::array<float, 3>& q) const {
    const double px = q[0], py = q[1], pz = q[2];
    return Vec3{m[0] * px + m[3] * py + m[6] * pz + offset[0], m[1] * px + m[4] * py + m[7] * pz + offset[1],
                m[2] * px + m[5] * py + m[8] * pz + offset[2]};
}

GridPlacement grid_placement(const GeoRef& georef, const std::optional<std::pair<double, double>>& scene_origin) {
    const auto [e, n] = scene_origin ? latlon_to_local(georef.lat, georef.lon, scene_origin->first, scene_origin->second)
                                     : std::pair<double, double>{0.0, 0.0};
    return {georef_model_matrix(georef), Vec3{e, n, georef.alt}};
}

GroundGrid build_ground_grid(const GroundBounds& b, const GeoRef& georef,
                             const std::optional<std::pair<double, double>>& scene_origin,
                             const SplatModel* splats, const MeshModel* mesh, const std::atomic<bool>* cancel) {
    const std::size_t cells = static_cast<std::size_t>(b.nx * b.ny);
    const GridPlacement placement = grid_placement(georef, scene_origin);
    if (!mesh) {
        const std::size_t count = splats ? std::min(splats->positions.size(), splats->colours.size()) : 0;
        return grid_of_points(b, cells, count, nullptr, cancel, [&](auto&& emit) {
            for (std::size_t i = 0; i < count; ++i)
                if (splats->colours[i][3] >= kOpacityThreshold) emit(placement.world(splats->positions[i]));
        });
    }
    const std::optional<FaceHeights> faces = face_heights(b, placement, *mesh, cancel);
    if (!faces) return empty_grid(b);
    return grid_of_points(b, cells, mesh->vertices.size(), &*faces, cancel, [&](auto&& emit) {
        for (const MeshVertex& v : mesh->vertices) emit(placement.world(v.position));
    });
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
