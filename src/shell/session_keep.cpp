#include "shell/session_keep.h"

#include <algorithm>
#include <type_traits>

namespace lum {

// The channel list is rebuilt around arrays that move between lists: a move that could throw
// would make a vector copy them instead, and the put back could fail half way.
static_assert(std::is_nothrow_move_constructible_v<Channel> && std::is_nothrow_move_assignable_v<Channel>);

namespace {

// A copy of `ch` whose arrays are empty (an own time axis stays, empty): the samples are not copied.
Channel without_arrays(Channel& ch) {
    std::vector<double> values = std::move(ch.values);
    std::vector<double> time;
    if (ch.time) time = std::move(*ch.time);
    auto give_back = [&]() noexcept {
        ch.values = std::move(values);
        if (ch.time) *ch.time = std::move(time);
    };
    try {
        Channel kept = ch;
        give_back();
        return kept;
    } catch (...) {
        give_back();
        throw;
    }
}

// The index of the channel whose array `get` returns starts at `data`, looked for from `from` on and
// then before it (the layout keeps the recorded channels in their order); `chs.size()` if none.
template <class Get>
std::size_t find_array(std::vector<Channel>& chs, const double* data, std::size_t count, std::size_t from, Get get) {
    const std::size_t n = chs.size();
    for (std::size_t step = 0; step < n; ++step) {
        const std::size_t i = (from + step) % n;
        const std::vector<double>* a = get(chs[i]);
        if (a && a->data() == data && a->size() == count) return i;
    }
    return n;
}

}  // namespace

// Moves into `kept` the arrays of channel `k` as they were, from wherever they are in `chs` (an
// empty array has no address to be found by, and nothing to bring). `from`: where to look first,
// then where the last one was found.
void SessionKeep::bring_arrays(std::size_t k, std::vector<Channel>& chs, std::size_t& from) noexcept {
    const SharedArrays& a = arrays_[k];
    Channel& kept = channels_[k];
    if (a.values) {
        const std::size_t i = find_array(chs, a.values, a.value_count, from, [](Channel& c) { return &c.values; });
        if (i < chs.size()) {
            kept.values = std::move(chs[i].values);
            from = i;
        }
    }
    if (a.time) {
        const std::size_t i = find_array(chs, a.time, a.time_count, from,
                                         [](Channel& c) { return c.time ? &*c.time : nullptr; });
        if (i < chs.size()) *kept.time = std::move(*chs[i].time);
    }
}

SessionKeep::SessionKeep(AppState& app, Take take) : take_(take) {
    // Every copy first: one that throws leaves the session as it was, nothing moved yet.
#define LUM_KEEP_COPIED(f)                                     \
    f##_ = app.f;                                              \
    if (g_session_keep_copied) g_session_keep_copied(#f);
    LUM_SESSION_KEEP_SETTINGS(LUM_KEEP_COPIED)
#undef LUM_KEEP_COPIED
    if (take == Take::Layout && app.dataset) keep_channel_list(*app.dataset, app.alias_channels);

    // Then the moves, which cannot throw.
#define LUM_KEEP_MOVED(f) f##_ = std::exchange(app.f, decltype(AppState::f){});
    if (take == Take::Recording) {
        LUM_SESSION_KEEP_DATA(LUM_KEEP_MOVED)
        LUM_SESSION_KEEP_RECORDING(LUM_KEEP_MOVED)
    } else {
        // The lap view is built again from the recording as the layout leaves it.
        LUM_KEEP_MOVED(lap_view)
        LUM_KEEP_MOVED(lap_view_segments)
        // The alias pass removes its copies before anything else.
        if (app.dataset) set_alias_copies_aside(*app.dataset);
    }
    LUM_SESSION_KEEP_REBUILT(LUM_KEEP_MOVED)
#undef LUM_KEEP_MOVED
}

void SessionKeep::keep_channel_list(Dataset& ds, const std::vector<std::string>& alias_copies) {
    channels_.reserve(ds.channels.size());
    arrays_.reserve(ds.channels.size());
    for (Channel& ch : ds.channels) {
        SharedArrays a;
        a.values = ch.values.data();
        a.value_count = ch.values.size();
        if (ch.time) {
            a.time = ch.time->data();
            a.time_count = ch.time->size();
        }
        a.formula = ch.formula.has_value();
        a.alias_copy = std::find(alias_copies.begin(), alias_copies.end(), ch.name) != alias_copies.end();
        channels_.push_back(without_arrays(ch));
        arrays_.push_back(a);
    }
    kept_list_ = true;
    if (g_session_keep_copied) g_session_keep_copied("channel list");
}

void SessionKeep::set_alias_copies_aside(Dataset& ds) noexcept {
    std::size_t out = 0;
    for (std::size_t i = 0; i < ds.channels.size(); ++i) {
        Channel& ch = ds.channels[i];
        if (arrays_[i].alias_copy) {
            channels_[i].values = std::move(ch.values);
            if (ch.time) *channels_[i].time = std::move(*ch.time);
            arrays_[i].held = true;
            continue;
        }
        if (out != i) ds.channels[out] = std::move(ch);
        ++out;
    }
    ds.channels.erase(ds.channels.begin() + static_cast<std::ptrdiff_t>(out), ds.channels.end());
}

void SessionKeep::remove_formula_channels(Dataset& ds) noexcept {
    if (kept_list_) {
        std::size_t from = 0;
        for (std::size_t k = 0; k < channels_.size(); ++k) {
            if (!arrays_[k].formula || arrays_[k].held) continue;
            bring_arrays(k, ds.channels, from);
            arrays_[k].held = true;
        }
    }
    std::erase_if(ds.channels, [](const Channel& ch) { return ch.formula.has_value(); });
}

namespace {

// What a window derived from its recording, dropped: each piece is built again when the window
// draws, a curve's series by prepare_curve_data.
void drop_derived(PlotWindow& w) noexcept {
    auto curve = [](PlotCurve& c) {
        // A plain curve draws its channel's own samples; one with a transform waits for its series.
        if (c.processed) c.not_computed = true;
        c.processed.reset();
        c.summary.reset();
        c.point_cache.reset();
        c.fit_coeffs.reset();
        c.fit_degree = 0;
    };
    for (PlotCurve& c : w.curves) curve(c);
    for (PlotCurve& c : w.xy_x_curves) curve(c);
    w.minmax_cache.reset();
    w.hist_cache.clear();
    w.psd_cache.clear();
    w.rain_cache.clear();
    w.xyz_cache.reset();
    w.gg_cache.reset();
    w.xy_density_cache.reset();
    w.lap_stats.reset();
    w.lap_stats_key = 0;
    w.lap_stats_share = DerivedShare{};
    w.xy_pairings.clear();
}

}  // namespace

void SessionKeep::give_back_derived() noexcept {
    for (PlotWindow& w : windows_) drop_derived(w);
    for (Panel& p : panels_)
        for (PlotWindow& w : p.windows) drop_derived(w);
    if (take_ != Take::Recording || !dataset_) return;
    // Formula results stand as not computed: no samples, on an empty axis of their own.
    for (Channel& ch : dataset_->channels) {
        if (!ch.formula) continue;
        std::vector<double>().swap(ch.values);
        ch.time = std::vector<double>{};
    }
    dataset_->formula_share.set(0);
}

void SessionKeep::put_channel_list_back(Dataset& ds) noexcept {
    std::size_t from = 0;
    for (std::size_t k = 0; k < channels_.size(); ++k)
        if (!arrays_[k].held) bring_arrays(k, ds.channels, from);
    ds.channels = std::move(channels_);
}

void SessionKeep::put_back(AppState& app) noexcept {
#define LUM_PUT_BACK(f) app.f = std::move(f##_);
    if (take_ == Take::Recording) {
        LUM_SESSION_KEEP_DATA(LUM_PUT_BACK)
        LUM_SESSION_KEEP_RECORDING(LUM_PUT_BACK)
    } else {
        if (kept_list_ && app.dataset) put_channel_list_back(*app.dataset);
        LUM_PUT_BACK(lap_view)
        LUM_PUT_BACK(lap_view_segments)
    }
    LUM_SESSION_KEEP_REBUILT(LUM_PUT_BACK)
    LUM_SESSION_KEEP_SETTINGS(LUM_PUT_BACK)
#undef LUM_PUT_BACK
}

}  // namespace lum
