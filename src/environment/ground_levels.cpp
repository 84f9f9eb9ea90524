#include "environment/ground_levels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace lum {
namespace {

// A level needs the weight of a cell's minimum of points.
constexpr std::uint64_t kMinWeight = 4;
// A height's crowd: the heights less than this from it. Two surfaces twice this apart stay apart.
constexpr double kBand = 0.125;
// A crowd is a surface of its own when the heights between it and a denser one thin out under
// 1/kProminence of it (a wall's points between a road and a deck do).
constexpr std::uint64_t kProminence = 2;
// Two crowds nearer than this are one surface: a noisy capture's surface has dips of its own.
constexpr double kMinSeparation = 2 * kBand;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// A crowd spreads over the cell when its points take 10 of the cell's 16 parts: a line of points
// (a wall), whatever its direction, takes at most 7, and the corner of two walls at most 8 or so.
// A model sampled more coarsely than the parts (a vertex a metre) fills fewer of them with each of
// its surfaces: there a crowd that takes as many parts as the column's best sampled one is a
// surface when no strip two parts wide, along a row, a column or a diagonal, holds all of them.
constexpr int kSpreadParts = 10;
constexpr int kSurfaceWidth = 1;

std::uint16_t crowd_parts(std::span<const ColumnHeight> c, std::size_t at) {
    std::uint16_t parts = 0;
    const double z = c[at].z;
    for (std::size_t i = at; i < c.size() && double(c[i].z) - z < kBand; ++i) parts |= c[i].cover;
    for (std::size_t i = at; i-- > 0 && z - double(c[i].z) < kBand;) parts |= c[i].cover;
    return parts;
}

// The parts do not all lie within a strip kSurfaceWidth parts wide in any of the four directions.
bool two_dimensional(std::uint16_t parts) {
    int lo[4] = {9, 9, 9, 9}, hi[4] = {-9, -9, -9, -9};
    for (int b = 0; b < 16; ++b) {
        if (!(parts >> b & 1)) continue;
        const int x = b % 4, y = b / 4, along[4] = {x, y, x + y, x - y};
        for (int d = 0; d < 4; ++d) {
            lo[d] = std::min(lo[d], along[d]);
            hi[d] = std::max(hi[d], along[d]);
        }
    }
    for (int d = 0; d < 4; ++d)
        if (hi[d] - lo[d] < kSurfaceWidth) return false;
    return true;
}

bool spreads(std::uint16_t parts, int best_sampled) {
    const int taken = std::popcount(parts);
    return taken >= kSpreadParts || (taken >= best_sampled && two_dimensional(parts));
}

std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

using Level = ColumnLevel;

// The peaks of the crowd along a run of heights (its profile: each height's crowd, and between two
// heights the crowd at their middle), those standing out enough to be surfaces, by persistence:
// crowds are joined from the densest down, and the lower of two peaks ends where they meet.
// Returns the most parts a candidate's crowd takes.
int surface_peaks(std::size_t a, std::size_t b, ColumnScratch& s, std::span<const ColumnHeight> c,
                  std::vector<std::size_t>& peaks) {
    const std::vector<std::uint64_t>& p = s.density;
    const std::size_t first = 2 * a, last = 2 * b;
    s.order.clear();
    for (std::size_t k = first; k <= last; ++k) {
        s.order.push_back(static_cast<std::uint32_t>(k));
        s.live[k] = 0;
        s.saddle[k] = kNever;
    }
    std::sort(s.order.begin(), s.order.end(), [&](std::uint32_t x, std::uint32_t y) { return p[x] > p[y] || (p[x] == p[y] && x < y); });
    const auto find = [&](std::uint32_t k) {
        while (s.parent[k] != k) k = s.parent[k] = s.parent[s.parent[k]];
        return k;
    };
    for (const std::uint32_t k : s.order) {
        s.live[k] = 1;
        s.parent[k] = k;
        s.peak[k] = k;
        for (const std::size_t nb : {std::size_t(k) - 1, std::size_t(k) + 1}) {
            if (nb < first || nb > last || !s.live[nb]) continue;
            const std::uint32_t r1 = find(k), r2 = find(static_cast<std::uint32_t>(nb));
            if (r1 == r2) continue;
            const std::uint32_t p1 = s.peak[r1], p2 = s.peak[r2];
            const bool first_higher = p[p1] > p[p2] || (p[p1] == p[p2] && p1 < p2);
            s.saddle[first_higher ? p2 : p1] = p[k];
            s.parent[first_higher ? r2 : r1] = first_higher ? r1 : r2;
        }
    }
    peaks.clear();
    const auto candidate = [&](std::size_t k) {
        return p[k] >= kMinWeight && !(s.saddle[k] != kNever && p[k] < kProminence * s.saddle[k]);
    };
    // The parts of each candidate's crowd, and the most any takes.
    int best_sampled = 0;
    s.parts.clear();
    for (std::size_t k = first; k <= last; k += 2) {
        s.parts.push_back(candidate(k) ? crowd_parts(c, k / 2) : 0);
        best_sampled = std::max(best_sampled, std::popcount(s.parts.back()));
    }
    for (std::size_t k = first; k <= last; k += 2) {
        if (!candidate(k) || !spreads(s.parts[(k - first) / 2], best_sampled)) continue;
        // A denser peak nearer than kMinSeparation takes this one's place.
        if (!peaks.empty() && double(c[k / 2].z) - double(c[peaks.back() / 2].z) < kMinSeparation) {
            if (p[k] > p[peaks.back()]) peaks.back() = k;
            continue;
        }
        peaks.push_back(k);
    }
    return best_sampled;
}

}  // namespace

float column_levels(std::span<ColumnHeight> column, float h, std::vector<float>& out, ColumnScratch& s) {
    std::size_t n = 0;
    for (const ColumnHeight& e : column)
        if (std::isfinite(e.z) && e.weight > 0) column[n++] = e;
    if (n == 0) return h;
    const std::span<ColumnHeight> c = column.first(n);
    std::sort(c.begin(), c.end(), [](const ColumnHeight& x, const ColumnHeight& y) {
        const std::int32_t kx = total_order_key(x.z), ky = total_order_key(y.z);
        return kx < ky || (kx == ky && x.weight < y.weight);
    });

    // The profile: density[2i] is height i's crowd, density[2i + 1] the crowd at the middle of the
    // gap after it (never over the heights on either side, so peaks are heights).
    s.density.assign(2 * n - 1, 0);
    s.parent.resize(2 * n - 1);
    s.peak.resize(2 * n - 1);
    s.saddle.resize(2 * n - 1);
    s.live.resize(2 * n - 1);
    {
        std::size_t lo = 0, hi = 0;
        std::uint64_t in = 0;  // weight of [lo, hi)
        const auto crowd = [&](double at) {
            while (hi < n && double(c[hi].z) < at + kBand) in += c[hi++].weight;
            while (lo < hi && !(double(c[lo].z) > at - kBand)) in -= c[lo++].weight;
            return in;
        };
        for (std::size_t i = 0; i < n; ++i) {
            s.density[2 * i] = crowd(c[i].z);
            if (i + 1 < n) s.density[2 * i + 1] = crowd(0.5 * (double(c[i].z) + double(c[i + 1].z)));
        }
        for (std::size_t i = 0; i + 1 < n; ++i)
            s.density[2 * i + 1] = std::min({s.density[2 * i + 1], s.density[2 * i], s.density[2 * i + 2]});
    }

    std::vector<Level>& levels = s.levels;
    levels.clear();
    std::vector<std::size_t>& peaks = s.peaks;
    int best_sampled = 0;
    const auto segment = [&](std::size_t a, std::size_t b, std::optional<std::size_t> peak, bool wall = false) {
        Level l{c[a].z, c[b].z, 0.0f, 0, false};
        double sum = 0.0, foot = 0.0, core = 0.0, faces = 0.0;
        std::uint64_t foot_weight = 0, core_weight = 0, face_weight = 0;
        for (std::size_t i = a; i <= b; ++i) {
            l.weight += c[i].weight;
            sum += double(c[i].z) * c[i].weight;
            if (double(c[i].z) - double(c[a].z) <= kBand) {
                foot += double(c[i].z) * c[i].weight;
                foot_weight += c[i].weight;
            }
            // The surface is its dense core: the heights at least half as crowded as its peak.
            if (peak && 2 * s.density[2 * i] > s.density[*peak]) {
                core += double(c[i].z) * c[i].weight;
                core_weight += c[i].weight;
                if (c[i].cover == kWholeCell) {
                    faces += double(c[i].z) * c[i].weight;
                    face_weight += c[i].weight;
                }
            }
        }
        for (std::size_t i = a; i <= b; ++i) l.face = l.face || c[i].cover == kWholeCell;
        // The points over the core that spread over the cell too (a ramp over the ground it
        // leaves, sampled too coarsely for a crowd of its own) are the slab's top. A coarsely
        // sampled crowd's core may hold the ramp's lower points: there the points over the peak,
        // some of them out of its crowd.
        std::size_t top = b + 1;
        if (peak && core_weight > 0) {
            const double at = c[*peak / 2].z;
            const bool coarse = std::popcount(crowd_parts(c, *peak / 2)) < kSpreadParts;
            top = b;
            if (coarse) {
                while (top > a && double(c[top - 1].z) > at) --top;
                if (!(double(c[b].z) - at >= kBand)) top = b + 1;
            } else {
                while (top > a && 2 * s.density[2 * top] <= s.density[*peak]) --top;
                ++top;
            }
            std::uint16_t parts = 0;
            std::uint64_t over = 0;
            for (std::size_t i = top; i <= b; ++i) {
                parts |= c[i].cover;
                over += c[i].weight;
            }
            // A surface within a level's height: not a wall's points over the road.
            if (!(over >= kMinWeight && spreads(parts, best_sampled) && double(c[b].z) - double(c[top].z) <= kLevelGap))
                top = b + 1;
        }
        if (face_weight > 0) {  // a face's own height at the cell's centre, wherever the points lie
            l.value = static_cast<float>(faces / double(face_weight));
        } else if (top <= b) {
            double sum_top = 0.0;
            std::uint64_t weight_top = 0;
            for (std::size_t i = top; i <= b; ++i) {
                sum_top += double(c[i].z) * c[i].weight;
                weight_top += c[i].weight;
            }
            l.value = c[top].z <= h && h <= c[b].z ? h : static_cast<float>(sum_top / double(weight_top));
        } else if (core_weight > 0)
            l.value = static_cast<float>(core / double(core_weight));
        else if (std::isfinite(h) && l.lo <= h && h <= l.hi)  // no crowd: the cell's height, as the lookup has it
            l.value = h;
        else if (wall)  // or the foot of a wall
            l.value = static_cast<float>(foot / double(foot_weight));
        else
            l.value = static_cast<float>(sum / double(l.weight));
        if (l.weight >= kMinWeight) levels.push_back(l);
    };
    for (std::size_t a = 0; a < n;) {
        std::size_t b = a;
        while (b + 1 < n && double(c[b + 1].z) - double(c[b].z) <= kLevelGap) ++b;
        if (a == b) {  // a height alone (a face's, mostly): its own level when heavy enough
            if (c[a].weight >= kMinWeight) levels.push_back({c[a].z, c[a].z, c[a].z, c[a].weight, c[a].cover == kWholeCell});
            a = b + 1;
            continue;
        }
        best_sampled = surface_peaks(a, b, s, c, peaks);
        std::size_t from = a;
        bool standing = false;
        if (!peaks.empty()) {
            // Points under the lowest surface's core over more than a level's gap are a wall down to
            // the ground it stands on, which the model lacks here: the wall and the top it holds (a
            // building's roof, an object's edge) are one level at its foot, as a car sees it.
            std::size_t core = from;
            while (core < peaks[0] / 2 && !(2 * s.density[2 * core] > s.density[peaks[0]])) ++core;
            std::uint64_t under = 0;
            for (std::size_t i = from; i < core; ++i) under += c[i].weight;
            standing = under >= kMinWeight && double(c[core].z) - double(c[from].z) > kLevelGap;
        }
        if (peaks.size() <= 1) {
            segment(from, b, peaks.empty() || standing ? std::nullopt : std::optional<std::size_t>(peaks[0]), standing);
        } else {
            // Between two surfaces the cut is in the middle of the thinnest stretch.
            for (std::size_t k = 0; k + 1 < peaks.size(); ++k) {
                std::uint64_t least = kNever;
                std::size_t at0 = peaks[k], at1 = peaks[k];
                for (std::size_t q = peaks[k] + 1; q < peaks[k + 1]; ++q) {
                    if (s.density[q] < least) {
                        least = s.density[q];
                        at0 = at1 = q;
                    } else if (s.density[q] == least) {
                        at1 = q;
                    }
                }
                const std::size_t cut = (at0 + at1) / 2 / 2;  // the last height below the cut
                if (k == 0 && standing)
                    segment(from, cut, std::nullopt, true);
                else
                    segment(from, cut, peaks[k]);
                from = cut + 1;
            }
            segment(from, b, peaks.back());
        }
        a = b + 1;
    }
    if (levels.empty()) return h;

    // The cell's height is the level that holds h, or the nearest; the lowest without h.
    const auto holding = [&](float z) {
        std::size_t best = 0;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            if (levels[k].lo <= z && z <= levels[k].hi) return k;
            if (std::fabs(levels[k].value - z) < std::fabs(levels[best].value - z)) best = k;
        }
        return best;
    };
    // A level right under another as heavy as half of it is its slab's underside.
    for (std::size_t k = levels.size() - 1; k-- > 0;) {
        Level& lower = levels[k];
        Level& upper = levels[k + 1];
        if (upper.value - lower.value < kHeadroom && 2 * upper.weight >= lower.weight) {
            upper.lo = std::min(upper.lo, lower.lo);
            upper.weight += lower.weight;
            upper.face = upper.face || lower.face;
            levels.erase(levels.begin() + std::ptrdiff_t(k));
        }
    }
    while (levels.size() > kMaxLevels) {
        std::size_t lightest = 0;
        for (std::size_t k = 1; k < levels.size(); ++k)
            if (levels[k].weight < levels[lightest].weight) lightest = k;
        levels.erase(levels.begin() + std::ptrdiff_t(lightest));
    }
    // Faces over the centre give the surfaces there exactly, and the lowest of them the cell's
    // height: a decimated mesh's few vertices, as many at a deck's edge as on the road under it,
    // would lift it to the deck.
    float height = std::isfinite(h) ? levels[holding(h)].value : levels.front().value;
    for (auto l = levels.rbegin(); l != levels.rend(); ++l)
        if (l->face) height = l->value;
    for (const Level& l : levels) out.push_back(l.value);
    return height;
}

LevelAccumulator::LevelAccumulator(std::size_t cells) : cells(cells) {}

void LevelAccumulator::add(std::size_t cell, float z, std::uint32_t weight, std::uint16_t cover) {
    if (cell >= cells || !std::isfinite(z) || weight == 0) return;
    entries.push_back({static_cast<std::uint32_t>(cell), {z, weight, cover}});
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

void set_cell_levels(GroundGrid& g, std::vector<float>&& levels, std::vector<std::uint32_t>&& start) {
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

}  // namespace lum
