/*
 * Converts between live plot windows and the records a layout is saved in, in both directions.
 * Saving copies the shared settings part as a whole and replaces each curve's channel index by the
 * channel's name; loading looks that name up in the given recording and rebuilds the curve data.
 * On load, curves that find no channel drop out first, and only then is it decided whether a
 * window is made and an id spent.
 */
#include "windows/frame/window_config.h"

#include <algorithm>
#include <limits>

#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

// A 64-bit count held at the largest 32-bit one rather than wrapped.
unsigned narrow_count(std::uint64_t v) {
    return unsigned(std::min<std::uint64_t>(v, std::numeric_limits<unsigned>::max()));
}

std::vector<PlotCurve> curves_from(const std::vector<CurveConfig>& configs, const Dataset& ds) {
    std::vector<PlotCurve> out;
    out.reserve(configs.size());
    for (const auto& c : configs)
        if (auto curve = curve_from_config(c, ds)) out.push_back(std::move(*curve));
    return out;
}

std::vector<CurveConfig> configs_from(const std::vector<PlotCurve>& curves, const Dataset& ds) {
    std::vector<CurveConfig> out;
    out.reserve(curves.size());
    for (const auto& c : curves) out.push_back(curve_to_config(c, ds));
    return out;
}

// A live window keeps its counts within 32 bits, as it always has: the layout written from it stays
// byte for byte what it was for the same document.
void narrow_counts(WindowSettings& s) {
    s.hist_bins = narrow_count(s.hist_bins);
    s.psd_nfft = narrow_count(s.psd_nfft);
    s.rain_nfft = narrow_count(s.rain_nfft);
}

}  // namespace

CurveConfig curve_to_config(const PlotCurve& curve, const Dataset& ds) {
    CurveConfig c;
    static_cast<CurveSettings&>(c) = curve;
    // An index past the recording's channels leaves the name at its default instead of reading out
    // of bounds.
    if (curve.channel < ds.channels.size()) c.channel = ds.channels[curve.channel].name;
    c.color = {curve.color.r, curve.color.g, curve.color.b, curve.color.a};
    return c;
}

WindowConfig window_to_config(const PlotWindow& w, const Dataset& ds) {
    WindowConfig c;
    static_cast<WindowSettings&>(c) = w;
    c.title = w.title;
    c.y_layout = w.y_layout;
    c.curves = configs_from(w.curves, ds);
    c.rect = w.rect;
    c.area_heights = w.area_heights;
    c.xy_x_curves = configs_from(w.xy_x_curves, ds);
    return c;
}

std::optional<PlotCurve> curve_from_config(const CurveConfig& config, const Dataset& ds) {
    auto it = std::find_if(ds.channels.begin(), ds.channels.end(),
                           [&](const Channel& ch) { return ch.name == config.channel; });
    if (it == ds.channels.end()) return std::nullopt;
    PlotCurve curve = new_plot_curve(std::size_t(it - ds.channels.begin()),
                                     Rgba{config.color[0], config.color[1], config.color[2], config.color[3]});
    // The settings go in before the data is prepared, because the preparation uses the curve's
    // saved filter.
    static_cast<CurveSettings&>(curve) = config;
    prepare_curve_data(curve, ds);
    return curve;
}

std::optional<PlotWindow> window_from_config(const WindowConfig& config, const Dataset& ds, std::uint64_t& next_id) {
    auto curves = curves_from(config.curves, ds);
    const bool needs_curves =
        config.kind == WindowKind::Time || config.kind == WindowKind::Xy || config.kind == WindowKind::Table;
    // Decided before an id is taken; the kinds not listed above are opened even with no curves.
    if (curves.empty() && needs_curves) return std::nullopt;
    PlotWindow w = new_plot_window(next_id, config.title, std::move(curves), config.y_layout);
    // Overwrites the whole settings part set by new_plot_window, so the counts can only be
    // narrowed after it.
    static_cast<WindowSettings&>(w) = config;
    narrow_counts(w);
    w.pending_rect = config.rect;
    // An empty list keeps the heights the new window came with.
    if (!config.area_heights.empty()) w.area_heights = config.area_heights;
    w.xy_x_curves = curves_from(config.xy_x_curves, ds);
    ++next_id;
    return w;
}

}  // namespace lum
