// Re-evaluation of every formula channel of a recording on its master channel's time base.
#include "analysis/vchan.h"

#include <algorithm>
#include <limits>

#include "analysis/dsp.h"
#include "base/memory_ceiling.h"
#include "base/text.h"

namespace lum {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Formula channels that reach their own channel through the channels their formulas read
// (strongly connected components of more than one channel, or a channel reading itself).
std::vector<bool> cycle_members(std::size_t count, const std::vector<std::vector<std::size_t>>& reads) {
    std::vector<bool> member(count, false);
    std::vector<std::size_t> index(count, SIZE_MAX), low(count, 0), stack;
    std::vector<bool> on_stack(count, false);
    std::size_t next = 0;
    struct Frame {
        std::size_t node;
        std::size_t edge;
    };
    for (std::size_t root = 0; root < count; ++root) {
        if (index[root] != SIZE_MAX) continue;
        std::vector<Frame> frames{{root, 0}};
        index[root] = low[root] = next++;
        stack.push_back(root);
        on_stack[root] = true;
        while (!frames.empty()) {
            Frame& f = frames.back();
            const std::size_t v = f.node;
            if (f.edge < reads[v].size()) {
                const std::size_t w = reads[v][f.edge++];
                if (w >= count) continue;
                if (w == v) member[v] = true;
                if (index[w] == SIZE_MAX) {
                    index[w] = low[w] = next++;
                    stack.push_back(w);
                    on_stack[w] = true;
                    frames.push_back({w, 0});
                } else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            if (low[v] == index[v]) {
                std::vector<std::size_t> component;
                std::size_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    component.push_back(w);
                } while (w != v);
                if (component.size() > 1)
                    for (std::size_t c : component) member[c] = true;
            }
            frames.pop_back();
            if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[v]);
        }
    }
    return member;
}

}  // namespace

std::vector<std::size_t> formula_channel_indices(const Dataset& ds) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].formula) out.push_back(i);
    return out;
}

bool left_out(const Dataset& ds, const Channel& ch) {
    return ch.formula && ch.values.empty() && ch.time && ch.time->empty() && !ds.time.empty();
}

std::uint64_t formula_results_budget() { return derived_budget(); }

std::uint64_t formula_results_bytes(const Dataset& ds) {
    std::uint64_t bytes = 0;
    for (const Channel& ch : ds.channels) {
        if (!ch.formula) continue;
        bytes += ch.values.capacity() * sizeof(double);
        if (ch.time) bytes += ch.time->capacity() * sizeof(double);
    }
    return bytes;
}

std::uint64_t formula_room(const Dataset& ds) {
    // This recording's own results are recomputed in their place: they do not count against it.
    const std::uint64_t others = derived_bytes_held() - std::min(derived_bytes_held(), ds.formula_share.bytes());
    const std::uint64_t budget = formula_results_budget();
    return others < budget ? budget - others : 0;
}

std::vector<std::size_t> eval_virtual_channels(Dataset& ds) { return eval_virtual_channels(ds, formula_room(ds)); }

std::size_t formulas_not_computed(const Dataset& ds) {
    return std::size_t(std::count_if(ds.channels.begin(), ds.channels.end(),
                                     [&](const Channel& ch) { return left_out(ds, ch); }));
}

std::optional<std::string> formulas_not_computed_notice(const Dataset& ds) {
    const std::size_t n = formulas_not_computed(ds);
    if (n == 0) return std::nullopt;
    return trf("{} canal(aux) calculé(s) non évalué(s) : mémoire insuffisante",
               "{} formula channel(s) not computed: not enough memory", n);
}

std::vector<std::size_t> eval_virtual_channels(Dataset& ds, std::uint64_t max_bytes) {
    const std::vector<std::size_t> formulas = formula_channel_indices(ds);
    if (formulas.empty()) {
        ds.formula_share.set(0);
        return formulas;
    }
    // Results are sized by the recording and their count by a document: together they stop at the
    // budget, the formulas past it kept as written.
    std::uint64_t room = max_bytes;
    bool over_budget = false;
    auto leave_out = [&](Channel& ch) {
        over_budget = true;
        std::vector<double>().swap(ch.values);
        ch.time = std::vector<double>{};
    };
    // `copies` inputs calibrated, filtered or resampled for this formula alone are held while it
    // runs, and must fit beside its result.
    auto take_room = [&](std::size_t samples, bool own_axis, std::size_t copies = 0) {
        const std::uint64_t bytes = std::uint64_t{samples} * sizeof(double) * (own_axis ? 2u : 1u);
        const std::uint64_t held = std::uint64_t{samples} * sizeof(double) * copies;
        if (over_budget || bytes > room || held > room - bytes) return false;
        room -= bytes;
        return true;
    };

    // Parsing depends on channel names only, which this pass never changes: parse once up front.
    const std::size_t count = ds.channels.size();
    std::vector<std::optional<ParsedFormula>> parsed(count);
    std::vector<std::vector<std::size_t>> reads(count);
    for (std::size_t i : formulas) {
        Result<ParsedFormula> p = parse_formula(ds, *ds.channels[i].formula);
        if (!p.ok()) continue;
        reads[i] = p->channels;
        parsed[i] = std::move(p.value());
    }
    const std::vector<bool> in_cycle = cycle_members(count, reads);

    for (std::size_t i : formulas) {
        Channel& own = ds.channels[i];
        if (!parsed[i] || in_cycle[i]) {
            if (!take_room(ds.time.size(), false)) {
                leave_out(own);
                continue;
            }
            own.values.assign(ds.time.size(), kNaN);
            own.time.reset();
            continue;
        }
        const ParsedFormula& f = *parsed[i];

        // The master: the input with the most samples, the later one on equal counts.
        std::optional<std::size_t> master;
        for (std::size_t r : f.channels)
            if (!master || ds.channels[r].values.size() >= ds.channels[*master].values.size()) master = r;
        const std::vector<double>* base = &ds.time;
        if (master && ds.channels[*master].time) base = &*ds.channels[*master].time;
        const std::size_t n = base->size();
        std::size_t copies = 0;
        for (std::size_t r : f.channels) {
            const Channel& in = ds.channels[r];
            copies += &channel_times(ds, in) != base || in.cal || !in.filter.is_none() || in.values.size() != n;
        }
        if (!take_room(n, base != &ds.time, copies)) {
            leave_out(own);
            continue;
        }

        EvalContext ctx;
        ctx.times = *base;
        std::vector<std::vector<double>> prepared;
        prepared.reserve(f.channels.size());
        for (std::size_t r : f.channels) {
            const Channel& in = ds.channels[r];
            const std::vector<double>& axis = channel_times(ds, in);
            const bool same_axis = &axis == base;
            if (same_axis && !in.cal && in.filter.is_none() && in.values.size() == n) {
                ctx.inputs[r] = in.values;  // read in place: already what the formula would see
                continue;
            }
            if (!same_axis && !in.cal && in.filter.is_none()) {
                // Nothing changes the values first: the evaluation resamples them where they lie.
                ctx.resampled[r] = AxisInput{axis, in.values};
                continue;
            }
            std::vector<double> v = in.values;
            if (in.cal) {
                const double scale = in.cal->scale, offset = in.cal->offset;
                for (double& x : v) x = x * scale + offset;
            }
            if (!in.filter.is_none()) v = apply_channel_filter(in.filter, axis, v);
            if (!same_axis) {
                // Moving a vector keeps its elements where they are: the span stays valid.
                prepared.push_back(std::move(v));
                ctx.resampled[r] = AxisInput{axis, prepared.back()};
                continue;
            }
            v.resize(n, kNaN);
            prepared.push_back(std::move(v));
            ctx.inputs[r] = prepared.back();
        }

        // No input is this channel (cycles were refused), so its old values can take the result.
        FormulaValue result = eval_expr_reusing(*f.expr, ctx, std::move(ds.channels[i].values));
        std::vector<double> values;
        if (result.is_scalar()) {
            values.assign(n, result.scalar);
        } else {
            values = std::move(result.series);
            values.resize(n, kNaN);
        }
        Channel& out = ds.channels[i];
        out.values = std::move(values);
        if (base == &ds.time)
            out.time.reset();
        else
            out.time = *base;  // the master is never this channel: cycles were refused
    }
    ds.formula_share.set(formula_results_bytes(ds));
    return formulas;
}

}  // namespace lum
