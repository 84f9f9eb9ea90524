/*
 * Turns the curves of a window into a flat list of shapes, one slot of equal width per curve from
 * left to right. The marks' period is found once for the whole row, while each curve gets its own
 * scale, through which its fill, marks and zero line are placed. The list is in painting order, so
 * later shapes cover earlier ones, and nothing is kept between calls.
 */
#include "windows/instruments/bars.h"

#include <algorithm>
#include <cmath>


#include "base/ellipsis.h"

#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/instruments/instrument_conventions.h"

namespace lum {

Range2 bars_scale(const PlotCurve& c) {
    double mn = c.min, mx = c.max;
    if (c.y_mode.kind == CurveYModeKind::Fixed) {
        mn = c.y_mode.min;
        mx = c.y_mode.max;
    }
    if (!std::isfinite(mn) || !std::isfinite(mx)) return {0.0, 1.0};
    if (mx > mn) return {mn, mx};
    // A flat series at 20 gives d = 1 and the scale 19 to 21; one at 0 gives -0.5 to 0.5. The
    // floor of 0.5 keeps a width when min is 0, which bars_shapes needs because it divides by hi -
    // lo.
    const double d = std::max(0.05 * std::abs(mn), 0.5);
    return {mn - d, mn + d};
}

Range2 bars_period(const PlotWindow& w, const Dataset& ds) {
    // The linked zoom is returned as it stands, not cut to the recording's span.
    if (w.bars_follow && w.linked_zoom && (*w.linked_zoom)[1] > (*w.linked_zoom)[0]) return *w.linked_zoom;
    if (!ds.time.empty() && ds.time.back() > ds.time.front()) return {ds.time.front(), ds.time.back()};
    return {0.0, 1.0};
}

std::vector<PaintShape> bars_shapes(const PlotWindow& w, const Dataset& ds, double cursor, std::array<float, 4> area,
                                    const Palette& pal, const TextMeasure& measure) {
    std::vector<PaintShape> out;
    const std::size_t n = w.curves.size();
    if (n == 0) return out;
    const auto [left, top, right, bottom] = area;
    // The early return above keeps n from being 0 here. Four curves in 400 points get slots of
    // 100, with each bar from 18 to 82 in its slot.
    const float s = (right - left) / float(n);
    const float ty = top + 24.0f, by = bottom - 26.0f;
    const Range2 period = bars_period(w, ds);
    for (std::size_t i = 0; i < n; ++i) {
        const PlotCurve& c = w.curves[i];
        const float x = left + float(i) * s;
        const float bx0 = x + 0.18f * s, bx1 = x + 0.82f * s;
        const auto [lo, hi] = bars_scale(c);
        const auto y_of = [&, lo = lo, hi = hi](double v) {
            // Values beyond the scale stop at the bar's ends. On a scale of 0 to 10, 2.5 lands a
            // quarter of the way up from by, as screen y grows downwards.
            const double f = std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
            return static_cast<float>(by - f * (by - ty));
        };
        out.push_back(paint_rect({bx0, ty}, {bx1, by}, pal[8], 3.0f, true));
        out.push_back(paint_rect({bx0, ty}, {bx1, by}, pal[12], 3.0f, false, 1.0f));
        const double v = curve_value_at(c, ds, cursor);
        if (std::isfinite(v)) {
            // The fill starts from zero when the scale reaches across it, else from the low end:
            // on -10 to 10 a value of -4 fills downwards from the middle, on 5 to 10 it fills up
            // from 5. The min and max below order the two edges for both directions.
            const double base = hi > 0.0 ? std::max(lo, 0.0) : lo;
            const float y0 = y_of(base), y1 = y_of(v);
            out.push_back(paint_rect({bx0 + 2.0f, std::min(y0, y1)}, {bx1 - 2.0f, std::max(y0, y1)}, colour_at(c.color, 0.85f),
                                     2.0f, true));
        }
        if (const std::optional<Range2> m = curve_period_extremes(c, ds, period[0], period[1])) {
            for (double mv : {(*m)[0], (*m)[1]}) {
                const float y = y_of(mv);
                out.push_back(paint_segment({bx0 - 4.0f, y}, {bx1 + 4.0f, y}, colour_at(c.color, 0.6f), 1.2f));
            }
        }
        if (lo < 0.0 && 0.0 < hi) out.push_back(paint_segment({bx0, y_of(0.0)}, {bx1, y_of(0.0)}, pal[14], 1.0f));
        // Each bar's texts within its own slot: the value fitted, the label cut with "…".
        const float mid = x + 0.5f * s, room = s - 4.0f;
        const std::string label = fit_with_ellipsis(curve_label(c, ds), room, [&](std::string_view t) {
            return measure(TextFont::Proportional, 11.5f, t)[0];
        });
        out.push_back(paint_text({mid, top + 4.0f}, TextAnchor::Top, TextFont::Proportional, 11.5f, c.color, label));
        // A value that is not finite leaves the track without a fill, yet its text is still fitted
        // and placed.
        const FittedText value = fit_instrument_value(v, "", 12.0f, kBarsSmallestText, room, measure);
        out.push_back(paint_text({mid, bottom - 4.0f}, TextAnchor::Bottom, TextFont::Mono, value.size, c.color,
                                 value.text));
    }
    return out;
}

}  // namespace lum
