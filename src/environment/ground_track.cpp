#include "environment/ground_track.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "environment/ground_grid.h"
#include "environment/replay_trajectory.h"

namespace lum {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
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

}  // namespace

std::vector<Vec3> lay_track_on_grid(const GroundGrid* grid, std::span<const Vec3> points, std::span<const double> times) {
    std::vector<Vec3> out(points.begin(), points.end());
    const std::size_t n = points.size();
    if (grid == nullptr || n == 0) return out;
    const GroundGrid& g = *grid;
    if (g.nx == 0 || g.nx * g.ny != g.cells.size() || g.cells.size() > std::numeric_limits<std::uint32_t>::max() ||
        !(g.step > 0.0) || !std::isfinite(g.step))
        return out;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    // The cells each point reads, and the nodes of all their levels.
    std::vector<std::array<std::int64_t, 4>> corners(n);
    std::vector<double> along(n, 0.0);
    Nodes nodes;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = points[i];
        if (i > 0) {
            const double dx = p[0] - points[i - 1][0], dy = p[1] - points[i - 1][1], d = std::sqrt(dx * dx + dy * dy);
            along[i] = along[i - 1] + (std::isfinite(d) ? d : 0.0);
        }
        corners[i] = corner_cells(g, p[0], p[1]);
        if (!std::isfinite(p[2])) corners[i].fill(-1);
        for (std::int64_t c : corners[i]) {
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

    // Each point's corners as nodes (the first of the cell's levels, m without), and its weights.
    std::vector<std::array<std::uint32_t, 4>> corner_node(n);
    std::vector<std::array<std::uint8_t, 4>> corner_levels(n);
    std::vector<std::array<double, 2>> weight(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) {
            corner_node[i][k] = static_cast<std::uint32_t>(m);
            corner_levels[i][k] = 0;
            if (corners[i][k] < 0) continue;
            const std::size_t c = std::size_t(corners[i][k]), at = nodes.first(c);
            std::uint8_t count = 0;
            while (at + count < m && nodes.keys[at + count] / kMaxLevels == c) ++count;
            if (count > 0) {
                corner_node[i][k] = static_cast<std::uint32_t>(at);
                corner_levels[i][k] = count;
            }
        }
        const double fx = (points[i][0] - g.x0) / g.step - 0.5, fy = (points[i][1] - g.y0) / g.step - 0.5;
        weight[i] = {fx - std::floor(fx), fy - std::floor(fy)};
    }
    // The height of a surface at point i, as ground_grid_height would give it with those levels.
    const auto height_of = [&](std::size_t i, const std::array<std::uint8_t, 4>& level, bool rested) {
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
    };
    // The surfaces at point i: from each level of a corner, the level of every corner nearest it.
    const auto surfaces = [&](std::size_t i, auto&& emit) {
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
    };

    // Each point's surfaces at the levels' own heights, and the model's offset from the recording
    // from the smoothed altitude minus the nearest of them.
    const std::vector<double> smoothed = smoothed_altitudes(points, times);
    std::vector<std::size_t> first_own(n + 1, 0);
    std::vector<Candidate> own;
    std::vector<double> residuals;
    for (std::size_t i = 0; i < n; ++i) {
        first_own[i] = own.size();
        if (!std::isfinite(smoothed[i])) continue;
        double best = kNaN;
        surfaces(i, [&](const std::array<std::uint8_t, 4>& choice) {
            const double h = height_of(i, choice, false);
            if (!std::isfinite(h)) return;
            // Where a few levels fit the altitude alike, the cells' own heights.
            int other = 0;
            for (int k = 0; k < 4; ++k)
                if (corner_levels[i][k] > 0)
                    other += nodes.base[corner_node[i][k] + choice[k]] != g.cells[std::size_t(corners[i][k])] ? 1 : 0;
            own.push_back({h, choice, false, false, static_cast<float>(kOtherCost * other / 4)});
            if (!(std::fabs(smoothed[i] - h) >= std::fabs(smoothed[i] - best))) best = h;
        });
        if (std::isfinite(best)) residuals.push_back(smoothed[i] - best);
    }
    first_own[n] = own.size();
    if (residuals.empty()) return out;
    const double placement = placement_offset(residuals);
    std::vector<double> alt(n);
    for (std::size_t i = 0; i < n; ++i) alt[i] = smoothed[i] - placement;

    // The levels the track went under: a quarter of the altitudes read there or more (a crossing's
    // deck over the lower lap, not a bridge that some laps' altitude errors put under), and the
    // resting heights.
    std::vector<std::uint32_t> reads(m, 0), under(m, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(alt[i])) continue;
        for (std::int64_t c : corners[i]) {
            if (c < 0) continue;
            for (std::size_t k = nodes.first(std::size_t(c)); k < m && nodes.keys[k] / kMaxLevels == std::uint64_t(c); ++k) {
                ++reads[k];
                if (nodes.base[k] > alt[i] + kClearance) ++under[k];
            }
        }
    }
    std::vector<std::uint8_t> went_under(m, 0);
    for (std::size_t k = 0; k < m; ++k) went_under[k] = reads[k] > 0 && 4 * std::uint64_t(under[k]) >= reads[k] ? 1 : 0;
    const std::vector<std::uint8_t> overhang = overhangs(g, nodes, went_under);
    rest_nodes(g, nodes, went_under);

    // Every point's surfaces: each at its levels' heights, at their resting heights where they
    // differ, and off the levels where it is far under all of them.
    std::vector<std::size_t> first(n + 1, 0);
    std::vector<Candidate> cands;
    std::vector<std::size_t> known;  // the points where the grid knows the ground, in track order
    for (std::size_t i = 0; i < n; ++i) {
        first[i] = cands.size();
        if (!std::isfinite(alt[i])) continue;
        double lowest = std::numeric_limits<double>::infinity();
        for (std::size_t o = first_own[i]; o < first_own[i + 1]; ++o) {
            const Candidate& c = own[o];
            cands.push_back(c);
            lowest = std::min(lowest, c.height);
            const double r = height_of(i, c.level, true);
            if (std::isfinite(r) && r != c.height) {
                cands.push_back({r, c.level, true, false, static_cast<float>(kOtherCost + kRestCost)});
                lowest = std::min(lowest, r);
            }
        }
        if (cands.size() == first[i]) continue;
        bool went = false;
        for (int k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < corner_levels[i][k]; ++l) went = went || overhang[corner_node[i][k] + l];
        if (alt[i] < lowest) cands.push_back({alt[i], {}, false, true, static_cast<float>(went ? kFreeCost : kFarCost)});
        known.push_back(i);
    }
    first[n] = cands.size();
    if (known.empty()) return out;
    const auto end_of = [&](std::size_t i) {
        return i + 1 < n ? first[i + 1] : cands.size();
    };

    // The cheapest choice along the track (Viterbi over the known points).
    std::vector<double> cost(cands.size(), 0.0);
    std::vector<std::size_t> from(cands.size(), 0);
    for (std::size_t q = 0; q < known.size(); ++q) {
        const std::size_t i = known[q];
        for (std::size_t c = first[i]; c < end_of(i); ++c) {
            const double here = cands[c].cost + (cands[c].free ? 0.0 : std::fabs(cands[c].height - alt[i]));
            if (q == 0) {
                cost[c] = here;
                continue;
            }
            const std::size_t j = known[q - 1];
            const double slack = kMaxGrade * (along[i] - along[j]) + 0.01;
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t p = first[j]; p < end_of(j); ++p) {
                double step = 0.0;
                if (cands[p].free != cands[c].free)
                    step = kSwitchCost;
                else if (!cands[c].free)
                    step = kJumpCost * std::max(0.0, std::fabs(cands[c].height - cands[p].height) - slack);
                if (cost[p] + step < best) {
                    best = cost[p] + step;
                    from[c] = p;
                }
            }
            cost[c] = best + here;
        }
    }
    std::vector<std::size_t> chosen(n, 0);
    {
        const std::size_t last = known.back();
        std::size_t c = first[last];
        for (std::size_t k = first[last]; k < end_of(last); ++k)
            if (cost[k] < cost[c]) c = k;
        for (std::size_t q = known.size(); q-- > 0;) {
            chosen[known[q]] = c;
            if (q > 0) c = from[c];
        }
    }

    // Off the levels: the stretch, widened over the points beside it that rest lowered, keeps its
    // altitude moved by the offsets from the model's own surface at either end.
    std::vector<double> ground(n, kNaN);
    std::vector<std::uint8_t> off(n, 0);
    for (std::size_t q = 0; q < known.size(); ++q) {
        const Candidate& c = cands[chosen[known[q]]];
        ground[known[q]] = c.height;
        off[known[q]] = c.free ? 1 : 0;
    }
    for (std::size_t q = 0; q < known.size();) {
        if (!off[known[q]]) {
            ++q;
            continue;
        }
        std::size_t a = q, b = q;
        while (b + 1 < known.size() && off[known[b + 1]]) ++b;
        while (a > 0 && cands[chosen[known[a - 1]]].rested) --a;
        while (b + 1 < known.size() && cands[chosen[known[b + 1]]].rested) ++b;
        const bool left = a > 0, right = b + 1 < known.size();
        const std::size_t l = left ? known[a - 1] : 0, r = right ? known[b + 1] : 0;
        const double dl = left ? ground[l] - alt[l] : 0.0, dr = right ? ground[r] - alt[r] : 0.0;
        for (std::size_t k = a; k <= b; ++k) {
            const std::size_t i = known[k];
            double d = left ? dl : dr;
            if (left && right && along[r] > along[l]) d = dl + (dr - dl) * (along[i] - along[l]) / (along[r] - along[l]);
            ground[i] = alt[i] + d;
        }
        q = b + 1;
    }

    // Off the grid the recorded heights stand. The line joins the model's ground over a few cells
    // beside what it knows, and a gap no longer than that is bridged by the offsets from the ground on
    // either side; a longer one breaks the line into stretches, so that no offset is carried across it
    // (a recording that ends under a model would otherwise lift its whole last lap to the model).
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
