// The time row and the HUD drawn headlessly: the slider holds the cursor inside the span and the
// HUD reaches the recording painter, clipped to the view.
#include <gtest/gtest.h>

#include <imgui.h>

#include "environment/replay_overlay_draw.h"
#include "platform/gui_harness.h"
#include "platform/painter.h"

namespace lum {
namespace {

TEST(ReplayOverlayGui, TimeRowHoldsTheCursorAndShowsBothEnds) {
    test::GuiHarness h;
    double cursor = 500.0;
    double t1 = 300.0;
    const auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({720, 120});
        ImGui::Begin("row");
        replay_time_row(cursor, 0.0, t1);
        ImGui::End();
    };
    h.frame(body);
    EXPECT_EQ(cursor, 300.0);
    EXPECT_TRUE(h.has_text("05:00.00"));
    const ui::ItemRecord* slider = h.find("replay time");
    ASSERT_TRUE(slider);
    EXPECT_GE(slider->max.x - slider->min.x, 80.0f);

    // An empty recording spans 0 … 1 s; a negative cursor reads and becomes 0.
    cursor = -4.0;
    t1 = 1.0;
    h.frame(body);
    EXPECT_EQ(cursor, 0.0);
    EXPECT_TRUE(h.has_text("00:01.00"));
    EXPECT_TRUE(h.has_text("00:00.00"));

    // Clicking the slider's right end drags the cursor there.
    h.click_at({slider->max.x - 2.0f, slider->center().y}, body);
    EXPECT_GT(cursor, 0.9);
}

TEST(ReplayOverlayGui, HudReachesTheRecordingPainterInsideTheView) {
    test::GuiHarness h;
    const std::vector<double> times{0, 1, 2, 3};
    const std::vector<Vec3> points{{0, 0, 0}, {0, 10, 0}, {0, 20, 0}, {0, 30, 0}};
    const auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 600});
        ImGui::Begin("view");
        Painter p(ImGui::GetWindowDrawList());
        replay_hud(p, {20, 40}, {660, 520}, Dataset{}, {times, points}, 58.7f, 3725.0);
        ImGui::End();
    };
    h.frame(body);
    const auto& shapes = h.last().shapes;
    auto has = [&](const std::string& text) {
        for (const PaintShape& s : shapes)
            if (s.kind == PaintShape::Kind::Text && s.text == text) return true;
        return false;
    };
    EXPECT_TRUE(has("62:05.00"));
    EXPECT_TRUE(has("59 img/s"));
    EXPECT_TRUE(has("0"));  // the car waits at the end of its trajectory
    EXPECT_TRUE(has("km/h"));
    for (const PaintShape& s : shapes)
        for (const PaintPoint& q : s.points) {
            EXPECT_GE(q[0], 20.0f);
            EXPECT_LE(q[0], 660.0f);
        }
}

}  // namespace
}  // namespace lum
