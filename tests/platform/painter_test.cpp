/*
 * Draws through the painter inside the harness's frames and checks both what it records and what
 * it adds to the toolkit's draw list. Shapes with values that are not finite are dropped, texts
 * are placed by their anchor, and a long line is split so that its indices still address its
 * vertices. The harness keeps the shapes of the last frame, so the checks on them come after
 * frame() returns.
 */
#include "platform/painter.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/gui_harness.h"
#include "platform/ui.h"

namespace lum {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Painter, DropsShapesTheToolkitCannotDraw) {
    test::GuiHarness h;
    h.frame([] {
        ImGui::Begin("p");
        Painter p(ImGui::GetWindowDrawList());
        p.draw(paint_circle({10, 10}, kInf, Rgba{}, false));
        p.draw(paint_circle({10, 10}, kNaN, Rgba{}, true));
        p.draw(paint_rect({0, 0}, {kNaN, 5}, Rgba{}, 3.0f, true));
        p.draw(paint_rect({0, 0}, {5, 5}, Rgba{}, kInf, false));
        p.draw(paint_segment({0, 0}, {1, 1}, Rgba{}, kNaN));
        p.draw(paint_polyline({{0, 0}, {kInf, 1}}, Rgba{}, 1.0f));
        p.draw(paint_text({kNaN, 0}, TextAnchor::Centre, TextFont::Mono, 12.0f, Rgba{}, "lost"));
        p.draw(paint_rect({0, 0}, {5, 5}, Rgba{1, 2, 3, 255}, 2.0f, true));  // the one kept
        ImGui::End();
    });
    // Eight shapes were drawn and seven had an infinite or NaN coordinate, radius, corner or
    // width, so one is left.
    ASSERT_EQ(h.last().shapes.size(), 1u);
    EXPECT_EQ(h.last().shapes[0].color, (Rgba{1, 2, 3, 255}));
    EXPECT_FALSE(h.has_text("lost"));
}

TEST(Painter, RecordsTextsAndAnchorsThem) {
    test::GuiHarness h;
    h.frame([] {
        ImGui::Begin("p");
        Painter p(ImGui::GetWindowDrawList());
        p.draw(paint_text({100, 50}, TextAnchor::BottomRight, TextFont::Mono, 12.0f, Rgba{}, "12.5"));
        p.draw(paint_polyline({{0, 0}, {40, 0}}, Rgba{}, 2.0f, {8.0f, 8.0f}));
        ImGui::End();
    });
    EXPECT_TRUE(h.has_text("12.5"));
    // The text counts as a shape too, at index 0, which puts the dashed line at index 1.
    ASSERT_EQ(h.last().shapes.size(), 2u);
    EXPECT_EQ(h.last().shapes[1].dash, (std::vector<float>{8.0f, 8.0f}));
    struct Case {
        TextAnchor a;
        PaintPoint origin;
    };
    // For a 20 by 6 text at (100, 50), Centre takes off half of both sizes, 100 - 10 = 90 and 50 -
    // 3 = 47, while Top halves the width alone and keeps y at 50.
    for (const Case c : {Case{TextAnchor::TopLeft, {100, 50}}, Case{TextAnchor::Centre, {90, 47}},
                         Case{TextAnchor::BottomRight, {80, 44}}, Case{TextAnchor::Top, {90, 50}}})
        EXPECT_EQ(anchored_text_origin({100, 50}, c.a, {20, 6}), c.origin) << int(c.a);
}

TEST(Painter, ALongPolylineIsRecordedWholeAndDrawnInPiecesItsIndicesReach) {
    // 40 000 points take more vertices than 16-bit indices address in one piece.
    std::vector<PaintPoint> zigzag;
    for (int i = 0; i < 40000; ++i) zigzag.push_back({float(i % 500), float(i % 2) * 3.0f + float(i / 500)});
    for (const float width : {2.0f, 2.5f}) {  // the toolkit's textured and its geometric thick lines
        test::GuiHarness h;
        std::size_t vertices = 0;
        std::vector<bool> reached;
        h.frame([&] {
            ImDrawList* list = ImGui::GetBackgroundDrawList();
            const int before_v = list->VtxBuffer.Size, before_cmds = list->CmdBuffer.Size;
            Painter(list).draw(paint_polyline(zigzag, Rgba{255, 0, 0, 255}, width));
            vertices = std::size_t(list->VtxBuffer.Size - before_v);
            reached.assign(std::size_t(list->VtxBuffer.Size), false);
            // The line may continue the command that was open before it, so the walk starts one
            // command back.
            for (int c = std::max(0, before_cmds - 1); c < list->CmdBuffer.Size; ++c) {
                const ImDrawCmd& cmd = list->CmdBuffer[c];
                for (unsigned e = 0; e < cmd.ElemCount; ++e) {
                    const unsigned at = cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + e)];
                    ASSERT_LT(at, unsigned(list->VtxBuffer.Size)) << width;
                    reached[at] = true;
                }
            }
            // An index cut to 16 bits would land on an early vertex and leave a later one
            // unreached, which the bounds check above alone would miss.
            for (int k = before_v; k < list->VtxBuffer.Size; ++k) ASSERT_TRUE(reached[std::size_t(k)]) << width << " " << k;
        });
        EXPECT_GT(vertices, 65536u) << width;
        ASSERT_EQ(h.last().shapes.size(), 1u);
        EXPECT_EQ(h.last().shapes[0].points, zigzag);
    }
}

}  // namespace
}  // namespace lum
