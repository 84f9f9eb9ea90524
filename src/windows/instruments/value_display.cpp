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
    if (n == 0) return s;
    s.row = height / float(n);
    s.value = std::clamp(s.row / 2.0f, 16.0f, 64.0f);
    s.detail = std::clamp(0.32f * s.value, 10.0f, 15.0f);
    s.name = std::clamp(0.34f * s.value, 11.0f, 16.0f);
    return s;
}

std::string value_display_text(double v, const PlotCurve& curve, const Dataset& ds) {
    if (!std::isfinite(v)) return "—";
    std::string unit;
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
                ch = &c;
                break;
            }
        if (!ch) continue;
        const std::span<const double> t = ch->time ? std::span<const double>(*ch->time) : std::span<const double>(s.data->time);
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
                          const TextMeasure& measure) {
    const float room = std::max(width, 1.0f);
    const float top = mono_display_size(wanted);
    for (const std::string* t : {&text, &number}) {
        for (auto it = kMonoDisplaySizes.rbegin(); it != kMonoDisplaySizes.rend(); ++it) {
            if (*it > top) continue;
            if (measure(TextFont::Mono, *it, *t)[0] <= room) return {*t, *it};
        }
    }
    const float smallest = kMonoDisplaySizes[0];
    const float w = std::max(measure(TextFont::Mono, smallest, number)[0], 1.0f);
    return {number, smallest * std::min(room / w, 1.0f)};
}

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
    for (std::size_t i = 0; i < n; ++i) {
        const PlotCurve& c = w.curves[i];
        const float y0 = top + float(i) * h;
        // The name is cut with "…" to the area, as the value is fitted to it.
        out.push_back(paint_text({left + 10.0f, y0 + 0.16f * h}, TextAnchor::TopLeft, TextFont::Proportional, sz.name,
                                 colour_at(c.color, 0.8f),
                                 fit_with_ellipsis(curve_label(c, ds), value_box_width(left, right),
                                                   [&](std::string_view t) {
                                                       return measure(TextFont::Proportional, sz.name, t)[0];
                                                   })));
        const double v = curve_value_at(c, ds, cursor);
        const std::string number = std::isfinite(v) ? fmt::format("{:.3f}", v) : "—";
        const FittedText fit =
            fit_value_text(value_display_text(v, c, ds), number, sz.value, value_box_width(left, right), measure);
        out.push_back(paint_text({right - 12.0f, y0 + h / 2.0f}, TextAnchor::Right, TextFont::Mono, fit.size, c.color,
                                 fit.text));
        const std::string detail = value_detail_line(c, ds, cursor, w.datum, overlays);
        if (!detail.empty())
            out.push_back(paint_text({right - 12.0f, y0 + h - 4.0f}, TextAnchor::BottomRight, TextFont::Mono, sz.detail,
                                     colour_at(c.color, 0.65f), detail));
        if (i + 1 < n) out.push_back(paint_segment({left + 6.0f, y0 + h}, {right - 6.0f, y0 + h}, pal[13], 1.0f));
    }
    return out;
}

}  // namespace lum
