// The records live in the core library (a file named *_window.cpp would go to the GUI one).
#include "windows/time_graph/plot_window.h"

#include <utility>

namespace lum {

PlotCurve new_plot_curve(std::size_t channel, Rgba color) {
    PlotCurve c;
    c.channel = channel;
    c.color = color;
    return c;
}

PlotWindow new_plot_window(std::uint64_t id, std::string title, std::vector<PlotCurve> curves, YLayout y_layout) {
    PlotWindow w;
    w.id = id;
    w.title = std::move(title);
    w.curves = std::move(curves);
    w.y_layout = y_layout;
    return w;
}

// Adds the newest view at the back and drops the oldest at the front once there are more than
// kViewHistoryMax. A new view also empties the redo list, since its entries followed from a state
// that has now been left.
void push_view_history(PlotWindow& window, Range2 view) {
    window.view_undo.push_back(view);
    if (window.view_undo.size() > kViewHistoryMax)
        window.view_undo.erase(window.view_undo.begin(),
                               window.view_undo.begin() + std::ptrdiff_t(window.view_undo.size() - kViewHistoryMax));
    window.view_redo.clear();
}

// A range with t0 not below t1 leaves the windows and their histories as they are, but the cursor
// still moves to t0.
void zoom_windows_to_range(std::vector<PlotWindow>& windows, double& cursor, double t0, double t1) {
    if (t0 < t1) {
        for (auto& w : windows) {
            if (w.kind != WindowKind::Time) continue;
            push_view_history(w, w.view_x);
            w.imposed_range = Range2{t0, t1};
        }
    }
    cursor = t0;
}

}  // namespace lum
