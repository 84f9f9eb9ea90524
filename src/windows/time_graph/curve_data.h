#pragma once
// What a time graph draws of each curve: the prepared value series (calibration, channel filter,
// curve filter, whole-series figures), the plotted-point cache reduced to a few points per pixel
// column, the queries on prepared curves, the cache refresh before drawing, and the band maths of
// the Y layouts. No drawing here: the time graph turns these numbers into pixels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

using PlotPoint = std::array<double, 2>;  // (shown time, value)

// ---- the series of a curve -------------------------------------------------------------------

// `processed` when present, else the channel's raw values read in place, else (channel gone or
// series not computed) empty.
std::span<const double> curve_values(const PlotCurve& curve, const Dataset& ds);
// The channel's own axis, else the recording's shared one (also when the channel is gone).
std::span<const double> curve_times(const PlotCurve& curve, const Dataset& ds);
// The channel name, "name [unit]" with a calibration whose trimmed unit is not empty; empty when gone.
std::string curve_label(const PlotCurve& curve, const Dataset& ds);

// Block extremes of one value series over its time axis, in levels: blocks of 64 samples, then
// groups of 8 blocks of the level below, up to the whole series. A column over the whole run then
// reads a few entries per level instead of every block. It answers only for the exact series it
// was built from (same buffers, same lengths) on an axis that never steps back; otherwise the
// cache reads the samples one by one, with the same result.
struct SeriesSummary {
    static constexpr std::size_t kBlock = 64;  // samples per block of the first level
    static constexpr std::size_t kFan = 8;     // blocks of a level per block of the next
    // One block: +inf / -inf without finite value; the first index holding lo / hi and its time
    // (so that a point drawn there needs no read of the axis); whether a non-finite value lies in it.
    struct Block {
        double lo, hi;
        double lo_t, hi_t;
        std::uint32_t lo_at;
        std::uint32_t hi_at : 31;
        std::uint32_t gap : 1;
    };
    const double* values = nullptr;
    std::size_t value_count = 0;
    const double* times = nullptr;
    std::size_t time_count = 0;
    bool times_ascending = false;               // non-decreasing and free of NaN over the samples
    std::vector<std::vector<Block>> levels;     // levels[j]: blocks of kBlock * kFan^j samples
    std::vector<double> block_last_time;        // time of the last sample of each first-level block

    std::size_t bytes() const;
};
// Built for series of at least a few blocks with fewer than 2^31 samples; none otherwise.
std::shared_ptr<const SeriesSummary> build_series_summary(std::span<const double> times,
                                                          std::span<const double> values);

// ---- preparation and queries ------------------------------------------------------------------

// Runs calibration, channel filter and curve filter; stores `processed` (absent when no step ran),
// `min`/`max`/`mean`, drops `fit_coeffs`, invalidates `point_cache` and rebuilds `summary`. The
// series is shared with every curve of the same channel and transform (derived_series.h); when it
// has no room in the derived budget the curve keeps its settings, is marked `not_computed` and
// shows no values.
void prepare_curve_data(PlotCurve& curve, const Dataset& ds);

// The curves and X-axis curves of these windows left without their series, and the curves their
// instruments left without a picture.
std::size_t curves_not_computed(std::span<const PlotWindow> windows);
// "N curve(s) not computed: not enough memory", or none for 0.
std::optional<std::string> curves_not_computed_notice(std::size_t count);

// The curve's Y range over the view [t0, t1] by its `y_mode`.
Range2 curve_y_range(const PlotCurve& curve, const Dataset& ds, double t0, double t1);

// One row of the "Max & Min" window over [t0, t1] (shown times) or the whole series; none when no
// finite value lies there.
std::optional<MinMaxRow> curve_range_stats(const PlotCurve& curve, const Dataset& ds, double t0, double t1,
                                           bool whole_series);

// The time of the sample nearest to t on the axis of the visible curve with the most samples.
double snap_to_sample(const std::vector<PlotCurve>& curves, const Dataset& ds, double t);

// The curve's value at shown time u: the nearest sample (ties to the earlier one), NaN when none.
double curve_value_at(const PlotCurve& curve, const Dataset& ds, double u);

// The smallest and largest finite displayed values of the samples whose own times lie in [p0, p1]
// (no shift applied); none without such a value. Reads the block summary when it fits.
std::optional<Range2> curve_period_extremes(const PlotCurve& curve, const Dataset& ds, double p0, double p1);

// Pairs sample i of the x series with the y sample nearest in time, as a point of a square plot.
std::optional<std::array<float, 2>> paired_sample_point(std::span<const double> x_values,
                                                        std::span<const double> x_times,
                                                        std::span<const double> y_times,
                                                        std::span<const double> y_values,
                                                        std::array<float, 2> origin, double scale, std::size_t i);

// ---- plotted-point cache ----------------------------------------------------------------------

// Read access to a curve's cache; gives the borrow back when it goes out of scope.
class PointCacheRef {
public:
    explicit PointCacheRef(PlotCurve& curve);
    PointCacheRef(PointCacheRef&& o) noexcept : curve_(o.curve_) { o.curve_ = nullptr; }
    PointCacheRef(const PointCacheRef&) = delete;
    PointCacheRef& operator=(const PointCacheRef&) = delete;
    PointCacheRef& operator=(PointCacheRef&&) = delete;
    ~PointCacheRef() { release(); }
    const PointCache& operator*() const { return *curve_->point_cache; }
    const PointCache* operator->() const { return &*curve_->point_cache; }
    void release();

private:
    PlotCurve* curve_;
};

// The curve's points over [t0, t1] for a plot `width` pixels wide, rebuilt first when the key
// (t0, t1, width, shift, sample count, source axis) does not match. Curves reducing the same
// buffers over the same samples, columns and shift share one reduction until the next refresh
// before drawing or the next preparation of a curve.
PointCacheRef plot_point_cache(PlotCurve& curve, const Dataset& ds, double t0, double t1, std::uint64_t width);

// Whether the cache of `curve` was built for exactly this view, width and data.
bool point_cache_matches(const PlotCurve& curve, const Dataset& ds, double t0, double t1, std::uint64_t width);

// The reduction itself, usable without a curve: samples [first, end) of the series, at most four
// points per column (entry, both extremes in time order, exit) plus a NaN point after a column
// holding a missing value. `summary` may be null or stale: it is used only when it fits.
struct ReducedPoints {
    std::vector<PlotPoint> points;
    double view_min = 0.0;  // +inf when no finite value
    double view_max = 0.0;  // -inf when no finite value
};
ReducedPoints reduce_by_columns(std::span<const double> times, std::span<const double> values, std::size_t first,
                                std::size_t end, std::size_t columns, double shift, const SeriesSummary* summary);

// The sample range a view reduces: the samples of [a, b] on the axis plus one each side where they
// exist, as [first, end). Safe on any axis: the bisection only narrows, the result stays in [0, m].
std::array<std::size_t, 2> view_sample_range(std::span<const double> times, std::size_t m, double a, double b);

// A time window whose visible curves' caches do not match its last view.
bool plot_cache_stale(const PlotWindow& window, const Dataset& ds);
// Refreshes the cache of every visible curve of the window for its last view.
void recompute_window_caches(PlotWindow& window, const Dataset& ds);
// The windows shared among at most a thread per core, all joined before returning.
void recompute_curves_parallel(std::span<PlotWindow* const> windows, const Dataset& ds);
// The refresh before drawing: the open stale windows whose curves the last frame showed, on this
// thread for one, in parallel for more.
// Nothing without a shown recording or in compare mode. Returns the number of windows refreshed.
// Starts a new frame for the shared reductions in any case.
std::size_t refresh_stale_caches(std::vector<PlotWindow>& windows, const Dataset* shown, bool compare_mode);

// Overlay samples placed at t − start + offset, values mapped into a band when one is given.
struct BandMapping {
    Range2 band;
    Range2 range;
};
void overlay_segment_points(double start, double offset, std::span<const double> times,
                            std::span<const double> values, const std::optional<BandMapping>& mapping,
                            std::vector<PlotPoint>& out);

// ---- Y layouts and bands ----------------------------------------------------------------------

// Value v of range (vmin, vmax) placed in the band (lo, hi).
double band_map(double v, Range2 range, Range2 band);
// `count` areas from the top, each (lower edge, upper edge) in [0, 1]; heights floored at 0.05.
std::vector<Range2> area_bands(const std::vector<float>& heights, std::size_t count);
// More than one area, or a per-curve layout.
bool band_mode(const PlotWindow& window);
// The area a curve is drawn in: its `area`, or the last one.
std::size_t curve_area(const PlotCurve& curve, std::size_t area_count);
// One band per curve in band mode, none otherwise.
std::optional<std::vector<Range2>> curve_bands(const PlotWindow& window, const std::vector<Range2>& areas);
// The range `SharedAutoVisible` uses over [t0, t1].
Range2 shared_visible_range(const PlotWindow& window, const Dataset& ds, double t0, double t1);
// One value range per curve for the view, in curve order.
std::vector<Range2> curve_value_ranges(const PlotWindow& window, const Dataset& ds, double t0, double t1);
// Points with y mapped into the curve's band; a copy without bands.
std::vector<PlotPoint> time_band_points(std::span<const PlotPoint> points,
                                        const std::optional<std::vector<Range2>>& bands, std::size_t curve,
                                        Range2 range);
// The plot's Y bounds in band mode: the bands' [0, 1] and a little beyond.
inline constexpr Range2 kBandBounds{-0.015, 1.015};
// The plot's Y bounds for the view; none for `SharedAuto` without band mode (the widget fits them).
std::optional<Range2> plot_y_bounds(const PlotWindow& window, const Dataset& ds, double t0, double t1);

// Ticks of one value axis over [vmin, vmax] drawn in a band `band_px` high; empty when vmin ≥ vmax.
struct ValueAxisTicks {
    double step = 0.0;
    int decimals = 0;
    std::vector<double> values;
};
ValueAxisTicks value_axis_ticks(double vmin, double vmax, double band_px);

// Moves the divider below area i by dy_px over a plot `plot_px` high; neither neighbour drops below
// 8 % of the total.
void area_divider_drag(std::vector<float>& heights, std::size_t i, float dy_px, float plot_px);

// The span a time view stays within: the shared axis' first to last time, else [0, 1].
Range2 time_data_range(const Dataset& ds);

}  // namespace lum
