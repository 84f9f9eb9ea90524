// Touch mode's gear sits in the top-right corner of every instrument: no read-out drawn by any
// kind, at any window size, lies under it (a table wider than its window once scrolled to its end).
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/text_fit.h"
#include "platform/painter.h"
#include "support/lang_guard.h"
#include "support/window_host.h"

namespace lum {
namespace {

using test::LangGuard;

// 20 s at 100 Hz of two channels with long names and values with decimals, in five laps.
Dataset session() {
    Dataset ds;
    Channel rpm, lat;
    rpm.name = "Engine Speed rpm x";
    lat.name = "Lateral Acceleration";
    for (int i = 0; i <= 2000; ++i) {
        const double t = i * 0.01;
        ds.time.push_back(t);
        rpm.values.push_back(3102.456 + 3000.0 * std::sin(t * 1.3) + 17.0 * std::sin(t * 41.0));
        lat.values.push_back(1.234 * std::cos(t * 0.7) + 0.1 * std::sin(t * 23.0));
    }
    ds.channels = {rpm, lat};
    return ds;
}

struct Box {
    float x0, y0, x1, y1;
};
bool meet(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// Every text painted last frame that the gear covers, by its text.
std::vector<std::string> texts_under(const ui::FrameRecord& f, const Box& gear) {
    std::vector<std::string> out;
    for (const PaintShape& s : f.shapes) {
        if (s.kind != PaintShape::Kind::Text || s.text.empty()) continue;
        const PaintPoint size = paint_text_size(s.font, s.size, s.text);
        const PaintPoint o = text_origin(s.points[0], s.anchor, size);
        if (meet({o[0], o[1], o[0] + size[0], o[1] + size[1]}, gear)) out.push_back(s.text);
    }
    // Texts painted straight into a draw list (the time graph's, the table's cells).
    for (const ui::TextRecord& t : f.texts)
        if (t.size.x > 0.0f && meet({t.pos.x, t.pos.y, t.pos.x + t.size.x, t.pos.y + t.size.y}, gear))
            out.push_back(t.text);
    return out;
}

TEST(TouchGearGui, NoReadoutOfAnyKindLiesUnderTheGear) {
    LangGuard g(Lang::En);
    struct Case {
        WindowKind kind;
        std::vector<std::size_t> channels;
        double cursor;
    } cases[] = {
        {WindowKind::Xy, {0, 1}, 7.3},         {WindowKind::Trend, {0, 1}, 0.0},
        {WindowKind::Histogram, {0, 1}, 7.3},  {WindowKind::Histogram, {0}, 19.9},
        {WindowKind::Gauge, {0, 1}, 7.3},      {WindowKind::Gauge, {0, 1, 0}, 7.3},
        {WindowKind::Bars, {0, 1, 0}, 7.3},    {WindowKind::Value, {0, 1}, 7.3},
        {WindowKind::Value, {0}, 7.3},         {WindowKind::Gg, {1, 0}, 7.3},
        {WindowKind::Psd, {0, 1}, 0.0},        {WindowKind::Rainfall, {0}, 7.3},
        {WindowKind::Table, {0, 1}, 7.3},      {WindowKind::LapReport, {0, 1}, 0.0},
        {WindowKind::Time, {0, 1}, 19.98},     {WindowKind::Time, {0}, 0.02},
    };
    const std::array<std::array<float, 2>, 4> sizes{{{600.0f, 400.0f}, {300.0f, 220.0f}, {190.0f, 160.0f}, {120.0f, 200.0f}}};
    for (const Case& c : cases) {
        for (const auto& size : sizes) {
            test::WindowHost host(c.kind, session());
            host.add_curves(c.channels, Rgba{200, 80, 80, 255});
            if (c.kind == WindowKind::Gg) host.w.curves[1].color = Rgba{80, 200, 80, 255};
            for (std::size_t k = 0; k < 5; ++k) host.w.laps.push_back({k + 1, 4.0 * double(k), 4.0 * double(k + 1)});
            host.w.touch = true;
            host.cursor = c.cursor;
            host.w.placement_request = PlacementRequest{{0.0f, 0.0f}, size};
            host.h.frames(4, host.body);
            // A table wider than its window shows its last column clear of the gear once scrolled
            // to the right end.
            if (c.kind == WindowKind::Table || c.kind == WindowKind::LapReport) {
                host.h.move_mouse(ImVec2(size[0] * 0.5f, size[1] * 0.7f));
                host.h.frame(host.body);
                host.h.scroll_wheel(0.0f, -200.0f);
                host.h.frames(3, host.body);
            }
            const ui::ItemRecord* gear = host.h.find("⚙");
            const std::string what = fmt::format("kind {} with {} curves at {}×{}", int(c.kind), c.channels.size(),
                                                 size[0], size[1]);
            ASSERT_NE(gear, nullptr) << what;
            const std::vector<std::string> under =
                texts_under(host.h.last(), {gear->min.x, gear->min.y, gear->max.x, gear->max.y});
            EXPECT_TRUE(under.empty()) << what << ": " << (under.empty() ? "" : under[0]);
        }
    }
}

}  // namespace
}  // namespace lum
