// A window body as a drop zone, run headlessly: greyed while anything but a channel is dragged.
#include <gtest/gtest.h>

#include <imgui.h>

#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "windows/frame/window_frame.h"
#include "windows/frame/window_frame_window.h"

namespace lum {
namespace {

// Each payload is dragged by mouse from one window onto the body of another. The body's drop zone
// must be enabled before and after, and in between only for a channel.
TEST(WindowFrameGui, BodyIsGreyedWhileSomethingElseThanAChannelIsDragged) {
    struct Case {
        const char* payload;
        bool greyed;
    } cases[] = {{"colour_swatch", true}, {kChannelPayload, false}};
    for (const Case& c : cases) {
        test::GuiHarness h;
        reset_plot_memory();
        Dataset ds = test::recording_with({"speed"});
        PlotWindow w = new_plot_window(3, "w", {}, YLayout{});
        w.kind = WindowKind::Gauge;
        double cursor = 0.0;
        const std::size_t channel = 0;
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(150, 100));
            ImGui::Begin("source", nullptr, ImGuiWindowFlags_NoDecoration);
            ui::button("drag me");
            // The drag source attaches to the last item drawn, so this must follow the button
            // directly. Without the preview tooltip, no extra window follows the mouse.
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
                ImGui::SetDragDropPayload(c.payload, &channel, sizeof(channel));
                ImGui::EndDragDropSource();
            }
            ImGui::End();
            ImGui::SetNextWindowPos(ImVec2(300, 100));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("target", nullptr, ImGuiWindowFlags_NoDecoration);
            plot_window_body(w, ds, cursor);
            ImGui::End();
        };
        // Reads the records of the last frame drawn, so a frame must have run since the state it
        // asks about changed.
        auto zone_enabled = [&] {
            for (const ui::ItemRecord& r : h.last().items)
                if (r.kind == "drop_zone") return r.enabled;
            ADD_FAILURE() << "no drop zone drawn";
            return false;
        };
        // The button has to be drawn once before its place can be looked up.
        h.frame(body);
        EXPECT_TRUE(zone_enabled()) << c.payload << ": nothing dragged";
        h.move_mouse(h.find("drag me")->center());
        h.frame(body);
        h.press_mouse();
        h.frame(body);
        // The mouse moves in steps, with a frame for each, so that ImGui sees a drag and not a
        // jump. It passes (170, 90) and (280, 140), then enters the target, which spans 300 to 700
        // by 100 to 400, and ends at (500, 240).
        for (int k = 1; k <= 4; ++k) {
            h.move_mouse(ImVec2(60.0f + 110.0f * float(k), 40.0f + 50.0f * float(k)));
            h.frame(body);
        }
        EXPECT_EQ(!zone_enabled(), c.greyed) << c.payload << " dragged over the body";
        h.release_mouse();
        h.frames(3, body);  // a payload nobody took is dropped a frame after the release
        EXPECT_TRUE(zone_enabled()) << c.payload << ": after the drop";
        // The channel payload carries index 0 and becomes the gauge's one curve. The other payload
        // holds the same bytes, so it is refused for its type alone.
        EXPECT_EQ(w.curves.size(), c.greyed ? 0u : 1u) << c.payload;
    }
}

TEST(WindowFrameGui, AMaximisedWindowIsNeitherDraggedNorResized) {
    test::GuiHarness h;
    reset_plot_memory();
    Dataset ds = test::recording_with({"speed"});
    PlotWindow w = new_plot_window(5, "w", {}, YLayout{});
    w.kind = WindowKind::Gauge;
    double cursor = 0.0;
    const ScreenRect area{100, 50, 900, 650};
    std::optional<ShownFrame> shown;
    auto body = [&] { shown = show_plot_window(w, ds, cursor, area); };
    // The request is set before the first frame, and the few frames after it let the placement
    // take effect before anything is measured.
    w.maximize_request = true;
    h.frames(3, body);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(fills_area(shown->outer, area));
    struct Drag {
        const char* what;
        ImVec2 from, to;
    };
    // Each drag starts where an ordinary window could be gripped: 3 pixels inside the corner at
    // (900, 650), 1 above the bottom edge, and 8 below the top edge at 50.
    for (const Drag d : {Drag{"the resize corner", {897, 647}, {600, 400}}, Drag{"the bottom edge", {500, 649}, {500, 400}},
                         Drag{"the title row", {700, 58}, {600, 300}}}) {
        h.move_mouse(d.from);
        h.frame(body);
        h.press_mouse();
        h.frame(body);
        for (int k = 1; k <= 4; ++k) {
            h.move_mouse(ImVec2(d.from.x + (d.to.x - d.from.x) * float(k) / 4, d.from.y + (d.to.y - d.from.y) * float(k) / 4));
            h.frame(body);
        }
        h.release_mouse();
        h.frames(2, body);
        ASSERT_TRUE(shown);
        // The drags run one after another on the same window, so a placement lost in one would
        // also fail those after it.
        EXPECT_TRUE(fills_area(shown->outer, area)) << d.what << " moved the window to (" << shown->outer[0] << ", "
                                                    << shown->outer[1] << ")–(" << shown->outer[2] << ", "
                                                    << shown->outer[3] << ")";
    }
    // Placed otherwise, the window moves again.
    EXPECT_FALSE(fills_area({100, 50, 500, 400}, area));
}

}  // namespace
}  // namespace lum
