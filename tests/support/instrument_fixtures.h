#pragma once
// Small recordings and windows for the instrument tests that run without drawing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paint_shapes.h"
#include "model/data.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/plot_window.h"

namespace lum::test {

// A mono face's measure without the toolkit: each code point 0.6 of the size wide, 1.2 high.
inline PaintPoint mono_estimate(TextFont, float size, std::string_view t) {
    float n = 0.0f;
    for (unsigned char ch : t) n += (ch & 0xC0) != 0x80;
    return PaintPoint{0.6f * size * n, size * 1.2f};
}

// "chirp": `seconds` of a sweep from `f0` Hz rising by `sweep` Hz a second, sampled at `rate` on
// the shared axis; "stub": a channel of 3 samples on an axis of its own.
inline Dataset chirp_and_stub(double seconds, double rate, double f0, double sweep) {
    Dataset ds;
    Channel c, s;
    c.name = "chirp";
    const int n = int(std::lround(seconds * rate));
    for (int i = 0; i <= n; ++i) {
        const double t = i / rate;
        ds.time.push_back(t);
        c.values.push_back(std::sin(2 * std::numbers::pi * (f0 + sweep * t) * t));
    }
    s.name = "stub";
    s.time = std::vector<double>{0, 1, 2};
    s.values = {1, 2, 3};
    ds.channels = {c, s};
    return ds;
}

// A window of `kind` with a prepared curve of one colour per channel.
inline PlotWindow window_on(WindowKind kind, const Dataset& ds, const std::vector<std::size_t>& channels, Rgba colour,
                            std::uint64_t id, std::string title) {
    PlotWindow w = new_plot_window(id, std::move(title), {}, YLayout{});
    w.kind = kind;
    for (std::size_t c : channels) {
        w.curves.push_back(new_plot_curve(c, colour));
        prepare_curve_data(w.curves.back(), ds);
    }
    return w;
}

}  // namespace lum::test
