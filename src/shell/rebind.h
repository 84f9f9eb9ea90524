#pragma once
// Keeping curves on their channels across changes of the channel list: the channel names of
// every curve are recorded before the change, and every curve is bound again by exact name
// afterwards; a curve whose channel is gone is dropped.

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/data.h"
#include "windows/time_graph/curve_edits.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

struct AppState;

// The channel names of one window's curves and X-axis curves, in order; an index outside the
// channel list gives the empty name.
struct WindowCurveNames {
    std::vector<std::string> curves;
    std::vector<std::string> x_curves;
};
using CurveNames = std::vector<WindowCurveNames>;

CurveNames save_curve_names(const Dataset& ds, const std::vector<PlotWindow>& windows);

// Binds the curves of the first min(windows, names) windows again by exact channel name (the first
// channel of that name), prepares each bound curve and drops the others. Later windows are untouched.
void rebind_curves_by_name(const Dataset& ds, std::vector<PlotWindow>& windows, const CurveNames& names);

// Names of the active windows and of the windows stored in every panel, in panel order.
struct AllCurveNames {
    CurveNames active;
    std::vector<CurveNames> panels;
};
AllCurveNames save_all_curve_names(const AppState& app);
// Binds the active windows and then panel j's windows with entry j, for j below both counts.
void rebind_all_by_name(AppState& app, const AllCurveNames& names);

// The fixed Y ranges of a window after its channels' values changed: a SharedFixed layout spans
// its curves' extremes, and every Fixed curve takes its own extremes; {0, 1} when not usable.
void reset_fixed_y_ranges(PlotWindow& w);

// Whether a curve or X-axis curve of the window shows a formula channel.
bool shows_formula_channel(const Dataset& ds, const PlotWindow& w);

// Formula evaluation as the calibration requests use it: returns the channels it changed.
using EvalFormulas = std::function<std::vector<std::size_t>(Dataset&)>;

// The windows' calibration requests: each is taken and cleared in window order; with a recording,
// valid ones set or clear the channel's calibration and formulas are evaluated again. The changed
// channels of a lap view are cut again, and every curve and X-axis curve of every panel's windows
// on a changed channel is prepared against what is shown.
void apply_cal_requests(AppState& app, const EvalFormulas& eval_formulas);

// The channel panel's context-menu edits, in order (an index outside the channel list dropped):
// calibrations set or cleared, filters set; then as for the calibration requests.
void apply_channel_edits(AppState& app, const std::vector<ChannelEdit>& edits, const EvalFormulas& eval_formulas);

// A change of the loaded recording's channel list: the names of every window's curves are saved,
// `change` runs, and every window of every panel is bound again by name.
void with_rebinding(AppState& app, const std::function<void()>& change);

// The alias table applied again with every window bound again (the laps are left to the caller).
void apply_aliases_rebinding(AppState& app);

// After formula channels were created, edited or deleted (`names` saved before): every window is
// bound again, the laps are recomputed, which also rebuilds the lap view on the new channel list,
// and the fixed Y ranges of the active windows that show a formula channel are reset.
void formula_channels_changed(AppState& app, const AllCurveNames& names);

// Channels computed outside the recording (the GNSS correction) added or replaced by name, with
// formulas evaluated again, `rtk_channels` replaced by the list, every window bound again and the
// laps recomputed. Nothing without a recording.
void add_computed_channels(AppState& app, std::vector<ComputedChannel> channels);

}  // namespace lum
