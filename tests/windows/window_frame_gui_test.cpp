// A window body as a drop zone, run headlessly: greyed while anything but a channel is dragged.
#include <gtest/gtest.h>

#include <imgui.h>

#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "windows/window_frame_window.h"

namespace lum {
namespace {

// Each payload goes through a whole drag of the same two windows: idle, hover, press, four moves,
// release. The zone must be enabled again afterwards in both cases, and the curve count at the end
// tells a taken payload from a refused one.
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
            // The drag source attaches to the item submitted just before it, so nothing may come
            // between the button and this call.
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
        // Reads the records of the last drawn frame, so a frame has to run after each input before
        // the answer means anything.
        auto zone_enabled = [&] {
            for (const ui::ItemRecord& r : h.last().items)
                if (r.kind == "drop_zone") return r.enabled;
            ADD_FAILURE() << "no drop zone drawn";
            return false;
        };
        h.frame(body);
        EXPECT_TRUE(zone_enabled()) << c.payload << ": nothing dragged";
        // The pointer rests on the button for one frame before the press, so that the button is
        // already hovered when the mouse goes down.
        h.move_mouse(h.find("drag me")->center());
        h.frame(body);
        h.press_mouse();
        h.frame(body);
        // The pointer goes from (170, 90) to (500, 240) in four frames. The third step, (390,
        // 190), is the first inside the target window, which spans 300 to 700 by 100 to 400.
        for (int k = 1; k <= 4; ++k) {
            h.move_mouse(ImVec2(60.0f + 110.0f * float(k), 40.0f + 50.0f * float(k)));
            h.frame(body);
        }
        EXPECT_EQ(!zone_enabled(), c.greyed) << c.payload << " dragged over the body";
        h.release_mouse();
        h.frames(3, body);  // a payload nobody took is dropped a frame after the release
        EXPECT_TRUE(zone_enabled()) << c.payload << ": after the drop";
        EXPECT_EQ(w.curves.size(), c.greyed ? 0u : 1u) << c.payload;
    }
}

}  // namespace
}  // namespace lum
