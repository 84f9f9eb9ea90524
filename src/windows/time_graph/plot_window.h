#pragma once
// Runtime records of curve and instrument windows. Curves refer to channels by index while
// running and by name when persisted; every GUI identity of a window derives from its `id`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/data.h"
#include "persistence/settings_bounds.h"
#include "windows/instruments/instrument_caches.h"
#include "windows/frame/window_enums.h"

namespace lum {

using Range2 = std::array<double, 2>;   // (start, end) in seconds
using Rect4 = std::array<float, 4>;     // left, top, width, height
using Bounds4 = std::array<double, 4>;  // XY bounds: x0, x1, y0, y1

inline constexpr std::size_t kViewHistoryMax = 50;

// Plotted points of one curve for one view, with the inputs they were built from.
struct PointCache {
    // key
    double t0 = 0.0;
    double t1 = 0.0;
    std::uint64_t plot_width_px = 0;
    double shift_x = 0.0;
    std::size_t sample_count = 0;
    const void* source = nullptr;  // the recording the points came from (loaded one or lap view)
    // content
    std::vector<std::array<double, 2>> points;
    double vmin = 0.0;
    double vmax = 1.0;
    // Counted in the derived budget, never refused: a few points per pixel column of a bounded
    // number of curves.
    DerivedShare share;
};

// Block extremes of a curve's value series (windows/curve_data.h), built by `prepare_curve_data`.
struct SeriesSummary;

struct PlotCurve : CurveSettings {
    // Persisted with the settings, the channel by its name.
    std::size_t channel = 0;
    Rgba color;

    // Derived from the channel by preparation; never persisted. `processed` and `summary` belong to
    // the series shared by every curve of the same channel and transform.
    std::shared_ptr<const std::vector<double>> processed;
    bool not_computed = false;  // the series had no room in the derived budget: drawn empty
    double min = 0.0;
    double max = 1.0;
    double mean = 0.0;
    std::uint64_t stamp = 0;  // a new value of one process-wide counter at every preparation
    std::uint64_t fit_degree = 0;  // the `best_fit` the coefficients were computed for
    std::uint64_t fit_x_stamp = 0;  // the preparation of the X curve the fit was computed against
    std::optional<std::vector<double>> fit_coeffs;
    std::optional<PointCache> point_cache;
    bool point_cache_borrowed = false;  // one borrower at a time
    std::shared_ptr<const SeriesSummary> summary;
};

// A curve with the defaults of a freshly added one.
PlotCurve new_plot_curve(std::size_t channel, Rgba color);

struct MinMaxRow {
    std::string label;
    double min = 0.0;
    double min_x = 0.0;
    double max = 0.0;
    double max_x = 0.0;
    double avg = 0.0;
    double avg_abs = 0.0;
    double sigma = 0.0;
    std::size_t n = 0;
    Rgba color;
};

struct MinMaxCache {
    double start = 0.0;
    double end = 0.0;
    bool all = false;
    std::vector<MinMaxRow> rows;
};

struct PlacementRequest {
    std::array<float, 2> pos{0.0f, 0.0f};
    std::optional<std::array<float, 2>> size;
};

struct CalRequest {
    std::size_t channel = 0;
    std::optional<ChannelCal> cal;  // absent: clear the calibration
};

struct PlotWindow : WindowSettings {
    // Persisted with the settings.
    std::string title;
    YLayout y_layout;
    std::vector<PlotCurve> curves;
    std::optional<Rect4> rect;
    std::vector<float> area_heights{1.0f};
    std::vector<PlotCurve> xy_x_curves;

    // Runtime state, never persisted.
    std::uint64_t id = 0;
    bool open = true;
    bool covered = false;  // the last frame drew nothing of it: under other windows or off the display
    bool plot_covered = false;  // the last frame drew no curve: its plot lay under other windows
    bool maximize_request = false;
    bool fit_request = false;
    std::optional<Rect4> pending_rect;
    std::optional<PlacementRequest> placement_request;
    Range2 view_x{0.0, 1.0};
    std::uint64_t plot_width_px = 1200;
    std::optional<Range2> linked_zoom;
    std::optional<Range2> imposed_range;
    std::optional<Range2> zoom_request;
    std::optional<double> cut_request;
    std::optional<double> offset_drag;
    std::optional<CalRequest> cal_request;
    std::optional<double> datum;
    bool datum_by_click = false;
    std::optional<std::size_t> selected_curve;
    std::optional<std::size_t> xy_selected;
    std::optional<std::size_t> solo_curve;
    std::optional<std::array<float, 2>> box_zoom_start;
    std::optional<XyMode> xy_drawn_mode;  // the mode of the last XY frame: a change frames the new view
    std::optional<Bounds4> xy_view_request;
    std::vector<Range2> view_undo;
    std::vector<Range2> view_redo;
    std::vector<Bounds4> xy_undo;
    std::vector<Bounds4> xy_redo;
    std::optional<std::array<float, 2>> drag_start;
    std::string goto_text;
    bool goto_open = false;
    bool minmax_open = false;
    bool minmax_all = false;
    std::optional<MinMaxCache> minmax_cache;
    std::vector<Lap> laps;
    std::vector<double> cut_marks;
    std::vector<HistogramCurveState> hist_cache;
    std::vector<PsdCurveState> psd_cache;
    std::optional<Range2> psd_fitted_x;  // the frequency extent the PSD plot was last framed on
    std::vector<RainfallCurveState> rain_cache;
    std::optional<XyzCache> xyz_cache;
    std::optional<GgCache> gg_cache;
    std::optional<XyDensityCache> xy_density_cache;
    std::optional<LapStatsTable> lap_stats;
    std::uint64_t lap_stats_key = 0;  // of the inputs `lap_stats` was computed from
    DerivedShare lap_stats_share;
    // The Y curves' pairings with the X curve that the last XY frame drew, held so that the next
    // frames read them again (windows/xy/xy.h).
    std::vector<std::shared_ptr<const std::vector<double>>> xy_pairings;
    // The curves the instrument's last refresh left without their picture: what it would have
    // derived from them had no room in the derived budget.
    std::size_t instrument_not_computed = 0;
    bool table_follow = true;
    std::int64_t table_last_row = -1;
    unsigned fx3d_front = 0;
    bool fit_window_open = false;
    bool touch = false;
    // Room for curves over the windows of every panel, given each frame; set when one was refused.
    std::size_t curves_left = kMaxLayoutCurves;
    bool curve_refused = false;
};

// A window of kind Time with every other setting at its default.
PlotWindow new_plot_window(std::uint64_t id, std::string title, std::vector<PlotCurve> curves, YLayout y_layout);

// Records `view` as the range to go back to: appends it to `view_undo` (dropping the oldest
// beyond 50 entries) and empties `view_redo`.
void push_view_history(PlotWindow& window, Range2 view);

// Every Time window with t0 < t1 records its last view and is asked to show [t0, t1]; the
// cursor goes to t0 in any case.
void zoom_windows_to_range(std::vector<PlotWindow>& windows, double& cursor, double t0, double t1);

}  // namespace lum
