#include "windows/time_graph/derived_series.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "analysis/dsp.h"
#include "windows/time_graph/curve_data.h"

namespace lum {

namespace {

// Four independent lanes so that the multiplies overlap: the hash reads memory about as fast as a copy.
std::uint64_t content_hash(std::span<const double> v) {
    constexpr std::uint64_t kPrime = 0x100000001b3ull;
    std::uint64_t h[4] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9e3779b97f4a7c15ull, 0x7f4a7c159e3779b9ull};
    const std::size_t n = v.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::size_t k = 0; k < 4; ++k) h[k] = (h[k] ^ std::bit_cast<std::uint64_t>(v[i + k])) * kPrime;
    for (; i < n; ++i) h[0] = (h[0] ^ std::bit_cast<std::uint64_t>(v[i])) * kPrime;
    std::uint64_t out = n;
    for (std::uint64_t x : h) out = (out ^ (x >> 29) ^ x) * kPrime;
    return out;
}

// The content keys of one batch's buffers, by buffer and length.
thread_local std::map<std::pair<const double*, std::size_t>, std::uint64_t>* t_batch = nullptr;

std::uint64_t content_key(std::span<const double> v) {
    if (!t_batch) return content_hash(v);
    const auto [it, fresh] = t_batch->try_emplace({v.data(), v.size()}, 0);
    if (fresh) it->second = content_hash(v);
    return it->second;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Doubles by their bits: a NaN setting still orders, and only an identical one matches.
using Key = std::tuple<const double*, std::size_t, std::uint64_t,  // values: buffer, count, content
                       const double*, std::size_t, std::uint64_t,  // axis
                       bool, std::uint64_t, std::uint64_t,          // calibration
                       int, std::uint64_t, std::uint64_t,           // channel filter
                       int, std::uint64_t, std::uint64_t>;          // curve filter

Key key_of(const DerivedInput& in) {
    return {in.values.data(), in.values.size(), content_key(in.values),
            in.times.data(), in.times.size(), content_key(in.times),
            in.cal.has_value(), in.cal ? bits(in.cal->scale) : 0, in.cal ? bits(in.cal->offset) : 0,
            int(in.channel_filter.kind), bits(in.channel_filter.cutoff_hz), bits(in.channel_filter.window_ms),
            int(in.curve_filter.kind), bits(in.curve_filter.cutoff_hz), bits(in.curve_filter.window_ms)};
}

struct Cache {
    std::mutex mutex;
    std::map<Key, std::weak_ptr<const DerivedSeries>> entries;
};

Cache& cache() {
    static Cache c;
    return c;
}

// What a summary of n samples holds, rounded up (see build_series_summary).
std::uint64_t summary_bytes_bound(std::size_t n) {
    const std::uint64_t blocks = n / SeriesSummary::kBlock;
    return 1024 + blocks * (2 * sizeof(SeriesSummary::Block) + sizeof(double));
}

// The smallest copy refused since the last retry; the largest value when none was.
std::atomic<std::uint64_t> g_smallest_refused{std::numeric_limits<std::uint64_t>::max()};

void note_refused(std::uint64_t bytes) {
    std::uint64_t cur = g_smallest_refused.load();
    while (bytes < cur && !g_smallest_refused.compare_exchange_weak(cur, bytes)) {
    }
}

std::shared_ptr<DerivedSeries> build(const DerivedInput& in) {
    const bool changes = in.cal || !in.channel_filter.is_none() || !in.curve_filter.is_none();
    const std::uint64_t copy_bytes = changes ? std::uint64_t{in.values.size()} * sizeof(double) : 0;
    // The copy is the curve; without room for it nothing is built.
    if (!take_derived(copy_bytes)) {
        note_refused(copy_bytes);
        return nullptr;
    }
    auto s = std::make_shared<DerivedSeries>();
    s->share.set(copy_bytes);
    give_derived(copy_bytes);

    std::optional<std::vector<double>> cur;
    if (in.cal) {
        const double scale = in.cal->scale, offset = in.cal->offset;
        cur.emplace(in.values.size());
        for (std::size_t i = 0; i < in.values.size(); ++i) {
            const double scaled = in.values[i] * scale;  // multiply, then add: never fused
            (*cur)[i] = scaled + offset;
        }
    }
    if (!in.channel_filter.is_none()) cur = apply_channel_filter(in.channel_filter, in.times, cur ? *cur : in.values);
    if (!in.curve_filter.is_none()) cur = apply_channel_filter(in.curve_filter, in.times, cur ? *cur : in.values);

    const std::span<const double> v = cur ? std::span<const double>(*cur) : in.values;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double lo = kInf, hi = -kInf, sum = 0.0;
    std::size_t count = 0;
    for (double x : v) {
        if (!std::isfinite(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        sum += x;
        ++count;
    }
    if (count > 0 && hi > lo) {
        s->min = lo;
        s->max = hi;
    }
    s->mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    s->values = std::move(cur);

    // The summary only speeds the reduction up: without room the series goes without one.
    const std::span<const double> kept = s->values ? std::span<const double>(*s->values) : in.values;
    const std::uint64_t bound = summary_bytes_bound(kept.size());
    if (take_derived(bound)) {
        s->summary = build_series_summary(in.times, kept);
        s->share.set(copy_bytes + (s->summary ? s->summary->bytes() : 0));
        give_derived(bound);
    }
    return s;
}

}  // namespace

std::shared_ptr<const DerivedSeries> derived_series(const DerivedInput& input) {
    const Key key = key_of(input);
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        if (auto it = c.entries.find(key); it != c.entries.end())
            if (auto alive = it->second.lock()) return alive;
    }
    std::shared_ptr<const DerivedSeries> made = build(input);
    if (!made) return nullptr;
    std::lock_guard lock(c.mutex);
    std::erase_if(c.entries, [](const auto& e) { return e.second.expired(); });
    auto& slot = c.entries[key];
    if (auto alive = slot.lock()) return alive;  // built at the same time elsewhere
    slot = made;
    return made;
}

DerivedBatch::DerivedBatch() : outer_(t_batch == nullptr) {
    if (outer_) t_batch = new std::map<std::pair<const double*, std::size_t>, std::uint64_t>();
}

DerivedBatch::~DerivedBatch() {
    if (!outer_) return;
    delete t_batch;
    t_batch = nullptr;
}

bool refused_series_would_fit() {
    const std::uint64_t smallest = g_smallest_refused.load();
    // A series of no copy is refused only past the budget: it waits for some room, not for none.
    const std::uint64_t room = derived_room();
    return smallest != std::numeric_limits<std::uint64_t>::max() && room > 0 && room >= smallest;
}

void forget_refused_series() { g_smallest_refused = std::numeric_limits<std::uint64_t>::max(); }

std::size_t derived_series_alive() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    return std::size_t(std::count_if(c.entries.begin(), c.entries.end(), [](const auto& e) { return !e.second.expired(); }));
}

}  // namespace lum
