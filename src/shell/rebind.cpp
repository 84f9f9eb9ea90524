/*
 * Keeps plotted curves on the right channels when the recording's channel list or data changes.
 * Curves hold channel indices, so a change to the list is bracketed: names are saved before it,
 * then looked up afterwards to give each curve its new index and fresh data. Calibration and
 * filter edits leave the indices alone; they collect the set of changed channels, formula results
 * included, and prepare only the curves on those. The lap view holds copies of the channels, so
 * edits refresh it before curves are prepared from what is shown.
 */
#include "shell/rebind.h"

#include <cmath>
#include <set>

#include "analysis/vchan.h"
#include "shell/hooks.h"
#include "shell/state.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/derived_series.h"

namespace lum {

namespace {

// The result has one entry per curve, in order, because rebinding matches by position. An index
// past the channel list gives an empty name rather than being skipped, which would shift the names
// after it.
std::vector<std::string> names_of(const Dataset& ds, const std::vector<PlotCurve>& curves) {
    std::vector<std::string> out;
    out.reserve(curves.size());
    for (const PlotCurve& c : curves)
        out.push_back(c.channel < ds.channels.size() ? ds.channels[c.channel].name : std::string());
    return out;
}

// Exact byte comparison on purpose: a bare name must not bind to a "source:name" channel.
std::optional<std::size_t> first_named(const Dataset& ds, const std::string& name) {
    // When several channels share a name, the lowest index wins.
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].name == name) return i;
    return std::nullopt;
}

// Rebuilds the list in its old order, changing only each curve's channel and prepared data. Curves
// on A, B, C with B gone become A, C at their new indices; B's curve is dropped.
void rebind_list(const Dataset& ds, std::vector<PlotCurve>& curves, const std::vector<std::string>& names) {
    std::vector<PlotCurve> old = std::move(curves);
    curves.clear();
    for (std::size_t i = 0; i < old.size() && i < names.size(); ++i) {
        std::optional<std::size_t> ch = first_named(ds, names[i]);
        if (!ch) continue;
        old[i].channel = *ch;
        // Must follow the new index, since the data is prepared from the channel the curve points
        // to.
        prepare_curve_data(old[i], ds);
        curves.push_back(std::move(old[i]));
    }
}

}  // namespace

CurveNames save_curve_names(const Dataset& ds, const std::vector<PlotWindow>& windows) {
    CurveNames out;
    out.reserve(windows.size());
    for (const PlotWindow& w : windows) out.push_back({names_of(ds, w.curves), names_of(ds, w.xy_x_curves)});
    return out;
}

// Windows are matched to names by position, so none may be inserted, removed or reordered between
// saving and rebinding. Windows beyond the saved names are left untouched.
void rebind_curves_by_name(const Dataset& ds, std::vector<PlotWindow>& windows, const CurveNames& names) {
    for (std::size_t i = 0; i < windows.size() && i < names.size(); ++i) {
        rebind_list(ds, windows[i].curves, names[i].curves);
        rebind_list(ds, windows[i].xy_x_curves, names[i].x_curves);
    }
}

AllCurveNames save_all_curve_names(const AppState& app) {
    AllCurveNames out;
    if (!app.dataset) return out;
    // The live windows are saved apart from the panel records, because the active panel's record
    // does not hold them.
    out.active = save_curve_names(*app.dataset, app.windows);
    for (const Panel& p : app.panels) out.panels.push_back(save_curve_names(*app.dataset, p.windows));
    return out;
}

void rebind_all_by_name(AppState& app, const AllCurveNames& names) {
    if (!app.dataset) return;
    rebind_curves_by_name(*app.dataset, app.windows, names.active);
    for (std::size_t j = 0; j < app.panels.size() && j < names.panels.size(); ++j)
        rebind_curves_by_name(*app.dataset, app.panels[j].windows, names.panels[j]);
}

void reset_fixed_y_ranges(PlotWindow& w) {
    if (w.y_layout.kind == YLayoutKind::SharedFixed) {
        // The range starts inverted so that the first usable extreme replaces it. Curves spanning
        // 2 to 5 and -1 to 3 give -1 to 5. With no usable extremes it stays inverted, fails the
        // test below and falls back to 0 to 1, as does a flat range where lo equals hi.
        double lo = INFINITY, hi = -INFINITY;
        for (const PlotCurve& c : w.curves) {
            if (!std::isnan(c.min)) lo = std::fmin(lo, c.min);
            if (!std::isnan(c.max)) hi = std::fmax(hi, c.max);
        }
        w.y_layout = std::isfinite(lo) && std::isfinite(hi) && lo < hi ? YLayout::shared_fixed(lo, hi)
                                                                        : YLayout::shared_fixed(0.0, 1.0);
    }
    // Curves with their own fixed range are handled whatever the window's shared layout is;
    // automatic modes are left alone.
    for (PlotCurve& c : w.curves) {
        if (c.y_mode.kind != CurveYModeKind::Fixed) continue;
        c.y_mode = std::isfinite(c.min) && std::isfinite(c.max) ? CurveYMode::fixed(c.min, c.max)
                                                                 : CurveYMode::fixed(0.0, 1.0);
    }
}

// X curves count too. The bounds test comes first so that an index left over from a longer channel
// list is not used to read it.
bool shows_formula_channel(const Dataset& ds, const PlotWindow& w) {
    auto has = [&](const std::vector<PlotCurve>& list) {
        for (const PlotCurve& c : list)
            if (c.channel < ds.channels.size() && ds.channels[c.channel].formula) return true;
        return false;
    };
    return has(w.curves) || has(w.xy_x_curves);
}

namespace {

// The windows' calibration requests, each taken and cleared in window order; with a recording,
// valid ones set or clear the channel's calibration and formulas are evaluated again. Returns the
// channels whose data changed.
std::set<std::size_t> take_cal_requests(AppState& app, const EvalFormulas& eval_formulas) {
    std::vector<CalRequest> taken;
    for (PlotWindow& w : app.windows) {
        if (w.cal_request) taken.push_back(std::move(*w.cal_request));
        // Cleared before the recording is checked, so a request made without one is discarded
        // instead of waiting for the next recording.
        w.cal_request.reset();
    }
    std::set<std::size_t> changed;
    if (!app.dataset || taken.empty()) return changed;
    Dataset& ds = *app.dataset;
    for (CalRequest& r : taken) {
        if (r.channel >= ds.channels.size()) continue;
        // If two windows ask for the same channel, the later window's request stands, and the set
        // still lists the channel once.
        ds.channels[r.channel].cal = std::move(r.cal);
        changed.insert(r.channel);
    }
    if (eval_formulas)
        for (std::size_t i : eval_formulas(ds)) changed.insert(i);
    return changed;
}

// `ds` is the data on screen, which may be the lap view rather than the recording; the same
// channel indices are used for both. Panels not currently shown are refreshed too, so switching to
// one finds its curves up to date.
void prepare_curves_on(AppState& app, const std::set<std::size_t>& channels, const Dataset& ds) {
    if (channels.empty()) return;
    const DerivedBatch batch;
    auto refresh = [&](std::vector<PlotWindow>& windows) {
        for (PlotWindow& w : windows) {
            for (PlotCurve& c : w.curves)
                if (channels.count(c.channel)) prepare_curve_data(c, ds);
            for (PlotCurve& c : w.xy_x_curves)
                if (channels.count(c.channel)) prepare_curve_data(c, ds);
        }
    };
    refresh(app.windows);
    for (Panel& p : app.panels) refresh(p.windows);
}

}  // namespace

void apply_cal_requests(AppState& app, const EvalFormulas& eval_formulas) {
    const std::set<std::size_t> changed = take_cal_requests(app, eval_formulas);
    if (changed.empty()) return;
    // The lap view holds copies of the channels: without this it would keep the old calibration.
    refresh_lap_view_channels(app, changed);
    if (const Dataset* shown = app.shown()) prepare_curves_on(app, changed, *shown);
}

void apply_channel_edits(AppState& app, const std::vector<ChannelEdit>& edits, const EvalFormulas& eval_formulas) {
    if (!app.dataset || edits.empty()) return;
    Dataset& ds = *app.dataset;
    std::set<std::size_t> changed;
    for (const ChannelEdit& e : edits) {
        // An edit for a channel that does not exist is skipped without stopping the others.
        if (e.channel >= ds.channels.size()) continue;
        // Each part is applied only if the edit carries it: an edit with just a filter leaves the
        // calibration as it was.
        if (e.cal) ds.channels[e.channel].cal = e.cal->cal;
        if (e.filter) ds.channels[e.channel].filter = *e.filter;
        changed.insert(e.channel);
    }
    if (eval_formulas)
        for (std::size_t i : eval_formulas(ds)) changed.insert(i);
    refresh_lap_view_channels(app, changed);
    if (const Dataset* shown = app.shown()) prepare_curves_on(app, changed, *shown);
}

// `change` may add, remove or reorder channels, but must leave windows and curves in place, since
// names are matched to them by position.
void with_rebinding(AppState& app, const std::function<void()>& change) {
    AllCurveNames names = save_all_curve_names(app);
    change();
    rebind_all_by_name(app, names);
}

void apply_aliases_rebinding(AppState& app) {
    with_rebinding(app, [&] { apply_aliases(app); });
}

// `names` must have been saved before the formula channels changed: by now the old indices may
// point to other channels.
void formula_channels_changed(AppState& app, const AllCurveNames& names) {
    rebind_all_by_name(app, names);
    // The lap view is a copy of the recording's channel list: it must follow before anything
    // reads curve indices against it, and the extremes below are those of what is shown.
    recompute_laps(app);
    if (!app.dataset) return;
    // Only live windows showing a formula channel are reset; the others keep the fixed ranges they
    // had.
    for (PlotWindow& w : app.windows)
        if (shows_formula_channel(*app.dataset, w)) reset_fixed_y_ranges(w);
}

void add_computed_channels(AppState& app, std::vector<ComputedChannel> channels) {
    if (!app.dataset) return;
    with_rebinding(app, [&] {
        Dataset& ds = *app.dataset;
        // A channel without its own time base uses the recording's. Formulas are evaluated after
        // all the channels are in, so they can read the new values, and before the rebinding
        // prepares curve data from them.
        for (const ComputedChannel& c : channels)
            upsert_channel(ds, c.name, c.values, c.time ? *c.time : ds.time, c.unit);
        (void)eval_virtual_channels(ds);
    });
    // Moved only now, because the change above still reads the list by reference.
    app.rtk_channels = std::move(channels);
    recompute_laps(app);
}

}  // namespace lum
