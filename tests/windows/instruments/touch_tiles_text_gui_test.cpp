// Touch mode in small windows: every number a window shows is drawn whole, inside the window, over
// no other text and under no gear. The program runs whole in the headless harness at the points a
// 1200 × 800 window has at touch size 1.4 (its tiles about 160 × 115 points), and a floating time
// graph of 310 × 220 pixels at touch size 2.0 (155 × 110 points).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text_fit.h"
#include "platform/painter.h"
#include "shell/open_save.h"
#include "shell/theme.h"
#include "support/app_harness.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool meets(const Box& o, float slack = 0.5f) const {
        return x0 < o.x1 - slack && o.x0 < x1 - slack && y0 < o.y1 - slack && o.y0 < y1 - slack;
    }
    bool holds(const Box& o, float slack = 0.5f) const {
        return o.x0 >= x0 - slack && o.x1 <= x1 + slack && o.y0 >= y0 - slack && o.y1 <= y1 + slack;
    }
};
Box box_of(const ui::ItemRecord& r) { return {r.min.x, r.min.y, r.max.x, r.max.y}; }

struct Drawn {
    std::string text;
    Box box;   // the whole text
    Box clip;  // what may show of it
    bool whole() const { return clip.holds(box); }
    bool shown() const { return clip.meets(box, 0.0f); }
    Box visible() const {
        return {std::max(box.x0, clip.x0), std::max(box.y0, clip.y0), std::min(box.x1, clip.x1), std::min(box.y1, clip.y1)};
    }
};

// Every text of the last frame with the rectangle it covers and its clip.
std::vector<Drawn> texts_of(const ui::FrameRecord& f) {
    std::vector<Drawn> out;
    for (std::size_t i = 0; i < f.shapes.size(); ++i) {
        const PaintShape& s = f.shapes[i];
        if (s.kind != PaintShape::Kind::Text || s.text.empty() || s.points.empty()) continue;
        const PaintPoint size = paint_text_size(s.font, s.size, s.text);
        const PaintPoint o = text_origin(s.points[0], s.anchor, size);
        const auto& c = f.shape_clips[i];
        out.push_back({s.text, {o[0], o[1], o[0] + size[0], o[1] + size[1]}, {c[0], c[1], c[2], c[3]}});
    }
    for (const ui::TextRecord& t : f.texts)
        if (t.size.x > 0.0f && !t.text.empty())
            out.push_back({t.text,
                           {t.pos.x, t.pos.y, t.pos.x + t.size.x, t.pos.y + t.size.y},
                           {t.clip_min.x, t.clip_min.y, t.clip_max.x, t.clip_max.y}});
    return out;
}

// 60 s at 100 Hz of four calibrated channels with long names, in five laps.
Dataset session() {
    Dataset ds;
    ds.source = "/logs/touch.csv";
    const char* names[] = {"Engine Speed", "Lateral Acceleration", "Throttle Position", "Front Brake Pressure"};
    const char* units[] = {"rpm", "g", "%", "bar"};
    for (int k = 0; k < 4; ++k) {
        Channel c;
        c.name = names[k];
        c.cal = ChannelCal{1.0, 0.0, units[k]};
        ds.channels.push_back(c);
    }
    for (int i = 0; i <= 6000; ++i) {
        const double t = i * 0.01;
        ds.time.push_back(t);
        ds.channels[0].values.push_back(7102.456 + 3000.0 * std::sin(t * 1.3));
        ds.channels[1].values.push_back(1.234 * std::cos(t * 0.7));
        ds.channels[2].values.push_back(50.0 + 49.0 * std::sin(t * 0.4));
        ds.channels[3].values.push_back(-12.5 + 60.0 * std::cos(t * 0.9));
    }
    return ds;
}

struct Spec {
    WindowKind kind;
    std::vector<std::size_t> channels;
};

struct TouchApp : test::AppHarness {
    TouchApp(const std::vector<Spec>& specs, LayoutMode mode, ImVec2 size) : AppHarness(Lang::En, std::nullopt, size) {
        install_recording(*app, session(), std::nullopt);
        app->windows.clear();
        std::uint64_t id = 100;
        for (const Spec& s : specs) {
            std::vector<PlotCurve> curves;
            for (std::size_t c : s.channels) {
                curves.push_back(new_plot_curve(c, curve_colour(c)));
                prepare_curve_data(curves.back(), *app->dataset);
            }
            PlotWindow w = new_plot_window(id, fmt::format("W{}", id), std::move(curves), YLayout{});
            ++id;
            w.kind = s.kind;
            app->windows.push_back(std::move(w));
        }
        app->laps.clear();
        for (std::size_t k = 0; k < 5; ++k) app->laps.push_back({k + 1, 12.0 * double(k), 12.0 * double(k + 1)});
        app->layout_mode = mode;
        app->touch_mode = true;
        app->cursor = 23.456;
        ImGui::SetCurrentContext(h.context());
        apply_theme(std::uint8_t(Theme::Dark));  // the program's paddings, which size the gear
    }
};

// What is wrong with the texts shown in one window body: a text cut by its clip or lying outside
// the body (only a scrolled table may show part of a cell at its edges), two texts over each
// other, a text under the gear.
std::vector<std::string> faults_in(const Box& body, const std::vector<Drawn>& texts, const std::vector<Box>& gears,
                                   bool scrolls) {
    std::vector<std::string> out;
    std::vector<const Drawn*> in;
    for (const Drawn& d : texts)
        if (d.shown() && body.meets(d.visible(), 0.0f)) in.push_back(&d);
    for (const Drawn* d : in) {
        if (!scrolls && (!d->whole() || !body.holds(d->box))) out.push_back(fmt::format("\"{}\" cut", d->text));
        for (const Box& g : gears)
            if (g.meets(d->visible())) out.push_back(fmt::format("\"{}\" under the gear", d->text));
    }
    for (std::size_t a = 0; a < in.size(); ++a)
        for (std::size_t b = a + 1; b < in.size(); ++b)
            if (in[a]->visible().meets(in[b]->visible(), 1.0f))
                out.push_back(fmt::format("\"{}\" over \"{}\"", in[a]->text, in[b]->text));
    return out;
}

// The texts shown whole inside `body` that hold `part`.
int count_holding(const Box& body, const std::vector<Drawn>& texts, std::string_view part) {
    return int(std::count_if(texts.begin(), texts.end(), [&](const Drawn& d) {
        return d.whole() && body.holds(d.box) && d.text.find(part) != std::string::npos;
    }));
}

// Checks every window of the last frame; the bodies come in window order.
void expect_every_value_readable(TouchApp& t, std::string_view where) {
    const ui::FrameRecord& f = t.h.last();
    const std::vector<Drawn> texts = texts_of(f);
    std::vector<Box> bodies, gears;
    for (const ui::ItemRecord& r : f.items) {
        if (r.kind == "drop_zone") bodies.push_back(box_of(r));
        if (r.label == "⚙") gears.push_back(box_of(r));
    }
    ASSERT_EQ(bodies.size(), t.app->windows.size()) << where;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const PlotWindow& w = t.app->windows[i];
        const Box& body = bodies[i];
        std::vector<Box> own_gears;
        for (const Box& g : gears)
            if (body.meets(g, 0.0f)) own_gears.push_back(g);
        const std::string what = fmt::format("{}: window {} (kind {}, {} curves, {:.0f} × {:.0f})", where, i,
                                             int(w.kind), w.curves.size(), body.x1 - body.x0, body.y1 - body.y0);
        // (A lap report's gears sit on rows it shows whole, which so short a body may have none of.)
        if (w.kind != WindowKind::LapReport) {
            EXPECT_FALSE(own_gears.empty()) << what;
        }
        const bool scrolls = w.kind == WindowKind::LapReport || w.kind == WindowKind::Table;
        for (const std::string& fault : faults_in(body, texts, own_gears, scrolls)) ADD_FAILURE() << what << ": " << fault;
        // The values themselves are there: a read-out row a curve and the cursor time, a value a
        // dial or a row, a statistic a curve.
        const std::size_t n = w.curves.size();
        switch (w.kind) {
            case WindowKind::Time:
                EXPECT_EQ(count_holding(body, texts, " = "), int(n)) << what;
                EXPECT_EQ(count_holding(body, texts, "23.456 s"), 1) << what;
                break;
            case WindowKind::Trend: EXPECT_EQ(count_holding(body, texts, " = "), int(n)) << what; break;
            case WindowKind::Gauge:
            case WindowKind::Value:
                // A number shortened to fewer decimals still reads within half a unit.
                for (const PlotCurve& c : w.curves) {
                    const double v = curve_value_at(c, *t.app->dataset, t.app->cursor);
                    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const Drawn& d) {
                        char* end = nullptr;
                        const double read = std::strtod(d.text.c_str(), &end);
                        return d.whole() && body.holds(d.box) && end != d.text.c_str() && std::abs(read - v) <= 0.5;
                    })) << what << ": no " << v;
                }
                break;
            default: break;
        }
    }
}

const std::vector<Spec> kThirteen = {
    {WindowKind::Time, {0}},         {WindowKind::Time, {0, 1}},      {WindowKind::Gauge, {0}},
    {WindowKind::Value, {0}},        {WindowKind::Trend, {0}},        {WindowKind::LapReport, {0, 1}},
    {WindowKind::Time, {2}},         {WindowKind::Gauge, {0, 1, 2}},  {WindowKind::Value, {0, 1}},
    {WindowKind::Trend, {0, 1}},     {WindowKind::Table, {0, 1}},     {WindowKind::Bars, {0, 1}},
    {WindowKind::Time, {0, 3}},
};

TEST(TouchTilesText, ThirteenTilesShowEveryValueWholeAndApart) {
    // The points a 1200 × 800 window has at the touch size 1.4.
    TouchApp t(kThirteen, LayoutMode::Tiles, ImVec2(1200.0f / 1.4f, 800.0f / 1.4f));
    t.h.frames(4, t.body);
    expect_every_value_readable(t, "touch size 1.4");
}

TEST(TouchTilesText, SmallFloatingTimeGraphAtTheLargestTouchSizeKeepsItsReadout) {
    // 310 × 220 pixels at touch size 2.0, one curve and two.
    for (const std::vector<std::size_t>& channels : {std::vector<std::size_t>{0}, std::vector<std::size_t>{0, 1}}) {
        TouchApp t({{WindowKind::Time, channels}}, LayoutMode::Floating, ImVec2(600.0f, 450.0f));
        t.app->windows[0].placement_request = PlacementRequest{{20.0f, 20.0f}, std::array<float, 2>{155.0f, 110.0f}};
        t.h.frames(4, t.body);
        expect_every_value_readable(t, fmt::format("floating with {} curves", channels.size()));
    }
}

}  // namespace
}  // namespace lum
