// Gauges and bars measured with the program's real fonts: in narrow tiles their texts give way
// (fewer decimals, then smaller, then a label cut with "…") instead of running into each other.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/gui_harness.h"
#include "platform/painter.h"
#include "shell/theme.h"
#include "windows/instruments/bars.h"
#include "windows/instruments/gauges.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

struct Spec {
    const char* name;
    const char* unit;
    double value;
};
constexpr Spec kChannels[] = {{"Engine Speed", "rpm", 7338.123},       {"Corr Speed", "m/s", 29.97},
                              {"Front Brake Pressure", "psi", -1234.567}, {"Eng Oil Pres", "V", 0.611},
                              {"Throttle Position", "%", 100.0},         {"Lambda Bank 1", "", 0.98765}};

PlotWindow window_of(Dataset& ds, std::size_t n, WindowKind kind) {
    ds.time = {0.0, 1.0};
    std::vector<PlotCurve> curves;
    for (std::size_t k = 0; k < n; ++k) {
        Channel c;
        c.name = kChannels[k].name;
        c.cal = ChannelCal{1.0, 0.0, kChannels[k].unit};
        // The first sample at the value, the second so that the scale has two ends.
        c.values = {kChannels[k].value, kChannels[k].value * 1.37 + 1.0};
        ds.channels.push_back(c);
    }
    for (std::size_t k = 0; k < n; ++k) {
        PlotCurve pc = new_plot_curve(k, curve_colour(k));
        prepare_curve_data(pc, ds);
        curves.push_back(std::move(pc));
    }
    PlotWindow w = new_plot_window(1, "i", std::move(curves), YLayout{});
    w.kind = kind;
    return w;
}

struct Box {
    float x0, y0, x1, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The first number a text starts with, read back.
double leading_number(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

TEST(InstrumentTextFit, NarrowGaugesAndBarsNeverOverprintAndKeepTheirValues) {
    test::GuiHarness h;
    // Tiles of a 1200×800 window split 4 × 3 (about 210 wide) and smaller, down to the 13 tiles of
    // touch mode (about 160 × 100).
    const std::array<float, 2> bodies[] = {{210, 190}, {290, 240}, {150, 140}, {420, 300}, {160, 100}, {120, 80}};
    int checked = 0;
    h.frame([&] {
        ImGui::Begin("fit");
        for (WindowKind kind : {WindowKind::Gauge, WindowKind::Bars})
            for (std::size_t n = 1; n <= std::size(kChannels); ++n)
                for (const auto& body : bodies) {
                    Dataset ds;
                    const PlotWindow w = window_of(ds, n, kind);
                    const std::array<float, 4> area{10, 10, 10 + body[0], 10 + body[1]};
                    const std::string where =
                        fmt::format("{} with {} curves in {}×{}", kind == WindowKind::Gauge ? "gauges" : "bars", n,
                                    body[0], body[1]);
                    const std::vector<PaintShape> shapes =
                        kind == WindowKind::Gauge ? gauges_shapes(w, ds, 0.0, area, palette(0), paint_text_size)
                                                  : bars_shapes(w, ds, 0.0, area, palette(0), paint_text_size);
                    std::vector<std::pair<Box, std::string>> texts;
                    for (const PaintShape& s : shapes) {
                        if (s.kind != PaintShape::Kind::Text) continue;
                        const PaintPoint size = paint_text_size(s.font, s.size, s.text);
                        const PaintPoint o = text_origin(s.points[0], s.anchor, size);
                        const Box b{o[0], o[1], o[0] + size[0], o[1] + size[1]};
                        EXPECT_TRUE(b.x0 >= area[0] - 0.5f && b.x1 <= area[2] + 0.5f)
                            << where << ": \"" << s.text << "\" leaves the window";
                        for (const auto& [other, text] : texts)
                            EXPECT_FALSE(b.overlaps(other))
                                << where << ": \"" << s.text << "\" over \"" << text << "\"";
                        texts.push_back({b, s.text});
                    }
                    // No name or value lies over a dial's track (a stroke of 5 along the radius).
                    // A dial begins with its track; a cell without room for one has none.
                    if (kind == WindowKind::Gauge) {
                        const PaintShape* track = nullptr;
                        for (const PaintShape& s : shapes) {
                            if (s.kind == PaintShape::Kind::Polyline && s.color == palette(0)[12]) track = &s;
                            if (s.kind != PaintShape::Kind::Text || s.color == palette(0)[9] || !track) continue;
                            const PaintPoint size = paint_text_size(s.font, s.size, s.text);
                            const PaintPoint o = text_origin(s.points[0], s.anchor, size);
                            EXPECT_FALSE(std::any_of(track->points.begin(), track->points.end(), [&](const PaintPoint& q) {
                                return q[0] > o[0] - 2.5f && q[0] < o[0] + size[0] + 2.5f && q[1] > o[1] - 2.5f &&
                                       q[1] < o[1] + size[1] + 2.5f;
                            })) << where << ": \"" << s.text << "\" over its dial";
                        }
                    }
                    // Each value at the cursor is there, to its three significant digits at least.
                    for (std::size_t k = 0; k < n; ++k) {
                        const double v = kChannels[k].value;
                        const double tolerance = 0.5 * std::pow(10.0, -fewest_decimals(v)) + 1e-9;
                        bool found = false;
                        for (const PaintShape& s : shapes)
                            if (s.kind == PaintShape::Kind::Text && s.font == TextFont::Mono &&
                                s.color == curve_colour(k) && std::abs(leading_number(s.text) - v) <= tolerance)
                                found = true;
                        EXPECT_TRUE(found) << where << ": no value of " << kChannels[k].name;
                        ++checked;
                    }
                }
        ImGui::End();
    });
    EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace lum
