/*
 * Turns laps and curve statistics into the report's rows and cell texts, and into the trend's list
 * of shapes; nothing is painted here and the plot window is only read. For the trend, the chosen
 * statistic of each lap gives a range, and value and range give points placed in equal slots, one
 * per lap. Finding the hovered lap inverts that slot placement, so the two formulas must change
 * together. A missing figure travels as NaN: the report shows it as a dash, the trend leaves its
 * point out.
 */
#include "windows/laps/lap_report.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/frame/touch_gear.h"
#include "windows/instruments/instrument_conventions.h"

namespace lum {

namespace {
// Floor for the second fitting attempt in trend_picture, where a line that is too wide even with
// its name cut may shrink from 12.
constexpr float kTrendSmallestText = 8.0f;
}  // namespace

// The laps are copied, so the result does not depend on the span staying alive.
std::optional<LapReportRows> lap_report_rows(std::span<const Lap> laps, const Dataset& ds) {
    if (!laps.empty()) return LapReportRows{std::vector<Lap>(laps.begin(), laps.end()), false};
    // Written as a negated comparison so that a NaN end time is refused too, along with a single
    // sample or an axis that does not advance.
    if (ds.time.empty() || !(ds.time.back() > ds.time.front())) return std::nullopt;
    return LapReportRows{{Lap{1, ds.time.front(), ds.time.back()}}, true};
}

std::vector<float> lap_report_column_widths(std::span<const float> needed, float available) {
    std::vector<float> out(needed.begin(), needed.end());
    float total = 0.0f;
    for (float w : out) total += w;
    // Also keeps an empty table away from the division below. Needs of 50, 50 and 100 in 260 leave
    // 60, so each column gains 20: 70, 70 and 120.
    if (out.empty() || !(total < available)) return out;
    const float extra = (available - total) / float(out.size());
    for (float& w : out) w += extra;
    return out;
}

std::optional<std::size_t> best_lap_row(std::span<const Lap> rows) {
    // A lone row, the whole run included, has nothing to be compared with. The result is an index
    // into rows, not a lap number.
    if (rows.size() < 2) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i].end - rows[i].start < rows[best].end - rows[best].start) best = i;
    return best;
}

std::string lap_stat_text(double v) { return std::isfinite(v) ? fmt::format("{:.3f}", v) : std::string("—"); }

// The window finds a cell's curve from its position, so the three lap texts must stay first and
// each curve must add exactly three.
std::vector<std::string> lap_report_row_texts(const Lap& lap, bool whole_run, const LapStatsTable& stats,
                                              std::size_t row) {
    std::vector<std::string> out;
    out.reserve(3 + 3 * stats.size());
    out.push_back(whole_run ? std::string("Run") : fmt::format("{}", lap.number));
    out.push_back(fmt::format("{:.3f}", lap.start));
    out.push_back(fmt::format("{:.3f}", lap.end - lap.start));
    for (const std::vector<LapStat>& curve : stats) {
        // A curve's list may be shorter than the rows, or empty when its statistics were not
        // computed; NaN then becomes a dash in all three cells.
        const LapStat s = row < curve.size() ? curve[row] : LapStat{NAN, NAN, NAN, 0};
        out.push_back(lap_stat_text(s.min));
        out.push_back(lap_stat_text(s.max));
        out.push_back(lap_stat_text(s.mean));
    }
    return out;
}

// The deeper bottom margin holds the lap labels that trend_picture sets along the area's lower
// edge.
TrendRect trend_plot_rect(const TrendRect& a) { return {a[0] + 14.0f, a[1] + 10.0f, a[2] - 14.0f, a[3] - 24.0f}; }

// Between 0 and 100 with 4 laps a slot is 25 wide, so lap 1 is centred at 1.5 · 25 = 37.5. The
// floor of 1 on n avoids dividing by zero.
float trend_slot_x(const TrendRect& p, std::size_t n, std::size_t i) {
    return p[0] + (float(i) + 0.5f) * (p[2] - p[0]) / float(std::max<std::size_t>(n, 1));
}

std::size_t trend_hovered_lap(const TrendRect& p, std::size_t n, float x) {
    // The 0 returned here is no valid index, so callers must rule out an empty list themselves.
    if (n == 0) return 0;
    // In floating point first: a plot of no width gives ±inf or NaN here.
    double h = std::round(double(n) * (double(x) - p[0]) / (double(p[2]) - p[0]) - 0.5);
    // The negated tests matter: NaN fails every comparison and so ends at the first lap, while
    // +inf ends at the last. What remains lies strictly between 0 and n - 1, which makes the cast
    // well defined.
    if (!(h > 0.0)) return 0;
    if (!(h < double(n - 1))) return n - 1;
    return std::size_t(h);
}

// Integer division: up to 23 laps are all labelled, and 40 laps give every third one.
std::size_t trend_label_step(std::size_t n) { return std::max<std::size_t>(1, n / 12); }

// One value per lap, in order, NaN included, so that an index still names the same lap. A lap
// without samples has NaN extremes, and its range is NaN as well.
std::vector<double> trend_values(std::span<const LapStat> stats, TrendStat stat) {
    std::vector<double> out;
    out.reserve(stats.size());
    for (const LapStat& s : stats) {
        switch (stat) {
            case TrendStat::Max: out.push_back(s.max); break;
            case TrendStat::Min: out.push_back(s.min); break;
            case TrendStat::Avg: out.push_back(s.mean); break;
            case TrendStat::Range: out.push_back(s.max - s.min); break;
        }
    }
    return out;
}

std::array<double, 2> trend_range(std::span<const double> values) {
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // With no finite value lo is still +inf and hi -inf, which fails this test.
    if (!(lo <= hi)) return {0.0, 1.0};
    if (lo < hi) return {lo, hi};
    // Gives a flat series some height, as trend_points divides by hi - lo. A constant 40 gets a
    // margin of 2 and spans 38 to 42; a constant 0 gets 0.5 and spans -0.5 to 0.5.
    const double m = std::max(0.05 * std::abs(lo), 0.5);
    return {lo - m, lo + m};
}

std::vector<PaintPoint> trend_points(std::span<const double> values, double lo, double hi, std::size_t n,
                                     const TrendRect& p) {
    std::vector<PaintPoint> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // The slot is taken from i, not from the number of points so far, so laps after a gap keep
        // their place; a polyline through the result bridges the gap.
        if (!std::isfinite(v)) continue;
        const double f = (v - lo) / (hi - lo);
        // Screen y grows downwards, so the fraction is taken off the bottom edge: with a range of
        // 10 to 20, a value of 15 lands halfway up.
        out.push_back({trend_slot_x(p, n, i), float(double(p[3]) - f * (double(p[3]) - p[1]))});
    }
    return out;
}

std::string trend_stat_label(TrendStat stat) {
    switch (stat) {
        case TrendStat::Max: return "max";
        case TrendStat::Min: return "min";
        case TrendStat::Avg: return tr("moy", "avg");
        case TrendStat::Range: return tr("étendue", "range");
    }
    return "max";
}

std::string trend_header_text(const Lap& lap) {
    return fmt::format("{}  ·  {:.3f} s", fmt::format("Lap {}", lap.number), lap.end - lap.start);
}

// The layout is settled before any shape is added: left edge, text sizes, legend height, then top
// and bottom. Shapes are listed from back to front: grid and scale, lap labels, hover line,
// curves, read-outs.
TrendPicture trend_picture(const PlotWindow& w, const Dataset& ds, std::span<const Lap> laps,
                           const LapStatsTable& stats, const TrendRect& a, std::optional<float> hover_x,
                           const Palette& pal, const TextMeasure& measure) {
    TrendPicture out;
    std::vector<PaintShape>& s = out.shapes;
    const std::size_t n = laps.size();
    // Later steps use n - 1 and laps.back(), which need at least one lap.
    if (n == 0) return out;
    // The legend (header and one row a curve) stands above the lines, and a lone curve's scale on
    // their left (each curve has its own range, so with more than one a scale would read wrong for
    // all but one): the plot keeps what they leave.
    TrendRect p = trend_plot_rect(a);
    std::vector<std::string> scale;
    std::optional<Rgba> scale_colour;
    if (stats.size() == 1) {
        const auto [lo, hi] = trend_range(trend_values(stats[0], w.trend_stat));
        // Four equal steps give five labels from lo to hi: 10 to 20 is marked at 10, 12.5, 15,
        // 17.5 and 20, subject to the decimals chosen for the step.
        const double step = (hi - lo) / 4.0;
        const int d = label_decimals(step);
        for (int k = 0; k <= 4; ++k) scale.push_back(fmt::format("{:.{}f}", lo + step * k, d));
        scale_colour = w.curves.empty() ? pal[0] : w.curves[0].color;
        std::size_t chars = 0;
        for (const std::string& t : scale) chars = std::max(chars, t.size());
        // The left edge moves right for the longest label, 5 characters putting it 42.5 from the
        // area's edge, but stops where 40 of plot width would be left, or stays put if there is
        // less already.
        p[0] = std::min(a[0] + 10.0f + 6.5f * float(chars), std::max(p[2] - 40.0f, p[0]));
    }
    // The read-outs at the top-right, clear of the touch gear, each fitted to the width it has
    // (the curve's name gives way before its value); the lines close up as the text gets smaller.
    const float text_right = readout_right(a[2], w.touch) - 8.0f;
    const PaintPoint room{text_right - (a[0] + 4.0f), a[3] - a[1]};
    // Without a pointer the read-outs show the last lap. The lookup uses only the plot's left and
    // right edges, which are final by now, so it agrees with the hover line further down.
    const std::size_t shown = hover_x ? trend_hovered_lap(p, n, *hover_x) : n - 1;
    // A line keeps its size with its name cut, and only then gets smaller.
    const auto fitted = [&](const std::string& text, std::size_t name_bytes) {
        if (!measure) return RoomFit{text, 12.0f, true};
        RoomFit f = fit_to_room(text, name_bytes, TextFont::Mono, 12.0f, 12.0f, room, measure);
        return f.fits ? f : fit_to_room(text, name_bytes, TextFont::Mono, 12.0f, kTrendSmallestText, room, measure);
    };
    std::vector<RoomFit> lines;
    // A name length of 0 marks nothing in the header as name to be cut.
    lines.push_back(fitted(trend_header_text(laps[shown]), 0));
    std::vector<double> shown_values;
    for (std::size_t c = 0; c < stats.size(); ++c) {
        const std::vector<double> v = trend_values(stats[c], w.trend_stat);
        // Keeps one entry per curve even when its list is too short for the shown lap.
        shown_values.push_back(shown < v.size() ? v[shown] : NAN);
        const std::string label = c < w.curves.size() ? curve_label(w.curves[c], ds) : std::string();
        const double x = shown_values.back();
        const std::string rest = fmt::format(" {} = {}", trend_stat_label(w.trend_stat),
                                             std::isnan(x) ? std::string("NaN") : fmt::format("{:.3f}", x));
        // The label's byte count tells the fitting which leading part may be cut; the statistic
        // and its value follow it.
        lines.push_back(fitted(label + rest, label.size()));
    }
    float size = 12.0f;
    // One size for all lines, the smallest any of them needed. At 8 the spacing between curve
    // lines drops from 15 to 10.
    for (const RoomFit& l : lines) size = std::min(size, l.size);
    const float pitch = 15.0f * size / 12.0f;
    // Must follow the same offsets as the read-outs painted at the end. Two curves at size 12 take
    // 4 + 16 + 30 + 4 = 54 from the top.
    const float legend_bottom = a[1] + 4.0f + 16.0f * size / 12.0f + pitch * float(stats.size()) + 4.0f;
    // The plot starts below the legend, so that its scale never meets a read-out.
    p[1] = std::max(p[1], legend_bottom + (stats.size() == 1 ? 7.0f : 0.0f));
    // When the legend uses up the height, the plot collapses to zero height instead of turning
    // upside down.
    p[3] = std::max(p[3], p[1]);
    // Scale labels closer than their height are thinned out, the ends kept first.
    const float label_h = measure ? measure(TextFont::Mono, 10.5f, "0")[1] : 13.0f;
    const float spacing = (p[3] - p[1]) * 0.25f;
    // With labels 13 high, a spacing of 10 keeps the labels 0, 2 and 4, and a spacing of 5 only
    // the two ends. A stride of 5 leaves just the lowest one.
    const int stride = spacing >= label_h ? 1 : 2.0f * spacing >= label_h ? 2 : 4.0f * spacing >= label_h ? 4 : 5;
    for (int k = 0; k <= 4; ++k) {
        const float y = p[3] - float(k) * (p[3] - p[1]) * 0.25f;
        if (k > 0 && k < 4) s.push_back(paint_segment({p[0], y}, {p[2], y}, pal[13], 1.0f));
        // The scale colour is set only together with the five texts, so it also guards the index
        // into them. Both k and the texts run from the bottom up.
        if (scale_colour && k % stride == 0)
            s.push_back(paint_text({p[0] - 4.0f, y}, TextAnchor::Right, TextFont::Mono, 10.5f,
                                   colour_at(*scale_colour, 0.8f), scale[std::size_t(k)]));
    }
    // Every step-th lap is labelled, fewer where the labels would meet in a narrow plot.
    std::size_t step = trend_label_step(n);
    if (measure) {
        const float slot = (p[2] - p[0]) / float(n);
        // The last lap's label stands for the widest, with 3 added as a gap. Slots of 10 and a
        // width of 25 raise the step from 1 to 3; if it reaches n, only the first lap is labelled.
        const float widest = measure(TextFont::Mono, 10.5f, fmt::format("L{}", laps.back().number))[0] + 3.0f;
        while (step < n && float(step) * slot < widest) ++step;
    }
    // The lap labels under the plot, left out when the plot was squeezed down onto them.
    const bool lap_labels = a[3] - 4.0f - label_h >= std::max(p[3] + (scale_colour ? 0.5f * label_h : 0.0f), legend_bottom);
    for (std::size_t i = 0; i < n && lap_labels; i += step)
        s.push_back(paint_text({trend_slot_x(p, n, i), a[3] - 4.0f}, TextAnchor::Bottom, TextFont::Mono, 10.5f, pal[9],
                               fmt::format("L{}", laps[i].number)));
    if (hover_x) {
        out.hovered = trend_hovered_lap(p, n, *hover_x);
        // The line snaps to the centre of the lap's slot, where that lap's points are, rather than
        // following the pointer.
        const float x = trend_slot_x(p, n, *out.hovered);
        s.push_back(paint_segment({x, p[1]}, {x, p[3]}, colour_at(pal[11], 0.6f), 1.0f));
    }
    for (std::size_t c = 0; c < stats.size(); ++c) {
        const Rgba colour = c < w.curves.size() ? w.curves[c].color : pal[c % 8];
        const std::vector<double> v = trend_values(stats[c], w.trend_stat);
        // Each curve is scaled to its own range, so heights cannot be compared between curves.
        const auto [lo, hi] = trend_range(v);
        const std::vector<PaintPoint> pts = trend_points(v, lo, hi, n, p);
        // A single finite value makes no line but still shows as a dot.
        if (pts.size() >= 2) s.push_back(paint_polyline(pts, colour, 1.6f));
        for (const PaintPoint& q : pts) s.push_back(paint_circle(q, 2.6f, colour, true));
    }
    s.push_back(paint_text({text_right, a[1] + 4.0f}, TextAnchor::TopRight, TextFont::Mono, size, pal[9], lines[0].text));
    for (std::size_t c = 0; c < stats.size(); ++c) {
        // Must pick the same colour as the curve loop above, since colour is what ties a read-out
        // to its line.
        const Rgba colour = c < w.curves.size() ? w.curves[c].color : pal[c % 8];
        // Entry 0 of lines is the header, so curve c reads entry c + 1.
        s.push_back(paint_text({text_right, a[1] + 4.0f + 16.0f * size / 12.0f + pitch * float(c)}, TextAnchor::TopRight,
                               TextFont::Mono, size, colour, lines[c + 1].text));
    }
    return out;
}

}  // namespace lum
