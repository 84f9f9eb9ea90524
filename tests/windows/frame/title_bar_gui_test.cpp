// Title bars with buttons, run headless at every width: no two buttons share a place, none leaves
// the bar, and those that do not fit are reached from the bar's menu.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "map/map_state.h"
#include "map/map_window.h"
#include "platform/gui_harness.h"
#include "support/lang_guard.h"
#include "windows/frame/window_frame_window.h"

namespace lum {
namespace {

using test::GuiHarness;
using test::LangGuard;

// The buttons of the last frame's title row (items at the row's height that can be clicked).
std::vector<const ui::ItemRecord*> row_buttons(const GuiHarness& h, float row_bottom) {
    std::vector<const ui::ItemRecord*> out;
    for (const ui::ItemRecord& r : h.last().items)
        if ((r.kind == "button" || r.kind == "selectable") && r.max.y <= row_bottom) out.push_back(&r);
    return out;
}

// Every two buttons apart and inside [left, right]; the title texts clear of them.
void expect_apart(const GuiHarness& h, float left, float right, float row_bottom, const std::string& what) {
    const std::vector<const ui::ItemRecord*> b = row_buttons(h, row_bottom);
    for (std::size_t i = 0; i < b.size(); ++i) {
        EXPECT_GE(b[i]->min.x, left - 0.5f) << what << " " << b[i]->label;
        EXPECT_LE(b[i]->max.x, right + 0.5f) << what << " " << b[i]->label;
        for (std::size_t j = i + 1; j < b.size(); ++j)
            EXPECT_TRUE(b[i]->max.x <= b[j]->min.x || b[j]->max.x <= b[i]->min.x)
                << what << ": " << b[i]->label << " and " << b[j]->label;
        for (const ui::TextRecord& t : h.last().texts)
            if (t.size.x > 0.0f && t.pos.y < row_bottom) {
                EXPECT_TRUE(t.pos.x + t.size.x <= b[i]->min.x || b[i]->max.x <= t.pos.x)
                    << what << ": the title over " << b[i]->label;
            }
    }
}

// One bar drawn in a host window whose content is `width` wide at x = 8.
struct Bar {
    GuiHarness h;
    float width = 600.0f;
    std::function<void()> row;
    GuiHarness::Body body = [this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width + 16.0f, 300.0f));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        row();
        ImGui::End();
    };
};

TEST(TitleBarGui, TheMapBarNeverOverprintsAndItsMenuHoldsWhatDoesNotFit) {
    LangGuard g(Lang::En);
    Dataset ds;
    MapView map;
    Bar bar;
    bar.row = [&] { map_title_bar(map, ds); };
    for (float w = 20.0f; w <= 560.0f; w += 9.0f) {
        bar.width = w;
        bar.h.frames(2, bar.body);
        expect_apart(bar.h, 8.0f, 8.0f + w, 40.0f, "map at " + std::to_string(w));
        if (w >= 60.0f) {
            EXPECT_NE(bar.h.find("⚙"), nullptr) << "the menu stays while it fits, at " << w;
        }
    }
    // The narrow GPS tile: Satellite and Center in the menu, working from there.
    bar.width = 190.0f;
    bar.h.frames(2, bar.body);
    EXPECT_EQ(bar.h.find("Satellite"), nullptr);
    EXPECT_EQ(bar.h.find("Center"), nullptr);
    EXPECT_NE(bar.h.find("Auto-zoom"), nullptr);
    ASSERT_TRUE(bar.h.click("⚙", bar.body));
    bar.h.frame(bar.body);
    const ui::ItemRecord* sat = bar.h.find("Satellite");
    ASSERT_NE(sat, nullptr);
    EXPECT_EQ(sat->kind, "menu_item");
    EXPECT_NE(bar.h.find("Center"), nullptr);
    EXPECT_NE(bar.h.find("Latitude : gps_lat"), nullptr) << "the menu's own rows follow";
    ASSERT_TRUE(bar.h.click("Satellite", bar.body));
    EXPECT_TRUE(map.satellite);
}

TEST(TitleBarGui, TheCurveWindowBarNeverOverprintsAndItsMenuHoldsWhatDoesNotFit) {
    LangGuard g(Lang::En);
    bool open = true, maximize = false, fit = false;
    Bar bar;
    bar.row = [&] { window_title_buttons("Engine Speed — #3", WindowKind::Xy, open, maximize, fit); };
    for (float w = 20.0f; w <= 400.0f; w += 7.0f) {
        bar.width = w;
        bar.h.frames(2, bar.body);
        expect_apart(bar.h, 8.0f, 8.0f + w, 40.0f, "window at " + std::to_string(w));
        // The title starts after the last button.
        for (const ui::TextRecord& t : bar.h.last().texts)
            for (const ui::ItemRecord* b : row_buttons(bar.h, 40.0f))
                if (!t.text.empty()) {
                    EXPECT_GE(t.pos.x, b->max.x) << t.text << " at " << w;
                }
    }
    bar.width = 100.0f;
    bar.h.frames(2, bar.body);
    EXPECT_EQ(bar.h.find("Auto-zoom"), nullptr);
    EXPECT_NE(bar.h.find("close_button"), nullptr);
    ASSERT_TRUE(bar.h.click("»", bar.body));
    bar.h.frame(bar.body);
    ASSERT_TRUE(bar.h.click("Auto-zoom", bar.body));
    EXPECT_TRUE(fit);
    // Wide enough: every button in the bar, no menu, the whole title.
    bar.width = 400.0f;
    bar.h.frames(2, bar.body);
    EXPECT_NE(bar.h.find("Auto-zoom"), nullptr);
    EXPECT_EQ(bar.h.find("»"), nullptr);
    EXPECT_TRUE(bar.h.has_text("Engine Speed — #3"));
}

}  // namespace
}  // namespace lum
