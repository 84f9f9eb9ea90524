#pragma once
// Keeping curves on their channels across changes of the channel list: the channel names of
// every curve are recorded before the change, and every curve is bound again by exact name
// afterwards; a curve whose channel is gone is dropped.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "model/data.h"
#include "windows/plot_window.h"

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

// The windows' calibration requests: each is taken and cleared in window order; with a recording,
// valid ones set or clear the channel's calibration, formulas are evaluated again, and every curve
// of every panel on a changed channel is prepared again. `eval_formulas` returns the channels it
// changed.
void apply_cal_requests(AppState& app, const std::function<std::vector<std::size_t>(Dataset&)>& eval_formulas);

}  // namespace lum
