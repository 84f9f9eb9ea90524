// Texts drawn with the program's real fonts: a display value shrinks to its box instead of losing
// digits and is drawn from a size the atlas holds rasterised; an underscore keeps its ink at
// every text size.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/fonts.h"
#include "platform/gui_harness.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/value_display.h"

namespace lum {
namespace {

TEST(ValueDisplayFit, TheValueIsNeverWiderThanItsBoxAndUsesARasterisedSize) {
    test::GuiHarness h;
    const double values[] = {5706.0, 30.611, 1896.0, -12345.678, 0.001, 123456.789, 9.87654321e9,
                             std::numeric_limits<double>::quiet_NaN()};
    const char* units[] = {"rpm", "m/s", "km/h", ""};
    struct Box {
        float width, height;
    };
    const Box boxes[] = {{120, 60}, {200, 120}, {270, 180}, {270, 400}, {420, 300}, {900, 600}};
    int checked = 0;
    h.frame([&] {
        ImGui::Begin("fit");
        for (double v : values)
            for (const char* unit : units)
                for (const Box b : boxes) {
                    Dataset ds;
                    ds.time = {0.0, 1.0};
                    Channel c;
                    c.name = "Engine speed";
                    c.values = {v, v};
                    c.cal = ChannelCal{1.0, 0.0, unit};
                    ds.channels.push_back(c);
                    PlotCurve pc = new_plot_curve(0, Rgba{200, 80, 80, 255});
                    prepare_curve_data(pc, ds);
                    PlotWindow w = new_plot_window(1, "v", {pc}, YLayout{});
                    w.kind = WindowKind::Value;
                    const std::array<float, 4> area{10, 10, 10 + b.width, 10 + b.height};
                    const std::string where = fmt::format("{} {} in {}×{}", v, unit, b.width, b.height);
                    const std::string digits = std::isfinite(v) ? fmt::format("{:.3f}", v) : "—";
                    bool found = false;
                    for (const PaintShape& s : value_shapes(w, ds, 0.5, {}, area, palette(0), paint_text_size)) {
                        if (s.kind != PaintShape::Kind::Text || s.anchor != TextAnchor::Right) continue;
                        found = true;
                        ++checked;
                        EXPECT_EQ(s.text.rfind(digits, 0), 0u) << where << ": \"" << s.text << "\" lost digits";
                        EXPECT_LE(paint_text_size(s.font, s.size, s.text)[0], value_box_width(area[0], area[2]) + 0.01f)
                            << where << ": \"" << s.text << "\" at " << s.size;
                        // Down to the smallest rasterised size the text is drawn from glyphs of its own size.
                        if (s.size >= kMonoDisplaySizes[0]) {
                            const ImFont* f = ui::mono_font_for(s.size, s.text);
                            ASSERT_NE(f, nullptr) << where << ": no face rasterised at " << s.size;
                            EXPECT_EQ(f->FontSize, s.size) << where;
                        }
                    }
                    EXPECT_TRUE(found) << where;
                }
        ImGui::End();
    });
    EXPECT_GT(checked, 100);
}

// The text as the toolkit draws it at `size` from (0, 0): each glyph's quad sampled from the
// atlas with bilinear filtering at pixel centres. Returns the strongest coverage found below the
// baseline inside the quads of `c`, and inside the line box when `clipped_to_line`.
float ink_below_baseline(const ImFont& font, float size, const std::string& text, char c, bool clipped_to_line) {
    unsigned char* pixels = nullptr;
    int tw = 0, th = 0;
    font.ContainerAtlas->GetTexDataAsRGBA32(&pixels, &tw, &th);
    const auto alpha = [&](float u, float v) {
        const float x = u * float(tw) - 0.5f, y = v * float(th) - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        const auto at = [&](int px, int py) {
            if (px < 0 || py < 0 || px >= tw || py >= th) return 0.0f;
            return float(pixels[4 * (std::size_t(py) * std::size_t(tw) + std::size_t(px)) + 3]) / 255.0f;
        };
        return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
    };
    const float scale = size / font.FontSize;
    const float baseline = font.Ascent * scale;
    float x = 0.0f, best = 0.0f;
    for (char ch : text) {
        const ImFontGlyph* g = font.FindGlyph(ImWchar(ch));
        if (g == nullptr) continue;
        if (ch == c) {
            const float qx0 = x + g->X0 * scale, qy0 = g->Y0 * scale, qx1 = x + g->X1 * scale, qy1 = g->Y1 * scale;
            const float limit = clipped_to_line ? size : qy1;
            for (int py = int(std::floor(baseline)); float(py) < std::min(qy1, limit); ++py)
                for (int px = int(std::floor(qx0)); float(px) < qx1; ++px) {
                    const float cx = float(px) + 0.5f, cy = float(py) + 0.5f;
                    if (cx < qx0 || cx > qx1 || cy < qy0 || cy > qy1 || cy <= baseline || cy > limit) continue;
                    const float u = g->U0 + (g->U1 - g->U0) * (cx - qx0) / (qx1 - qx0);
                    const float v = g->V0 + (g->V1 - g->V0) * (cy - qy0) / (qy1 - qy0);
                    best = std::max(best, alpha(u, v));
                }
        }
        x += g->AdvanceX * scale;
    }
    return best;
}

TEST(ChannelNameGlyphs, TheUnderscoreShowsAtEveryTextSize) {
    test::GuiHarness h;
    // The sizes channel names are drawn at: the per-curve texts of the G-G, XYZ and 3-D windows,
    // the time graph's read-outs and labels, the panels' fonts, and the same grown by touch mode.
    std::vector<float> sizes{10.0f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 16.0f};
    for (float s : std::vector<float>(sizes)) sizes.push_back(s * 1.4f);
    h.frame([&] {
        for (const ui::Font face : {ui::Font::Mono, ui::Font::Body, ui::Font::Small, ui::Font::Bold}) {
            const ImFont* f = ui::font(face);
            for (float size : sizes)
                for (const std::string name : {"acc_y", "gps_lng", "_"})
                    for (const bool clipped : {false, true})
                        EXPECT_GE(ink_below_baseline(*f, size, name, '_', clipped), 0.5f)
                            << "\"" << name << "\" at " << size << " in face " << int(face)
                            << (clipped ? ", clipped to its line" : "");
        }
    });
}

}  // namespace
}  // namespace lum
