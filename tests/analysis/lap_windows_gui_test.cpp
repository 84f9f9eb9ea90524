// The laps window, the lap selector of the menu bar and the cursor split mode, run in whole
// frames with scripted clicks and keys.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/channel_panel.h"
#include "app/hooks.h"
#include "shell/hooks.h"
#include "shell/open_save.h"
#include "support/app_harness.h"

namespace lum {
namespace {

// 0..100 s at 10 Hz with a speed channel and a position; cuts at 20, 50 and 60 s give the laps
// [0, 20], [20, 50], [50, 60], [60, 100], the third the shortest.
Dataset track_recording() {
    Dataset ds;
    ds.source = "/logs/track.csv";
    for (int i = 0; i <= 1000; ++i) ds.time.push_back(i * 0.1);
    auto add = [&](const char* name, auto f) {
        Channel c;
        c.name = name;
        for (double t : ds.time) c.values.push_back(f(t));
        ds.channels.push_back(std::move(c));
    };
    add("speed", [](double t) { return std::fmod(t, 20.0); });
    add("gps_lat", [](double t) { return 45.0 + t * 1e-5; });
    add("gps_lng", [](double t) { return 4.0 + t * 1e-5; });
    return ds;
}

struct LapApp : test::AppHarness {
    LapApp() {
        frame();
        install_recording(*app, track_recording(), std::nullopt);
        app->lap_config.manual = {20, 50, 60};
        recompute_laps(*app);
        app->windows.push_back(open_channel_window(*app, 0));
        ++app->next_window_id;
        frame();
    }
    // An item by its whole identity text ("##min_lap").
    const ui::ItemRecord* by_id(std::string_view id) const {
        for (const ui::ItemRecord& r : h.last().items)
            if (r.id == id) return &r;
        return nullptr;
    }
    void double_click_id(std::string_view id) {
        h.frames(20, body);  // well after any earlier click, so the first of these two is no double-click
        const ui::ItemRecord* r = by_id(id);
        ASSERT_TRUE(r) << id;
        const ImVec2 p = r->center();
        h.move_mouse(p);
        frame();
        for (int i = 0; i < 2; ++i) {
            h.press_mouse();
            frame();
            h.release_mouse();
            frame();
        }
    }
    // Types into the number field `id` as the user does: double-click, then the digits.
    void type_number(std::string_view id, std::string_view text) {
        double_click_id(id);
        h.type_text(text);
        frame();
        h.press_key(ui::Key::Enter);
        frame();
        frame();
    }
    void right_click(std::string_view label) {
        const ui::ItemRecord* r = h.find(label);
        ASSERT_TRUE(r) << label;
        h.move_mouse(r->center());
        frame();
        h.press_mouse(1);
        frame();
        h.release_mouse(1);
        frame();
    }
    // A key pressed in one frame and up in the next.
    void key(ui::Key k) {
        h.press_key(k);
        frame();
        frame();
    }
    PlotWindow& window() { return app->windows.front(); }
};

TEST(LapsWindowGui, ManualCutsTriggerAndMinimumLapTime) {
    LapApp t;
    t.app->lap_config.manual.clear();
    recompute_laps(*t.app);
    t.app->laps_open = true;
    t.app->cursor = 30.0;
    t.frame();
    EXPECT_TRUE(t.h.has_text("No cut: add a manual cut, a trigger, or a GPS gate."));
    EXPECT_FALSE(t.h.find("Clear all"));
    ASSERT_TRUE(t.click("➕  Cut at cursor (t = 30.000 s)"));
    EXPECT_TRUE(t.h.find("Clear all"));  // in the frame of the first cut
    ASSERT_TRUE(t.click("➕  Cut at cursor (t = 30.000 s)"));
    EXPECT_EQ(t.app->lap_config.manual, (std::vector<double>{30.0, 30.0}));
    EXPECT_EQ(t.app->laps.size(), 2u);  // one cut
    EXPECT_EQ(t.h.find_all("30.00 s ×").size(), 2u);
    ASSERT_TRUE(t.click("30.00 s ×"));
    EXPECT_EQ(t.app->lap_config.manual, (std::vector<double>{30.0}));
    ASSERT_TRUE(t.click("Clear all"));
    EXPECT_TRUE(t.app->lap_config.manual.empty());
    EXPECT_TRUE(t.app->laps.empty());
    t.frame();
    EXPECT_FALSE(t.h.find("Clear all"));

    ASSERT_TRUE(t.click("Trigger: cut when a channel crosses a threshold"));
    ASSERT_TRUE(t.app->lap_config.trigger);
    EXPECT_EQ(*t.app->lap_config.trigger, (TriggerConfig{"speed", 1.0, Edge::Rising}));
    EXPECT_EQ(t.app->laps.size(), 5u);  // the sawtooth crosses 1 rising at 1, 21, 41, 61, 81 s
    EXPECT_TRUE(t.h.find("channel : speed"));
    ASSERT_TRUE(t.click("Falling edge"));
    EXPECT_EQ(t.app->lap_config.trigger->edge, Edge::Falling);
    // A non-finite threshold typed in keeps the old one.
    t.type_number("##trigger_threshold", "1e999");
    EXPECT_EQ(t.app->lap_config.trigger->threshold, 1.0);
    t.type_number("##trigger_threshold", "2.5");
    EXPECT_EQ(t.app->lap_config.trigger->threshold, 2.5);

    struct Case {
        const char* typed;
        double expected;
    } cases[] = {{"0.1", 0.5}, {"99999", 3600.0}, {"12", 12.0}, {"1e999", 3600.0}};
    for (const Case& c : cases) {
        t.type_number("##min_lap", c.typed);
        EXPECT_EQ(t.app->lap_config.min_lap_s, c.expected) << c.typed;
    }
    ASSERT_TRUE(t.click("Trigger: cut when a channel crosses a threshold"));
    EXPECT_FALSE(t.app->lap_config.trigger);
    EXPECT_FALSE(t.h.find("Falling edge"));
}

// The window grows with what it holds, so ticking Trigger keeps the lap list in view, and it
// stays above a central window the user clicked last, even a maximised one.
TEST(LapsWindowGui, SizedToItsContentAndAboveTheCentralWindows) {
    LapApp t;
    t.window().maximize_request = true;
    t.app->laps_open = true;
    t.h.frames(3, t.body);
    const auto laps_window = [] { return ImGui::FindWindowByName("###laps_window"); };
    ASSERT_TRUE(laps_window());
    ASSERT_TRUE(t.click("Trigger: cut when a channel crosses a threshold"));
    t.h.frames(3, t.body);
    const ImGuiWindow* lw = laps_window();
    const ui::ItemRecord* last_row = nullptr;
    for (const ui::ItemRecord& r : t.h.last().items)
        if (r.label.rfind("Lap 5 ", 0) == 0) last_row = &r;
    ASSERT_TRUE(last_row) << "five laps from the trigger";
    EXPECT_LE(last_row->max.y, lw->Pos.y + lw->Size.y) << "the lap list runs below the window";
    EXPECT_LE(lw->Size.y, ImGui::GetMainViewport()->WorkSize.y);

    // A click in the maximised window (outside the dialog) focuses it; the dialog stays above.
    const ImGuiWindow* central = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("###plot_window") != std::string_view::npos && w->ParentWindow == nullptr)
            central = w;
    ASSERT_TRUE(central);
    const float x = lw->Pos.x + lw->Size.x + 40.0f < central->Pos.x + central->Size.x ? lw->Pos.x + lw->Size.x + 40.0f
                                                                                      : central->Pos.x + 20.0f;
    t.h.click_at(ImVec2(x, central->Pos.y + central->Size.y - 30.0f), t.body);
    t.h.frames(2, t.body);
    const auto& ws = ImGui::GetCurrentContext()->Windows;
    int laps_at = -1, central_at = -1;
    for (int i = 0; i < ws.Size; ++i) {
        if (ws[i] == laps_window()) laps_at = i;
        if (ws[i] == central) central_at = i;
    }
    EXPECT_GT(laps_at, central_at) << "the laps window went behind the central window";
}

TEST(LapsWindowGui, TriggerOnARecordingWithoutChannels) {
    test::AppHarness t;
    t.frame();
    Dataset ds;
    ds.time = {0, 1, 2};
    install_recording(*t.app, ds, std::nullopt);
    t.app->laps_open = true;
    t.frame();
    ASSERT_TRUE(t.click("Trigger: cut when a channel crosses a threshold"));
    ASSERT_TRUE(t.app->lap_config.trigger);
    EXPECT_EQ(t.app->lap_config.trigger->channel, "");
    EXPECT_TRUE(t.app->laps.empty());
}

TEST(LapsWindowGui, GateButtonOpensAMapAndACapturedPairBecomesTheGate) {
    LapApp t;
    t.app->laps_open = true;
    t.frame();
    ASSERT_FALSE(t.app->map);
    const std::uint64_t id = t.app->next_window_id;
    ASSERT_TRUE(t.click("✏  Draw the gate on the map"));
    ASSERT_TRUE(t.app->map);
    EXPECT_EQ(t.app->map->id, id);
    EXPECT_EQ(t.app->next_window_id, id + 1);
    EXPECT_TRUE(t.app->map->placing_gate);
    t.app->map->pending_rect = Rect4{0.6f, 0.55f, 0.35f, 0.4f};  // clear of the laps window
    t.frame();
    const ui::ItemRecord* drawing = t.h.find("✏  Drawing… (2 clicks on the map)");
    ASSERT_TRUE(drawing);
    EXPECT_FALSE(drawing->enabled);
    EXPECT_FALSE(t.h.find("×  Remove the gate"));

    // The map's two clicks end in `gate_captured`, which the frame stores as the gate.
    t.app->map->placing_gate = false;
    t.app->map->gate_captured = GateConfig{{45.0001, 4.0}, {45.0001, 4.001}};
    t.frame();
    EXPECT_FALSE(t.app->map->gate_captured);
    ASSERT_TRUE(t.app->lap_config.gate);
    EXPECT_EQ(t.app->lap_config.gate->a, (std::array<double, 2>{45.0001, 4.0}));
    t.frame();
    EXPECT_TRUE(t.h.has_text("(45.000100, 4.000000) — (45.000100, 4.001000)"));

    // Removing the gate leaves a placement in progress on.
    ASSERT_TRUE(t.click("✏  Draw the gate on the map"));
    EXPECT_EQ(t.app->next_window_id, id + 1);  // the panel's map is reused
    t.frame();
    ASSERT_TRUE(t.click("×  Remove the gate"));
    EXPECT_FALSE(t.app->lap_config.gate);
    EXPECT_TRUE(t.app->map->placing_gate);
}

TEST(LapsWindowGui, LapListRowsEraseMergeResetAndZoom) {
    LapApp t;
    t.app->laps_open = true;
    t.frame();
    const char* rows[] = {"Lap 1     0.000→  20.000 (20.000s)", "Lap 2    20.000→  50.000 (30.000s)",
                          "Lap 3    50.000→  60.000 (10.000s)", "Lap 4    60.000→ 100.000 (40.000s)"};
    for (const char* r : rows) ASSERT_TRUE(t.h.find(r)) << r;
    // The shortest lap is in the accent colour, the others in the secondary text colour.
    const ui::TextRecord* best = t.h.find_text(rows[2]);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->color, (Rgba{245, 166, 35, 255}));
    EXPECT_EQ(t.h.find_text(rows[0])->color, (Rgba{139, 149, 164, 255}));
    EXPECT_EQ(t.h.find_all("⤵").size(), 3u);  // none on the last row

    ASSERT_TRUE(t.click(rows[1]));
    t.frame();
    EXPECT_EQ(t.window().view_x, (Range2{20.0, 50.0}));
    EXPECT_EQ(t.app->cursor, 20.0);

    t.app->lap_selection = {0, 2};
    t.app->lap_tags = {0, 255, 3, 255};
    apply_lap_selection(*t.app);
    t.frame();
    ASSERT_TRUE(t.h.click("⤵", t.body, 1));  // lap 2 with lap 3
    EXPECT_EQ(t.app->laps.size(), 3u);
    EXPECT_EQ(t.app->laps[1], (Lap{2, 20, 60}));
    EXPECT_EQ(t.app->lap_selection, (std::vector<std::size_t>{0}));
    EXPECT_EQ(t.app->lap_tags, (std::vector<std::uint8_t>{0, 255, 255}));
    EXPECT_TRUE(t.app->laps_edited);
    t.frame();
    EXPECT_TRUE(t.h.has_text("(edited)"));
    ASSERT_TRUE(t.app->lap_view_segments);
    EXPECT_EQ(t.app->lap_view_segments->second, 20.0);

    // Under a lap view a row zooms to where its lap lies on the view, when it is selected.
    t.app->lap_selection = {2, 0};
    apply_lap_selection(*t.app);
    t.frame();
    ASSERT_TRUE(t.click("Lap 3    60.000→ 100.000 (40.000s)"));
    t.frame();
    EXPECT_EQ(t.window().view_x, (Range2{20.0, 60.0}));
    EXPECT_EQ(t.app->cursor, 20.0);
    t.app->cursor = 5.0;
    ASSERT_TRUE(t.click("Lap 2    20.000→  60.000 (40.000s)"));  // not selected: nothing
    EXPECT_EQ(t.app->cursor, 5.0);

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.click("🗑"));
    EXPECT_TRUE(t.app->laps.empty());
    t.frame();
    EXPECT_TRUE(t.h.has_text("No cut: add a manual cut, a trigger, or a GPS gate."));
    EXPECT_EQ(t.app->lap_config.manual, (std::vector<double>{20, 50, 60}));
    ASSERT_TRUE(t.click("↺ Reset"));
    EXPECT_EQ(t.app->laps.size(), 4u);
    EXPECT_FALSE(t.app->laps_edited);
}

TEST(LapSelectorGui, SelectionZoomAllAndMarkers) {
    LapApp t;
    EXPECT_TRUE(t.h.has_text("Laps:"));
    EXPECT_FALSE(t.h.find("All"));
    ASSERT_TRUE(t.click("3"));
    ASSERT_TRUE(t.click("1"));
    EXPECT_EQ(t.app->lap_selection, (std::vector<std::size_t>{2, 0}));
    ASSERT_TRUE(t.app->lap_view_segments);
    EXPECT_EQ(t.app->lap_view_segments->first.front().start, 0.0);  // lap 1 first
    EXPECT_EQ(t.app->cursor, 0.0);
    t.frame();
    EXPECT_EQ(t.window().view_x, (Range2{0.0, 30.0}));
    EXPECT_TRUE(t.h.find("1")->selected);
    ASSERT_TRUE(t.h.find("All"));
    EXPECT_EQ(t.h.find("All")->hover, "Show the whole file (deselect)");

    ASSERT_TRUE(t.click("1"));
    ASSERT_TRUE(t.click("3"));  // the last selected lap: the whole recording again
    EXPECT_FALSE(t.app->lap_view);
    t.frame();
    EXPECT_EQ(t.window().view_x, (Range2{0.0, 100.0}));
    EXPECT_FALSE(t.h.find("All"));

    t.right_click("3");
    EXPECT_TRUE(t.h.has_text("Marker"));
    EXPECT_FALSE(t.h.find("None"));  // no marker yet
    ASSERT_TRUE(t.click("BEST"));
    EXPECT_EQ(t.app->lap_tags[2], 3u);
    t.frame();
    ASSERT_TRUE(t.h.find("3·BEST"));
    EXPECT_TRUE(t.app->lap_selection.empty());  // choosing a marker selects nothing
    t.right_click("3·BEST");
    EXPECT_TRUE(t.h.find("BEST")->selected);
    ASSERT_TRUE(t.click("None"));
    t.frame();
    EXPECT_TRUE(t.h.find("3"));

    // The marker stays on its position when a recomputation changes the laps' times.
    t.right_click("2");
    ASSERT_TRUE(t.click("OUT"));
    t.app->lap_config.manual = {25, 50, 60};
    recompute_laps(*t.app);
    t.frame();
    EXPECT_TRUE(t.h.find("2·OUT"));

    t.app->compare_mode = true;
    t.frame();
    EXPECT_FALSE(t.h.has_text("Laps:"));
    EXPECT_FALSE(t.h.find("2·OUT"));
}

TEST(LapSelectorGui, ALongTouchOpensTheMarkerPopupWithoutSelecting) {
    LapApp t;
    const ui::ItemRecord* lap2 = t.h.find("2");
    ASSERT_TRUE(lap2);
    t.h.move_mouse(lap2->center());
    t.frame();
    t.h.press_mouse();
    t.h.frames(20, t.body);  // a third of a second: not yet
    EXPECT_FALSE(t.h.has_text("Marker"));
    t.h.frames(20, t.body);
    EXPECT_TRUE(t.h.has_text("Marker"));
    t.h.release_mouse();
    t.frame();
    t.frame();
    EXPECT_TRUE(t.app->lap_selection.empty());  // the release that ends it is no click
    EXPECT_TRUE(t.h.has_text("Marker"));
    ASSERT_TRUE(t.click("LAP"));
    EXPECT_EQ(t.app->lap_tags[1], 2u);
    t.h.frames(20, t.body);
    // A short press on the same button still selects it.
    ASSERT_TRUE(t.click("2·LAP"));
    EXPECT_EQ(t.app->lap_selection, (std::vector<std::size_t>{1}));
    EXPECT_FALSE(t.h.has_text("Marker"));
}

TEST(SplitModeGui, MarksConfirmsAndMapsThroughTheViewShownAtApply) {
    LapApp t;
    t.app->split_mode = true;
    t.app->cursor = 30.0;
    t.key(ui::Key::L);
    t.app->cursor = 10.0;
    t.key(ui::Key::L);
    t.key(ui::Key::L);
    EXPECT_EQ(t.app->pending_cuts, (std::vector<double>{10.0, 30.0}));
    EXPECT_EQ(t.window().cut_marks, (std::vector<double>{10.0, 30.0}));
    EXPECT_TRUE(t.h.has_text("2 pending"));
    t.key(ui::Key::Enter);
    ASSERT_TRUE(t.app->split_confirm_open);
    t.frame();
    EXPECT_TRUE(t.h.has_text("✂  Confirm split"));
    EXPECT_TRUE(t.h.has_text("Apply 2 cut(s) to the file?"));
    EXPECT_TRUE(t.h.has_text("• 10.000 s"));
    EXPECT_TRUE(t.h.has_text("• 30.000 s"));
    t.app->cursor = 70.0;
    t.key(ui::Key::L);  // ignored while confirming
    t.key(ui::Key::Enter);
    EXPECT_EQ(t.app->pending_cuts.size(), 2u);
    EXPECT_EQ(t.app->lap_config.manual.size(), 3u);
    ASSERT_TRUE(t.click("Cancel"));
    EXPECT_FALSE(t.app->split_confirm_open);
    EXPECT_TRUE(t.app->split_mode);
    t.key(ui::Key::Enter);
    EXPECT_TRUE(t.app->split_confirm_open);

    // The selection changes while the confirmation is open: laps 2 and 4 are shown at Apply,
    // [20, 50] then [60, 100] from 0, so 10 s is 30 s and 30 s is the end of lap 2, 50 s, which
    // is already a cut.
    t.app->lap_selection = {3, 1};
    apply_lap_selection(*t.app);
    t.frame();
    ASSERT_TRUE(t.click("✓ Apply"));
    EXPECT_EQ(t.app->lap_config.manual, (std::vector<double>{20, 30, 50, 60}));
    EXPECT_FALSE(t.app->split_mode);
    EXPECT_FALSE(t.app->split_confirm_open);
    EXPECT_TRUE(t.app->pending_cuts.empty());
    EXPECT_EQ(t.app->laps.size(), 5u);

    // Escape with the confirmation open drops everything.
    t.app->split_mode = true;
    t.app->cursor = 5.0;
    t.key(ui::Key::L);
    t.key(ui::Key::Enter);
    ASSERT_TRUE(t.app->split_confirm_open);
    t.key(ui::Key::Escape);
    EXPECT_FALSE(t.app->split_mode || t.app->split_confirm_open);
    EXPECT_TRUE(t.app->pending_cuts.empty());
    EXPECT_EQ(t.app->lap_config.manual.size(), 4u);
}

// The toolkit window whose name holds `part`.
ImGuiWindow* window_named(const test::GuiHarness& h, std::string_view part) {
    ImGui::SetCurrentContext(h.context());
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    return nullptr;
}

// Where a window lies in the display order (higher is in front).
int display_rank(const test::GuiHarness& h, const ImGuiWindow* w) {
    ImGui::SetCurrentContext(h.context());
    return ImGui::GetCurrentContext()->Windows.index_from_ptr(
        std::find(ImGui::GetCurrentContext()->Windows.begin(), ImGui::GetCurrentContext()->Windows.end(), w));
}

TEST(SplitModeGui, TheConfirmationStaysInFrontOfAWindowClickedUnderIt) {
    LapApp t;
    // The time window spreads under the centre of the screen, where the confirmation opens.
    t.window().placement_request = PlacementRequest{{20.0f, 40.0f}, std::array<float, 2>{900.0f, 560.0f}};
    t.app->split_mode = true;
    t.app->cursor = 30.0;
    t.key(ui::Key::L);
    t.key(ui::Key::Enter);
    ASSERT_TRUE(t.app->split_confirm_open);
    t.frame();
    const ImGuiWindow* confirm = window_named(t.h, "###split_confirm");
    const ImGuiWindow* plot = window_named(t.h, "###plot_window");
    ASSERT_TRUE(confirm && plot);
    const ImRect under = confirm->Rect();
    ASSERT_TRUE(plot->Rect().Contains(under)) << "the click below is in the window, beside the confirmation";

    t.h.click_at(ImVec2(under.Min.x - 40.0f, under.GetCenter().y), t.body);
    t.h.frames(2, t.body);
    EXPECT_GT(display_rank(t.h, confirm), display_rank(t.h, plot));
    t.h.move_mouse(under.GetCenter());
    t.frame();
    ImGui::SetCurrentContext(t.h.context());
    EXPECT_EQ(ImGui::GetCurrentContext()->HoveredWindow, confirm);
    ASSERT_TRUE(t.click("✓ Apply"));
    EXPECT_EQ(t.app->lap_config.manual, (std::vector<double>{20, 30, 50, 60}));
    EXPECT_FALSE(t.app->split_confirm_open);
}

TEST(SplitModeGui, TheLetterLInAFocusedFieldIsTypedNotACut) {
    LapApp t;
    t.app->split_mode = true;
    t.app->cursor = 12.0;
    t.frame();
    const ui::ItemRecord* search = t.by_id("##channel_search");
    ASSERT_TRUE(search);
    t.h.click_at(search->center(), t.body);
    t.frame();
    t.h.press_key(ui::Key::L);
    t.h.type_text("l");
    t.frame();
    t.frame();
    EXPECT_EQ(t.app->channel_search, "l");
    EXPECT_TRUE(t.app->pending_cuts.empty());
}

// A cut placed in a window while a lap view is shown is a recording time.
TEST(SplitModeGui, WindowCutUnderALapViewIsMappedBack) {
    LapApp t;
    t.app->lap_selection = {1, 3};
    apply_lap_selection(*t.app);
    t.frame();
    t.window().cut_request = 35.0;  // 5 s into lap 4's piece of the view
    t.frame();
    EXPECT_EQ(t.app->lap_config.manual, (std::vector<double>{20, 50, 60, 65}));
}

}  // namespace
}  // namespace lum
