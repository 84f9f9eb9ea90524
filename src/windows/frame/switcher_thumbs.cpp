/*
 * Builds the picture of one window as a flat list of shapes in paint order, so later shapes cover
 * earlier ones. switcher_thumbnail picks a branch by window kind and puts its picture together
 * from the small helpers above it. Curve values reach the screen through thumb_range, which gives
 * a curve's limits, and unit, which turns a value into a fraction of them. Nothing is kept between
 * calls.
 */
#include "windows/frame/switcher_thumbs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/time_graph/sample_lookup.h"
#include "windows/xy/xy.h"

namespace lum {

namespace {

struct Inner {
    float left, top, right, bottom, w, h;
};

// Fraction of the way from r[0] to r[1], held within 0 to 1: 15 in the range 10 to 20 gives 0.5,
// and 25 gives 1. The finite test comes before the clamp, since clamping a NaN leaves it NaN; a
// NaN or infinite result becomes 0, the low end.
float unit(double v, const std::array<double, 2>& r) {
    const double u = (v - r[0]) / (r[1] - r[0]);
    return std::isfinite(u) ? float(std::clamp(u, 0.0, 1.0)) : 0.0f;
}

ThumbShape line(Vec2f a, Vec2f b, float width, Rgba c) {
    ThumbShape s;
    s.kind = ThumbShape::Kind::Line;
    s.points = {a, b};
    s.width = width;
    s.color = c;
    return s;
}

ThumbShape rect(Vec2f a, Vec2f b, Rgba c, float radius = 0.0f) {
    ThumbShape s;
    s.kind = ThumbShape::Kind::Rect;
    s.points = {a, b};
    s.radius = radius;
    s.color = c;
    return s;
}

ThumbShape circle(ThumbShape::Kind kind, Vec2f centre, float radius, Rgba c, float width = 1.0f) {
    ThumbShape s;
    s.kind = kind;
    s.points = {centre};
    s.radius = radius;
    s.width = width;
    s.color = c;
    return s;
}

ThumbShape polyline(std::vector<Vec2f> pts, float width, Rgba c) {
    ThumbShape s;
    s.kind = ThumbShape::Kind::Polyline;
    s.points = std::move(pts);
    s.width = width;
    s.color = c;
    return s;
}

void time_curves(std::vector<ThumbShape>& out, const PlotWindow& w, const Dataset& ds, const Inner& r) {
    std::size_t drawn = 0;
    for (const PlotCurve& c : w.curves) {
        if (c.hidden) continue;
        // Counted before the data are looked at, so a visible curve with too few samples still
        // uses up one of the four places.
        if (drawn++ == 4) break;
        const std::span<const double> times = curve_times(c, ds), values = curve_values(c, ds);
        const std::size_t n = std::min(times.size(), values.size());
        if (n < 2) continue;
        const double t0 = times[0], t1 = times[n - 1];
        // Written as a negation so that NaN end times are refused too; the division by t1 - t0
        // below needs a positive span.
        if (!(t1 > t0)) continue;
        const std::array<double, 2> range = thumb_range(c);
        std::vector<Vec2f> pts;
        std::size_t last = n;
        for (std::size_t j = 0; j < 120; ++j) {
            // Spreads 120 picks evenly with both ends included: for n = 1191 the step is 10, from
            // 0 to 1190. In a series shorter than 120 the same index comes up several times in a
            // row, so comparing with the last one is enough.
            const std::size_t i = j * (n - 1) / 119;
            if (i == last) continue;  // short series: each sample once
            last = i;
            // A dropped sample leaves no gap: the polyline joins its neighbours directly.
            if (!std::isfinite(values[i]) || !std::isfinite(times[i])) continue;
            pts.push_back({r.left + float((times[i] - t0) / (t1 - t0)) * r.w, r.bottom - unit(values[i], range) * r.h});
        }
        if (pts.size() >= 2) out.push_back(polyline(std::move(pts), 1.4f, c.color));
    }
}

// Every k-th pair of samples of x and y, as points of the inner rectangle (or of a circle of radius
// `radius` around the centre when it is given).
std::vector<Vec2f> sample_pairs(const PlotCurve& x, const PlotCurve& y, const Dataset& ds, const Inner& r,
                                std::size_t per, float radius = 0.0f) {
    // Paired by time as the windows pair them: y at the visited x instants.
    const std::span<const double> xv = curve_values(x, ds), xt = curve_times(x, ds);
    const std::size_t n = std::min(xv.size(), xt.size());
    // Integer division makes per a target, not a limit: 439 samples with per = 220 still give a
    // step of 1 and up to 439 points. The floor of 1 keeps the loops advancing when there are
    // fewer samples than per.
    const std::size_t k = std::max<std::size_t>(1, n / per);
    const bool same = xy_same_axis(y, x, ds);
    const std::span<const double> yv = curve_values(y, ds);
    std::vector<double> targets;
    // Takes the same steps as the main loop below, so that target j belongs to sample i = j * k;
    // change both together. On a shared axis no targets are needed.
    for (std::size_t i = 0; !same && i < n; i += k) targets.push_back(xt[i]);
    const std::vector<double> resampled = same ? std::vector<double>() : resample_near(curve_times(y, ds), yv, targets);
    const std::array<double, 2> xr = thumb_range(x), yr = thumb_range(y);
    const float cx = r.left + r.w * 0.5f, cy = r.top + r.h * 0.5f;
    std::vector<Vec2f> out;
    for (std::size_t i = 0, j = 0; i < n; i += k, ++j) {
        // On a shared axis y is read by index; where it is shorter than x, the NaN makes the next
        // line skip the pair.
        const double yi = same ? (i < yv.size() ? yv[i] : NAN) : resampled[j];
        // Tested here because unit would turn a NaN into 0 and draw a false point at the low edge.
        if (!std::isfinite(xv[i]) || !std::isfinite(yi)) continue;
        const float u = unit(xv[i], xr), v = unit(yi, yr);
        // Fractions of 0 to 1 become offsets of -1 to 1 radius from the centre. The points fill
        // the square around the circle: with both fractions at 1 the point lies about 1.41 radii
        // out.
        if (radius > 0.0f) out.push_back({cx + (2.0f * u - 1.0f) * radius, cy - (2.0f * v - 1.0f) * radius});
        else out.push_back({r.left + u * r.w, r.bottom - v * r.h});
    }
    return out;
}

void header_and_rows(std::vector<ThumbShape>& out, const Inner& r, int rows, const Palette& pal) {
    out.push_back(rect({r.left, r.top}, {r.right, r.top + 7.0f}, darken(pal[9], 0.55f)));
    for (int k = 1; k <= rows; ++k) {
        const float y = r.top + 7.0f + float(k) * (r.h - 7.0f) / float(rows);
        out.push_back(line({r.left, y}, {r.right, y}, 0.8f, pal[13]));
    }
}

}  // namespace

std::array<double, 2> thumb_range(const PlotCurve& c) {
    if (c.max > c.min) return {c.min, c.max};
    // The constant value ends up in the middle: 100 gives 95 to 105, and 0 gives -0.5 to 0.5,
    // where 5 % alone would leave no width.
    const double pad = std::max(0.05 * std::abs(c.min), 0.5);
    return {c.min - pad, c.min + pad};
}

Rgba darken(Rgba c, float f) {
    // Adding 0.5 before the cut to an integer rounds to nearest: 201 at 0.55 is 110.55 and gives
    // 111. The clamp lets a factor above 1 saturate at 255 instead of wrapping.
    auto s = [f](std::uint8_t v) { return std::uint8_t(std::clamp(float(v) * f + 0.5f, 0.0f, 255.0f)); };
    return {s(c.r), s(c.g), s(c.b), c.a};
}

std::vector<ThumbShape> switcher_thumbnail(const PlotWindow& w, const Dataset& ds, double cursor,
                                           const SwitcherRect& inner, const Palette& pal) {
    const Inner r{inner[0], inner[1], inner[2], inner[3], inner[2] - inner[0], inner[3] - inner[1]};
    const float cx = r.left + r.w * 0.5f, cy = r.top + r.h * 0.5f;
    // Null when the window has no curves, so each use below tests it. The first curve counts even
    // when it is hidden.
    const PlotCurve* first = w.curves.empty() ? nullptr : &w.curves[0];
    const Rgba first_or_accent = first ? first->color : pal[11];
    auto at_cursor = [&](const PlotCurve& c) { return unit(curve_value_at(c, ds, cursor), thumb_range(c)); };
    std::vector<ThumbShape> out;
    switch (w.kind) {
        case WindowKind::Time:
        case WindowKind::Psd: time_curves(out, w, ds, r); break;
        case WindowKind::Xy:
        case WindowKind::Xyz: {
            if (!w.xy_x_curves.empty() && first) {
                for (const Vec2f& p : sample_pairs(w.xy_x_curves[0], *first, ds, r, 220))
                    out.push_back(rect({p[0] - 0.8f, p[1] - 0.8f}, {p[0] + 0.8f, p[1] + 0.8f}, first->color));
            }
            if (w.kind == WindowKind::Xyz) {
                // A cube seen from above and to the right: front square and the back one shifted.
                const float s = 0.18f * std::min(r.w, r.h), d = 0.4f * s;
                // The front square moves left and down by half the shift d, so that front and back
                // together are centred on cx, cy.
                const Vec2f f0{cx - s * 0.5f - d * 0.5f, cy - s * 0.5f + d * 0.5f};
                const Vec2f corners[4] = {{0, 0}, {s, 0}, {s, s}, {0, s}};
                for (int i = 0; i < 4; ++i) {
                    const Vec2f a = corners[i], b = corners[(i + 1) % 4];
                    out.push_back(line({f0[0] + a[0], f0[1] + a[1]}, {f0[0] + b[0], f0[1] + b[1]}, 1.0f, pal[9]));
                    out.push_back(line({f0[0] + a[0] + d, f0[1] + a[1] - d}, {f0[0] + b[0] + d, f0[1] + b[1] - d}, 1.0f,
                                       pal[9]));
                    out.push_back(line({f0[0] + a[0], f0[1] + a[1]}, {f0[0] + a[0] + d, f0[1] + a[1] - d}, 1.0f, pal[9]));
                }
            }
            break;
        }
        case WindowKind::Table: {
            header_and_rows(out, r, 6, pal);
            const std::size_t m = std::min<std::size_t>(std::max<std::size_t>(w.curves.size(), 2), 5);
            for (std::size_t k = 1; k <= m; ++k) {
                const float x = r.left + float(k) * r.w / float(m + 1);
                out.push_back(line({x, r.top}, {x, r.bottom}, 0.8f, pal[13]));
            }
            break;
        }
        case WindowKind::Histogram: {
            const std::vector<float>* bins = first && !w.hist_cache.empty() && !w.hist_cache[0].fractions.empty()
                                                 ? &w.hist_cache[0].fractions
                                                 : nullptr;
            // Starting above zero keeps the division below valid when every bin is 0.
            double top_bin = 0.000001;
            if (bins)
                for (float b : *bins) top_bin = std::max(top_bin, double(b));
            const float slot = r.w / 14.0f;
            const Rgba c = darken(first_or_accent, 0.85f);
            for (int j = 0; j < 14; ++j) {
                double f;
                // Picks 14 bins evenly, the first and the last included, without averaging: of 27
                // bins it reads every second one. The bins are not empty here, so size() - 1
                // cannot wrap.
                if (bins) f = (*bins)[std::size_t(j) * (bins->size() - 1) / 13] / top_bin;
                else f = std::exp(-std::pow((double(j) / 14.0 - 0.45) * 3.0, 2.0));
                const float x0 = r.left + float(j) * slot;
                out.push_back(rect({x0 + 0.5f, r.bottom - 0.92f * r.h * float(f)}, {x0 + slot - 0.5f, r.bottom}, c));
            }
            break;
        }
        case WindowKind::Rainfall: {
            std::vector<std::uint64_t> images;
            for (const RainfallCurveState& st : w.rain_cache)
                if (st.texture && *st.texture) images.push_back(st.texture->id());
            if (!images.empty()) {
                const float band = r.h / float(images.size());
                for (std::size_t j = 0; j < images.size(); ++j) {
                    ThumbShape s;
                    s.kind = ThumbShape::Kind::Image;
                    s.points = {{r.left + 1.0f, r.top + float(j) * band + 1.0f},
                                {r.right - 1.0f, r.top + float(j + 1) * band - 1.0f}};
                    s.color = Rgba{255, 255, 255, 255};
                    s.texture = images[j];
                    out.push_back(std::move(s));
                }
                // Leaves the switch, so the example stripes below appear only when no image is
                // cached.
                break;
            }
            const float stripe = r.h / 18.0f;
            for (int j = 0; j < 18; ++j)
                out.push_back(rect({r.left, r.top + float(j) * stripe}, {r.right, r.top + float(j + 1) * stripe},
                                   heat_color((1.0f - float(j) / 17.0f) * 0.85f)));
            break;
        }
        case WindowKind::Gg: {
            const float rad = 0.42f * std::min(r.w, r.h);
            for (float f : {1.0f / 3.0f, 2.0f / 3.0f, 1.0f})
                out.push_back(circle(ThumbShape::Kind::Circle, {cx, cy}, rad * f, pal[13]));
            out.push_back(line({cx - rad, cy}, {cx + rad, cy}, 1.0f, pal[9]));
            out.push_back(line({cx, cy - rad}, {cx, cy + rad}, 1.0f, pal[9]));
            if (w.curves.size() >= 2) {
                for (const Vec2f& p : sample_pairs(w.curves[0], w.curves[1], ds, r, 200, rad))
                    out.push_back(circle(ThumbShape::Kind::Dot, p, 1.6f, w.curves[1].color));
            } else {
                const Vec2f dots[5] = {{0.2f, -0.5f}, {-0.45f, -0.1f}, {0.5f, 0.15f}, {-0.1f, 0.55f}, {0.05f, 0.05f}};
                for (const Vec2f& d : dots)
                    out.push_back(circle(ThumbShape::Kind::Dot, {cx + d[0] * rad, cy + d[1] * rad}, 1.8f, pal[11]));
            }
            break;
        }
        case WindowKind::Bars: {
            const std::size_t slots = std::min<std::size_t>(w.curves.size(), 6);
            for (std::size_t i = 0; i < slots; ++i) {
                // The division by slots is reached only inside the loop, which does not run for a
                // window without curves.
                const float sw = r.w / float(slots), x0 = r.left + float(i) * sw;
                const float hgt = 0.9f * r.h * at_cursor(w.curves[i]);
                out.push_back(rect({x0 + 0.22f * sw, r.bottom - hgt}, {x0 + 0.78f * sw, r.bottom},
                                   darken(w.curves[i].color, 0.85f), 2.0f));
            }
            break;
        }
        case WindowKind::Gauge: {
            const Vec2f centre{cx, cy + 0.12f * r.h};
            const float rad = 0.4f * std::min(r.w, r.h);
            out.push_back(polyline(dial_arc_points(centre, rad, 0, 40), 3.0f, pal[9]));
            // Fraction 0 points to the lower left at 210 degrees, 0.5 straight up at 90 and 1 to
            // the lower right at -30. The fixed angle without a curve matches a fraction of 0.37.
            const float deg = first ? 210.0f - 240.0f * at_cursor(*first) : 121.2f;
            const float th = deg * std::numbers::pi_v<float> / 180.0f;
            out.push_back(line(centre, {centre[0] + 0.8f * rad * std::cos(th), centre[1] - 0.8f * rad * std::sin(th)},
                               2.0f, first_or_accent));
            // Added after the needle so that it covers the needle's foot.
            out.push_back(circle(ThumbShape::Kind::Dot, centre, 2.5f, pal[9]));
            break;
        }
        case WindowKind::Value: {
            ThumbShape t;
            t.kind = ThumbShape::Kind::Text;
            const double v = first ? curve_value_at(*first, ds, cursor) : NAN;
            t.text = std::isfinite(v) ? fmt::format("{:.3f}", v) : "—";
            t.points = {{cx, cy}};
            t.centred = true;
            t.size = 0.32f * r.h;
            t.color = first_or_accent;
            out.push_back(std::move(t));
            break;
        }
        case WindowKind::LapReport: {
            header_and_rows(out, r, 5, pal);
            ThumbShape t;
            t.kind = ThumbShape::Kind::Text;
            t.text = "🏁";
            t.points = {{r.left + 3.0f, r.top + 10.0f}};
            t.size = 12.0f;
            t.color = pal[9];
            out.push_back(std::move(t));
            break;
        }
        case WindowKind::Trend: {
            const float heights[6] = {0.40f, 0.55f, 0.35f, 0.70f, 0.60f, 0.85f};
            std::vector<Vec2f> pts;
            for (int k = 0; k < 6; ++k)
                pts.push_back({r.left + (float(k) + 0.5f) * r.w / 6.0f, r.bottom - heights[k] * 0.9f * r.h});
            // Passed as a copy, not moved, because the dots below still need pts.
            out.push_back(polyline(pts, 1.4f, first_or_accent));
            for (const Vec2f& p : pts) out.push_back(circle(ThumbShape::Kind::Dot, p, 2.2f, first_or_accent));
            break;
        }
    }
    return out;
}

}  // namespace lum
