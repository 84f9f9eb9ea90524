#include "analysis/align.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/run_pieces.h"
#include "base/text.h"

namespace lum {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinVariance = 1e-12;
constexpr int kCoarseSteps = 400;
constexpr int kFineSteps = 40;
constexpr std::size_t kOffsetsPerPiece = 8;

// The costs of `count` + 1 offsets x(j). Costs are independent, so large scans are taken as pieces
// by the shared workers: the result is the serial one.
template <class OffsetAt, class CostAt>
std::vector<double> scan_costs(int count, OffsetAt offset_at, CostAt cost_at, std::size_t work) {
    std::vector<double> costs(std::size_t(count) + 1);
    // Pieces of a few offsets, taken in turn by at most 8 threads: a thread the system holds back
    // leaves its share to the others.
    const std::size_t n = std::size_t(count) + 1;
    const std::size_t threads = work < 200000 ? 1 : std::min<std::size_t>(available_processors(), 8);
    const std::size_t per = threads == 1 ? n : kOffsetsPerPiece;
    run_pieces(
        (n + per - 1) / per,
        [&](std::size_t k) {
            for (std::size_t j = k * per; j < std::min(n, (k + 1) * per); ++j) costs[j] = cost_at(offset_at(int(j)));
        },
        threads);
    return costs;
}

// Scans `count` + 1 offsets x(j), keeping the strictly lowest cost (first wins ties, NaN never wins).
template <class OffsetAt, class CostAt>
void scan(int count, OffsetAt offset_at, CostAt cost_at, std::size_t work, double& best, double& best_cost) {
    const std::vector<double> costs = scan_costs(count, offset_at, cost_at, work);
    for (int j = 0; j <= count; ++j)
        if (costs[std::size_t(j)] < best_cost) {
            best_cost = costs[std::size_t(j)];
            best = offset_at(j);
        }
}

// The bisection of interp_linear run for a batch of times in lock step, so that the memory reads
// of different searches overlap instead of waiting on each other. The top levels of the search
// tree are read from a small copy of the axis values at the midpoints the bisection visits
// (the same comparisons on the same values: the same path, whatever the axis holds).
class BatchInterp {
public:
    BatchInterp(std::span<const double> axis, std::span<const double> values, bool with_tree)
        : axis_(axis), values_(values), n_(std::min(axis.size(), values.size())) {
        if (n_ >= 3 && std::isfinite(axis[0]) && std::isfinite(axis[n_ - 1])) {
            increasing_ = true;
            for (std::size_t i = 1; i < n_ && increasing_; ++i) increasing_ = axis[i] > axis[i - 1];
            if (increasing_) {
                first_ = axis[0];
                per_second_ = double(n_ - 1) / (axis[n_ - 1] - axis[0]);
            }
        }
        if (with_tree && n_ >= 3 && !increasing_) {
            tree_.assign(std::size_t(1) << kTreeLevels, kNaN);
            fill(1, 0, n_ - 1, 0);
        }
    }

    // out[i] = interp_linear(axis, values, t[i]).
    void run(const double* t, double* out, std::size_t count) const {
        if (increasing_) {
            run_increasing(t, out, count);
            return;
        }
        constexpr std::size_t kBatch = 16;
        for (std::size_t b = 0; b < count; b += kBatch) {
            const std::size_t m = std::min(kBatch, count - b);
            std::size_t lo[kBatch], hi[kBatch], node[kBatch];
            bool live[kBatch];
            bool any = false;
            for (std::size_t j = 0; j < m; ++j) {
                const double x = t[b + j];
                live[j] = !(n_ == 0 || x < axis_[0] || x > axis_[n_ - 1]);
                lo[j] = 0;
                hi[j] = n_ == 0 ? 0 : n_ - 1;
                node[j] = 1;
                any = any || (live[j] && n_ >= 3);
            }
            while (any) {
                any = false;
                for (std::size_t j = 0; j < m; ++j) {
                    if (!live[j] || hi[j] - lo[j] <= 1 || n_ < 3) continue;
                    const std::size_t mid = (lo[j] + hi[j]) / 2;
                    const bool cached = node[j] < tree_.size();
                    const double v = cached ? tree_[node[j]] : axis_[mid];
                    const bool right = t[b + j] >= v;
                    if (right) lo[j] = mid;
                    else hi[j] = mid;
                    if (cached) node[j] = 2 * node[j] + (right ? 1 : 0);
                    any = true;
                }
            }
            for (std::size_t j = 0; j < m; ++j) {
                if (!live[j]) {
                    out[b + j] = kNaN;
                    continue;
                }
                const std::size_t l = lo[j], h = hi[j];
                const double x = t[b + j];
                out[b + j] = axis_[h] > axis_[l]
                                 ? values_[l] + (values_[h] - values_[l]) * (x - axis_[l]) / (axis_[h] - axis_[l])
                                 : values_[l];
            }
        }
    }

private:
    static constexpr unsigned kTreeLevels = 14;
    // Steps from the guess of an evenly sampled axis past which a time is searched by bisection.
    static constexpr std::size_t kGuessSteps = 16;

    // On a strictly increasing axis the bisection ends on the last sample at or before t (the
    // one before the last at most), whatever path it takes: that sample is found from where an
    // even sampling puts t, a step or two off on a real logger's axis.
    void run_increasing(const double* t, double* out, std::size_t count) const {
        const double last = axis_[n_ - 1];
        for (std::size_t i = 0; i < count; ++i) {
            const double x = t[i];
            if (!(x >= first_ && x <= last)) {
                out[i] = kNaN;
                continue;
            }
            std::size_t lo = std::size_t(std::min(double(n_ - 2), (x - first_) * per_second_));
            std::size_t steps = 0;
            while (axis_[lo] > x && steps < kGuessSteps) --lo, ++steps;
            while (lo + 2 < n_ && axis_[lo + 1] <= x && steps < kGuessSteps) ++lo, ++steps;
            if (axis_[lo] > x || (lo + 2 < n_ && axis_[lo + 1] <= x)) {
                std::size_t a = 0, b = n_ - 1;
                while (b - a > 1) {
                    const std::size_t mid = (a + b) / 2;
                    if (x >= axis_[mid]) a = mid;
                    else b = mid;
                }
                lo = a;
            }
            const std::size_t hi = lo + 1;
            out[i] = values_[lo] + (values_[hi] - values_[lo]) * (x - axis_[lo]) / (axis_[hi] - axis_[lo]);
        }
    }

    void fill(std::size_t node, std::size_t lo, std::size_t hi, unsigned level) {
        if (level >= kTreeLevels || hi - lo <= 1) return;
        const std::size_t mid = (lo + hi) / 2;
        tree_[node] = axis_[mid];
        fill(2 * node, lo, mid, level + 1);
        fill(2 * node + 1, mid, hi, level + 1);
    }

    std::span<const double> axis_;
    std::span<const double> values_;
    std::size_t n_;
    bool increasing_ = false;
    double first_ = 0.0, per_second_ = 0.0;
    std::vector<double> tree_;
};

// The cost of trial offsets with each pair's search prepared once.
class CostModel {
public:
    CostModel(std::span<const AlignPair> pairs, std::span<const PairProbes> probes, std::span<const double> times,
              double other_start)
        : probes_(probes), times_(times), start_(other_start) {
        // A tree pays for itself over the many offsets of a scan, not for a single evaluation.
        for (const AlignPair& p : pairs) searches_.emplace_back(p.other_time, p.other_values, true);
    }

    double operator()(double x) const {
        double total = 0.0;
        std::size_t qualifying = 0;
        std::vector<double> query(times_.size()), got(times_.size());
        for (std::size_t k = 0; k < times_.size(); ++k) query[k] = start_ - x + times_[k];
        for (std::size_t i = 0; i < searches_.size() && i < probes_.size(); ++i) {
            const PairProbes& pr = probes_[i];
            searches_[i].run(query.data(), got.data(), query.size());
            double sum = 0.0;
            std::size_t count = 0;
            for (std::size_t k = 0; k < times_.size() && k < pr.values.size(); ++k) {
                const double r = pr.values[k];
                if (!std::isfinite(r) || !std::isfinite(got[k])) continue;
                ++count;
                sum += (r - got[k]) * (r - got[k]);
            }
            if (count < kAlignProbes / 2) continue;
            total += (sum / double(count)) / pr.variance;
            ++qualifying;
        }
        return qualifying == 0 ? kInf : total / double(qualifying);
    }

private:
    std::span<const PairProbes> probes_;
    std::span<const double> times_;
    double start_;
    std::vector<BatchInterp> searches_;
};

// A channel averaged over a window of 2 × `half` cells of a regular grid, read back between the
// grid's nodes: the view of the wide search, in which a basin of the cost is at least as wide as
// the window, so that a scan at a fraction of that width cannot step over it. The average is the
// exact integral of the channel's linear interpolation over the window, averaged again over the
// same width; where the channel does not cover the window, the value is NaN.
class SmoothSeries {
public:
    SmoothSeries(std::span<const double> axis, std::span<const double> values, double from, double to, double cell,
                 std::size_t half)
        : from_(from), inv_cell_(1.0 / cell) {
        const double cells = std::ceil((to - from) / cell);
        if (!(cells >= 1.0 && cells <= double(kMaxCells))) return;
        const std::size_t m = std::size_t(cells);
        const std::size_t n = std::min(axis.size(), values.size());
        std::vector<double> integral(m + 1, 0.0), cover(m + 1, 0.0);
        // An axis that runs back and forth would visit the grid without end: given up past a budget.
        std::size_t budget = 4 * (n + m);
        // Samples are far denser than cells: a segment inside one cell is summed into a running
        // total for that cell, written out when the cell changes.
        const double inv = 1.0 / cell, end = from + double(m) * cell;
        std::size_t run_cell = 0;
        double run_lo = from, run_hi = from + cell, run_integral = 0.0, run_cover = 0.0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const double ta = axis[i], tb = axis[i + 1], va = values[i], vb = values[i + 1];
            if (tb > ta && ta >= run_lo && tb <= run_hi && std::isfinite(va + vb)) {
                run_integral += (tb - ta) * 0.5 * (va + vb);
                run_cover += tb - ta;
                continue;
            }
            if (!(tb > ta) || !std::isfinite(ta) || !std::isfinite(tb) || !std::isfinite(va) || !std::isfinite(vb))
                continue;
            const double ua = std::max(ta, from), ub = std::min(tb, end);
            if (!(ub > ua)) continue;
            const std::size_t j0 = std::min(m - 1, std::size_t((ua - from) * inv));
            const std::size_t j1 = std::min(m - 1, std::size_t((ub - from) * inv));
            if (j1 != run_cell) {
                integral[run_cell + 1] += run_integral;
                cover[run_cell + 1] += run_cover;
                run_cell = j1, run_integral = 0.0, run_cover = 0.0;
                run_lo = from + double(j1) * cell, run_hi = from + double(j1 + 1) * cell;
            }
            if (j1 - j0 + 1 > budget) return;
            budget -= j1 - j0 + 1;
            const double slope = (vb - va) / (tb - ta);
            for (std::size_t j = j0; j <= j1; ++j) {
                const double u0 = std::max(ua, from + double(j) * cell), u1 = std::min(ub, from + double(j + 1) * cell);
                if (!(u1 > u0)) continue;
                integral[j + 1] += (u1 - u0) * (va + slope * (0.5 * (u0 + u1) - ta));
                cover[j + 1] += u1 - u0;
            }
        }
        integral[run_cell + 1] += run_integral;
        cover[run_cell + 1] += run_cover;
        for (std::size_t j = 1; j <= m; ++j) {
            integral[j] += integral[j - 1];
            cover[j] += cover[j - 1];
        }
        std::vector<double> box(m + 1, kNaN);
        for (std::size_t j = 0; j <= m; ++j) {
            if (j < half || j + half > m) continue;
            const double c = cover[j + half] - cover[j - half];
            if (c >= kFullCover * double(2 * half) * cell) box[j] = (integral[j + half] - integral[j - half]) / c;
        }
        // The box average averaged again over the same width: a triangle, whose output has no
        // corners for the read-back between nodes to cut.
        std::vector<double> sum(m + 2, 0.0), count(m + 2, 0.0);
        for (std::size_t j = 0; j <= m; ++j) {
            const bool ok = std::isfinite(box[j]);
            sum[j + 1] = sum[j] + (ok ? box[j] : 0.0);
            count[j + 1] = count[j] + (ok ? 1.0 : 0.0);
        }
        nodes_.assign(m + 1, kNaN);
        for (std::size_t j = 0; j <= m; ++j) {
            if (j < half || j + half > m || count[j + half + 1] - count[j - half] < double(2 * half + 1)) continue;
            nodes_[j] = (sum[j + half + 1] - sum[j - half]) / double(2 * half + 1);
        }
    }

    bool usable() const { return !nodes_.empty(); }

    double at(double t) const {
        const double u = (t - from_) * inv_cell_;
        if (!(u >= 0.0) || !(u <= double(nodes_.size() - 1))) return kNaN;
        const std::size_t j = std::min(nodes_.size() - 1, std::size_t(u));
        if (j + 1 == nodes_.size()) return nodes_[j];
        const double f = u - double(j);
        return nodes_[j] + (nodes_[j + 1] - nodes_[j]) * f;
    }

private:
    // A window the channel does not wholly cover (its ends, a gap) would be compared with one it
    // covers: left out.
    static constexpr double kFullCover = 0.999;
    static constexpr std::size_t kMaxCells = std::size_t(1) << 21;
    double from_, inv_cell_;
    std::vector<double> nodes_;
};

}  // namespace

double interp_linear(std::span<const double> axis, std::span<const double> values, double t) {
    const std::size_t n = std::min(axis.size(), values.size());
    if (n == 0 || t < axis[0] || t > axis[n - 1]) return kNaN;
    std::size_t lo = 0, hi = n - 1;
    if (n >= 3) {
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            if (t >= axis[mid]) lo = mid;
            else hi = mid;
        }
    }
    if (axis[hi] > axis[lo]) return values[lo] + (values[hi] - values[lo]) * (t - axis[lo]) / (axis[hi] - axis[lo]);
    return values[lo];
}

std::vector<double> alignment_probe_times(double duration) {
    std::vector<double> p(kAlignProbes);
    for (std::size_t k = 0; k < kAlignProbes; ++k) p[k] = double(k) * duration / double(kAlignProbes - 1);
    p.back() = duration;
    return p;
}

std::vector<PairProbes> alignment_probes(std::span<const AlignPair> pairs, std::span<const double> probe_times,
                                         double base) {
    std::vector<PairProbes> out;
    out.reserve(pairs.size());
    for (const AlignPair& pair : pairs) {
        PairProbes p;
        p.values.reserve(probe_times.size());
        double sum = 0.0;
        std::size_t finite = 0;
        for (double t : probe_times) {
            const double r = interp_linear(pair.ref_time, pair.ref_values, base + t);
            p.values.push_back(r);
            if (std::isfinite(r)) {
                sum += r;
                ++finite;
            }
        }
        if (finite >= 2) {
            const double mean = sum / double(finite);
            double sq = 0.0;
            for (double r : p.values)
                if (std::isfinite(r)) sq += (r - mean) * (r - mean);
            p.variance = std::max(sq / double(finite), kMinVariance);
        }
        out.push_back(std::move(p));
    }
    return out;
}

double alignment_cost(std::span<const AlignPair> pairs, std::span<const PairProbes> probes,
                      std::span<const double> probe_times, double other_start, double x) {
    double total = 0.0;
    std::size_t qualifying = 0;
    const std::size_t needed = kAlignProbes / 2;
    for (std::size_t i = 0; i < pairs.size() && i < probes.size(); ++i) {
        const AlignPair& pair = pairs[i];
        const PairProbes& pr = probes[i];
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t k = 0; k < probe_times.size() && k < pr.values.size(); ++k) {
            const double r = pr.values[k];
            if (!std::isfinite(r)) continue;
            const double g = interp_linear(pair.other_time, pair.other_values, other_start - x + probe_times[k]);
            if (!std::isfinite(g)) continue;
            ++count;
            sum += (r - g) * (r - g);
        }
        if (count < needed) continue;
        total += (sum / double(count)) / pr.variance;
        ++qualifying;
    }
    return qualifying == 0 ? kInf : total / double(qualifying);
}

namespace {

// Where the reference moved by half a coarse step against itself costs more than this, the
// coarse step does not resolve the channels: the offset nearest to a perfect match may score
// worse than any other, and the wide search always runs.
constexpr double kResolvedCost = 0.02;
// How far above the coarse best another coarse basin must lie to be left unsearched, in units of
// the most the coarse step can raise a basin above its bottom.
constexpr double kBasinMargin = 2.0;
// The relative ripple of the cost along the floor of one basin that noise in the channels can
// make: a smaller rise between two offsets does not part them into two basins.
constexpr double kFloorRipple = 0.25;
// Basins of the averaged channels kept for a scan of the raw ones.
constexpr std::size_t kWideCandidates = 4;
// ... of an averaged cost at most this many times the lowest, among the lowest few brought to
// their bottom.
constexpr double kWideCostRatio = 3.0;
constexpr std::size_t kRefinedBasins = 64;

// The cost of the reference against itself moved by `shift`: the least cost the coarse offset
// nearest to a perfect match can be sure of, `shift` being half the coarse step.
double self_cost(std::span<const AlignPair> pairs, std::span<const PairProbes> probes, std::span<const double> times,
                 double base, double shift) {
    std::vector<AlignPair> self;
    for (const AlignPair& p : pairs) self.push_back({p.ref_time, p.ref_values, p.ref_time, p.ref_values});
    return std::max(alignment_cost(self, probes, times, base, shift), alignment_cost(self, probes, times, base, -shift));
}

// Whether a basin other than the coarse scan's best may hold a lower cost than it. The coarse
// offset nearest to a basin's bottom lies within half a coarse step of it, so it may cost up to
// about `self` (the reference against itself moved by half a step) above that bottom: a basin
// whose coarse samples all cost more than that above the best cannot go below it. Where the
// coarse step does not resolve the channels at all, any offset may hide a basin.
bool other_basin_may_be_lower(std::span<const double> coarse, std::size_t best, double self) {
    if (!(self <= kResolvedCost)) return true;
    const double margin = kBasinMargin * self;
    const std::size_t n = coarse.size();
    for (std::size_t j = 0; j < n; ++j) {
        const double c = coarse[j];
        if (!std::isfinite(c) || j == best) continue;
        const bool low_left = j == 0 || !(coarse[j - 1] < c);
        const bool low_right = j + 1 == n || !(coarse[j + 1] < c);
        if (low_left && low_right && c < coarse[best] + margin) return true;
    }
    return false;
}

// The mean sample step of the series to align, the finest over the pairs; 0 when none has one.
double sample_step(std::span<const AlignPair> pairs) {
    double step = 0.0;
    for (const AlignPair& p : pairs) {
        const std::size_t n = std::min(p.other_time.size(), p.other_values.size());
        if (n < 2) continue;
        const double h = (p.other_time[n - 1] - p.other_time[0]) / double(n - 1);
        if (std::isfinite(h) && h > 0.0 && (step == 0.0 || h < step)) step = h;
    }
    return step;
}

// The costs of the averaged channels over the whole range, at a quarter of the averaging width;
// the offsets of the lowest few basins, apart by more than two coarse steps.
std::vector<double> wide_candidates(std::span<const AlignPair> pairs, std::span<const double> times, double base,
                                    double duration, double other_start, double w, double step) {
    // A cell of a sixteenth of the coarse step (coarser for a long reference over a short search),
    // averaged twice over two coarse steps.
    const double span = duration + 2.0 * w;
    const double cell = std::max(step / 16.0, span / 524288.0);
    if (!(cell > 0.0) || !std::isfinite(span)) return {};
    const std::size_t half = std::max<std::size_t>(16, std::size_t(std::ceil(step / cell)));
    const double reach = double(2 * half + 1) * cell;
    std::vector<SmoothSeries> ref, other;
    std::vector<PairProbes> probes;
    for (const AlignPair& p : pairs) {
        SmoothSeries r(p.ref_time, p.ref_values, base - reach, base + duration + reach, cell, half);
        SmoothSeries o(p.other_time, p.other_values, other_start - w - reach, other_start + w + duration + reach, cell,
                       half);
        if (!r.usable() || !o.usable()) continue;
        PairProbes pr;
        double sum = 0.0;
        std::size_t finite = 0;
        for (double t : times) {
            pr.values.push_back(r.at(base + t));
            if (std::isfinite(pr.values.back())) sum += pr.values.back(), ++finite;
        }
        if (finite >= 2) {
            double sq = 0.0;
            for (double v : pr.values)
                if (std::isfinite(v)) sq += (v - sum / double(finite)) * (v - sum / double(finite));
            pr.variance = std::max(sq / double(finite), kMinVariance);
        }
        ref.push_back(std::move(r));
        other.push_back(std::move(o));
        probes.push_back(std::move(pr));
    }
    if (other.empty()) return {};
    auto cost = [&](double x) {
        double total = 0.0;
        std::size_t qualifying = 0;
        for (std::size_t i = 0; i < other.size(); ++i) {
            double sum = 0.0;
            std::size_t count = 0;
            for (std::size_t k = 0; k < times.size(); ++k) {
                const double r = probes[i].values[k];
                const double g = other[i].at(other_start - x + times[k]);
                if (!std::isfinite(r) || !std::isfinite(g)) continue;
                ++count;
                sum += (r - g) * (r - g);
            }
            if (count < kAlignProbes / 2) continue;
            total += (sum / double(count)) / probes[i].variance;
            ++qualifying;
        }
        return qualifying == 0 ? kInf : total / double(qualifying);
    };
    const double scan_step = 0.5 * double(half) * cell;
    const int count = int(std::ceil(2.0 * w / scan_step));
    auto offset_at = [&](int j) { return std::min(w, -w + double(j) * scan_step); };
    const std::vector<double> costs = scan_costs(count, offset_at, cost, other.size() * times.size() * std::size_t(count) / 4);
    // Local minima, a plateau counting once.
    std::vector<std::size_t> minima;
    for (std::size_t j = 0; j < costs.size(); ++j) {
        if (!std::isfinite(costs[j])) continue;
        const bool left = j == 0 || !(costs[j - 1] < costs[j]);
        const bool right = j + 1 == costs.size() || costs[j] < costs[j + 1] || !std::isfinite(costs[j + 1]);
        if (left && right && (j == 0 || costs[j - 1] != costs[j])) minima.push_back(j);
    }
    std::stable_sort(minima.begin(), minima.end(), [&](std::size_t a, std::size_t b) { return costs[a] < costs[b]; });
    // The lowest basins brought to their bottom by a golden-section search of the averaged cost
    // (smooth at this scale), then ranked again: laps that nearly repeat differ only there.
    struct Basin {
        double x, cost;
    };
    std::vector<Basin> basins;
    for (std::size_t i = 0; i < minima.size() && i < kRefinedBasins; ++i) {
        Basin b{offset_at(int(minima[i])), costs[minima[i]]};
        constexpr double kGolden = 0.6180339887498949;
        double lo = b.x - scan_step, hi = b.x + scan_step;
        double x1 = hi - kGolden * (hi - lo), x2 = lo + kGolden * (hi - lo);
        double c1 = cost(x1), c2 = cost(x2);
        for (int k = 0; k < 40; ++k) {
            if (c1 < c2 || (!std::isfinite(c2) && std::isfinite(c1))) {
                hi = x2, x2 = x1, c2 = c1;
                x1 = hi - kGolden * (hi - lo), c1 = cost(x1);
            } else {
                lo = x1, x1 = x2, c1 = c2;
                x2 = lo + kGolden * (hi - lo), c2 = cost(x2);
            }
        }
        if (c1 < b.cost) b = {x1, c1};
        if (c2 < b.cost) b = {x2, c2};
        basins.push_back(b);
    }
    std::stable_sort(basins.begin(), basins.end(), [](const Basin& a, const Basin& b) { return a.cost < b.cost; });
    std::vector<double> out;
    for (const Basin& b : basins) {
        if (!(b.cost <= kWideCostRatio * basins.front().cost)) break;
        if (std::any_of(out.begin(), out.end(), [&](double y) { return std::abs(b.x - y) <= 2.0 * step; })) continue;
        out.push_back(b.x);
        if (out.size() == kWideCandidates) break;
    }
    return out;
}

}  // namespace

double align_offset(std::span<const AlignPair> pairs, double base, double duration, double other_start,
                    double half_width) {
    if (pairs.empty() || !(duration > 0.0) || !(half_width > 0.0)) return 0.0;
    const std::vector<double> times = alignment_probe_times(duration);
    const std::vector<PairProbes> probes = alignment_probes(pairs, times, base);
    const std::size_t work = pairs.size() * kAlignProbes * std::size_t(kCoarseSteps);
    const CostModel model(pairs, probes, times, other_start);
    auto cost = [&](double x) { return model(x); };
    const double w = half_width;
    double best = 0.0, best_cost = kInf;
    std::size_t coarse_best = 0;
    auto coarse_at = [w](int h) { return double(h) * (2.0 * w) / double(kCoarseSteps) - w; };
    const std::vector<double> coarse = scan_costs(kCoarseSteps, coarse_at, cost, work);
    for (int h = 0; h <= kCoarseSteps; ++h)
        if (coarse[std::size_t(h)] < best_cost) {
            best_cost = coarse[std::size_t(h)];
            best = coarse_at(h);
            coarse_best = std::size_t(h);
        }
    const double s = 2.0 * w / double(kCoarseSteps);
    const double lo = best - s;
    const double span = (best + s) - lo;
    scan(kFineSteps, [lo, span](int c) { return double(c) * span / double(kFineSteps) + lo; }, cost,
         work / 10, best, best_cost);
    if (!std::isfinite(best_cost)) return 0.0;
    if (!other_basin_may_be_lower(coarse, coarse_best, self_cost(pairs, probes, times, base, 0.5 * s)))
        return best;

    // Channels faster than the coarse step, or another basin close above the best: the lowest
    // basins of the averaged channels, each scanned on the raw ones at their sample step, then a
    // fine scan around the best.
    const double q = std::clamp(sample_step(pairs), s / 128.0, s / double(kFineSteps / 2));
    if (!(q > 0.0) || !(s / q <= 128.0)) return best;  // a step too small for the numbers
    // Centred on each candidate, a quarter of a coarse step either side.
    const int reach = int(std::ceil(0.25 * s / q));
    double wide = 0.0, wide_cost = kInf;
    for (double c : wide_candidates(pairs, times, base, duration, other_start, w, s))
        scan(2 * reach, [c, q, reach](int j) { return c + double(j - reach) * q; }, cost,
             pairs.size() * kAlignProbes * std::size_t(2 * reach), wide, wide_cost);
    if (!(wide_cost < best_cost)) return best;
    const double flo = wide - q;
    scan(kFineSteps, [flo, q](int c) { return flo + double(c) * (2.0 * q) / double(kFineSteps); }, cost,
         work / 10, wide, wide_cost);
    // The coarse scan's basin is kept when the wide search only went deeper into it: no rise of
    // the cost on the way from one to the other, beyond the ripple that noise in the channels
    // puts on the floor of a basin.
    if (std::abs(wide - best) <= 2.0 * s) {
        const int steps = int(std::ceil(std::abs(wide - best) / q));
        const double ceiling = best_cost * (1.0 + kFloorRipple);
        bool rises = false;
        for (int j = 1; j < steps && !rises; ++j)
            rises = cost(best + (wide - best) * double(j) / double(steps)) > ceiling;
        if (!rises) return best;
    }
    return wide;
}

std::vector<std::string> time_window_channel_names(std::span<const PlotWindow> windows, const Dataset& ds) {
    std::vector<std::string> names;
    for (const PlotWindow& w : windows) {
        if (w.kind != WindowKind::Time) continue;
        for (const PlotCurve& c : w.curves)
            if (c.channel < ds.channels.size()) names.push_back(ds.channels[c.channel].name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

namespace {

struct Resolved {
    const Dataset* data = nullptr;
    double start = 0.0;
    double end = 0.0;
};

std::optional<Resolved> resolve(const AlignContext& ctx, const CompareSelection& sel) {
    const Dataset* data = nullptr;
    std::span<const Lap> laps;
    if (sel.source.kind == CompareSource::Kind::Main) {
        data = ctx.recording;
        laps = ctx.recording_laps;
    } else {
        if (sel.source.file >= ctx.files.size()) return std::nullopt;
        data = &ctx.files[sel.source.file].data;
        laps = ctx.files[sel.source.file].laps;
    }
    if (!data) return std::nullopt;
    if (sel.lap) {
        if (*sel.lap >= laps.size()) return std::nullopt;
        return Resolved{data, laps[*sel.lap].start, laps[*sel.lap].end};
    }
    if (data->time.empty()) return std::nullopt;
    return Resolved{data, data->time.front(), data->time.back()};
}

const Channel* exact_channel(const Dataset& ds, const std::string& name) {
    for (const Channel& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

AlignOutcome align_selection(const AlignContext& ctx, std::size_t index) {
    AlignOutcome out;
    if (index == 0 || index >= ctx.selections.size()) return out;
    if (ctx.names.empty()) {
        out.message = tr("Recalage : aucun canal affiché dans une fenêtre temps.",
                         "Align: no channel displayed in a time window.");
        return out;
    }
    const std::optional<Resolved> ref = resolve(ctx, ctx.selections[0]);
    const std::optional<Resolved> other = resolve(ctx, ctx.selections[index]);
    // Samples as a compared file holds them: a recording channel with a calibration or a filter
    // is compared through them, so both sides are in the same units.
    std::deque<std::vector<double>> storage;
    auto values_of = [&](const Dataset& ds, const Channel& ch) -> std::span<const double> {
        if (std::optional<std::vector<double>> v = calibrated_filtered_values(ds, ch)) {
            storage.push_back(std::move(*v));
            return storage.back();
        }
        return ch.values;
    };
    std::vector<AlignPair> pairs;
    if (ref && other) {
        for (const std::string& name : ctx.names) {
            const Channel* a = exact_channel(*ref->data, name);
            const Channel* b = exact_channel(*other->data, name);
            if (!a || !b) continue;
            pairs.push_back({channel_times(*ref->data, *a), values_of(*ref->data, *a), channel_times(*other->data, *b),
                             values_of(*other->data, *b)});
        }
    }
    if (pairs.empty()) {
        out.message = tr("Recalage : canaux affichés introuvables dans les deux sélections.",
                         "Align: displayed channels not found in both selections.");
        return out;
    }
    const double o0 = ctx.selections[0].offset;
    const double base = ref->start - o0;
    const double duration = ref->end - ref->start;
    const double half = 0.5 * std::min(ref->end - ref->start, other->end - other->start);
    out.offset = align_offset(pairs, base, duration, other->start, half);
    return out;
}

}  // namespace lum
