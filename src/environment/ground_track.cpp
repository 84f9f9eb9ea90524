#include "environment/ground_track.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "environment/ground_grid.h"
#include "environment/replay_trajectory.h"

namespace lum {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Steeper than the roads cars are driven on (the steepest circuits climb about 20 %).
constexpr double kMaxGrade = 0.35;
// Off the grid the track joins the model's ground over this many cells, and at most this far.
constexpr double kRampCells = 4.0;
constexpr double kMaxRamp = 10.0;

}  // namespace

namespace {

// Laying the track. The model's levels over the cells the track's lookups read are its surfaces
// (one a cell on open ground); a model that is not a ground (an object, a scan's roofs, trees and
// bridges whose underside was not captured) shows its top where the car went under it:
// - A level the track went under is one more than kClearance (the antenna's height and the
//   altitude's usual error) over a quarter or more of the smoothed altitudes read there. Where the
//   model also falls away steeper than a road on both sides within kSpikeCells along a row, a
//   column or a diagonal (a narrow top), the top may rest at the height of the lower of the
//   nearest such feet on either side, across the direction where they are nearest (the object's
//   narrowest, so a bridge over a terrace road takes the road's height, not the hillside's).
// - Those levels, and those they lower, may also rest under a road's slope from their neighbours.
// Each point then chooses its surface: a level of every corner, at its own or its resting height,
// or none (under every level); the choice along the track costs the distance from the point's
// altitude, a little for levels other than the cells' own heights, more for resting ones and
// for none, and a step steeper than a road's costs far more, so a lap keeps to the surface it is
// on whatever its altitude's error. The model's own ground is left as it is: lower
// ground somewhere downhill is no reason to move a road on a terrace or an embankment.
constexpr double kClearance = 2.0;
constexpr int kSpikeCells = 4;
// The altitude a point chooses its level by: the recorded one averaged over this many seconds.
constexpr double kAltitudeSmoothing = 3.0;
// Costs of the choice, in metres of distance from the point's altitude.
constexpr double kJumpCost = 1000.0;  // per metre a step is steeper than a road's
constexpr double kRestCost = 0.5;     // a point at resting heights, beside kOtherCost
constexpr double kFreeCost = 1.0;     // a point off every level, under all of them, reading an overhang
constexpr double kFarCost = 10.0;     // the same elsewhere: more than a drivable surface's distance costs
constexpr double kOtherCost = 1.0;    // a point on levels that are not its cells' own heights (all four corners)
constexpr double kSwitchCost = 5.0;   // leaving the levels or coming back to them

// A level of a cell: key = cell × kMaxLevels + its index among the cell's levels.
struct Nodes {
    std::vector<std::uint64_t> keys;  // sorted
    std::vector<float> base, rest;
    std::vector<std::uint8_t> lowerable;
    // The first node of cell c (or keys.size()). Consecutive points read the same few cells: the
    // last answers are kept.
    std::size_t first(std::size_t c) const {
        Memo& slot = memo[c % memo.size()];
        if (slot.cell == c) return slot.at;
        const auto it = std::lower_bound(keys.begin(), keys.end(), std::uint64_t(c) * kMaxLevels);
        const std::size_t at = static_cast<std::size_t>(it - keys.begin());
        slot = {c, at};
        return at;
    }
    struct Memo {
        std::size_t cell = std::numeric_limits<std::size_t>::max(), at = 0;
    };
    mutable std::array<Memo, 61> memo{};  // a prime, so that a row's step rarely maps two corners to one slot
};

// The corner cells of a lookup at (x, y) in ground_grid_height's order, -1 outside the grid.
std::array<std::int64_t, 4> corner_cells(const GroundGrid& g, double x, double y) {
    std::array<std::int64_t, 4> out{-1, -1, -1, -1};
    const double fx = (x - g.x0) / g.step - 0.5, fy = (y - g.y0) / g.step - 0.5;
    if (!(fx > -1.0 && fy > -1.0 && fx < double(g.nx) && fy < double(g.ny))) return out;
    const auto ix = static_cast<std::int64_t>(std::floor(fx)), iy = static_cast<std::int64_t>(std::floor(fy));
    const std::int64_t nx = std::int64_t(g.nx), ny = std::int64_t(g.ny);
    const std::int64_t jx[4] = {ix, ix + 1, ix, ix + 1}, jy[4] = {iy, iy, iy + 1, iy + 1};
    for (int k = 0; k < 4; ++k)
        if (jx[k] >= 0 && jy[k] >= 0 && jx[k] < nx && jy[k] < ny) out[k] = jx[k] + jy[k] * nx;
    return out;
}

// The index of the level of `levels` nearest v (the lower on ties); levels is not empty.
std::size_t nearest_level(std::span<const float> levels, double v) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < levels.size(); ++k)
        if (std::fabs(levels[k] - v) < std::fabs(levels[best] - v)) best = k;
    return best;
}

// The lowering of levels the track went under (see above), over the nodes its lookups read;
// `went_under` tells the levels a quarter or more of the altitudes read at were under.
void rest_nodes(const GroundGrid& g, Nodes& nodes, const std::vector<std::uint8_t>& went_under) {
    const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny), n = g.cells.size();
    const std::size_t m = nodes.keys.size();
    nodes.rest = nodes.base;
    nodes.lowerable.assign(m, 0);
    constexpr int kDirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (std::size_t k = 0; k < m; ++k) {
        const double top = nodes.base[k];
        if (!went_under[k]) continue;
        nodes.lowerable[k] = 1;
        const std::size_t c = static_cast<std::size_t>(nodes.keys[k] / kMaxLevels);
        const auto cx = static_cast<std::int64_t>(c % nx), cy = static_cast<std::int64_t>(c / nx);
        double rest = kInf, span = kInf;
        for (const auto& d : kDirs) {
            const double length = g.step * std::hypot(double(d[0]), double(d[1]));
            // The nearest cell on one side whose level nearest the top is under it by more than
            // that slope: its distance in cells (0 without one) and its height.
            const auto foot = [&](int side) -> std::pair<int, double> {
                for (int j = 1; j <= kSpikeCells; ++j) {
                    const std::int64_t jx = cx + side * j * d[0], jy = cy + side * j * d[1];
                    if (jx < 0 || jy < 0 || jx >= std::int64_t(nx) || jy >= std::int64_t(ny)) break;
                    const std::span<const float> l = ground_cell_levels(g, std::size_t(jx) + std::size_t(jy) * nx);
                    if (l.empty()) continue;
                    const double v = l[nearest_level(l, top)];
                    if (top - v > kMaxGrade * length * j) return {j, v};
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
        if (rest < kInf) nodes.rest[k] = static_cast<float>(rest);
        // Under the top the car is on the cell's lowest surface, never over it.
        const std::span<const float> own = ground_cell_levels(g, c);
        if (!own.empty() && own.front() < nodes.rest[k]) nodes.rest[k] = own.front();
    }
    // The slope limit, lowest first: a level is lowered from the levels of a neighbour cell read
    // too when either is one the track went under or was lowered already.
    const double rise = kMaxGrade * g.step;
    using Entry = std::pair<float, std::size_t>;
    std::vector<Entry> heap;
    heap.reserve(m);
    for (std::size_t k = 0; k < m; ++k) heap.push_back({nodes.rest[k], k});
    const auto later = [](const Entry& x, const Entry& y) { return x.first > y.first; };
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const auto [v, k] = heap.back();
        heap.pop_back();
        if (v != nodes.rest[k]) continue;  // lowered since it was queued
        const std::size_t c = static_cast<std::size_t>(nodes.keys[k] / kMaxLevels);
        const auto relax = [&](std::size_t to_cell) {
            for (std::size_t to = nodes.first(to_cell); to < m && nodes.keys[to] / kMaxLevels == to_cell; ++to) {
                if (!(nodes.lowerable[k] || nodes.lowerable[to])) continue;
                const auto lower = static_cast<float>(double(v) + rise);
                if (lower < nodes.rest[to]) {
                    nodes.rest[to] = lower;
                    nodes.lowerable[to] = 1;
                    heap.push_back({lower, to});
                    std::push_heap(heap.begin(), heap.end(), later);
                }
            }
        };
        if (c % nx > 0) relax(c - 1);
        if (c % nx + 1 < nx) relax(c + 1);
        if (c >= nx) relax(c - nx);
        if (c + nx < n) relax(c + nx);
    }
}

// The levels the track went under that stand over a neighbour cell by more than a road's slope
// (a deck's or a hill's face), and those the track went under joined to them: what a car drives
// under, not a slope it drives up with an altitude that lags.
std::vector<std::uint8_t> overhangs(const GroundGrid& g, const Nodes& nodes, const std::vector<std::uint8_t>& went_under) {
    const std::size_t nx = static_cast<std::size_t>(g.nx), n = g.cells.size(), m = nodes.keys.size();
    const double rise = kMaxGrade * g.step;
    std::vector<std::uint8_t> out(m, 0);
    std::vector<std::size_t> queue;
    const auto neighbours = [&](std::size_t c, auto&& fn) {
        if (c % nx > 0) fn(c - 1);
        if (c % nx + 1 < nx) fn(c + 1);
        if (c >= nx) fn(c - nx);
        if (c + nx < n) fn(c + nx);
    };
    for (std::size_t k = 0; k < m; ++k) {
        if (!went_under[k]) continue;
        const double top = nodes.base[k];
        bool steep = false;
        neighbours(std::size_t(nodes.keys[k] / kMaxLevels), [&](std::size_t c) {
            const std::span<const float> l = ground_cell_levels(g, c);
            if (!l.empty() && top - l[nearest_level(l, top)] > rise) steep = true;
        });
        if (steep) {
            out[k] = 1;
            queue.push_back(k);
        }
    }
    while (!queue.empty()) {
        const std::size_t k = queue.back();
        queue.pop_back();
        neighbours(std::size_t(nodes.keys[k] / kMaxLevels), [&](std::size_t c) {
            for (std::size_t j = nodes.first(c); j < m && nodes.keys[j] / kMaxLevels == c; ++j)
                if (went_under[j] && !out[j] && std::fabs(nodes.base[j] - nodes.base[k]) <= rise) {
                    out[j] = 1;
                    queue.push_back(j);
                }
        });
    }
    return out;
}

// One surface a point may rest on: a level of each of its corners (or none of them).
struct Candidate {
    double height = 0.0;
    std::array<std::uint8_t, 4> level{};
    bool rested = false;  // at the levels' resting heights
    bool free = false;    // off every level, at the point's own altitude
    float cost = 0.0f;    // of being on it, beside the distance from the point's altitude
};

// The altitudes of the points averaged over kAltitudeSmoothing seconds of `times` (the points'
// own without times for all of them); NaN where none is finite.
std::vector<double> smoothed_altitudes(std::span<const Vec3> points, std::span<const double> times) {
    const std::size_t n = points.size();
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = points[i][2];
    if (times.size() != n) return out;
    for (std::size_t i = 1; i < n; ++i)
        if (!(times[i] >= times[i - 1])) return out;  // not in time order: as they are
    std::vector<double> sum(n + 1, 0.0);
    std::vector<std::uint32_t> count(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const bool ok = std::isfinite(points[i][2]);
        sum[i + 1] = sum[i] + (ok ? points[i][2] : 0.0);
        count[i + 1] = count[i] + (ok ? 1 : 0);
    }
    const double half = kAltitudeSmoothing / 2;
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(times[i])) continue;
        while (lo < i && !(times[lo] >= times[i] - half)) ++lo;
        if (hi < i) hi = i;
        while (hi + 1 < n && times[hi + 1] <= times[i] + half) ++hi;
        const std::uint32_t k = count[hi + 1] - count[lo];
        if (k > 0 && std::isfinite(points[i][2])) out[i] = (sum[hi + 1] - sum[lo]) / double(k);
    }
    return out;
}

// The model's height under the recording, from the smoothed altitudes minus the nearest surface
// at each point: the values that a third of them or more lie within kOffsetSpread of form groups;
// the middle of the highest group's most crowded stretch (the points under a hill or a deck the model has no road
// under all read a surface over them, never under), else the median of all.
constexpr double kOffsetSpread = 1.5;
double placement_offset(std::vector<double>& residuals) {
    std::sort(residuals.begin(), residuals.end());
    const std::size_t n = residuals.size();
    std::size_t lo = 0, hi = 0, best = n, crowd = 0;
    bool in_group = false;
    for (std::size_t i = 0; i < n; ++i) {
        while (residuals[lo] < residuals[i] - kOffsetSpread) ++lo;
        if (hi < i) hi = i;
        while (hi + 1 < n && residuals[hi + 1] <= residuals[i] + kOffsetSpread) ++hi;
        const std::size_t count = hi - lo + 1;
        if (3 * count < n) {
            in_group = false;
            continue;
        }
        if (!in_group) crowd = 0;  // a new, higher group
        in_group = true;
        if (count > crowd) {
            crowd = count;
            best = (lo + hi) / 2;  // the middle of the values near it
        }
    }
    return best < n ? residuals[best] : residuals[n / 2];
}

// What the track's points read of the grid: each point's corner cells, the nodes of their levels
// (the first of each corner's, m without) and the bilinear weights.
struct Reads {
    const GroundGrid& g;
    std::vector<std::array<std::int64_t, 4>> corners;
    std::vector<double> along;  // distance along the track
    Nodes nodes;
    std::vector<std::array<std::uint32_t, 4>> corner_node;
    std::vector<std::array<std::uint8_t, 4>> corner_levels;
    std::vector<std::array<double, 2>> weight;

    // The height of a surface at point i, as ground_grid_height would give it with those levels.
    double height(std::size_t i, const std::array<std::uint8_t, 4>& level, bool rested) const {
        double h[4];
        int known = 0;
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            h[k] = kNaN;
            if (corner_levels[i][k] == 0) continue;
            const std::size_t at = corner_node[i][k] + level[k];
            h[k] = rested ? nodes.rest[at] : nodes.base[at];
            sum += h[k];
            ++known;
        }
        if (known == 0) return kNaN;
        if (known < 4) return sum / known;
        const double wx = weight[i][0], wy = weight[i][1];
        return h[0] * (1 - wx) * (1 - wy) + h[1] * wx * (1 - wy) + h[2] * (1 - wx) * wy + h[3] * wx * wy;
    }
    // The share of corner k in a height at point i.
    double share(std::size_t i, int k) const {
        int known = 0;
        for (int j = 0; j < 4; ++j) known += corner_levels[i][j] > 0 ? 1 : 0;
        if (known < 4) return corner_levels[i][k] > 0 ? 1.0 / known : 0.0;
        const double wx = weight[i][0], wy = weight[i][1];
        return (k % 2 ? wx : 1 - wx) * (k / 2 ? wy : 1 - wy);
    }
    // The surfaces at point i: from each level of a corner, the level of every corner nearest it.
    template <class Emit>
    void surfaces(std::size_t i, Emit&& emit) const {
        const std::size_t m = nodes.keys.size();
        std::array<std::span<const float>, 4> l;
        for (int k = 0; k < 4; ++k)
            l[k] = {nodes.base.data() + std::min<std::size_t>(corner_node[i][k], m), corner_levels[i][k]};
        std::array<std::array<std::uint8_t, 4>, 4 * kMaxLevels> seen;
        std::size_t count = 0;
        for (int s = 0; s < 4; ++s)
            for (const float seed : l[s]) {
                std::array<std::uint8_t, 4> choice{};
                for (int k = 0; k < 4; ++k)
                    if (!l[k].empty()) choice[k] = static_cast<std::uint8_t>(nearest_level(l[k], seed));
                if (std::find(seen.begin(), seen.begin() + std::ptrdiff_t(count), choice) != seen.begin() + std::ptrdiff_t(count))
                    continue;
                seen[count++] = choice;
                emit(choice);
            }
    }
    // Every corner the grid knows holds one level (open ground), and one does.
    bool plain(std::size_t i) const {
        bool any = false;
        for (int k = 0; k < 4; ++k) {
            if (corner_levels[i][k] > 1) return false;
            any = any || corner_levels[i][k] == 1;
        }
        return any;
    }
    template <class Fn>
    void for_each_node(std::size_t i, Fn&& fn) const {
        for (int k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < corner_levels[i][k]; ++l) fn(corner_node[i][k] + l);
    }
};

// The cells each point reads, and the nodes of all their levels.
Reads read_grid(const GroundGrid& g, std::span<const Vec3> points) {
    const std::size_t n = points.size();
    Reads r{g, std::vector<std::array<std::int64_t, 4>>(n), std::vector<double>(n, 0.0), {}, {}, {}, {}};
    Nodes& nodes = r.nodes;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = points[i];
        if (i > 0) {
            const double dx = p[0] - points[i - 1][0], dy = p[1] - points[i - 1][1], d = std::sqrt(dx * dx + dy * dy);
            r.along[i] = r.along[i - 1] + (std::isfinite(d) ? d : 0.0);
        }
        r.corners[i] = corner_cells(g, p[0], p[1]);
        if (!std::isfinite(p[2])) r.corners[i].fill(-1);
        for (std::int64_t c : r.corners[i]) {
            if (c < 0) continue;
            const std::size_t levels = ground_cell_levels(g, std::size_t(c)).size();
            for (std::size_t k = 0; k < levels; ++k) {
                const std::uint64_t key = std::uint64_t(c) * kMaxLevels + k;
                // Consecutive points mostly read the same cells.
                if (std::find(nodes.keys.end() - std::min<std::ptrdiff_t>(32, std::ssize(nodes.keys)), nodes.keys.end(),
                              key) == nodes.keys.end())
                    nodes.keys.push_back(key);
            }
        }
    }
    std::sort(nodes.keys.begin(), nodes.keys.end());
    nodes.keys.erase(std::unique(nodes.keys.begin(), nodes.keys.end()), nodes.keys.end());
    const std::size_t m = nodes.keys.size();
    nodes.base.resize(m);
    for (std::size_t k = 0; k < m; ++k)
        nodes.base[k] = ground_cell_levels(g, std::size_t(nodes.keys[k] / kMaxLevels))[nodes.keys[k] % kMaxLevels];
    nodes.rest = nodes.base;

    r.corner_node.resize(n);
    r.corner_levels.resize(n);
    r.weight.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) {
            r.corner_node[i][k] = static_cast<std::uint32_t>(m);
            r.corner_levels[i][k] = 0;
            if (r.corners[i][k] < 0) continue;
            const std::size_t c = std::size_t(r.corners[i][k]), at = nodes.first(c);
            std::uint8_t count = 0;
            while (at + count < m && nodes.keys[at + count] / kMaxLevels == c) ++count;
            if (count > 0) {
                r.corner_node[i][k] = static_cast<std::uint32_t>(at);
                r.corner_levels[i][k] = count;
            }
        }
        const double fx = (points[i][0] - g.x0) / g.step - 0.5, fy = (points[i][1] - g.y0) / g.step - 0.5;
        r.weight[i] = {fx - std::floor(fx), fy - std::floor(fy)};
    }
    return r;
}

// Each point's surfaces at the levels' own heights (list[first[i]] … list[first[i + 1]]).
struct Surfaces {
    std::vector<std::size_t> first;
    std::vector<Candidate> list;
    double lowest(std::size_t i) const {
        double h = kNaN;
        for (std::size_t o = first[i]; o < first[i + 1]; ++o)
            if (!(list[o].height >= h)) h = list[o].height;
        return h;
    }
};

// The surfaces of every point whose altitude is known, and the altitude minus the nearest of them
// (`residuals`, in track order).
Surfaces own_surfaces(const Reads& r, const std::vector<double>& smoothed, std::vector<double>& residuals) {
    const std::size_t n = smoothed.size();
    Surfaces s;
    s.first.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        s.first[i] = s.list.size();
        if (!std::isfinite(smoothed[i])) continue;
        double best = kNaN;
        r.surfaces(i, [&](const std::array<std::uint8_t, 4>& choice) {
            const double h = r.height(i, choice, false);
            if (!std::isfinite(h)) return;
            // Where a few levels fit the altitude alike, the cells' own heights, by the share of
            // each corner in the height (a deck's corner that weighs nothing does not pull a point
            // on the road under it up onto a mix of the two), of a cell whose own height is one of
            // its levels (a few points of a deck's edge lift a cell's height without making one).
            double other = 0.0;
            for (int k = 0; k < 4; ++k) {
                const std::size_t levels = r.corner_levels[i][k];
                if (levels == 0) continue;
                const float own = r.g.cells[std::size_t(r.corners[i][k])];
                const float* l = r.nodes.base.data() + r.corner_node[i][k];
                if (l[choice[k]] != own && std::find(l, l + levels, own) != l + levels) other += r.share(i, k);
            }
            // Corners further apart than a road climbs across the square blend two surfaces
            // across an edge: a surface of one piece, where there is one, is the road.
            double lo = kInf, hi = -kInf;
            for (int k = 0; k < 4; ++k)
                if (r.corner_levels[i][k] > 0) {
                    const double v = r.nodes.base[r.corner_node[i][k] + choice[k]];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            if (hi - lo > kMaxGrade * r.g.step * std::sqrt(2.0)) other += 1.0;
            s.list.push_back({h, choice, false, false, static_cast<float>(kOtherCost * other)});
            if (!(std::fabs(smoothed[i] - h) >= std::fabs(smoothed[i] - best))) best = h;
        });
        if (std::isfinite(best)) residuals.push_back(smoothed[i] - best);
    }
    s.first[n] = s.list.size();
    return s;
}

// The times of the points when they are usable: as many as the points, finite and in order.
bool usable_times(std::span<const double> times, std::size_t n) {
    if (times.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(times[i]) || (i > 0 && !(times[i] >= times[i - 1]))) return false;
    return true;
}

// The median of v (reordered).
double median_of(std::vector<double>& v) {
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The passage's own error: a receiver's height wanders by metres over minutes, so the altitude of
// each point is taken against the open ground (a single level) it drives over around it. There the
// altitude minus the ground is the error, averaged over kErrorWindow seconds; points reading more
// than kUnderRoof under its median over kCoarseWindow seconds (a hill or a deck over the car) do
// not count. Between such points (a deck, a crossing, a car park) the error is interpolated in
// time from either side. Without usable times, the altitudes as they are.
constexpr double kErrorWindow = 1.5;
constexpr double kCoarseWindow = 15.0;
constexpr double kUnderRoof = 3.0;
constexpr std::size_t kCoarseSamples = 256;
void remove_passage_error(const Reads& r, const Surfaces& own, std::span<const double> times, std::vector<double>& alt) {
    const std::size_t n = alt.size();
    if (!usable_times(times, n)) return;
    // The open-ground points and their errors, in time order.
    std::vector<std::size_t> at;
    std::vector<double> e;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(alt[i]) || !r.plain(i) || own.first[i + 1] == own.first[i]) continue;
        at.push_back(i);
        e.push_back(alt[i] - own.list[own.first[i]].height);
    }
    const std::size_t k = at.size();
    if (k == 0) return;
    // The coarse median at knots a second apart, each over a window sampled down to a bounded count.
    std::vector<std::uint8_t> counts(k, 1);
    {
        std::vector<std::size_t> knot;
        std::vector<double> knot_median, window;
        std::size_t lo = 0, hi = 0;
        for (std::size_t j = 0; j < k; ++j) {
            if (!knot.empty() && times[at[j]] < times[at[knot.back()]] + 1.0 && j + 1 < k) continue;
            const double t = times[at[j]];
            while (times[at[lo]] < t - kCoarseWindow) ++lo;
            if (hi < j) hi = j;
            while (hi + 1 < k && times[at[hi + 1]] <= t + kCoarseWindow) ++hi;
            const std::size_t stride = std::max<std::size_t>(1, (hi - lo + 1) / kCoarseSamples);
            window.clear();
            for (std::size_t q = lo; q <= hi; q += stride) window.push_back(e[q]);
            knot.push_back(j);
            knot_median.push_back(median_of(window));
        }
        std::size_t q = 0;
        for (std::size_t j = 0; j < k; ++j) {
            while (q + 1 < knot.size() && knot[q + 1] <= j) ++q;
            double med = knot_median[q];
            if (q + 1 < knot.size() && knot[q] < j) {
                const double t0 = times[at[knot[q]]], t1 = times[at[knot[q + 1]]];
                if (t1 > t0) med += (knot_median[q + 1] - med) * (times[at[j]] - t0) / (t1 - t0);
            }
            counts[j] = e[j] < med - kUnderRoof ? 0 : 1;
        }
    }
    // The error at the counted points, averaged over the window.
    std::vector<double> sum(k + 1, 0.0);
    std::vector<std::size_t> count(k + 1, 0);
    for (std::size_t j = 0; j < k; ++j) {
        sum[j + 1] = sum[j] + (counts[j] ? e[j] : 0.0);
        count[j + 1] = count[j] + counts[j];
    }
    std::vector<std::size_t> known;  // indices into at
    std::vector<double> error;
    {
        std::size_t lo = 0, hi = 0;
        for (std::size_t j = 0; j < k; ++j) {
            if (!counts[j]) continue;
            const double t = times[at[j]];
            while (times[at[lo]] < t - kErrorWindow) ++lo;
            if (hi < j) hi = j;
            while (hi + 1 < k && times[at[hi + 1]] <= t + kErrorWindow) ++hi;
            known.push_back(j);
            error.push_back((sum[hi + 1] - sum[lo]) / double(count[hi + 1] - count[lo]));
        }
    }
    if (known.empty()) return;
    // Every point: the error at its time, interpolated between the counted points around it.
    std::size_t q = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(alt[i])) continue;
        while (q + 1 < known.size() && at[known[q + 1]] <= i) ++q;
        double d = error[q];
        const std::size_t a = at[known[q]];
        if (a < i && q + 1 < known.size()) {
            const std::size_t b = at[known[q + 1]];
            if (times[b] > times[a]) d += (error[q + 1] - d) * (times[i] - times[a]) / (times[b] - times[a]);
        }
        alt[i] -= d;
    }
}

// The altitude each point chooses its level by, decided with every passage through the same cell
// in the same direction (within kSameHeading sixteenths of a turn): passages of one place and
// heading drive one road. Their heights over the point's lowest surface, within kAgree of its own
// (a floor over another of a car park stays apart), give their median; the highest of all of them
// tells whether every passage read under a level. A crossing, in another direction, decides its own.
constexpr int kHeadingBins = 16;
constexpr int kSameHeading = 2;
constexpr double kAgree = 2.5;
struct Consensus {
    std::vector<double> altitude, highest;
};
Consensus decide_together(const Reads& r, std::span<const Vec3> points, const Surfaces& own, const std::vector<double>& alt) {
    const std::size_t n = points.size();
    const GroundGrid& g = r.g;
    Consensus out{alt, alt};
    std::vector<double> over(n, kNaN);
    struct Key {
        std::uint64_t cell;
        int bin;
        std::size_t i;
    };
    std::vector<Key> keys;
    int last_bin = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i > 0 ? i - 1 : i, b = i + 1 < n ? i + 1 : i;
        const double dx = points[b][0] - points[a][0], dy = points[b][1] - points[a][1];
        if (dx != 0.0 || dy != 0.0) {
            const double turn = std::atan2(dy, dx) / (2 * 3.141592653589793) + 1.0;
            if (std::isfinite(turn)) last_bin = int(std::floor(turn * kHeadingBins + 0.5)) % kHeadingBins;
        }
        const double low = own.lowest(i);
        if (!std::isfinite(alt[i]) || !std::isfinite(low) || last_bin < 0) continue;
        const double fx = (points[i][0] - g.x0) / g.step, fy = (points[i][1] - g.y0) / g.step;
        if (!(fx >= 0.0 && fy >= 0.0 && fx < double(g.nx) && fy < double(g.ny))) continue;
        over[i] = alt[i] - low;
        keys.push_back({std::uint64_t(fx) + std::uint64_t(fy) * g.nx, last_bin, i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        return x.cell != y.cell ? x.cell < y.cell : x.bin != y.bin ? x.bin < y.bin : x.i < y.i;
    });
    std::vector<double> heights;
    for (std::size_t a = 0; a < keys.size();) {
        std::size_t b = a;
        while (b < keys.size() && keys[b].cell == keys[a].cell) ++b;
        // Each heading of the cell against those near it.
        for (std::size_t p = a; p < b;) {
            std::size_t p1 = p;
            while (p1 < b && keys[p1].bin == keys[p].bin) ++p1;
            heights.clear();
            for (std::size_t q = a; q < b; ++q) {
                const int d = std::abs(keys[q].bin - keys[p].bin);
                if (std::min(d, kHeadingBins - d) <= kSameHeading) heights.push_back(over[keys[q].i]);
            }
            std::sort(heights.begin(), heights.end());
            for (std::size_t q = p; q < p1; ++q) {
                const std::size_t i = keys[q].i;
                const auto lo = std::lower_bound(heights.begin(), heights.end(), over[i] - kAgree);
                const auto hi = std::upper_bound(heights.begin(), heights.end(), over[i] + kAgree);
                const double low = alt[i] - over[i];
                out.altitude[i] = low + *(lo + (hi - lo) / 2);
                out.highest[i] = low + heights.back();
            }
            p = p1;
        }
        a = b;
    }
    return out;
}

// The levels the track went under: a quarter of the altitudes read there or more (a crossing's
// deck over the lower lap).
std::vector<std::uint8_t> levels_gone_under(const Reads& r, const std::vector<double>& alt) {
    const std::size_t m = r.nodes.keys.size();
    std::vector<std::uint32_t> reads(m, 0), under(m, 0);
    for (std::size_t i = 0; i < alt.size(); ++i) {
        if (!std::isfinite(alt[i])) continue;
        r.for_each_node(i, [&](std::size_t k) {
            ++reads[k];
            if (r.nodes.base[k] > alt[i] + kClearance) ++under[k];
        });
    }
    std::vector<std::uint8_t> went_under(m, 0);
    for (std::size_t k = 0; k < m; ++k) went_under[k] = reads[k] > 0 && 4 * std::uint64_t(under[k]) >= reads[k] ? 1 : 0;
    return went_under;
}

// Every point's surfaces: each at its levels' heights, at their resting heights where they
// differ, and off the levels where it reads more than kClearance under all of them. Open ground whose level no
// passage went under has its one surface, whatever the altitude says.
struct Choices {
    std::vector<std::size_t> first;  // of each point's candidates
    std::vector<Candidate> cands;
    std::vector<std::size_t> known;  // the points where the grid knows the ground, in track order
    std::size_t end(std::size_t i) const { return i + 1 < first.size() ? first[i + 1] : cands.size(); }
};
Choices candidates(const Reads& r, const Surfaces& own, const std::vector<double>& alt,
                   const std::vector<std::uint8_t>& went_under, const std::vector<std::uint8_t>& overhang) {
    const std::size_t n = alt.size();
    Choices c;
    c.first.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        c.first[i] = c.cands.size();
        if (!std::isfinite(alt[i]) || own.first[i + 1] == own.first[i]) continue;
        c.known.push_back(i);
        bool under = false, went = false;
        r.for_each_node(i, [&](std::size_t k) {
            under = under || went_under[k] || r.nodes.rest[k] != r.nodes.base[k];
            went = went || overhang[k];
        });
        if (r.plain(i) && !under) {
            c.cands.push_back(own.list[own.first[i]]);
            continue;
        }
        double lowest = std::numeric_limits<double>::infinity();
        for (std::size_t o = own.first[i]; o < own.first[i + 1]; ++o) {
            const Candidate& s = own.list[o];
            c.cands.push_back(s);
            lowest = std::min(lowest, s.height);
            const double h = r.height(i, s.level, true);
            if (std::isfinite(h) && h != s.height) {
                c.cands.push_back({h, s.level, true, false, static_cast<float>(kOtherCost + kRestCost)});
                lowest = std::min(lowest, h);
            }
        }
        if (alt[i] < lowest - kClearance)
            c.cands.push_back({alt[i], {}, false, true, static_cast<float>(went ? kFreeCost : kFarCost)});
    }
    return c;
}

// The cheapest choice along the track (Viterbi over the known points): the candidate of each.
std::vector<std::size_t> choose_surfaces(const Choices& c, const std::vector<double>& alt, const std::vector<double>& along) {
    std::vector<double> cost(c.cands.size(), 0.0);
    std::vector<std::size_t> from(c.cands.size(), 0);
    for (std::size_t q = 0; q < c.known.size(); ++q) {
        const std::size_t i = c.known[q];
        for (std::size_t k = c.first[i]; k < c.end(i); ++k) {
            const Candidate& here = c.cands[k];
            const double stay = here.cost + (here.free ? 0.0 : std::fabs(here.height - alt[i]));
            if (q == 0) {
                cost[k] = stay;
                continue;
            }
            const std::size_t j = c.known[q - 1];
            const double slack = kMaxGrade * (along[i] - along[j]) + 0.01;
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t p = c.first[j]; p < c.end(j); ++p) {
                double step = 0.0;
                if (c.cands[p].free != here.free)
                    step = kSwitchCost;
                else if (!here.free)
                    step = kJumpCost * std::max(0.0, std::fabs(here.height - c.cands[p].height) - slack);
                if (cost[p] + step < best) {
                    best = cost[p] + step;
                    from[k] = p;
                }
            }
            cost[k] = best + stay;
        }
    }
    std::vector<std::size_t> chosen(alt.size(), 0);
    const std::size_t last = c.known.back();
    std::size_t k = c.first[last];
    for (std::size_t o = c.first[last]; o < c.end(last); ++o)
        if (cost[o] < cost[k]) k = o;
    for (std::size_t q = c.known.size(); q-- > 0;) {
        chosen[c.known[q]] = k;
        if (q > 0) k = from[k];
    }
    return chosen;
}

// The foot of the face a stretch off the levels ends under, on the side `step` (-1 or 1) of its
// end q (a known point's index): past it the ground is the road's line, fitted over the points
// kFootSearch / 2 to kFootSearch out; walking out, the first point within kOnLine of that line. So a
// stretch that ends up a hill's face or a deck's side meets the road at the face's foot. q itself
// without ground enough beside it.
constexpr double kFootSearch = 60.0;
constexpr double kOnLine = 0.05;
constexpr std::size_t kFootPoints = 4096;  // a car standing still beside a stretch does not make the search long
std::size_t foot_of(const std::vector<std::size_t>& known, const std::vector<double>& along, const std::vector<double>& ground,
                    const std::vector<std::uint8_t>& off, std::size_t q, int step) {
    std::vector<std::size_t> out;  // known indices walking out
    for (std::size_t k = q;;) {
        if ((step < 0 && k == 0) || (step > 0 && k + 1 >= known.size())) break;
        k = step < 0 ? k - 1 : k + 1;
        const std::size_t i = known[k];
        if (off[i] || std::fabs(along[i] - along[known[q]]) > kFootSearch || !std::isfinite(ground[i]) ||
            out.size() >= kFootPoints)
            break;
        out.push_back(k);
    }
    if (out.size() < 4) return q;
    // The least-squares line of the ground over the outer half, then over every point near it
    // (the face's foot may reach into the outer half).
    const double origin = along[known[q]];
    const auto fit = [&](auto&& use) -> std::optional<std::pair<double, double>> {
        double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t j = 0; j < out.size(); ++j) {
            const std::size_t i = known[out[j]];
            if (!use(j, i)) continue;
            const double x = along[i] - origin, y = ground[i];
            sw += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double det = sw * sxx - sx * sx;
        if (!(sw >= 2) || !(std::fabs(det) > 1e-9)) return std::nullopt;
        const double slope = (sw * sxy - sx * sy) / det;
        return std::pair{(sy - slope * sx) / sw, slope};
    };
    const auto off_line = [&](const std::pair<double, double>& l, std::size_t i) {
        return std::fabs(ground[i] - (l.first + l.second * (along[i] - origin)));
    };
    const auto outer = fit([&](std::size_t j, std::size_t i) {
        return j >= out.size() / 2 || std::fabs(along[i] - origin) >= kFootSearch / 2;
    });
    if (!outer) return q;
    const auto line = fit([&](std::size_t, std::size_t i) { return off_line(*outer, i) <= 4 * kOnLine; });
    if (!line) return q;
    // Walking out, the first point on the line.
    std::size_t foot = q;
    for (std::size_t j = 0; j < out.size(); ++j)
        if (off_line(*line, known[out[j]]) <= kOnLine) {
            foot = out[j];
            break;
        }
    return foot;
}

// Off the levels: the stretch, widened over the points beside it that rest lowered and out to the
// feet of the faces it ends under, runs straight between the model's surface at either end (the
// road of a tunnel or under a deck the model has not; the altitude there is no surer than that
// line); at the end of what the grid knows, the altitude moved by the offset from the surface at
// the one end.
void lay_off_levels(const Choices& c, const std::vector<std::size_t>& chosen, const std::vector<double>& alt,
                    const std::vector<double>& along, std::vector<double>& ground, std::vector<std::uint8_t>& off) {
    const std::vector<std::size_t>& known = c.known;
    for (std::size_t q = 0; q < known.size(); ++q) {
        const Candidate& s = c.cands[chosen[known[q]]];
        ground[known[q]] = s.height;
        off[known[q]] = s.free ? 1 : 0;
    }
    const auto rested = [&](std::size_t q) { return c.cands[chosen[known[q]]].rested; };
    for (std::size_t q = 0; q < known.size();) {
        if (!off[known[q]]) {
            ++q;
            continue;
        }
        std::size_t a = q, b = q;
        while (b + 1 < known.size() && off[known[b + 1]]) ++b;
        while (a > 0 && rested(a - 1)) --a;
        while (b + 1 < known.size() && rested(b + 1)) ++b;
        bool left = a > 0, right = b + 1 < known.size();
        if (left && right) {
            a = foot_of(known, along, ground, off, a - 1, -1) + 1;
            b = foot_of(known, along, ground, off, b + 1, 1) - 1;
        }
        const std::size_t l = left ? known[a - 1] : 0, r = right ? known[b + 1] : 0;
        for (std::size_t k = a; k <= b; ++k) {
            const std::size_t i = known[k];
            if (left && right && along[r] > along[l])
                ground[i] = ground[l] + (ground[r] - ground[l]) * (along[i] - along[l]) / (along[r] - along[l]);
            else
                ground[i] = alt[i] + (left ? ground[l] - alt[l] : right ? ground[r] - alt[r] : 0.0);
            off[i] = 1;
        }
        q = b + 1;
    }
}

// A road through a hill the model does not hollow, whose faces a car could drive: where every
// passage reads more than kClearance under the open ground, the stretch reaches out to the feet of
// its faces and, when the hill stands kTunnelRise or more over the line between the feet, that
// line is the road. A smaller rise is ground driven over with an altitude that lags.
constexpr double kTunnelRise = 8.0;
void lay_tunnels(const Reads& r, const Choices& c, const std::vector<double>& highest, std::vector<double>& ground,
                 std::vector<std::uint8_t>& off) {
    const std::vector<std::size_t>& known = c.known;
    const std::vector<double>& along = r.along;
    const auto under = [&](std::size_t q) {
        const std::size_t i = known[q];
        return r.plain(i) && !off[i] && ground[i] - highest[i] > kClearance;
    };
    for (std::size_t q = 0; q < known.size();) {
        if (!under(q)) {
            ++q;
            continue;
        }
        std::size_t b = q;
        while (b + 1 < known.size() && under(b + 1)) ++b;
        const std::size_t fa = foot_of(known, along, ground, off, q, -1), fb = foot_of(known, along, ground, off, b, 1);
        const std::size_t l = known[fa], rr = known[fb];
        if (fa == q || fb == b || !(along[rr] > along[l])) {
            q = b + 1;
            continue;
        }
        const auto line = [&](std::size_t i) {
            return ground[l] + (ground[rr] - ground[l]) * (along[i] - along[l]) / (along[rr] - along[l]);
        };
        double rise = 0.0;
        for (std::size_t k = fa; k <= fb; ++k) rise = std::max(rise, ground[known[k]] - line(known[k]));
        if (rise >= kTunnelRise)
            for (std::size_t k = fa + 1; k < fb; ++k) {
                ground[known[k]] = line(known[k]);
                off[known[k]] = 1;
            }
        q = fb + 1;
    }
}

// Off the grid the recorded heights stand. The line joins the model's ground over a few cells
// beside what it knows, and a gap no longer than that is bridged by the offsets from the ground on
// either side; a longer one breaks the line into stretches, so that no offset is carried across it
// (a recording that ends under a model would otherwise lift its whole last lap to the model).
void join_off_grid(const GroundGrid& g, std::span<const Vec3> points, const std::vector<std::size_t>& known,
                   const std::vector<double>& along, const std::vector<double>& ground, std::vector<Vec3>& out) {
    const std::size_t n = points.size();
    const double ramp = std::clamp(kRampCells * g.step, 0.0, kMaxRamp);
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
}

}  // namespace

std::vector<Vec3> lay_track_on_grid(const GroundGrid* grid, std::span<const Vec3> points, std::span<const double> times) {
    std::vector<Vec3> out(points.begin(), points.end());
    const std::size_t n = points.size();
    if (grid == nullptr || n == 0) return out;
    const GroundGrid& g = *grid;
    if (g.nx == 0 || g.nx * g.ny != g.cells.size() || g.cells.size() > std::numeric_limits<std::uint32_t>::max() ||
        !(g.step > 0.0) || !std::isfinite(g.step))
        return out;

    Reads reads = read_grid(g, points);
    // The model's offset from the recording, then each passage's own error taken out, decided
    // together with the passages through the same place in the same direction.
    const std::vector<double> smoothed = smoothed_altitudes(points, times);
    std::vector<double> residuals;
    const Surfaces own = own_surfaces(reads, smoothed, residuals);
    if (residuals.empty()) return out;
    const double placement = placement_offset(residuals);
    std::vector<double> alt(n);
    for (std::size_t i = 0; i < n; ++i) alt[i] = smoothed[i] - placement;
    remove_passage_error(reads, own, times, alt);
    const Consensus together = decide_together(reads, points, own, alt);

    const std::vector<std::uint8_t> went_under = levels_gone_under(reads, together.altitude);
    const std::vector<std::uint8_t> overhang = overhangs(g, reads.nodes, went_under);
    rest_nodes(g, reads.nodes, went_under);
    const Choices choices = candidates(reads, own, together.altitude, went_under, overhang);
    if (choices.known.empty()) return out;
    const std::vector<std::size_t> chosen = choose_surfaces(choices, together.altitude, reads.along);

    std::vector<double> ground(n, kNaN);
    std::vector<std::uint8_t> off(n, 0);
    lay_off_levels(choices, chosen, together.altitude, reads.along, ground, off);
    lay_tunnels(reads, choices, together.highest, ground, off);
    join_off_grid(g, points, choices.known, reads.along, ground, out);
    return out;
}

void refresh_laid_track(EnvironmentViewState& s) {
    const bool on_ground = s.ground_3d && s.ground_grid;
    const std::array<std::uint64_t, 2> key{s.trajectory_builds, on_ground ? s.ground_builds : 0};
    if (s.laid_key == key && s.laid_points.size() == s.smooth_points.size()) return;
    s.laid_points = lay_track_on_grid(on_ground ? &*s.ground_grid : nullptr, s.smooth_points, s.smooth_times);
    s.laid_key = key;
}

double laid_height_at(const EnvironmentViewState& s, double t, double fallback) {
    if (!s.ground_3d || !s.ground_grid || s.laid_points.size() != s.smooth_points.size()) return fallback;
    const std::optional<Vec3> p = trajectory_position_at(s.smooth_times, s.laid_points, t);
    return p && std::isfinite((*p)[2]) ? (*p)[2] : fallback;
}

}  // namespace lum
