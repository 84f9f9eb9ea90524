/*
 * Holds the state changes behind a curve window's menus as free functions that work on a
 * PlotWindow, a PlotCurve or a plain list and draw nothing. Typed text runs through one lenient
 * parser, which its callers narrow to finite or clamped values. Zoom steps move between two stacks
 * in the window and leave their result in imposed_range. A channel's calibration isn't applied
 * here: the Dataset is const, so a request value is built and handed back. The last part builds
 * the picker's sorted hits and a cached statistics table.
 */
#include "windows/time_graph/curve_edits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "windows/time_graph/curve_data.h"

namespace lum {

namespace {

std::string_view trim(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Any number the text spells, NaN and infinities included.
std::optional<double> parse_any(std::string_view text) {
    // Works on a copy because the commas are replaced in place. "1,5" reads as 1.5, while
    // "1,234.5" becomes "1.234.5" and is refused, as the parse stops at the second point.
    std::string t(trim(text));
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.empty()) return std::nullopt;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    if (*b == '+') ++b;  // from_chars takes no leading plus
    double v = 0.0;
    auto [p, ec] = std::from_chars(b, e, v);
    // Both tests are needed: ec catches text with no number or one out of double's range such as
    // "1e999", and p != e catches a valid start with a tail, as in "12abc".
    if (ec != std::errc() || p != e) return std::nullopt;
    return v;
}

// NaN counts as no value here: the other argument wins, and the result is NaN only when both are.
// std::min alone would give an answer that depends on the argument order.
double nan_min(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double nan_max(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

bool channel_in(const Dataset& ds, std::size_t ch) { return ch < ds.channels.size(); }

// Folds ASCII letters only; the bytes of accented UTF-8 letters pass through unchanged, so "É" and
// "é" stay different in a search.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string format_number(double v) {
    if (!std::isfinite(v)) return "0";
    // The fixed format always writes a point, so the zero stripping below stops there at the
    // latest: 100 goes "100.000000", "100.", "100" and keeps its own zeros.
    std::string s = fmt::format("{:.6f}", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative such as -0.0000001 rounds to "-0.000000" and is stripped to "-0".
    if (s == "-0") s = "0";
    return s;
}

std::optional<double> parse_number_text(std::string_view text) {
    auto v = parse_any(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

bool num_input_commit(std::string_view text, double& value) {
    auto v = parse_number_text(text);
    if (!v) return false;
    if (*v == value) return false;  // a NaN current value differs from every number
    value = *v;
    return true;
}

std::optional<double> goto_target(std::string_view text, Range2 data) {
    auto v = parse_any(text);
    if (!v || std::isnan(*v)) return std::nullopt;
    // The ends are put in order first because std::clamp requires low <= high. An infinity lands
    // on the matching end of the data.
    return std::clamp(*v, std::min(data[0], data[1]), std::max(data[0], data[1]));
}

// ---- zoom -----------------------------------------------------------------------------------

void zoom_history_push(PlotWindow& w, Range2 visible) {
    w.view_undo.push_back(visible);
    if (w.view_undo.size() > kViewHistoryMax) w.view_undo.erase(w.view_undo.begin());
    w.view_redo.clear();
}

std::optional<Range2> zoom_about_range(Range2 v, Range2 span, double cursor, double f) {
    if (std::isnan(v[0]) || std::isnan(v[1]) || v[0] > v[1]) return std::nullopt;
    // A NaN cursor anchors the zoom at the left edge.
    double c = std::isnan(cursor) ? v[0] : std::clamp(cursor, v[0], v[1]);
    // The cursor keeps its relative place: with view {0, 10}, cursor 2 and f 0.6 this gives 0.8
    // and 6.8, and 2 is still a fifth of the way in. A factor above 1 widens the view instead.
    double lo = c - (c - v[0]) * f;
    double hi = c + (v[1] - c) * f;
    return Range2{nan_max(lo, span[0]), nan_min(hi, span[1])};
}

void zoom_max(PlotWindow& w, Range2 visible, Range2 span) {
    zoom_history_push(w, visible);
    w.imposed_range = span;
}

void zoom_by(PlotWindow& w, Range2 visible, Range2 span, double cursor, double factor) {
    auto r = zoom_about_range(visible, span, cursor, factor);
    // Returning before the push keeps a refused zoom from adding a history step and wiping the
    // redo list.
    if (!r) return;
    zoom_history_push(w, visible);
    w.imposed_range = *r;
}

void zoom_undo(PlotWindow& w, Range2 visible) {
    if (w.view_undo.empty()) return;
    Range2 r = w.view_undo.back();
    w.view_undo.pop_back();
    // Pushed directly and not through zoom_history_push, which would empty the redo list being
    // filled. Undo and redo move one entry from one list to the other, so neither needs a length
    // check.
    w.view_redo.push_back(visible);
    w.imposed_range = r;
}

void zoom_redo(PlotWindow& w, Range2 visible) {
    if (w.view_redo.empty()) return;
    Range2 r = w.view_redo.back();
    w.view_redo.pop_back();
    w.view_undo.push_back(visible);
    w.imposed_range = r;
}

// ---- layout and areas -----------------------------------------------------------------------

YLayout fixed_layout_from_curves(const std::vector<PlotCurve>& curves) {
    // Starting from reversed infinities makes an empty list or all-NaN curves fail the test below.
    // Hidden curves count as well.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const PlotCurve& c : curves) {
        lo = nan_min(lo, c.min);
        hi = nan_max(hi, c.max);
    }
    // hi > lo also rejects a flat curve, whose equal bounds would give a scale of no height.
    if (std::isfinite(lo) && std::isfinite(hi) && hi > lo) return YLayout::shared_fixed(lo, hi);
    return YLayout::shared_fixed(0.0, 1.0);
}

void add_area(std::vector<float>& heights) {
    if (heights.empty()) {
        heights.push_back(1.0f);
        return;
    }
    float s = 0.0f;
    for (float h : heights) s += h;
    float h = s / float(heights.size());
    // std::max(h, 0.1f) would return a NaN h unchanged, hence the separate test. Heights {1, 3}
    // get a third area of 2. The count limit kMaxAreas is left to the caller.
    h = std::isnan(h) ? 0.1f : std::max(h, 0.1f);
    heights.push_back(h);
}

void remove_last_area(std::vector<PlotCurve>& curves, std::vector<float>& heights) {
    // One area remains at least, which also keeps the subtraction below from wrapping.
    if (heights.size() <= 1) return;
    heights.pop_back();
    const std::size_t last = heights.size() - 1;
    for (PlotCurve& c : curves) c.area = std::min(c.area, last);
}

void equalize_areas(std::vector<float>& heights) { std::fill(heights.begin(), heights.end(), 1.0f); }

// ---- reference time -------------------------------------------------------------------------

void set_datum_at(PlotWindow& w, double cursor) {
    w.datum = cursor;
    w.datum_by_click = false;
}

void toggle_placing_datum(PlotWindow& w) { w.datum_by_click = !w.datum_by_click; }

void remove_datum(PlotWindow& w) {
    w.datum.reset();
    w.datum_by_click = false;
}

void open_goto(PlotWindow& w, double cursor) {
    w.goto_open = true;
    w.goto_text = fmt::format("{:.3f}", cursor);
}

// ---- curve settings -------------------------------------------------------------------------

void set_band_edges(PlotCurve& c, float top_pct, float bottom_pct) {
    // NaN would survive clamp; treat it as the nearest sane edge.
    float top = std::isnan(top_pct) ? 0.0f : std::clamp(top_pct / 100.0f, 0.0f, 0.98f);
    // The lower bound follows the top already clamped, so a top of 95 with a bottom of 50 gives
    // 0.95 and 0.97. The top's cap of 0.98 keeps that bound from passing 1, as std::clamp needs.
    float bottom = std::isnan(bottom_pct) ? 1.0f : std::clamp(bottom_pct / 100.0f, top + 0.02f, 1.0f);
    c.man_top = top;
    c.man_bottom = bottom;
}

void freeze_curve_scale(PlotCurve& c, const Dataset& ds, double t0, double t1) {
    // Taken before y_mode is overwritten, so the range is still that of the mode in force.
    Range2 r = curve_y_range(c, ds, t0, t1);
    c.y_mode = CurveYMode::fixed(r[0], r[1]);
}

std::string area_submenu_title(std::size_t area) { return fmt::format("{} {}", tr("Zone :", "Area:"), area + 1); }

std::string curve_entry_text(const PlotCurve& c, const Dataset& ds) { return "● " + curve_label(c, ds); }

bool takes_another_curve(const PlotWindow& w, bool x_curve) {
    return (x_curve ? w.xy_x_curves : w.curves).size() < kMaxWindowCurves && w.curves_left > 0;
}

std::string curve_bound_text() {
    return trf("Pas plus de {} courbes par fenêtre ni de {} en tout.", "No more than {} curves a window or {} in all.",
               kMaxWindowCurves, kMaxLayoutCurves);
}

// Later curves move down by one index, and references to them or to the erased one no longer hold,
// so don't call this while looping over the list.
void remove_curve_at(std::vector<PlotCurve>& curves, std::size_t i) {
    if (i < curves.size()) curves.erase(curves.begin() + std::ptrdiff_t(i));
}

void remove_section_curve(PlotWindow& w, std::size_t i) {
    remove_curve_at(w.curves, i);
    w.gg_cache.reset();
    w.lap_stats.reset();
    w.lap_stats_share.set(0);
}

bool has_ref_kind(const std::vector<RefLine>& lines, RefLineKind k) {
    return std::any_of(lines.begin(), lines.end(), [k](const RefLine& r) { return r.kind == k; });
}

void toggle_ref_kind(std::vector<RefLine>& lines, RefLineKind k) {
    if (has_ref_kind(lines, k)) {
        std::erase_if(lines, [k](const RefLine& r) { return r.kind == k; });
    } else {
        lines.push_back(RefLine{k, 0.0});
    }
}

std::optional<std::size_t> first_custom(const std::vector<RefLine>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == RefLineKind::Custom) return i;
    return std::nullopt;
}

void set_custom_line(std::vector<RefLine>& lines, bool on, double value) {
    auto i = first_custom(lines);
    if (on && !i) lines.push_back(RefLine::custom(value));
    if (!on && i) lines.erase(lines.begin() + std::ptrdiff_t(*i));
}

void edit_custom_value(std::vector<RefLine>& lines, double value) {
    if (auto i = first_custom(lines)) lines[*i].value = value;
}

// ---- calibration ----------------------------------------------------------------------------

CalWorking cal_working(const Dataset& ds, std::size_t channel) {
    CalWorking w;
    if (channel_in(ds, channel) && ds.channels[channel].cal) {
        const ChannelCal& c = *ds.channels[channel].cal;
        w.slope = c.scale;
        w.offset = c.offset;
        w.unit = c.unit;
        // Tells a channel calibrated with slope 1 and offset 0 from one without calibration; the
        // form offers its reset on this flag.
        w.has_cal = true;
    }
    return w;
}

std::optional<CalibrationRequest> cal_set_request(std::size_t channel, const CalWorking& w) {
    if (!std::isfinite(w.slope) || !std::isfinite(w.offset)) return std::nullopt;
    // The cut is made on a copy, so the form's own text isn't shortened.
    std::string unit = w.unit;
    (void)cut_utf8(unit, kMaxSettingsNameBytes);  // as a layout keeps it
    return CalibrationRequest{channel, ChannelCal{w.slope, w.offset, std::move(unit)}};
}

CalibrationRequest cal_clear_request(std::size_t channel) { return CalibrationRequest{channel, std::nullopt}; }

std::string linearization_label(const Dataset& ds, std::size_t channel) {
    bool on = channel_in(ds, channel) && ds.channels[channel].cal.has_value();
    return on ? tr("Linéarisation ✓", "Linearization ✓") : tr("Linéarisation…", "Linearization…");
}

std::string calibration_title(const Dataset& ds, std::size_t channel) {
    bool on = channel_in(ds, channel) && ds.channels[channel].cal.has_value();
    return on ? "Calibration ✓" : "Calibration…";
}

std::string channel_filter_label(const Dataset& ds, std::size_t channel) {
    bool on = channel_in(ds, channel) && !ds.channels[channel].filter.is_none();
    return on ? tr("Filtre du canal ✓", "Channel filter ✓") : tr("Filtre du canal…", "Channel filter…");
}

// ---- filters --------------------------------------------------------------------------------

double filter_cutoff_working(const Filter& f) { return f.kind == FilterKind::LowPass ? f.cutoff_hz : 5.0; }
double filter_window_working(const Filter& f) { return f.kind == FilterKind::MovingAverage ? f.window_ms : 100.0; }

Filter lowpass_choice(double hz) {
    // std::clamp passes a NaN through, so it is replaced first. 5000 Hz becomes 1000.
    if (std::isnan(hz)) hz = 5.0;
    return Filter::low_pass(std::clamp(hz, kCutoffMin, kCutoffMax));
}

Filter moving_average_choice(double ms) {
    if (std::isnan(ms)) ms = 100.0;
    return Filter::moving_average(std::clamp(ms, kWindowMin, kWindowMax));
}

// ---- picker ---------------------------------------------------------------------------------

std::vector<std::size_t> picker_matches(const Dataset& ds, std::string_view text) {
    const std::string q = lower(trim(text));
    std::vector<std::pair<std::string, std::size_t>> hits;
    for (std::size_t i = 0; i < ds.channels.size(); ++i) {
        std::string n = lower(ds.channels[i].name);
        if (q.empty() || n.find(q) != std::string::npos) hits.emplace_back(std::move(n), i);
    }
    // Hits were gathered in index order, which the stable sort keeps for equal names. The
    // comparison is by byte, so names starting with an accented UTF-8 letter come after z.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> out;
    out.reserve(hits.size());
    for (auto& h : hits) out.push_back(h.second);
    return out;
}

// ---- Max & Min ------------------------------------------------------------------------------

const std::vector<MinMaxRow>& minmax_rows(PlotWindow& w, const Dataset& ds, double start, double end, bool all) {
    // A NaN start or end never equals itself, so it rebuilds the table on each call.
    const bool same = w.minmax_cache && w.minmax_cache->start == start && w.minmax_cache->end == end &&
                      w.minmax_cache->all == all;
    if (!same) {
        MinMaxCache cache{start, end, all, {}};
        for (const PlotCurve& c : w.curves) {
            if (c.hidden) continue;
            if (auto row = curve_range_stats(c, ds, start, end, all)) cache.rows.push_back(std::move(*row));
        }
        w.minmax_cache = std::move(cache);
    }
    // The reference points into the window's cache and is valid until the next rebuild or reset.
    return w.minmax_cache->rows;
}

std::string minmax_copy_text(const std::vector<MinMaxRow>& rows) {
    // The column order here must match the row format below: the X columns use three decimals, the
    // other values six, and some titles follow the interface language.
    std::string out = fmt::format("{}\tMin\tMin X\tMax\tMax X\t{}\t{}\tσ\tN\n", tr("Canal", "Channel"),
                                  tr("Moy", "Avg"), tr("Moy |x|", "Avg |x|"));
    for (const MinMaxRow& r : rows)
        out += fmt::format("{}\t{:.6f}\t{:.3f}\t{:.6f}\t{:.3f}\t{:.6f}\t{:.6f}\t{:.6f}\t{}\n", r.label, r.min, r.min_x,
                           r.max, r.max_x, r.avg, r.avg_abs, r.sigma, r.n);
    return out;
}

}  // namespace lum
