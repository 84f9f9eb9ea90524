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

// Scans `count` offsets x(j), keeping the strictly lowest cost (first wins ties, NaN never wins).
// Costs are independent, so large scans are taken as pieces by the shared workers and then picked
// in order: the result is the serial one.
template <class OffsetAt, class CostAt>
void scan(int count, OffsetAt offset_at, CostAt cost_at, std::size_t work, double& best, double& best_cost) {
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
        if (with_tree && n_ >= 3) {
            tree_.assign(std::size_t(1) << kTreeLevels, kNaN);
            fill(1, 0, n_ - 1, 0);
        }
    }

    // out[i] = interp_linear(axis, values, t[i]).
    void run(const double* t, double* out, std::size_t count) const {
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
    scan(kCoarseSteps, [w](int h) { return double(h) * (2.0 * w) / double(kCoarseSteps) - w; }, cost, work, best,
         best_cost);
    const double s = 2.0 * w / double(kCoarseSteps);
    const double lo = best - s;
    const double span = (best + s) - lo;
    scan(kFineSteps, [lo, span](int c) { return double(c) * span / double(kFineSteps) + lo; }, cost,
         work / 10, best, best_cost);
    return std::isfinite(best_cost) ? best : 0.0;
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
