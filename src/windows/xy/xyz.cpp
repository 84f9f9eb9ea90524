/*
 * Turns the first X curve and the first one or two plotted curves into a cloud of points in a unit
 * cube, then into paint shapes for a view that can be orbited. refresh_xyz_cloud keeps the cloud
 * in the window's xyz_cache and rebuilds it through compute_xyz_cloud when xyz_key differs.
 * xyz_picture reads that cache and does not fill it, so a refresh has to come first. Yaw, pitch
 * and zoom are not in the key: turning the view projects the same points again without resampling.
 * The cache's points and times run in parallel, which lets the cursor's time pick its point by
 * index.
 */
#include "windows/xy/xyz.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/dsp.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/instruments/instrument_conventions.h"
#include "windows/time_graph/sample_lookup.h"
#include "windows/xy/orbit_view.h"

namespace lum {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The double's machine epsilon, used as the smallest divisor when a coordinate is scaled by its
// range.
constexpr double kEps = 2.220446049250313e-16;

constexpr OrbitLimits kOrbit{0.7f, 0.42f, 1.55f, 0.2f, 10.0f};

// Lets the key compare period limits by exact bit pattern, infinities included, with no tolerance.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The time span that feeds the cloud. Unless the window follows and a linked zoom is set, both
// limits are infinite, which compute_xyz_cloud takes as the whole axis without searching it.
Range2 xyz_period(const PlotWindow& w) {
    if (w.xyz_follow && w.linked_zoom) return *w.linked_zoom;
    return {-kInf, kInf};
}

// The curve's values at the visited indices of the base: read in place when its axis is the base's
// storage (NaN past its values), else resampled at the visited times only.
std::vector<double> values_at(const PlotCurve& c, const Dataset& ds, std::span<const double> base,
                              std::span<const std::size_t> at, std::span<const double> targets, bool zero_past_end) {
    const auto t = curve_times(c, ds);
    const auto v = curve_values(c, ds);
    // Same address and same length mean the same axis, so an index into the base is also an index
    // into this curve. Equal times held in other storage take the resampling path.
    if (t.data() == base.data() && t.size() == base.size()) {
        std::vector<double> out(at.size());
        // A Y value past the curve's end becomes NaN, which later drops the point; a Z value past
        // the end becomes 0, so the point stays.
        const double past = zero_past_end ? 0.0 : std::numeric_limits<double>::quiet_NaN();
        for (std::size_t k = 0; k < at.size(); ++k) out[k] = at[k] < v.size() ? v[at[k]] : past;
        return out;
    }
    return resample_near(t, v, targets);
}

// Gives a range of non-zero width for scaling and labels. A constant is padded by 5 % of its size
// but at least 0.5: 20 gives 19 to 21, while 3 gives 2.5 to 3.5. With no samples the limits are
// still infinite, hence the fixed 0 to 1.
Range2 widened(double mn, double mx, bool any) {
    if (!any) return {0.0, 1.0};
    if (!(mn < mx)) {
        const double p = std::max(0.05 * std::abs(mn), 0.5);
        return {mn - p, mn + p};
    }
    return {mn, mx};
}

}  // namespace

// The window's raw settings are left untouched; the limits are applied on reading, so the
// projection and the status text both work from the same limited values.
XyzView xyz_view(const PlotWindow& w) {
    const OrbitAngles a = orbit_angles(w.xyz_yaw, w.xyz_pitch, w.xyz_zoom, kOrbit);
    return {a.yaw, a.pitch, a.zoom};
}

void xyz_apply_input(PlotWindow& w, float dx, float dy, float scroll) {
    orbit_apply_drag_wheel(w.xyz_yaw, w.xyz_pitch, w.xyz_zoom, kOrbit, dx, dy, scroll);
}

std::vector<double> curve_values_on_time_base(const PlotCurve& c, const Dataset& ds, std::span<const double> base) {
    const auto t = curve_times(c, ds);
    const auto v = curve_values(c, ds);
    // The copy has the length of the curve's values, which can differ from that of the base, so
    // callers must not index it by base position unchecked.
    if (t.data() == base.data() && t.size() == base.size()) return {v.begin(), v.end()};
    return resample_to_times(t, v, base);
}

std::vector<std::array<float, 3>> xyz_unit_cube_points(std::span<const std::array<double, 4>> samples,
                                                       const std::array<std::array<double, 2>, 3>& r) {
    std::vector<std::array<float, 3>> out;
    out.reserve(samples.size());
    for (const auto& s : samples) {
        std::array<float, 3> p{};
        // With a range of 10 to 20, the values 10, 15 and 20 become -0.5, 0 and 0.5. The
        // subtraction is done in double before narrowing, which keeps small changes on a large
        // offset. The fourth element of a sample, its time, is not used here.
        for (int k = 0; k < 3; ++k) p[k] = float((s[k] - r[k][0]) / std::max(r[k][1] - r[k][0], kEps) - 0.5);
        out.push_back(p);
    }
    return out;
}

// Holds what decides the cloud: the curves with their stamps, the axis length and the period. A
// new setting that changes the points must be added here, or refresh_xyz_cloud will keep a stale
// cloud. Needs at least one X curve and one plotted curve, which both callers check first; without
// a second curve the Z fields keep their defaults.
XyzKey xyz_key(const PlotWindow& w, const Dataset& ds) {
    XyzKey k;
    const PlotCurve& x = w.xy_x_curves[0];
    k.x = x.channel;
    k.x_stamp = x.stamp;
    k.y = w.curves[0].channel;
    k.y_stamp = w.curves[0].stamp;
    if (w.curves.size() >= 2) {
        k.z = w.curves[1].channel;
        k.z_stamp = w.curves[1].stamp;
    }
    k.base_length = curve_times(x, ds).size();
    const Range2 p = xyz_period(w);
    k.t0_bits = bits(p[0]);
    k.t1_bits = bits(p[1]);
    return k;
}

std::optional<XyzCache> compute_xyz_cloud(const PlotWindow& w, const Dataset& ds) {
    if (w.xy_x_curves.empty() || w.curves.empty()) return std::nullopt;
    const PlotCurve& xc = w.xy_x_curves[0];
    const bool has_z = w.curves.size() >= 2;
    const auto base = curve_times(xc, ds);
    const auto xv = curve_values(xc, ds);
    const Range2 period = xyz_period(w);
    std::size_t lo = 0, n = base.size();
    // Both searches need ascending times. Samples exactly on either limit are included, since lo
    // is the first time not below the start and hi the first one above the end.
    if (period[0] != -kInf || period[1] != kInf) {
        lo = std::size_t(std::lower_bound(base.begin(), base.end(), period[0]) - base.begin());
        const std::size_t hi = std::size_t(std::upper_bound(base.begin(), base.end(), period[1]) - base.begin());
        // A reversed period, such as 5 to 2, can put hi before lo; the unsigned difference would
        // then wrap to a huge count, so it is taken as empty.
        n = hi < lo ? 0 : hi - lo;
    }
    // Whole division keeps each sample up to 119 999, then thins: 120 000 samples give step 2 and
    // 60 000 visits, 150 000 give step 2 and 75 000. The visited count therefore stays below 120
    // 000, a bound that the budget in refresh_xyz_cloud relies on.
    const std::size_t step = std::max<std::size_t>(1, n / 60000);
    std::vector<std::size_t> at;
    std::vector<double> targets;
    at.reserve(n / step + 1);
    targets.reserve(n / step + 1);
    for (std::size_t i = lo; i < lo + n; i += step) {
        // The X curve may have fewer values than its axis has times; stopping here keeps the later
        // xv[at[k]] in range.
        if (i >= xv.size()) break;
        at.push_back(i);
        targets.push_back(base[i]);
    }
    const std::vector<double> ys = values_at(w.curves[0], ds, base, at, targets, false);
    std::vector<double> zs;
    if (has_z) zs = values_at(w.curves[1], ds, base, at, targets, true);

    std::vector<std::array<double, 4>> samples;
    samples.reserve(at.size());
    // Inverted infinities, so the first sample kept sets both limits.
    std::array<double, 3> mn{kInf, kInf, kInf}, mx{-kInf, -kInf, -kInf};
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double x = xv[at[k]], y = k < ys.size() ? ys[k] : std::numeric_limits<double>::quiet_NaN();
        // Without a Z curve each point gets 0. The range then widens to -0.5 to 0.5, which puts
        // the flat cloud in the middle plane of the cube.
        const double z = has_z && k < zs.size() ? zs[k] : 0.0;
        // One non-finite coordinate drops the whole sample, before it can spoil the ranges. The
        // time is stored with the sample, so points and times stay aligned across such gaps.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
        samples.push_back({x, y, z, targets[k]});
        const double c[3] = {x, y, z};
        for (int j = 0; j < 3; ++j) {
            mn[j] = std::min(mn[j], c[j]);
            mx[j] = std::max(mx[j], c[j]);
        }
    }
    XyzCache out;
    for (int j = 0; j < 3; ++j) {
        const Range2 r = widened(mn[j], mx[j], !samples.empty());
        out.ranges[j] = {r[0], r[1]};
    }
    out.points = xyz_unit_cube_points(samples, out.ranges);
    out.times.reserve(samples.size());
    for (const auto& s : samples) out.times.push_back(s[3]);
    out.key = xyz_key(w, ds);
    out.has_z = has_z;
    return out;
}

bool refresh_xyz_cloud(PlotWindow& w, const Dataset& ds) {
    if (w.xy_x_curves.empty() || w.curves.empty()) {
        w.xyz_cache.reset();
        w.instrument_not_computed = 0;
        return false;
    }
    // Cleared before the key test, so a count left by an earlier refusal does not outlive a valid
    // cache.
    w.instrument_not_computed = 0;
    if (w.xyz_cache && w.xyz_cache->key == xyz_key(w, ds)) return false;
    // At most twice 60 000 points visited, each with its index, time, Y and Z, its sample and the
    // point and time kept.
    const std::size_t n = curve_times(w.xy_x_curves[0], ds).size();
    // Uses the length of the whole axis even when a period narrows it, so the estimate errs on the
    // high side. The cap matches the largest number of visits the step allows.
    const std::uint64_t visited = std::min<std::uint64_t>(n, 2 * 60000 + 1);
    DerivedShare work;
    // Room is taken before anything is allocated. With 8-byte doubles and 4-byte floats this is 84
    // bytes per visited sample, about 10 MB at the cap.
    if (!work.take(visited * (4 * sizeof(double) + sizeof(std::array<double, 4>) + sizeof(std::array<float, 3>) +
                              sizeof(double)))) {
        w.xyz_cache.reset();  // an empty cloud, tried again at the next refresh
        // The Y and Z curves, but for one without its series, counted as such.
        for (std::size_t i = 0; i < w.curves.size() && i < 2; ++i) w.instrument_not_computed += !w.curves[i].not_computed;
        return false;
    }
    w.xyz_cache = compute_xyz_cloud(w, ds);
    // The share kept with the cache covers the points and times that remain, not the working
    // arrays. Capacity is counted rather than size, because that is the memory actually held.
    if (w.xyz_cache)
        w.xyz_cache->share.set(w.xyz_cache->points.capacity() * sizeof(std::array<float, 3>) +
                               w.xyz_cache->times.capacity() * sizeof(double));
    return true;
}

OrbitProjection xyz_projection(const PlotWindow& w, std::array<float, 4> a) {
    const XyzView v = xyz_view(w);
    return orbit_projection({v.yaw, v.pitch, v.zoom}, a, w.xyz_persp);
}

// Compares squared distances, which avoids a root per point. Both tests are strict: with radius 8,
// an offset of (7, 3) gives 58 < 64 and is found, while (8, 0) gives 64 and is not. An empty span
// gives no index.
std::optional<std::size_t> nearest_screen_point(std::span<const PaintPoint> pts, PaintPoint at, float radius) {
    std::optional<std::size_t> best;
    float best_d = 0.0f;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const float dx = pts[i][0] - at[0], dy = pts[i][1] - at[1];
        const float d = dx * dx + dy * dy;
        if (!best || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    if (best && best_d < radius * radius) return best;
    return std::nullopt;
}

std::string xyz_status_text(const PlotWindow& w, std::size_t points) {
    const XyzView v = xyz_view(w);
    // Yaw may be negative or exceed a full turn. fmod keeps the sign, so a negative remainder is
    // lifted by 360: a yaw of -0.7 is about -40.1° and is shown as 320.
    double theta = std::fmod(double(v.yaw) * 57.29578, 360.0);
    if (theta < 0.0) theta += 360.0;
    // xyz_picture splits this text again at its three-space separators and recognises parts by how
    // they begin, so a change of format here must be matched there.
    return fmt::format("θ {:>4.0f}°   φ {:>3.0f}°   ×{:.2f}   {} pts{}", theta, double(v.pitch) * 57.29578,
                       double(v.zoom), points, w.xyz_persp ? "   persp." : "");
}

namespace {

// Corner `a` is labelled with the low end of the range and `b` with the high end, so the pair must
// run along the axis in its increasing direction.
void axis_labels(std::vector<PaintShape>& out, const std::vector<PaintPoint>& corners, int a, int b,
                 const std::string& name, const std::array<double, 2>& range, Rgba colour) {
    // Decimals follow from a hundredth of the span, so the two ends of a narrow range remain
    // distinguishable.
    const int d = label_decimals((range[1] - range[0]) / 100.0);
    const PaintPoint pa = corners[std::size_t(a)], pb = corners[std::size_t(b)];
    const PaintPoint mid{0.5f * (pa[0] + pb[0]), 0.5f * (pa[1] + pb[1]) + 10.0f};
    out.push_back(paint_text(mid, TextAnchor::Top, TextFont::Mono, 12.0f, colour, name));
    const Rgba faded = colour_at(colour, 0.7f);
    out.push_back(paint_text({pa[0], pa[1] + 12.0f}, TextAnchor::Top, TextFont::Mono, 11.0f, faded,
                             fmt::format("{:.{}f}", range[0], d)));
    out.push_back(paint_text({pb[0], pb[1] + 12.0f}, TextAnchor::Top, TextFont::Mono, 11.0f, faded,
                             fmt::format("{:.{}f}", range[1], d)));
}

}  // namespace

XyzPicture xyz_picture(const PlotWindow& w, const Dataset& ds, double cursor, std::array<float, 4> area,
                       const Palette& pal, const TextMeasure& measure, float gear_bottom) {
    XyzPicture pic;
    // Nothing is computed here: without a cached cloud the picture stays empty, status line
    // included.
    if (!w.xyz_cache || w.xyz_cache->points.empty() || w.xy_x_curves.empty() || w.curves.empty()) return pic;
    const XyzCache& c = *w.xyz_cache;
    const auto [left, top, right, bottom] = area;
    const OrbitProjection proj = xyz_projection(w, area);
    // Corners 0 to 3 lie at the low Z face and 4 to 7 above them in the same order. Edge 0–1 runs
    // along X, 1–2 along Y and 0–4 along Z; the edge table and the axis labels depend on this
    // order.
    static constexpr std::array<std::array<float, 3>, 8> kCorners{{{-0.5f, -0.5f, -0.5f},
                                                                   {0.5f, -0.5f, -0.5f},
                                                                   {0.5f, 0.5f, -0.5f},
                                                                   {-0.5f, 0.5f, -0.5f},
                                                                   {-0.5f, -0.5f, 0.5f},
                                                                   {0.5f, -0.5f, 0.5f},
                                                                   {0.5f, 0.5f, 0.5f},
                                                                   {-0.5f, 0.5f, 0.5f}}};
    // The status line along the bottom, on two lines when one is too wide for the area.
    const float status_size = 11.0f;
    const std::string status = xyz_status_text(w, c.points.size());
    // Its parts are split where three spaces start a part ("φ", "×", "N pts", "persp."), not
    // inside the padded angle.
    std::vector<std::string> parts{""};
    for (std::size_t at = 0; at < status.size();) {
        if (status.compare(at, 3, "   ") == 0) {
            const std::size_t next = status.find_first_not_of(' ', at);
            const std::string_view rest = std::string_view(status).substr(std::min(next, status.size()));
            const std::size_t digits = rest.find_first_not_of("0123456789");
            // A padded angle also produces runs of spaces: φ at 5° reads "φ   5°". What follows
            // there is a digit without " pts", so it does not start a part.
            const bool starts = rest.starts_with("φ") || rest.starts_with("×") || rest.starts_with("persp") ||
                                (digits > 0 && digits != std::string_view::npos && rest.substr(digits).starts_with(" pts"));
            if (starts && next == at + 3) {
                parts.emplace_back();
                at = next;
                continue;
            }
        }
        parts.back() += status[at++];
    }
    const auto status_width = [&](std::string_view t) { return measure(TextFont::Mono, status_size, t)[0]; };
    std::vector<std::string> lines;
    // Whole parts are joined first; a line that is still too wide, being a single long part, is
    // then broken further.
    for (const std::string& l : wrap_parts(parts, right - left - 12.0f, status_width))
        for (std::string& piece : wrap_to_width(l, right - left - 12.0f, status_width)) lines.push_back(std::move(piece));
    const float line_h = measure(TextFont::Mono, status_size, "0")[1];
    // Stacked upwards from the bottom edge: with bottom 400, a line height of 13 and two lines,
    // the text starts at 370. Labels and colour bar are laid out against this value, so the
    // wrapping has to be finished first.
    const float status_top = bottom - 4.0f - line_h * float(lines.size());
    const std::vector<PaintPoint> corners = project_orbit_points(kCorners, proj);
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges)
        pic.under.push_back(paint_segment(corners[std::size_t(e[0])], corners[std::size_t(e[1])], pal[12], 1.0f));
    const PlotCurve& xc = w.xy_x_curves[0];
    const PlotCurve& yc = w.curves[0];
    axis_labels(pic.under, corners, 0, 1, fmt::format("X — {}", curve_label(xc, ds)), c.ranges[0], xc.color);
    axis_labels(pic.under, corners, 1, 2, fmt::format("Y — {}", curve_label(yc, ds)), c.ranges[1], yc.color);
    // The cache's flag alone is not enough, because curves[1] is read below and the window may
    // hold fewer curves than when the cloud was made.
    const bool z = c.has_z && w.curves.size() >= 2;
    if (z) {
        const PlotCurve& zc = w.curves[1];
        const int d = label_decimals((c.ranges[2][1] - c.ranges[2][0]) / 100.0);
        const PaintPoint p0 = corners[0], p4 = corners[4];
        pic.under.push_back(paint_text({0.5f * (p0[0] + p4[0]) - 8.0f, 0.5f * (p0[1] + p4[1])}, TextAnchor::Right,
                                       TextFont::Mono, 12.0f, zc.color, fmt::format("Z — {}", curve_label(zc, ds))));
        const Rgba faded = colour_at(zc.color, 0.7f);
        pic.under.push_back(paint_text({p0[0] - 8.0f, p0[1]}, TextAnchor::Right, TextFont::Mono, 11.0f, faded,
                                       fmt::format("{:.{}f}", c.ranges[2][0], d)));
        pic.under.push_back(paint_text({p4[0] - 8.0f, p4[1]}, TextAnchor::Right, TextFont::Mono, 11.0f, faded,
                                       fmt::format("{:.{}f}", c.ranges[2][1], d)));
    }
    // Labels stay whole inside the area, clear of the colour bar and above the status line.
    const float label_right = z ? right - 28.0f : right - 2.0f;
    // Shortening comes before the separation below, which has to work with the final text widths.
    // The box edges in the same list are skipped.
    for (PaintShape& s : pic.under) {
        if (s.kind != PaintShape::Kind::Text) continue;
        const auto width_of = [&](std::string_view t) { return measure(s.font, s.size, t)[0]; };
        s.text = fit_with_ellipsis(s.text, label_right - left - 4.0f, width_of);
    }
    separate_texts_inside(pic.under, {left + 2.0f, top + 2.0f, label_right, status_top - 2.0f}, measure);
    pic.points = project_orbit_points(c.points, proj);
    // Joins the points in sample order, so a gap left by dropped samples is bridged by a straight
    // line. It is added after the labels have been placed.
    if (w.xyz_connect && pic.points.size() >= 2)
        pic.under.push_back(paint_polyline(pic.points, Rgba{70, 80, 94, 255}, 1.0f));
    if (z) {
        pic.colours.reserve(c.points.size());
        // Adding 0.5 turns the cube coordinate back into a fraction of the Z range, the same scale
        // the colour bar is drawn with.
        for (const auto& p : c.points) pic.colours.push_back(heat_color(p[2] + 0.5f));
    } else {
        pic.colours.push_back(yc.color);
    }
    if (z) {
        // Below the touch gear, above the status line: the bar's own labels stay clear of both.
        const float T = std::max(top + 24.0f, gear_bottom + line_h + 6.0f);
        // With bottom 400, status_top 370 and a line height of 13, B is min(376, 351) = 351. In a
        // very low area B is held at least 8 below T, so the bar's height stays positive.
        const float B = std::max(std::min(bottom - 24.0f, status_top - line_h - 6.0f), T + 8.0f), H = B - T;
        // Slices are stacked from the bottom up, each coloured by its lower edge, so the top one
        // shows 31/32 of the scale.
        for (int j = 0; j < 32; ++j)
            pic.over.push_back(paint_rect({right - 18.0f, B - float(j + 1) / 32.0f * H},
                                          {right - 8.0f, B - float(j) / 32.0f * H}, heat_color(float(j) / 32.0f), 0.0f,
                                          true));
        const int d = label_decimals((c.ranges[2][1] - c.ranges[2][0]) / 100.0);
        pic.over.push_back(paint_text({right - 13.0f, T - 3.0f}, TextAnchor::Bottom, TextFont::Mono, 11.0f, pal[9],
                                      fmt::format("{:.{}f}", c.ranges[2][1], d)));
        pic.over.push_back(paint_text({right - 13.0f, B + 3.0f}, TextAnchor::Top, TextFont::Mono, 11.0f, pal[9],
                                      fmt::format("{:.{}f}", c.ranges[2][0], d)));
    }
    // The index found among the times is used directly on the projected points, which have the
    // same order and count.
    const std::size_t m = nearest_sample_index(c.times, cursor);
    if (m < pic.points.size()) pic.over.push_back(paint_circle(pic.points[m], 5.0f, pal[11], false, 1.6f));
    for (std::size_t i = 0; i < lines.size(); ++i)
        pic.over.push_back(paint_text({left + 6.0f, status_top + line_h * float(i)}, TextAnchor::TopLeft, TextFont::Mono,
                                      status_size, pal[9], lines[i]));
    return pic;
}

std::vector<std::string> wrap_parts(std::span<const std::string> parts, float width,
                                    const std::function<float(const std::string&)>& width_of) {
    std::vector<std::string> lines;
    for (const std::string& p : parts) {
        // Measures the joined text, separators included, and accepts an exact fit. At one unit per
        // character and width 10, "aaaa" and "bbb" share a line of exactly 10, and "cc" starts the
        // next. The first part opens a line whatever its width; no parts give no lines.
        if (!lines.empty() && width_of(lines.back() + "   " + p) <= width) lines.back() += "   " + p;
        else lines.push_back(p);
    }
    return lines;
}

}  // namespace lum
