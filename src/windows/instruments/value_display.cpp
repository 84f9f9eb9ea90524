/*
 * Turns a window's curves into a list of shapes, one row per curve, with a name, the value at the
 * cursor, an optional detail line and a separator between rows. value_shapes drives the rest: it
 * takes the sizes from the row height, fits name and value separately, and then resolves any
 * overlap between the two. Nothing is painted or kept here; the caller draws the returned shapes
 * and supplies the text measure.
 */
#include "windows/instruments/value_display.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/time_graph/sample_lookup.h"

namespace lum {

ValueSizes value_sizes(float height, std::size_t n) {
    ValueSizes s;
    // No curves: the default sizes are returned and the division below is avoided.
    if (n == 0) return s;
    s.row = height / float(n);
    // Two curves in a height of 160 give rows of 80, a value size of 40, a detail size of 12.8 and
    // a name size of 13.6. The limits apply to the text only, so in very low rows the value can be
    // taller than its row until it is fitted.
    s.value = std::clamp(s.row / 2.0f, 16.0f, 64.0f);
    s.detail = std::clamp(0.32f * s.value, 10.0f, 15.0f);
    s.name = std::clamp(0.34f * s.value, 11.0f, 16.0f);
    return s;
}

std::string value_display_text(double v, const PlotCurve& curve, const Dataset& ds) {
    if (!std::isfinite(v)) return "—";
    std::string unit;
    // The unit comes from the channel's calibration; a channel index out of range or a channel
    // without calibration leaves it empty.
    if (curve.channel < ds.channels.size() && ds.channels[curve.channel].cal) unit = ds.channels[curve.channel].cal->unit;
    std::string t = fmt::format("{:.3f} {}", v, unit);
    while (!t.empty() && std::string_view(" \t\r\n\f\v").find(t.back()) != std::string_view::npos) t.pop_back();
    return t;
}

std::string value_detail_line(const PlotCurve& curve, const Dataset& ds, double cursor,
                              const std::optional<double>& reference_time, std::span<const OverlaySegment> overlays) {
    std::vector<std::string> parts;
    const double v = curve_value_at(curve, ds, cursor);
    if (reference_time) {
        const double r = curve_value_at(curve, ds, *reference_time);
        if (std::isfinite(v) && std::isfinite(r)) parts.push_back(fmt::format("Δ{:+.3f}", v - r));
    }
    // Matched by channel name, as the time graph's overlays are: the label carries the unit.
    const std::string name = curve.channel < ds.channels.size() ? ds.channels[curve.channel].name : std::string();
    for (const OverlaySegment& s : overlays) {
        if (!s.data) continue;
        const Channel* ch = nullptr;
        for (const Channel& c : s.data->channels)
            if (c.name == name) {
                // The first channel of that name wins when a recording has duplicates.
                ch = &c;
                break;
            }
        if (!ch) continue;
        // A channel with its own time base is looked up in that one, otherwise in the recording's
        // common one; the times must belong to the values they are paired with.
        const std::span<const double> t = ch->time ? std::span<const double>(*ch->time) : std::span<const double>(s.data->time);
        // Moves the cursor into the overlay's own time: cursor 12, start 30 and offset 2 read the
        // sample nearest to 40.
        const double sv = nearest_sample_value(t, ch->values, cursor + s.start - s.offset);
        if (std::isfinite(sv)) parts.push_back(fmt::format("{} : {:.3f}", s.label, sv));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "   ";
        out += parts[i];
    }
    return out;
}

FittedText fit_value_text(const std::string& text, const std::string& number, float wanted, float width,
                          const TextMeasure& measure, float height) {
    const float room = std::max(width, 1.0f), high = std::max(height, 1.0f);
    const float top = mono_display_size(wanted);
    // The text with its unit goes through the sizes first, so a smaller value with a unit is
    // preferred to a larger one without.
    for (const std::string* t : {&text, &number}) {
        // Walks the sizes backwards and takes the first that fits, which is the largest only while
        // kMonoDisplaySizes is in ascending order.
        for (auto it = kMonoDisplaySizes.rbegin(); it != kMonoDisplaySizes.rend(); ++it) {
            if (*it > top) continue;
            const PaintPoint m = measure(TextFont::Mono, *it, *t);
            if (m[0] <= room && m[1] <= high) return {*t, *it};
        }
    }
    const float smallest = std::min(kMonoDisplaySizes[0], wanted);
    const PaintPoint m = measure(TextFont::Mono, smallest, number);
    // The tighter of the two directions decides: a number 80 wide and 20 high in a box of 60 by 18
    // is scaled by 0.75, not 0.9. The 1.0 keeps it from being enlarged.
    return {number, smallest * std::min({room / std::max(m[0], 1.0f), high / std::max(m[1], 1.0f), 1.0f})};
}

// Leaves 10 points at the left and 12 at the right, the same insets value_shapes places its texts
// with: a body from 0 to 200 has 178. At least 1, however narrow the body.
float value_box_width(float left, float right) { return std::max(right - 12.0f - (left + 10.0f), 1.0f); }

std::vector<PaintShape> value_shapes(const PlotWindow& w, const Dataset& ds, double cursor,
                                     std::span<const OverlaySegment> overlays, std::array<float, 4> area,
                                     const Palette& pal, const TextMeasure& measure) {
    std::vector<PaintShape> out;
    const std::size_t n = w.curves.size();
    if (n == 0) return out;
    const auto [left, top, right, bottom] = area;
    const ValueSizes sz = value_sizes(bottom - top, n);
    const float h = sz.row;
    constexpr float kValueSmallestName = 8.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const PlotCurve& c = w.curves[i];
        const float y0 = top + float(i) * h;
        // The name is fitted to the area, as the value is, and the two are kept apart.
        const float box_w = value_box_width(left, right);
        const std::string label = curve_label(c, ds);
        const auto name_fit = [&](float width) {
            return fit_to_room(label, label.size(), TextFont::Proportional, sz.name, kValueSmallestName, {width, h},
                               measure);
        };
        RoomFit name = name_fit(box_w);
        const PaintPoint name_at{left + 10.0f, y0 + 0.16f * h};
        const float name_bottom = name_at[1] + measure(TextFont::Proportional, name.size, name.text)[1];
        // Measured anew at each call, so it follows a replaced name.
        const auto name_right = [&] { return name_at[0] + measure(TextFont::Proportional, name.size, name.text)[0]; };
        const double v = curve_value_at(c, ds, cursor);
        const std::string number = std::isfinite(v) ? fmt::format("{:.3f}", v) : "—";
        const std::string text = value_display_text(v, c, ds);
        FittedText fit = fit_value_text(text, number, sz.value, box_w, measure);
        PaintPoint vs = measure(TextFont::Mono, fit.size, fit.text);
        float vy = y0 + h / 2.0f;
        const auto meets_name = [&] {
            // The value is centred on vy and ends 12 points from the right edge, so its top and
            // left edge are worked out from its measured size. They meet only if both directions
            // overlap, with a gap of 4 points asked for sideways.
            return !name.text.empty() && vy - vs[1] * 0.5f < name_bottom && right - 12.0f - vs[0] < name_right() + 4.0f;
        };
        if (meets_name()) {
            // Moving down keeps both texts at full size, so it is tried first; it needs the
            // value's whole height plus 1 point between the name and the row's bottom.
            if (name_bottom + 1.0f + vs[1] <= y0 + h) {
                vy = name_bottom + 1.0f + vs[1] * 0.5f;  // lower in the row
            } else if (RoomFit beside = name_fit(right - 12.0f - vs[0] - 4.0f - name_at[0]);
                       beside.fits && beside.text != "…") {
                name = std::move(beside);
            } else {
                // Refitted to the height left under the name. The measured size must be taken
                // again, since the centre below depends on it.
                fit = fit_value_text(text, number, sz.value, box_w, measure, y0 + h - 1.0f - name_bottom);
                vs = measure(TextFont::Mono, fit.size, fit.text);
                vy = name_bottom + 1.0f + vs[1] * 0.5f;
            }
        }
        out.push_back(paint_text(name_at, TextAnchor::TopLeft, TextFont::Proportional, name.size,
                                 colour_at(c.color, 0.8f), name.text));
        out.push_back(paint_text({right - 12.0f, vy}, TextAnchor::Right, TextFont::Mono, fit.size, c.color, fit.text));
        const std::string detail = value_detail_line(c, ds, cursor, w.datum, overlays);
        if (!detail.empty())
            out.push_back(paint_text({right - 12.0f, y0 + h - 4.0f}, TextAnchor::BottomRight, TextFont::Mono, sz.detail,
                                     colour_at(c.color, 0.65f), detail));
        // Separators stand between rows only, so the last row has none.
        if (i + 1 < n) out.push_back(paint_segment({left + 6.0f, y0 + h}, {right - 6.0f, y0 + h}, pal[13], 1.0f));
    }
    return out;
}

}  // namespace lum
