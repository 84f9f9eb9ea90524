#pragma once
// Our plotting widget: one rectangle of the GUI with X/Y bounds kept between frames, pan by drag,
// zoom by wheel and by box (each per axis), axis ticks with labels, a grid, and link groups through which several
// plots share their X range and show each other's pointer line. It knows nothing of channels: its
// owner hands it point lists in plot units, every frame, through a contents callback.
//
// The geometry (transforms, ticks, zoom, pan, clamping) is plain maths below, usable without a frame.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "widgets/plot_raster.h"

namespace lum {

struct PlotRange {
    double lo = 0.0;
    double hi = 1.0;
    double width() const { return hi - lo; }
    bool operator==(const PlotRange&) const = default;
};

// Plot units to screen points and back. Screen y grows downwards, plot y upwards.
struct PlotTransform {
    float left = 0, top = 0, right = 1, bottom = 1;  // the plot frame on screen
    PlotRange x, y;

    float frame_width() const { return right - left; }
    float frame_height() const { return bottom - top; }
    float to_screen_x(double v) const;
    float to_screen_y(double v) const;
    double to_plot_x(float sx) const;
    double to_plot_y(float sy) const;
};

// 1, 2 or 5 times a power of ten, about span / target_count; 0 when no such finite step exists.
double nice_tick_step(double span, int target_count);
// Decimals that print a multiple of `step` exactly enough: 0 from 1 up, at most 6.
int tick_decimals(double step);
// Multiples of `step` inside [lo, hi] (a hair of tolerance at the top), at most `max_ticks`.
std::vector<double> tick_values(PlotRange r, double step, int max_ticks = 64);

struct AxisTick {
    double value = 0.0;
    std::string label;
};
// Ticks of an axis `length_px` long, about one per `spacing_px`, labelled with the step's decimals.
std::vector<AxisTick> axis_ticks(PlotRange r, float length_px, float spacing_px);

// The range scaled by `factor` about `centre` (factor < 1 zooms in); the centre keeps its place.
PlotRange zoom_range(PlotRange r, double centre, double factor);
// The range after the pointer dragged the content by dx_px over a frame width_px wide.
PlotRange pan_range(PlotRange r, float dx_px, float width_px);
// The wheel reports notches; zoom rates are per point, as in the time graph.
inline constexpr float kPlotWheelPointsPerNotch = 50.0f;
// The range factor of a wheel turn of `points` (up positive zooms in).
double plot_wheel_factor(double points);
// Moves `r` inside `limits`, keeping its width when it fits: a range at least as wide as the limits
// becomes the limits; one that starts before lo is moved right, then one that ends after hi is moved
// left, and if that makes it start before lo it becomes the limits.
PlotRange clamp_range(PlotRange r, PlotRange limits);
// The smallest and largest finite y of the points, widened by `margin` of their span on both sides
// (a flat set by ±0.5); none when there is no finite y.
std::optional<PlotRange> fit_points_y(std::span<const std::array<double, 2>> points, double margin);
// The same for x.
std::optional<PlotRange> fit_points_x(std::span<const std::array<double, 2>> points, double margin);

struct PlotConfig {
    std::string x_label;
    std::string y_label;  // written at the top of the Y axis when shown
    bool show_x_axis = true;
    bool show_y_axis = true;
    bool grid = true;
    std::string link_x;        // plots of one group share their X range; empty: no link
    std::string link_pointer;  // plots of one group show where the pointer is on the others
    bool drag_pan_x = true;    // primary-button drag moves the X range
    bool drag_pan_y = false;
    bool wheel_zoom = true;    // the wheel zooms X about the pointer
    bool wheel_zoom_y = false; // ... and Y
    bool box_zoom = true;      // a secondary-button drag zooms X to the box
    bool box_zoom_y = false;   // ... and Y too
    bool auto_fit_x = false;   // X bounds fit the items when the contents set none this frame
    bool auto_fit_y = true;    // Y bounds fit the items when the contents set none this frame
    PlotRange initial_x{0.0, 1.0};
    PlotRange initial_y{0.0, 1.0};
    ImU32 background = 0;      // 0: no fill
    ImU32 grid_color = IM_COL32(80, 80, 80, 90);
    ImU32 axis_color = IM_COL32(140, 140, 140, 255);
    ImU32 text_color = 0;      // 0: the toolkit's text colour, as every other text of the theme
    ImU32 pointer_color = IM_COL32(200, 200, 200, 140);
    float tick_spacing_px = 90.0f;
    // The readout beside the pointer while it is over the frame, from its position in plot units;
    // none: no readout.
    std::function<std::string(double x, double y)> hover_text;
};

// A series of far more pairs than pixels, drawn as an image the widget rasterises (plot_raster.h):
// x and y paired by index, y drawn at y × y_scale + y_offset. `data_key` must change whenever the
// values or the mapping do; the image is kept while the key, the view, the frame size and the
// style hold.
struct DenseSeries {
    std::span<const double> x, y;
    double y_scale = 1.0, y_offset = 0.0;
    std::uint64_t data_key = 0;
    RasterStyle style;
};

// What the contents callback sees and adds to while the plot is built.
class PlotFrame {
public:
    const PlotTransform& transform() const { return tf_; }
    PlotRange x_bounds() const { return tf_.x; }
    PlotRange y_bounds() const { return tf_.y; }
    void set_x_bounds(PlotRange r);  // also keeps automatic bounds off this frame
    void set_y_bounds(PlotRange r);
    bool hovered() const { return hovered_; }
    // The pointer's X in plot units while it is over the frame (after this frame's pan).
    std::optional<double> pointer_x() const { return pointer_x_; }
    ImDrawList* draw_list() const { return dl_; }

    // Items, drawn clipped to the frame after the contents return. A NaN point breaks a line.
    void line(std::span<const std::array<double, 2>> points, ImU32 color, float width);
    void line(std::vector<std::array<double, 2>>&& points, ImU32 color, float width);  // taken, not copied
    // Dashed: `dash` on, `dash` off, in points along the line.
    void dashed_line(std::vector<std::array<double, 2>> points, ImU32 color, float width, float dash);
    // One marker a pixel the points land on (a long series puts many on one pixel).
    void markers(std::span<const std::array<double, 2>> points, PlotMarker shape, float radius, bool filled, ImU32 color);
    void hline(double y, ImU32 color, float width, float dash = 0.0f);
    void vline(double x, ImU32 color, float width, float dash = 0.0f);
    // False, with nothing added, when no texture can be made (no backend): the caller then draws
    // the series in another way. The spans must live until show_plot returns.
    bool dense_series(const DenseSeries& series);

private:
    friend struct PlotFrameAccess;
    struct Line {
        std::vector<std::array<double, 2>> points;
        ImU32 color;
        float width;
        float dash = 0.0f;
    };
    struct Markers {
        std::vector<std::array<double, 2>> points;
        PlotMarker shape;
        float radius;
        bool filled;
        ImU32 color;
    };
    struct Rule {
        bool vertical;
        double at;
        ImU32 color;
        float width, dash;
    };
    PlotTransform tf_;
    bool hovered_ = false;
    std::optional<double> pointer_x_;
    bool x_set_ = false, y_set_ = false;
    ImDrawList* dl_ = nullptr;
    std::vector<Line> lines_;
    std::vector<Rule> rules_;
    std::vector<Markers> markers_;
    std::vector<DenseSeries> dense_;
};

struct PlotResponse {
    ImGuiID id = 0;
    PlotTransform transform;  // final bounds and frame of this frame
    bool hovered = false;
    std::optional<ImVec2> pointer;  // screen position while the pointer is over the plot
    // Per mouse button (0 primary, 1 secondary): pressed and released without dragging, a drag that
    // began or ended this frame, a drag in progress.
    std::array<bool, 2> clicked{};
    std::array<bool, 2> drag_started{};
    std::array<bool, 2> drag_ended{};
    std::array<bool, 2> dragging{};
    ImVec2 drag_origin{};  // where the current or just-ended drag began
    bool x_changed = false;  // the X bounds differ from those the plot started the frame with
};

// Builds one plot of `size` points at the cursor position. The plot's bounds are kept under its
// identity between frames; a linked plot starts every frame from the range last set in its group.
PlotResponse show_plot(const char* str_id, ImVec2 size, const PlotConfig& config,
                       const std::function<void(PlotFrame&)>& contents);

// Forgets every plot's bounds, images and link groups (a new GUI context, a new test).
void reset_plot_memory();

// A run of screen points drawn by columns rather than as a polyline: x never decreases and there
// are more than two points a pixel column on average.
bool is_dense_run(const ImVec2* points, std::size_t n);
// Each pixel column of the run painted from its lowest to its highest point, joined to the
// column before; a line across empty columns.
void draw_dense_run(ImDrawList* dl, const ImVec2* points, std::size_t n, ImU32 color, float width);

// Screen points of a polyline: NaN points split it into runs, each drawn on its own.
std::vector<std::vector<ImVec2>> plot_polyline_runs(std::span<const std::array<double, 2>> points,
                                                    const PlotTransform& tf);

}  // namespace lum
