// The values read at the cursor stay readable wherever the cursor is: the cursor time box (and the
// touch gear) sit above the read-out rows, in any window size and value placement.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "windows/curve_data.h"
#include "shell/theme.h"
#include "windows/time_graph.h"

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
        install_recording(*t.app, gearbox_run(), std::nullopt);
        const Dataset& ds = *t.app->dataset;
        std::vector<PlotCurve> curves;
        for (std::size_t k = 0; k < ds.channels.size(); ++k) {
            PlotCurve pc = new_plot_curve(k, curve_colour(k));
            prepare_curve_data(pc, ds);
            curves.push_back(std::move(pc));
        }
        t.app->windows.push_back(new_plot_window(0, "w", std::move(curves), YLayout{}));
        t.app->next_window_id = 1;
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
        // The hint along the bottom edge is covered by no row either, nor is one row by another.
        const std::string hint = "right-click: cursor · zoom · layout — box: right-drag";
        const ui::TextRecord* hint_text = t.h.find_text(hint);
        ASSERT_NE(hint_text, nullptr) << where;
        covers.push_back({hint_text->pos.x, hint_text->pos.y, hint_text->pos.x + hint_text->size.x,
                          hint_text->pos.y + hint_text->size.y});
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

TEST(TimeGraphReadoutGui, RowsStartBelowTheBoxAndTheGear) {
    EXPECT_FLOAT_EQ(readout_top(100.0f, 19.0f, std::nullopt), 127.0f);  // 6 + 19 + 2
    EXPECT_FLOAT_EQ(readout_top(100.0f, 19.0f, 120.0f), 127.0f);        // a gear above the line
    EXPECT_FLOAT_EQ(readout_top(100.0f, 19.0f, 140.0f), 142.0f);        // a larger gear pushes the rows
}

}  // namespace
}  // namespace lum
