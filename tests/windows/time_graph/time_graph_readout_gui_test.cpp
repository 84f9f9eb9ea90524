// The values read at the cursor stay readable wherever the cursor is: the cursor time box (and the
// touch gear) sit above the read-out rows, in any window size and value placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "app/app.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "windows/time_graph/curve_data.h"
#include "shell/theme.h"
#include "windows/time_graph/time_graph.h"

namespace lum {
namespace {

struct Box {
    float x0, y0, x1, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

std::string describe(const Box& b) { return fmt::format("({:.1f}, {:.1f})–({:.1f}, {:.1f})", b.x0, b.y0, b.x1, b.y1); }

Dataset gearbox_run() {
    Dataset ds;
    ds.source = "/logs/gearbox.csv";
    for (int i = 0; i <= 1000; ++i) ds.time.push_back(i * 0.128);
    for (const char* name : {"Gear", "Engine speed", "Throttle"}) {
        Channel c;
        c.name = name;
        for (int i = 0; i <= 1000; ++i) c.values.push_back(i % 7);
        ds.channels.push_back(c);
    }
    return ds;
}

// Installs the recording and one time window with a curve of each channel.
const Dataset& open_with_every_channel(test::AppHarness& t, Dataset recording, YLayout layout) {
    install_recording(*t.app, std::move(recording), std::nullopt);
    const Dataset& ds = *t.app->dataset;
    std::vector<PlotCurve> curves;
    for (std::size_t k = 0; k < ds.channels.size(); ++k) {
        PlotCurve pc = new_plot_curve(k, curve_colour(k));
        prepare_curve_data(pc, ds);
        curves.push_back(std::move(pc));
    }
    t.app->windows.push_back(new_plot_window(0, "w", std::move(curves), layout));
    t.app->next_window_id = 1;
    return ds;
}

TEST(TimeGraphReadoutGui, NeitherTheTimeBoxNorTheGearCoversAReadOutRow) {
    struct Case {
        float cursor;  // fraction of the run
        float width, height;
        ValueMode mode;
        bool touch;
        bool lanes;
    };
    std::vector<Case> cases;
    for (float cursor : {0.0f, 0.5f, 0.93f, 1.0f})
        for (auto [w, h] : {std::pair{300.0f, 220.0f}, {580.0f, 380.0f}, {1100.0f, 700.0f}})
            for (ValueMode mode : {ValueMode::Right, ValueMode::Left, ValueMode::Follow})
                for (bool touch : {false, true}) cases.push_back({cursor, w, h, mode, touch, cursor == 0.5f});

    for (const Case& c : cases) {
        const std::string where = fmt::format("cursor {} of the run, {}×{}, mode {}, touch {}, lanes {}", c.cursor,
                                              c.width, c.height, int(c.mode), c.touch, c.lanes);
        test::AppHarness t;
        const Dataset& ds = open_with_every_channel(t, gearbox_run(), YLayout{});
        t.app->windows[0].value_mode = c.mode;
        if (c.lanes) t.app->windows[0].y_layout.kind = YLayoutKind::Lanes;
        t.app->touch_mode = c.touch;
        t.app->windows[0].placement_request = PlacementRequest{{210.0f, 40.0f}, std::array<float, 2>{c.width, c.height}};
        t.app->cursor = ds.time.back() * c.cursor;
        t.h.frames(3, t.body);

        const std::string box_text = cursor_time_text(t.app->cursor, std::nullopt);
        const ui::TextRecord* time = t.h.find_text(box_text);
        ASSERT_NE(time, nullptr) << where;
        // The box reaches 6 left and right of its text and 2 above and below it.
        const Box box{time->pos.x - 6, time->pos.y - 2, time->pos.x + time->size.x + 6, time->pos.y + time->size.y + 2};
        std::vector<Box> covers{box};
        if (c.touch) {
            const ui::ItemRecord* gear = t.h.find("⚙");
            ASSERT_NE(gear, nullptr) << where;
            covers.push_back({gear->min.x, gear->min.y, gear->max.x, gear->max.y});
        }
        // The hint along the bottom edge (on more lines in a narrow plot) is covered by no row either,
        // nor is one row by another.
        const std::string hint = "right-click: cursor · zoom · layout — box: right-drag";
        std::string hint_shown;
        for (const ui::TextRecord& r : t.h.last().texts)
            if (r.size.x > 0 && r.color == Rgba{93, 102, 117, 255}) {
                hint_shown += (hint_shown.empty() ? "" : " ") + r.text;
                covers.push_back({r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y});
            }
        ASSERT_EQ(hint_shown, hint) << where;
        std::vector<Box> rows;
        for (const ui::TextRecord& r : t.h.last().texts) {
            if (r.size.x <= 0 || r.text.find(" = ") == std::string::npos) continue;  // painted over the plot
            const Box row{r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y};
            for (const Box& k : covers)
                EXPECT_FALSE(row.overlaps(k)) << where << ": \"" << r.text << "\" at " << describe(row) << " under "
                                              << describe(k);
            for (const Box& k : rows)
                EXPECT_FALSE(row.overlaps(k)) << where << ": \"" << r.text << "\" over another row";
            rows.push_back(row);
        }
        ASSERT_EQ(rows.size(), 3u) << where;
        // Each row on a backing of the plot's background, a little opaque.
        std::size_t backings = 0;
        for (const Box& row : rows)
            for (const PaintShape& s : t.h.last().shapes)
                if (s.kind == PaintShape::Kind::RectFilled && s.points[0][0] <= row.x0 && s.points[0][1] <= row.y0 &&
                    s.points[1][0] >= row.x1 && s.points[1][1] >= row.y1 && s.color.a > 128 && s.color.a < 255) {
                    ++backings;
                    break;
                }
        EXPECT_EQ(backings, 3u) << where;
        // In lanes, the rows go down the plot in the lanes' order, not stacked in the first lane.
        if (c.lanes && c.height >= 380.0f) {
            EXPECT_GT(rows[2].y0 - rows[0].y0, c.height / 3.0f) << where;
        }
    }
}

// An engine log whose channels have their own units, so that each gets its own value axis.
Dataset engine_log(std::size_t channels) {
    struct Spec {
        const char* name;
        const char* unit;
        double value;
    };
    const Spec specs[] = {{"Engine RPM", "rpm", 1858.0},
                          {"Wheel Speed", "ft/s", 30.611},
                          {"Eng Oil Pres", "V", 0.611},
                          {"Front Brakes Pres", "psi", 104.25}};
    Dataset ds;
    ds.source = "/logs/engine.ld";
    for (int i = 0; i <= 600; ++i) ds.time.push_back(i * 0.05);
    for (std::size_t k = 0; k < channels; ++k) {
        Channel c;
        c.name = specs[k].name;
        c.cal = ChannelCal{1.0, 0.0, specs[k].unit};
        for (int i = 0; i <= 600; ++i) c.values.push_back(specs[k].value * (1.0 + 0.2 * std::sin(i * 0.05)));
        ds.channels.push_back(c);
    }
    return ds;
}

bool is_number(const std::string& s) {
    return !s.empty() && s.find_first_not_of("-0123456789.") == std::string::npos;
}

TEST(TimeGraphReadoutGui, ReadOutsLieInsideThePlotBesideTheAxes) {
    struct Layout {
        const char* name;
        float width, height;
        std::size_t curves;
        YLayoutKind kind;
        bool whole;  // room for whole labels at the smallest text
    };
    const Layout layouts[] = {
        {"four tiles of a 1200×800 window", 590.0f, 370.0f, 3, YLayoutKind::Overlay, true},
        {"narrow tile, three axes", 280.0f, 260.0f, 3, YLayoutKind::Overlay, true},
        {"narrow tile, four axes", 330.0f, 220.0f, 4, YLayoutKind::Overlay, true},
        {"narrow tile in lanes", 280.0f, 260.0f, 4, YLayoutKind::Lanes, true},
        {"one curve", 240.0f, 200.0f, 1, YLayoutKind::Overlay, true},
        {"wide", 1100.0f, 600.0f, 4, YLayoutKind::Overlay, true},
        // Two rows a column: the labels are cut with "…" rather than by the frame.
        {"narrow and low", 300.0f, 150.0f, 3, YLayoutKind::Overlay, false},
    };
    for (const Layout& l : layouts)
        for (ValueMode mode : {ValueMode::Right, ValueMode::Left, ValueMode::Follow})
            for (float cursor : {0.0f, 0.5f, 1.0f}) {
                const std::string where = fmt::format("{}, mode {}, cursor {} of the run", l.name, int(mode), cursor);
                test::AppHarness t;
                const Dataset& ds = open_with_every_channel(t, engine_log(l.curves), YLayout{l.kind});
                t.app->windows[0].value_mode = mode;
                t.app->windows[0].placement_request =
                    PlacementRequest{{210.0f, 40.0f}, std::array<float, 2>{l.width, l.height}};
                t.app->cursor = ds.time.back() * cursor;
                t.h.frames(3, t.body);

                const ui::ItemRecord* frame = nullptr;
                for (const ui::ItemRecord& it : t.h.last().items)
                    if (it.kind == "plot_frame") frame = &it;
                ASSERT_NE(frame, nullptr) << where;
                std::vector<Box> labels, rows;
                std::vector<std::string> row_texts;
                std::size_t hint_lines = 0;
                for (const ui::TextRecord& r : t.h.last().texts) {
                    if (r.size.x <= 0) continue;
                    hint_lines += r.color == Rgba{93, 102, 117, 255};
                    const Box b{r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y};
                    if (is_number(r.text)) labels.push_back(b);
                    if (r.text.find(" = ") != std::string::npos) rows.push_back(b), row_texts.push_back(r.text);
                }
                ASSERT_EQ(rows.size(), l.curves) << where;
                EXPECT_LE(hint_lines, kMostHintLines) << where << ": the hint covers the plot";
                EXPECT_FALSE(labels.empty()) << where << ": no axis label drawn";
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const Box& row = rows[i];
                    const std::string text = "\"" + row_texts[i] + "\" at " + describe(row);
                    EXPECT_TRUE(row.x0 >= frame->min.x && row.x1 <= frame->max.x && row.y0 >= frame->min.y &&
                                row.y1 <= frame->max.y)
                        << where << ": " << text << " leaves the plot "
                        << describe({frame->min.x, frame->min.y, frame->max.x, frame->max.y});
                    if (l.whole) {
                        EXPECT_EQ(row_texts[i].find("…"), std::string::npos) << where << ": " << text << " cut";
                    }
                    for (const Box& k : labels)
                        EXPECT_FALSE(row.overlaps(k)) << where << ": " << text << " over the axis label at " << describe(k);
                    for (std::size_t j = 0; j < i; ++j)
                        EXPECT_FALSE(row.overlaps(rows[j])) << where << ": " << text << " over \"" << row_texts[j] << "\"";
                }
                // Where the frame has room, nothing is shortened.
                if (l.width >= 1000.0f) {
                    for (const std::string& r : row_texts) EXPECT_NE(r.find('.'), std::string::npos) << where << ": " << r;
                }
            }
}

const ui::ItemRecord* plot_frame(const test::AppHarness& t) {
    const ui::ItemRecord* frame = nullptr;
    for (const ui::ItemRecord& it : t.h.last().items)
        if (it.kind == "plot_frame") frame = &it;
    return frame;
}

// Min/Max on graph: a curve whose extremes set the Y range (each lane's edges, the auto-fitted
// range's ends) still shows both marks inside the plot, drawn after the read-out backings, and no
// mark's value lies under a read-out row, the time box, the hint or another mark's value.
TEST(TimeGraphReadoutGui, MinMaxMarksLieInsideThePlotClearOfEverythingOverIt) {
    struct Case {
        YLayoutKind kind;
        float width, height;
        ValueMode mode;
    };
    std::vector<Case> cases;
    for (YLayoutKind kind : {YLayoutKind::Lanes, YLayoutKind::SharedAuto, YLayoutKind::Overlay})
        for (auto [w, h] : {std::pair{300.0f, 220.0f}, {580.0f, 380.0f}, {1100.0f, 700.0f}})
            for (ValueMode mode : {ValueMode::Right, ValueMode::Left}) cases.push_back({kind, w, h, mode});
    for (const Case& c : cases) {
        const std::string where = fmt::format("layout {}, {}×{}, mode {}", int(c.kind), c.width, c.height, int(c.mode));
        test::AppHarness t;
        const Dataset& ds = open_with_every_channel(t, gearbox_run(), YLayout{c.kind});
        PlotWindow& w = t.app->windows[0];
        w.value_mode = c.mode;
        w.show_minmax = true;
        w.placement_request = PlacementRequest{{210.0f, 40.0f}, std::array<float, 2>{c.width, c.height}};
        t.app->cursor = ds.time.back() * 0.5;
        t.h.frames(3, t.body);
        const ui::ItemRecord* frame = plot_frame(t);
        ASSERT_NE(frame, nullptr) << where;
        const Box plot{frame->min.x - 0.5f, frame->min.y - 0.5f, frame->max.x + 0.5f, frame->max.y + 0.5f};
        const auto inside = [&](const Box& b) { return b.x0 >= plot.x0 && b.x1 <= plot.x1 && b.y0 >= plot.y0 && b.y1 <= plot.y1; };

        const std::vector<PaintShape>& shapes = t.h.last().shapes;
        std::vector<Box> covers;  // read-out rows, the time box, the hint
        std::vector<Box> values;
        for (const ui::TextRecord& r : t.h.last().texts) {
            if (r.size.x <= 0) continue;
            const Box b{r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y};
            if (r.text.find(" = ") != std::string::npos) covers.push_back({b.x0 - 3, b.y0 - 3, b.x1 + 3, b.y1 + 3});
            if (r.color == Rgba{93, 102, 117, 255}) covers.push_back(b);
            if (r.text == cursor_time_text(t.app->cursor, std::nullopt)) covers.push_back({b.x0 - 6, b.y0 - 2, b.x1 + 6, b.y1 + 2});
        }
        for (std::size_t i = 0; i < w.curves.size(); ++i) {
            const Rgba colour = w.curves[i].color;
            std::size_t triangles = 0;
            for (std::size_t k = 0; k < shapes.size(); ++k) {
                const PaintShape& s = shapes[k];
                if (s.kind != PaintShape::Kind::FilledPath || s.color != colour) continue;
                ++triangles;
                Box tri{1e9f, 1e9f, -1e9f, -1e9f};
                for (const PaintPoint& p : s.points) {
                    EXPECT_TRUE(inside({p[0], p[1], p[0], p[1]})) << where << ": a mark of curve " << i << " leaves the plot";
                    tri = {std::min(tri.x0, p[0]), std::min(tri.y0, p[1]), std::max(tri.x1, p[0]), std::max(tri.y1, p[1])};
                }
                // No backing (a read-out row's or another mark's) painted over it.
                for (std::size_t j = k + 1; j < shapes.size(); ++j)
                    if (shapes[j].kind == PaintShape::Kind::RectFilled) {
                        const Box r{shapes[j].points[0][0], shapes[j].points[0][1], shapes[j].points[1][0],
                                    shapes[j].points[1][1]};
                        EXPECT_FALSE(r.overlaps(tri)) << where << ": a mark of curve " << i << " under " << describe(r);
                    }
            }
            EXPECT_EQ(triangles, 2u) << where << ": curve " << i;
            std::vector<std::string> texts;
            for (const ui::TextRecord& r : t.h.last().texts) {
                if (r.size.x <= 0 || r.color != colour || (r.text != "0.000" && r.text != "6.000")) continue;
                texts.push_back(r.text);
                const Box b{r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y};
                EXPECT_TRUE(inside(b)) << where << ": \"" << r.text << "\" at " << describe(b) << " leaves the plot";
                for (const Box& k : covers)
                    EXPECT_FALSE(b.overlaps(k)) << where << ": \"" << r.text << "\" at " << describe(b) << " under "
                                                << describe(k);
                for (const Box& k : values)
                    EXPECT_FALSE(b.overlaps(k)) << where << ": \"" << r.text << "\" over another mark's value";
                values.push_back(b);
            }
            std::sort(texts.begin(), texts.end());
            EXPECT_EQ(texts, (std::vector<std::string>{"0.000", "6.000"})) << where << ": curve " << i;
        }
    }
}

// In lanes each curve's value axis stands at the same x: the labels at a shared lane edge ("0" of
// one lane, "6" of the next) are both readable, none printed over another.
TEST(TimeGraphReadoutGui, AdjacentLanesAxisLabelsDoNotOverprint) {
    for (auto [width, height] : {std::pair{300.0f, 220.0f}, {580.0f, 380.0f}, {1100.0f, 700.0f}}) {
        const std::string where = fmt::format("{}×{}", width, height);
        test::AppHarness t;
        open_with_every_channel(t, gearbox_run(), YLayout{YLayoutKind::Lanes});
        t.app->windows[0].placement_request = PlacementRequest{{210.0f, 40.0f}, std::array<float, 2>{width, height}};
        t.h.frames(3, t.body);
        const ui::ItemRecord* frame = plot_frame(t);
        ASSERT_NE(frame, nullptr) << where;
        std::vector<std::pair<Box, std::string>> labels;
        for (const ui::TextRecord& r : t.h.last().texts)
            if (r.size.x > 0 && is_number(r.text) && r.pos.x + r.size.x <= frame->min.x + 1.0f)
                labels.push_back({{r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y}, r.text});
        EXPECT_GE(labels.size(), 6u) << where << ": each lane's ends labelled";
        for (std::size_t i = 0; i < labels.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(labels[i].first.overlaps(labels[j].first))
                    << where << ": \"" << labels[i].second << "\" at " << describe(labels[i].first) << " over \""
                    << labels[j].second << "\" at " << describe(labels[j].first);
    }
}

// The usage hint (two lines in a narrow plot) covers neither a curve resting at its minimum nor
// the lap labels.
TEST(TimeGraphReadoutGui, TheHintLiesUnderNoCurveNorLapLabel) {
    for (YLayoutKind kind : {YLayoutKind::SharedAuto, YLayoutKind::SharedAutoVisible, YLayoutKind::Lanes})
        for (auto [width, height] : {std::pair{300.0f, 220.0f}, {580.0f, 380.0f}}) {
            const std::string where = fmt::format("layout {}, {}×{}", int(kind), width, height);
            test::AppHarness t;
            const Dataset& ds = open_with_every_channel(t, gearbox_run(), YLayout{kind});
            PlotWindow& w = t.app->windows[0];
            w.show_minmax = true;  // its mark sits on each curve's lowest point, the first at the left edge
            w.placement_request = PlacementRequest{{210.0f, 40.0f}, std::array<float, 2>{width, height}};
            t.app->laps = {{1, 0.0, 4.0}, {2, 4.0, 9.0}, {3, 9.0, ds.time.back()}};
            t.app->cursor = ds.time.back() * 0.6;
            t.h.frames(3, t.body);
            std::vector<Box> hint;
            for (const ui::TextRecord& r : t.h.last().texts)
                if (r.size.x > 0 && r.color == Rgba{93, 102, 117, 255})
                    hint.push_back({r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y});
            ASSERT_FALSE(hint.empty()) << where;
            if (width < 400.0f) {
                EXPECT_EQ(hint.size(), 2u) << where;
            }
            float hint_top = hint[0].y0;
            for (const Box& b : hint) hint_top = std::min(hint_top, b.y0);
            std::size_t lap_labels = 0;
            for (const ui::TextRecord& r : t.h.last().texts) {
                if (r.size.x <= 0 || !(r.text == "L2" || r.text == "L3")) continue;
                ++lap_labels;
                const Box b{r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y};
                for (const Box& h : hint)
                    EXPECT_FALSE(b.overlaps(h)) << where << ": \"" << r.text << "\" at " << describe(b) << " on the hint";
            }
            EXPECT_GE(lap_labels, 1u) << where;
            // The minimum's mark: its triangle's tip lies 4 from the lowest point, towards its base.
            for (const PlotCurve& c : w.curves) {
                float lowest = -1e9f;
                for (const PaintShape& s : t.h.last().shapes)
                    if (s.kind == PaintShape::Kind::FilledPath && s.color == c.color) {
                        const float tip = s.points[2][1], base = s.points[0][1];
                        lowest = std::max(lowest, tip + (tip - base) * 0.8f);
                    }
                EXPECT_GT(lowest, -1e8f) << where << ": no minimum marked";
                EXPECT_LT(lowest, hint_top) << where << ": a curve's lowest point under the hint";
            }
        }
}

// An engine speed from 820 to 7400 rpm: the value axis labels only what the Y range of the layout
// holds (the data and the widget's 5 % beyond it, or exactly the curve's range in a lane), the
// hint lies under the frame, clear of the tick labels and the axis title, and no Min or Max mark
// reaches it; in tile sizes of a 1600×1000 grid as in others.
TEST(TimeGraphReadoutGui, TheHintTakesNoValueRangeAndNoMarkLiesOnIt) {
    Dataset ds;
    ds.source = "/logs/engine.ld";
    Channel rpm;
    rpm.name = "Engine RPM";
    rpm.cal = ChannelCal{1.0, 0.0, "rpm"};
    for (int i = 0; i <= 1200; ++i) {
        ds.time.push_back(i * 0.05);
        rpm.values.push_back(820.0 + 3290.0 * (1.0 - std::cos(i * 0.021)));
    }
    ds.channels.push_back(rpm);
    const double lo = 820.0, hi = 7400.0, pad = 0.05 * (hi - lo);
    struct Size {
        float width, height;
    };
    // A 1600×1000 grid's tiles of 2 × 2 and 3 × 3, a narrow one and a large one.
    const Size sizes[] = {{790, 470}, {525, 310}, {300, 220}, {1100, 700}};
    for (YLayoutKind kind : {YLayoutKind::SharedAuto, YLayoutKind::SharedAutoVisible, YLayoutKind::Lanes})
        for (const Size& size : sizes) {
            const std::string where = fmt::format("layout {}, {}×{}", int(kind), size.width, size.height);
            test::AppHarness t;
            open_with_every_channel(t, ds, YLayout{kind});
            PlotWindow& w = t.app->windows[0];
            w.show_minmax = true;
            w.placement_request = PlacementRequest{{210.0f, 40.0f}, std::array<float, 2>{size.width, size.height}};
            t.app->cursor = 30.0;
            t.h.frames(3, t.body);
            const ui::ItemRecord* frame = plot_frame(t);
            ASSERT_NE(frame, nullptr) << where;

            const double allowed_lo = kind == YLayoutKind::Lanes ? lo : lo - pad;
            const double allowed_hi = kind == YLayoutKind::Lanes ? hi : hi + pad;
            std::size_t labels = 0;
            std::vector<Box> hint;
            for (const ui::TextRecord& r : t.h.last().texts) {
                if (r.size.x <= 0) continue;
                if (r.color == Rgba{93, 102, 117, 255}) hint.push_back({r.pos.x, r.pos.y, r.pos.x + r.size.x, r.pos.y + r.size.y});
                if (!is_number(r.text) || r.pos.x + r.size.x > frame->min.x + 1.0f) continue;
                ++labels;
                const double v = std::stod(r.text);
                EXPECT_TRUE(v >= allowed_lo - 1e-6 && v <= allowed_hi + 1e-6)
                    << where << ": the axis labels " << r.text << ", outside [" << allowed_lo << ", " << allowed_hi << "]";
            }
            EXPECT_GE(labels, 2u) << where;
            ASSERT_FALSE(hint.empty()) << where;

            // Under the frame and its tick labels, beside or under the centred axis title, inside the body.
            const ui::ItemRecord* body = t.h.find("body_drop");
            ASSERT_NE(body, nullptr) << where;
            const float text_h = ImGui::GetTextLineHeight();
            const float title_w = ImGui::CalcTextSize("time (s)").x;
            const Box title{(frame->min.x + frame->max.x - title_w) * 0.5f, frame->max.y + 4 + text_h,
                            (frame->min.x + frame->max.x + title_w) * 0.5f, frame->max.y + 4 + 2 * text_h};
            for (const Box& b : hint) {
                EXPECT_GE(b.y0, frame->max.y + 4 + text_h) << where << ": the hint at " << describe(b) << " over the plot or its ticks";
                EXPECT_FALSE(b.overlaps(title)) << where << ": the hint at " << describe(b) << " over the axis title";
                EXPECT_LE(b.y1, body->max.y) << where << ": the hint at " << describe(b) << " out of the body";
            }
            std::size_t triangles = 0;
            for (const PaintShape& s : t.h.last().shapes) {
                if (s.kind != PaintShape::Kind::FilledPath || s.color != w.curves[0].color) continue;
                ++triangles;
                Box tri{1e9f, 1e9f, -1e9f, -1e9f};
                for (const PaintPoint& p : s.points)
                    tri = {std::min(tri.x0, p[0]), std::min(tri.y0, p[1]), std::max(tri.x1, p[0]), std::max(tri.y1, p[1])};
                for (const Box& b : hint) EXPECT_FALSE(tri.overlaps(b)) << where << ": a mark at " << describe(tri) << " on the hint";
            }
            EXPECT_EQ(triangles, 2u) << where;
        }
}

TEST(TimeGraphReadoutGui, RowsStartBelowTheBoxAndTheGear) {
    EXPECT_FLOAT_EQ(readout_top(100.0f, 19.0f, std::nullopt), 127.0f);  // 6 + 19 + 2
    EXPECT_FLOAT_EQ(readout_top(100.0f, 19.0f, 120.0f), 127.0f);        // a gear above the line
    EXPECT_FLOAT_EQ(readout_top(100.0f, 19.0f, 140.0f), 142.0f);        // a larger gear pushes the rows
}

// The cursor time box keeps to the top edge while it fits left of the touch gear (the frame's right
// edge less 32), else it goes 2 below the gear.
TEST(TimeGraphReadoutGui, TheCursorBoxGoesBelowTheGearWhenItCannotSitBesideIt) {
    struct Case {
        float box_width;
        std::optional<float> gear_bottom;
        float top;
    } cases[] = {
        {60.0f, std::nullopt, 103.0f}, {200.0f, std::nullopt, 103.0f},  // no gear: the top edge always
        {60.0f, 128.0f, 103.0f},       {68.0f, 128.0f, 103.0f},         // beside it, to the pixel
        {68.5f, 128.0f, 130.0f},       {200.0f, 128.0f, 130.0f},        // below it
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(cursor_box_top(100.0f, c.box_width, 0.0f, 100.0f, c.gear_bottom), c.top) << c.box_width;
}

}  // namespace
}  // namespace lum
