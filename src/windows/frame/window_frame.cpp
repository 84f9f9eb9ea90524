#include "windows/frame/window_frame.h"

#include <algorithm>

#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/curve_edits.h"

namespace lum {

bool add_dropped_channel(PlotWindow& w, const Dataset& ds, std::size_t channel) {
    // An index from a drag of an older recording must not become a curve of this one.
    if (channel >= ds.channels.size()) return false;
    for (const PlotCurve& c : w.curves)
        if (c.channel == channel) return false;
    const bool xy_like = w.kind == WindowKind::Xy || w.kind == WindowKind::Xyz;
    const bool x_axis = xy_like && w.xy_x_curves.empty();
    const bool replaces = !x_axis && (w.kind == WindowKind::Xyz || w.kind == WindowKind::Gg) && w.curves.size() >= 2;
    if (!replaces && !takes_another_curve(w, x_axis)) {
        w.curve_refused = true;
        return false;
    }
    PlotCurve curve = new_plot_curve(channel, curve_colour(w.curves.size() + w.xy_x_curves.size()));
    prepare_curve_data(curve, ds);
    // Fixed bounds that span the curves (as a window opened on one channel gets them) were computed,
    // not typed: they grow to show the new curve too. Bounds of the user's own stay.
    const bool computed_bounds = w.kind == WindowKind::Time && w.y_layout.kind == YLayoutKind::SharedFixed &&
                                 (w.curves.empty() || !(w.y_layout.min < w.y_layout.max) ||
                                  w.y_layout == fixed_layout_from_curves(w.curves));
    if (x_axis) {
        w.xy_x_curves.push_back(std::move(curve));
    } else if (replaces) {
        w.curves[1] = std::move(curve);
    } else {
        w.curves.push_back(std::move(curve));
        if (computed_bounds) w.y_layout = fixed_layout_from_curves(w.curves);
    }
    return true;
}

PlacementRequest maximize_placement(const ScreenRect& area, FrameMargins m) {
    return {{area[0], area[1]},
            std::array<float, 2>{std::max(area[2] - area[0] - m.x, 60.0f), std::max(area[3] - area[1] - m.y, 30.0f)}};
}

bool fills_area(const ScreenRect& outer, const ScreenRect& area) {
    constexpr float kSlack = 1.0f;
    return outer[0] <= area[0] + kSlack && outer[1] <= area[1] + kSlack && outer[2] >= area[2] - kSlack &&
           outer[3] >= area[3] - kSlack;
}

}  // namespace lum
