// The numeric table, the lap report and the lap trend run headless in a floating window.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "base/text.h"
#include "base/text_fit.h"
#include "platform/gui_harness.h"
#include "platform/painter.h"
#include "platform/services.h"
#include "shell/theme.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/frame/window_frame_window.h"
#include "support/lang_guard.h"
#include "support/window_host.h"

namespace lum {
namespace {

using test::LangGuard;

// Two channels on one axis of 101 samples over 10 s: speed = i, force = i² / 100.
Dataset ramp(double duration = 10.0) {
    Dataset ds;
    Channel x, y;
    x.name = "speed";
    y.name = "force";
    for (int i = 0; i <= 100; ++i) {
        // With the default duration sample i lies at i / 10 s, so the speed at time t is 10 t: 80
        // at 8.0 s. A longer duration only stretches the axis; the 101 values stay.
        ds.time.push_back(i * duration / 100.0);
        x.values.push_back(i);
        y.values.push_back(i * i / 100.0);
    }
    ds.channels = {x, y};
    return ds;
}

// A window host with its laps and curves in place before start(), so that tests can read the drawn
// texts straight after construction. Options set later, such as table_hz or touch, need further
// frames to show.
struct Host : test::WindowHost {
    Host(WindowKind kind, std::vector<std::size_t> channels, Dataset d = ramp(), std::vector<Lap> laps = {})
        : WindowHost(kind, std::move(d)) {
        w.laps = std::move(laps);
        add_curves(channels, Rgba{200, 80, 80, 255});
        start();
    }
};

// ---- numeric table ----

TEST(TableGui, CursorRowIsTintedFollowedAndClicked) {
    LangGuard g(Lang::En);
    Host host(WindowKind::Table, {0, 1});
    // Ten rows per second put row r at r / 10 s, on the samples themselves, so the row 8.00 shows
    // speed 80.000 without interpolation.
    host.w.table_hz = 10.0;
    host.cursor = 8.0;  // row 80, far below the first screen
    host.h.frames(3, host.body);
    const PaintShape* row = host.text_shape("8.00");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->color, current_palette()[11]);
    ASSERT_NE(host.text_shape("80.000"), nullptr);
    EXPECT_EQ(host.text_shape("80.000")->color, (Rgba{200, 80, 80, 255}));
    ASSERT_NE(host.text_shape("79.000"), nullptr);
    // Colours are premultiplied: at 75 % alpha 255 becomes 191, and 200 and 80 scaled by 191 / 255
    // become 150 and 60. The cursor row above keeps the full curve colour.
    EXPECT_EQ(host.text_shape("79.000")->color, (Rgba{150, 60, 60, 191}));  // faded to 75 %
    const float followed_y = row->points[0][1];
    // The tint is a plain rectangle without a text to find it by, so the whole frame is searched
    // for its colour.
    bool tinted = false;
    for (const PaintShape& s : host.h.last().shapes)
        tinted = tinted || (s.kind == PaintShape::Kind::RectFilled && s.color == premultiplied(245, 166, 35, 22));
    EXPECT_TRUE(tinted);

    // Inside the same row the list stays; with following off it stays too, and the row it left
    // counts as seen, so turning following back on does not jump.
    host.cursor = 8.02;
    host.h.frames(2, host.body);
    EXPECT_FLOAT_EQ(host.text_at("8.00").y, followed_y);
    host.w.table_follow = false;
    // With following off the cursor goes to row 20 and stays there. When following comes back on,
    // that row has not changed since, so nothing scrolls until the cursor reaches row 30.
    host.cursor = 2.0;
    host.h.frames(2, host.body);
    EXPECT_FLOAT_EQ(host.text_at("8.00").y, followed_y);
    host.w.table_follow = true;
    host.h.frames(2, host.body);
    EXPECT_FLOAT_EQ(host.text_at("8.00").y, followed_y);
    host.cursor = 3.0;  // another row: followed again
    host.h.frames(2, host.body);
    EXPECT_LT(host.text_at("8.00").y, 0.0f);  // scrolled away
    ASSERT_NE(host.text_shape("3.00"), nullptr);

    // A click on a row moves the cursor to the row's grid time.
    const ImVec2 r = host.text_at("3.20");
    ASSERT_GT(r.y, 0.0f);
    // The click lands 100 points right of the time text, which shows that the row takes clicks
    // beyond its time cell.
    host.h.click_at(ImVec2(r.x + 100.0f, r.y), host.body);
    EXPECT_DOUBLE_EQ(host.cursor, 3.2);
}

TEST(TableGui, LastOfTwoMillionRowsIsReachedAndClicked) {
    Dataset ds = ramp(300.0);
    Host host(WindowKind::Table, {0}, ds);
    // 300 s at 10 000 rows per second would be 3 000 001 rows, but the table ends at two million,
    // so its last row is 1 999 999 at 199.9999 s.
    host.w.table_hz = 10000.0;
    host.cursor = 1e9;  // beyond the grid: the last row, 1 999 999
    host.h.frames(4, host.body);
    const ImVec2 last = host.text_at("199.9999");
    ASSERT_GT(last.y, 0.0f);
    ASSERT_NE(host.text_shape("199.9998"), nullptr);
    // Two million rows of at least 18 points are over 36 million points tall, beyond the 16 777
    // 216 up to which a float holds every integer. The distance between the last two rows shows
    // whether their positions survive that.
    EXPECT_NEAR(last.y - host.text_at("199.9998").y, 18.0f + ImGui::GetStyle().ItemSpacing.y, 0.01f);
    // The cursor is moved away first, so that only the click can bring it back to the last row;
    // with following left on, the table would scroll to row 0 before the click.
    host.cursor = 0.0;
    host.w.table_follow = false;
    host.h.click_at(ImVec2(last.x, last.y + 2.0f), host.body);
    // The expected time is built as start + row * step, the step being 1 / 10 000, and not by
    // adding up steps, which would gather rounding errors over two million rows.
    EXPECT_DOUBLE_EQ(host.cursor, 0.0 + 1'999'999 * (1.0 / 10000.0));
}

// The child window that scrolls the table's rows.
ImGuiWindow* child_named(test::GuiHarness& h, std::string_view part) {
    // Each harness has its own ImGui context, and the window list belongs to the current one.
    // ImGui builds a child's full name from its parent's name and an id, so only a part of it is
    // matched. The result is null when no window matches.
    ImGui::SetCurrentContext(h.context());
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(win->Name).find(part) != std::string_view::npos) return win;
    return nullptr;
}

TEST(TableGui, HeaderFollowsASidewaysScrollAndTheTimeColumnStays) {
    LangGuard g(Lang::En);
    // Six columns, far wider than the window; each column's values tell its channel: 1000 (k + 1) + t.
    Dataset ds;
    for (int i = 0; i <= 100; ++i) ds.time.push_back(i * 0.1);
    for (int k = 0; k < 6; ++k) {
        Channel c;
        c.name = fmt::format("ch{}", k);
        // Times run from 0 to 10, so channel k stays within 1000 (k + 1) and 1000 (k + 1) + 10: a
        // cell reading 3004 can only belong to ch2.
        for (double t : ds.time) c.values.push_back(1000.0 * (k + 1) + t);
        ds.channels.push_back(c);
    }
    for (const bool touch : {false, true}) {
        // The plain WindowHost is used without start(), so that touch, following and the small
        // size are set before the test draws its own frames.
        test::WindowHost host(WindowKind::Table, ds);
        host.add_curves({0, 1, 2, 3, 4, 5}, Rgba{200, 80, 80, 255});
        host.w.touch = touch;
        // Following is off so that only the scroll positions set below move the rows.
        host.w.table_follow = false;
        host.w.placement_request = PlacementRequest{{0.0f, 0.0f}, std::array<float, 2>{360.0f, 260.0f}};
        host.h.frames(3, host.body);
        ImGuiWindow* rows = child_named(host.h, "tbl11");
        ASSERT_NE(rows, nullptr);
        // Both positions are taken before any scrolling and serve as the reference for every case
        // below.
        const ImVec2 time_head = host.text_at("t (s)");
        const ImVec2 time_cell = host.text_at("2.00");
        ASSERT_GT(time_cell.x, 0.0f);
        // 1e4 is more than the content allows; ImGui limits it, so these cases stand for the far
        // right and the bottom.
        const struct Case {
            float scroll_x, scroll_y;
        } cases[] = {{0, 0}, {130, 0}, {250, 40}, {1e4f, 0}, {1e4f, 1e4f}};
        for (const Case& c : cases) {
            ImGui::SetScrollX(rows, c.scroll_x);
            ImGui::SetScrollY(rows, c.scroll_y);
            // ImGui applies a requested scroll when the window next begins, so the frame already
            // drawn still shows the old position. The second frame lets what depends on the scroll
            // settle.
            host.h.frames(2, host.body);
            const std::string where = fmt::format("touch {} scrolled to {}, {}", touch, c.scroll_x, c.scroll_y);
            // The header row stays where it was, its time column too; the rows' time cells stay at
            // the left edge.
            EXPECT_EQ(host.text_at("t (s)").y, time_head.y) << where;
            EXPECT_EQ(host.text_at("t (s)").x, time_head.x) << where;
            const float visible_right = rows->InnerRect.Max.x;
            int names = 0, matched = 0;
            for (const ui::TextRecord& head : host.h.last().texts) {
                // rfind at position 0 tests for a prefix. The names are ch0 to ch5, so the third
                // character is the channel number.
                if (head.text.rfind("ch", 0) != 0) continue;
                const int k = head.text[2] - '0';
                ++names;
                // Each shown name stands over the centre of its own column's values, and what of
                // it shows lies right of the time column.
                EXPECT_GT(std::max(head.pos.x, head.clip_min.x), time_head.x + 30.0f) << where << " " << head.text;
                // The whole name's centre counts, even where the time column clips a part of it,
                // since the column's values are centred on the same line.
                const float centre = head.pos.x + head.size.x * 0.5f;
                for (const PaintShape& s : host.h.last().shapes) {
                    if (s.kind != PaintShape::Kind::Text || s.text.size() < 4) continue;
                    // strtod gives 0 for text that is not a number, and the range test then drops
                    // it. For k = 1 it lets through 2000 up to but not including 2100.
                    const double v = std::strtod(s.text.c_str(), nullptr);
                    if (v < 1000.0 * (k + 1) || v >= 1000.0 * (k + 1) + 100.0) continue;
                    ++matched;
                    EXPECT_NEAR(s.points[0][0], centre, 0.5f) << where << " " << head.text << " over " << s.text;
                }
            }
            // Without these two counts the checks in the loops would pass on a frame that shows no
            // names or no values.
            EXPECT_GE(names, 2) << where;
            EXPECT_GT(matched, 0) << where;
            // The rows' time cells are told from value cells by size: times are below 11 and at
            // most five characters long, values start at 1000.
            bool time_cell_seen = false;
            for (const PaintShape& s : host.h.last().shapes)
                if (s.kind == PaintShape::Kind::Text && s.text.size() <= 5 && s.text.find('.') != std::string::npos &&
                    std::strtod(s.text.c_str(), nullptr) < 11.0) {  // a time cell: "2.00" … "10.00"
                    time_cell_seen = true;
                    EXPECT_FLOAT_EQ(s.points[0][0], time_cell.x) << where << " " << s.text;
                }
            EXPECT_TRUE(time_cell_seen) << where;
            // In touch mode no value cell shows under the gear.
            if (!touch) continue;
            const ui::ItemRecord* gear = host.h.find("⚙");
            ASSERT_NE(gear, nullptr) << where;
            EXPECT_LE(gear->min.x, visible_right) << where;
            const ui::FrameRecord& f = host.h.last();
            // shapes and shape_clips run in parallel, so one index gives a text and the rectangle
            // it is clipped to.
            for (std::size_t i = 0; i < f.shapes.size(); ++i) {
                const PaintShape& s = f.shapes[i];
                if (s.kind != PaintShape::Kind::Text || s.points.empty()) continue;
                const PaintPoint size = paint_text_size(s.font, s.size, s.text);
                const PaintPoint o = text_origin(s.points[0], s.anchor, size);
                const auto& clip = f.shape_clips[i];
                // What can be seen is the text's box cut to its clip rectangle. A cell scrolled
                // out of view gives x0 >= x1 or y0 >= y1 and counts as not under the gear, even if
                // its full box would reach there.
                const float x0 = std::max(o[0], clip[0]), x1 = std::min(o[0] + size[0], clip[2]);
                const float y0 = std::max(o[1], clip[1]), y1 = std::min(o[1] + size[1], clip[3]);
                const bool under = x0 < x1 && y0 < y1 && x0 < gear->max.x && gear->min.x < x1 && y0 < gear->max.y &&
                                   gear->min.y < y1;
                EXPECT_FALSE(under) << where << " " << s.text;
            }
        }
    }
}

// A table too short and narrow for its columns keeps the followed row whole above its sideways
// scroll bar (a touch tile of a 1200 × 800 window shows hardly two rows).
TEST(TableGui, AShortNarrowTableKeepsTheCursorRowAboveItsScrollBar) {
    LangGuard g(Lang::En);
    for (const float height : {95.0f, 110.0f, 140.0f}) {
        // The two channels are shown twice to get four value columns, too many for a width of 200,
        // which brings up the sideways scroll bar.
        Host host(WindowKind::Table, {0, 1, 0, 1});
        host.w.touch = true;
        host.w.table_hz = 10.0;
        host.cursor = 8.0;
        host.w.placement_request = PlacementRequest{{0.0f, 0.0f}, std::array<float, 2>{200.0f, height}};
        host.h.frames(3, host.body);
        const PaintShape* row = host.text_shape("8.00");
        ASSERT_NE(row, nullptr) << height;
        ImGuiWindow* area = nullptr;
        // The !area test keeps the first match, as child_named does.
        for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
            if (!area && std::string_view(win->Name).find("tbl11") != std::string_view::npos) area = win;
        ASSERT_NE(area, nullptr);
        // The test means something only while the scroll bar is there, since it is the bar that
        // takes height from the rows.
        ASSERT_TRUE(area->ScrollbarX) << height;
        const PaintPoint size = paint_text_size(row->font, row->size, row->text);
        const PaintPoint o = text_origin(row->points[0], row->anchor, size);
        // InnerClipRect leaves out the scroll bars, so a text box within its top and bottom is
        // neither cut off nor behind the bar.
        EXPECT_GE(o[1], area->InnerClipRect.Min.y) << height;
        EXPECT_LE(o[1] + size[1], area->InnerClipRect.Max.y) << height;
    }
}

TEST(TableGui, MenuPicksARateCopiesAndSaysWhenCut) {
    LangGuard g(Lang::En);
    Host host(WindowKind::Table, {0, 1});
    host.right_click(ImVec2(300, 200));
    EXPECT_TRUE(host.h.has_text("Numeric table"));
    EXPECT_TRUE(host.h.has_text("Frequency (channel rates)"));
    EXPECT_EQ(host.h.find("table_hz"), nullptr);  // groups instead of the number field
    const ui::ItemRecord* line = nullptr;
    // The line's label begins with the rate, whose format is not the point here, so it is found by
    // its end: the names of the channels that share this rate.
    for (const ui::ItemRecord& it : host.h.last().items)
        if (it.kind == "selectable" && it.label.ends_with("  ·  speed, force")) line = &it;
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->selected);
    // The label is copied because line points into the records of the last frame, and the click
    // draws new ones.
    const std::string label = line->label;
    ASSERT_TRUE(host.h.click(label, host.body));
    // 101 samples over 10 s are 100 steps of 0.1 s, so 10 per second. The rate is worked out from
    // the times, hence the tolerance.
    EXPECT_NEAR(host.w.table_hz, 10.0, 1e-9);
    host.h.frame(host.body);
    EXPECT_TRUE(host.h.has_text("Numeric table"));  // still open
    ASSERT_NE(host.h.find(label), nullptr);
    EXPECT_TRUE(host.h.find(label)->selected);
    EXPECT_FALSE(host.h.has_text_containing("Copies the first"));

    ASSERT_TRUE(host.h.click("Copy (clipboard)", host.body));
    host.h.frame(host.body);
    EXPECT_FALSE(host.h.has_text("Numeric table"));  // closed
    const std::string copied = platform::clipboard_text();
    // rfind at 0 compares the beginning only: the tab-separated header, then the rows at 0 and 0.1
    // s, the second with speed 1 and force 1 / 100.
    EXPECT_EQ(copied.rfind("t (s)\tspeed\tforce\n0.000\t0.000000\t0.000000\n0.100\t1.000000\t0.010000\n", 0), 0u);
    // One header and 101 rows, each ended by a line break, make 102.
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 102);

    // 100 001 rows of two curves: the copy takes 100 000 of them and says so.
    host.w.table_hz = 10000.0;
    host.right_click(ImVec2(300, 200));
    EXPECT_TRUE(host.h.has_text("Copies the first 100000 of 100001 rows."));
}

TEST(TableGui, NoRateGroupGivesTheNumberField) {
    Dataset ds = ramp();
    // Values and times are cut to one sample together. A rate needs the distance between two
    // samples, so this channel joins no rate group and the menu falls back to the number field.
    ds.channels[0].values.resize(1);
    ds.channels[0].time = std::vector<double>{0.0};  // one sample: no rate
    Host host(WindowKind::Table, {0}, ds);
    host.right_click(ImVec2(300, 200));
    EXPECT_NE(host.h.find("table_hz"), nullptr);
}

// ---- lap report ----

TEST(LapReportGui, WholeRunRowWithTheHint) {
    // The host is created inside the loop, after the guard has set the language, so its frames are
    // drawn in that language.
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard g(lang);
        Host host(WindowKind::LapReport, {0});
        EXPECT_TRUE(host.h.has_text(lang == Lang::En
                                        ? "No laps defined — Tools ▸ Laps… (the report covers the whole file)."
                                        : "Aucun lap défini — Outils ▸ Laps… (le rapport couvre tout le fichier)."));
        EXPECT_TRUE(host.h.has_text(lang == Lang::En ? "start (s)" : "début (s)"));
        EXPECT_TRUE(host.h.has_text(lang == Lang::En ? "avg" : "moy"));
        ASSERT_NE(host.text_shape("Run"), nullptr);
        ASSERT_NE(host.text_shape("10.000"), nullptr);
        EXPECT_EQ(host.text_shape("10.000")->color, current_palette()[9]);  // a single row is not accented
        EXPECT_NE(host.text_shape("100.000"), nullptr);                      // speed's max
    }
    LangGuard en(Lang::En);
    Dataset flat = ramp();
    // All samples at one instant give a run of no length. The report then has nothing to show, and
    // a right click opens no menu either.
    flat.time.assign(flat.time.size(), 5.0);
    Host none(WindowKind::LapReport, {0}, flat);
    EXPECT_TRUE(none.h.has_text("No data."));
    none.right_click(ImVec2(300, 200));
    EXPECT_FALSE(none.h.has_text("Lap report"));
}

TEST(LapReportGui, BestLapRowClickMenuAndTouchGears) {
    LangGuard g(Lang::En);
    const std::vector<Lap> laps = {{1, 0.0, 4.0}, {2, 4.0, 6.0}, {3, 6.0, 10.0}};
    Host host(WindowKind::LapReport, {0, 1}, ramp(), laps);
    EXPECT_FALSE(host.h.has_text_containing("No laps defined"));
    // The laps last 4, 2 and 4 s. The shortest, lap 2, gets the accent colour on its time; other
    // times keep the normal text colour.
    ASSERT_NE(host.text_shape("2.000"), nullptr);
    EXPECT_EQ(host.text_shape("2.000")->color, current_palette()[11]);
    EXPECT_EQ(host.text_shape("4.000")->color, current_palette()[9]);
    EXPECT_EQ(host.text_shape("60.000")->color, (Rgba{170, 68, 68, 217}));  // speed's max of lap 3 at 85 %

    // Row names count from 0, so row 1 is lap 2 and the click asks for its range, 4.0 to 6.0.
    ASSERT_TRUE(host.h.click("lap_row11_1", host.body));
    EXPECT_EQ(host.w.zoom_request, (Range2{4.0, 6.0}));
    // The request is cleared so that the check after the right click can tell whether that click
    // made a new one.
    host.w.zoom_request.reset();

    host.right_click(host.h.find("lap_row11_2")->center());
    EXPECT_TRUE(host.h.has_text("Lap report"));
    EXPECT_FALSE(host.w.zoom_request);
    // Index 1 picks the second cross, that of the second curve, force.
    ASSERT_TRUE(host.h.click("×", host.body, 1));  // the channel list removes force
    ASSERT_EQ(host.w.curves.size(), 1u);
    host.h.frames(2, host.body);
    EXPECT_FALSE(host.h.has_text("force"));

    host.w.touch = true;
    host.h.frames(2, host.body);
    // One gear for each of the three lap rows, which all fit in view.
    EXPECT_EQ(host.h.find_all("⚙").size(), 3u);
}

// The report's scroll area inside the host window.
ImGuiWindow* report_area(const test::GuiHarness& h) {
    // The window list is read from the current context, so the harness's own must be set first.
    // This also leaves it current for the ImGui calls that tests make on the result.
    ImGui::SetCurrentContext(h.context());
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(win->Name).find("lap_rep11") != std::string_view::npos) return win;
    return nullptr;
}

TEST(LapReportGui, TouchGearsStayInsideTheWindowAtAnyScrollAndCoverNoColumnAtTheEnd) {
    LangGuard g(Lang::En);
    std::vector<Lap> laps;
    // Thirty laps of a third of a second each cover the 10 s without gaps.
    for (std::size_t i = 0; i < 30; ++i) laps.push_back({i + 1, double(i) / 3.0, double(i + 1) / 3.0});
    // Five curves make rows far wider than the window's 600 points, thirty laps far taller.
    Host host(WindowKind::LapReport, {0, 1, 0, 1, 0}, ramp(), laps);
    host.w.touch = true;
    // The theme is written into the style of the current context, so the context has to be set
    // before apply_theme and the frames drawn after it.
    ImGui::SetCurrentContext(host.h.context());
    apply_theme(std::uint8_t(Theme::Dark));  // the program's paddings, which size the gear
    host.h.frames(2, host.body);
    ImGuiWindow* area = report_area(host.h);
    ASSERT_NE(area, nullptr);
    // The content must be clearly wider than the area, or the sideways scroll cases would test
    // nothing.
    ASSERT_GT(area->ContentSize.x, 1.5f * area->Size.x);
    const ImGuiWindow* window = area->ParentWindow;
    const struct Case {
        float scroll_x, scroll_y;
    } cases[] = {{0, 0}, {200, 0}, {0, 150}, {1e4f, 1e4f}};
    for (const Case& c : cases) {
        ImGui::SetScrollX(area, c.scroll_x);
        ImGui::SetScrollY(area, c.scroll_y);
        host.h.frames(2, host.body);
        // Read again after the frames of each case, since it is compared with positions from those
        // same frames.
        const ImRect inside = area->InnerClipRect;
        const std::vector<const ui::ItemRecord*> gears = host.h.find_all("⚙");
        ASSERT_FALSE(gears.empty()) << c.scroll_x << ", " << c.scroll_y;
        EXPECT_LT(gears.size(), laps.size()) << "rows out of view show none";
        for (const ui::ItemRecord* gear : gears) {
            EXPECT_GE(gear->min.x, std::max(inside.Min.x, window->Pos.x)) << c.scroll_x << ", " << c.scroll_y;
            EXPECT_LE(gear->max.x, window->Pos.x + window->Size.x) << c.scroll_x;
            // A gear may reach past the right edge of the scroll area but not past the window; at
            // least 20 points of it stay within the area, so that it can be hit.
            EXPECT_LE(gear->min.x, inside.Max.x - 20.0f) << c.scroll_x;
            EXPECT_GE(gear->min.y, inside.Min.y) << c.scroll_y;
            EXPECT_LE(gear->max.y, inside.Max.y) << c.scroll_y;
        }
        // The remaining checks hold only at the far right; of the cases, only the last scrolls
        // that far.
        if (c.scroll_x < 1e3f) continue;
        // Scrolled fully right, the gears stand in a column of their own: the last column's cells
        // (the rows end with them) are whole in view and under no gear (to the scroll's rounding).
        int rows = 0;
        for (const ui::ItemRecord& row : host.h.last().items) {
            // Row items may be recorded while scrolled out of view; those wholly above or below
            // the visible part are skipped.
            if (row.label.rfind("lap_row11_", 0) != 0 || row.max.y < inside.Min.y || row.min.y > inside.Max.y) continue;
            ++rows;
            EXPECT_LE(row.max.x, inside.Max.x + 1.0f) << row.label;
            for (const ui::ItemRecord* gear : gears) EXPECT_GE(gear->min.x, row.max.x - 1.0f) << row.label;
        }
        // Makes sure that the loop compared at least one row with the gears.
        EXPECT_GT(rows, 0);
    }
    // A gear still opens the report's menu.
    ASSERT_TRUE(host.h.click("⚙", host.body));
    host.h.frame(host.body);
    EXPECT_TRUE(host.h.has_text("Lap report"));
}

// Touch mode in short report windows, down to a body that shows the headers and hardly a row: at
// every scroll a gear reaches the menu, and no value shows under a gear.
TEST(LapReportGui, ShortTouchReportsKeepAGearAndNoValueUnderIt) {
    LangGuard g(Lang::En);
    std::vector<Lap> laps;
    // Twelve laps of 1 / 1.2 s, about 0.83 s, fill the 10 s.
    for (std::size_t i = 0; i < 12; ++i) laps.push_back({i + 1, double(i) / 1.2, double(i + 1) / 1.2});
    for (const float height : {150.0f, 110.0f, 90.0f, 75.0f, 60.0f}) {
        Host host(WindowKind::LapReport, {0, 1, 0}, ramp(), laps);
        host.w.touch = true;
        ImGui::SetCurrentContext(host.h.context());
        apply_theme(std::uint8_t(Theme::Dark));  // the program's paddings, which size the gear
        host.w.placement_request = PlacementRequest{{0.0f, 0.0f}, std::array<float, 2>{260.0f, height}};
        host.h.frames(2, host.body);
        ImGuiWindow* area = report_area(host.h);
        ASSERT_NE(area, nullptr) << height;
        // The first entry spells out its type, and the compiler takes the element type of the
        // whole list from it; the other entries are bare braces. They cover the start, a part of
        // the way on each axis and both ends.
        for (const std::array<float, 2> scroll : {std::array<float, 2>{0, 0}, {90, 0}, {0, 40}, {1e4f, 25}, {1e4f, 1e4f}}) {
            ImGui::SetScrollX(area, scroll[0]);
            ImGui::SetScrollY(area, scroll[1]);
            host.h.frames(2, host.body);
            const std::string where = fmt::format("{} high, scrolled {}, {}", height, scroll[0], scroll[1]);
            const std::vector<const ui::ItemRecord*> gears = host.h.find_all("⚙");
            EXPECT_FALSE(gears.empty()) << where;
            const ui::FrameRecord& f = host.h.last();
            for (std::size_t i = 0; i < f.shapes.size(); ++i) {
                const PaintShape& s = f.shapes[i];
                // Only text in the Mono font is checked as a value; other text is left out of the
                // overlap test.
                if (s.kind != PaintShape::Kind::Text || s.points.empty() || s.font != TextFont::Mono) continue;
                const PaintPoint size = paint_text_size(s.font, s.size, s.text);
                const PaintPoint o = text_origin(s.points[0], s.anchor, size);
                const auto& clip = f.shape_clips[i];
                // As in the table test, only the part of the text inside its clip rectangle
                // counts, and boxes that merely touch do not overlap.
                const float x0 = std::max(o[0], clip[0]), x1 = std::min(o[0] + size[0], clip[2]);
                const float y0 = std::max(o[1], clip[1]), y1 = std::min(o[1] + size[1], clip[3]);
                for (const ui::ItemRecord* gear : gears)
                    EXPECT_FALSE(x0 < x1 && y0 < y1 && x0 < gear->max.x && gear->min.x < x1 && y0 < gear->max.y &&
                                 gear->min.y < y1)
                        << where << ": " << s.text << " under a gear";
            }
        }
    }
}

TEST(LapReportGui, LapsWithoutCurvesShowTheLapColumnsOnly) {
    LangGuard g(Lang::En);
    // Both laps last 5 s, so 5.000 shows that the lap rows are drawn although there is no curve to
    // give min, max or average columns.
    Host host(WindowKind::LapReport, {}, ramp(), {{1, 0.0, 5.0}, {2, 5.0, 10.0}});
    EXPECT_TRUE(host.h.has_text("time (s)"));
    EXPECT_FALSE(host.h.has_text("min"));
    EXPECT_NE(host.text_shape("5.000"), nullptr);
}

// ---- lap trend ----

TEST(TrendGui, PlaceholdersHoverClickAndMenu) {
    LangGuard g(Lang::En);
    {
        // One lap makes no trend, so the window shows the placeholder, and its menu stays shut.
        Host one(WindowKind::Trend, {0}, ramp(), {{1, 0.0, 10.0}});
        EXPECT_TRUE(one.h.has_text("Define laps (Tools ▸ Laps…): the trend plots one value per lap."));
        one.right_click(ImVec2(300, 200));
        EXPECT_FALSE(one.h.has_text("Lap trend"));
    }
    const std::vector<Lap> laps = {{1, 0.0, 4.0}, {2, 4.0, 6.0}, {3, 6.0, 10.0}};
    Host host(WindowKind::Trend, {0}, ramp(), laps);
    // Lap 3 runs from 6.0 to 10.0 s and includes its end, where speed is 100.
    EXPECT_NE(host.text_shape("Lap 3  ·  4.000 s"), nullptr);  // no pointer: the last lap
    EXPECT_NE(host.text_shape("speed max = 100.000"), nullptr);
    EXPECT_NE(host.text_shape("L1"), nullptr);

    // The left margin of the area hovers the first lap; a click asks for its range.
    const float left = ImGui::GetStyle().WindowPadding.x;
    // The pointer stands 3 points inside the area, left of the first lap's point, and still picks
    // lap 1: the hover takes the nearest lap instead of needing a hit.
    host.h.move_mouse(ImVec2(left + 3.0f, 200.0f));
    host.h.frames(2, host.body);
    EXPECT_NE(host.text_shape("Lap 1  ·  4.000 s"), nullptr);
    // Speed reaches 40 at 4.0 s, the sample on the bound between laps 1 and 2, which counts in lap
    // 1 as well.
    EXPECT_NE(host.text_shape("speed max = 40.000"), nullptr);
    host.h.click_at(ImVec2(left + 3.0f, 200.0f), host.body);
    EXPECT_EQ(host.w.zoom_request, (Range2{0.0, 4.0}));
    // Cleared so that a request left from this click is not mistaken for one made by the right
    // click.
    host.w.zoom_request.reset();

    host.right_click(ImVec2(300, 200));
    EXPECT_TRUE(host.h.has_text("Lap trend"));
    EXPECT_TRUE(host.h.find("max")->selected);
    EXPECT_FALSE(host.w.zoom_request);  // the right click zooms nothing
    // The range comes from the min and max already in the table, so changing the statistic must
    // leave the key, and with it the cached figures, as they are.
    const std::uint64_t key = host.w.lap_stats_key;
    ASSERT_TRUE(host.h.click("range", host.body));
    EXPECT_EQ(host.w.trend_stat, TrendStat::Range);
    EXPECT_TRUE(host.h.has_text("Lap trend"));  // stays open
    EXPECT_EQ(host.w.lap_stats_key, key);
    host.h.click_at(ImVec2(900.0f, 700.0f), host.body);  // outside: closes the menu
    host.h.frames(2, host.body);
    // The pointer is now outside the area, so the readout is back at the last lap: 100 - 60 = 40.
    EXPECT_NE(host.text_shape("speed range = 40.000"), nullptr);
}

}  // namespace
}  // namespace lum
