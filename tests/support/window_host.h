#pragma once
// One plot window drawn alone in the headless harness: floating at (0, 0), 600 × 400, in a
// 1200 × 800 central area, over a recording of the test's own. Plot memory is cleared before
// the window is made and after the host goes. Tests derive from it or build one, add curves,
// then `start()`; the input helpers run the frames a gesture takes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "base/paint_shapes.h"
#include "model/data.h"
#include "platform/gui_harness.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"
#include "windows/frame/window_frame_window.h"

namespace lum::test {

// The rectangle (x0, y0, x1, y1) the images of a frame cover together (a large image is drawn as
// bands of rows), or none without an image.
inline std::optional<std::array<float, 4>> image_bounds(const ui::FrameRecord& f) {
    std::optional<std::array<float, 4>> r;
    for (const PaintShape& s : f.shapes) {
        if (s.kind != PaintShape::Kind::Image) continue;
        const std::array<float, 4> b{s.points[0][0], s.points[0][1], s.points[1][0], s.points[1][1]};
        r = r ? std::array<float, 4>{std::min((*r)[0], b[0]), std::min((*r)[1], b[1]), std::max((*r)[2], b[2]),
                                     std::max((*r)[3], b[3])}
              : b;
    }
    return r;
}

struct WindowHost {
    GuiHarness h;
    Dataset ds;
    PlotWindow w;
    double cursor = 0.0;
    std::vector<OverlaySegment> overlays;
    GuiHarness::Body body = [this] { show_plot_window(w, ds, cursor, {0.0f, 0.0f, 1200.0f, 800.0f}, overlays); };

    WindowHost(WindowKind kind, Dataset recording, std::uint64_t id = 11, std::string title = "I",
               YLayout layout = YLayout{YLayoutKind::Overlay})
        : ds(std::move(recording)) {
        reset_plot_memory();
        w = new_plot_window(id, std::move(title), {}, layout);
        w.kind = kind;
    }
    ~WindowHost() { reset_plot_memory(); }
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // A prepared curve of `channel`; `x_side` puts it among the window's X curves.
    void add_curve(std::size_t channel, Rgba colour, bool x_side = false) {
        auto& to = x_side ? w.xy_x_curves : w.curves;
        to.push_back(new_plot_curve(channel, colour));
        prepare_curve_data(to.back(), ds);
    }
    void add_curves(const std::vector<std::size_t>& channels, Rgba colour, bool x_side = false) {
        for (std::size_t c : channels) add_curve(c, colour, x_side);
    }
    // Places the window and draws its first two frames.
    void start() {
        w.placement_request = PlacementRequest{{0.0f, 0.0f}, std::array<float, 2>{600.0f, 400.0f}};
        h.frames(2, body);
    }

    void right_click(ImVec2 at) {
        h.move_mouse(at);
        h.frame(body);
        h.press_mouse(1);
        h.frame(body);
        h.release_mouse(1);
        h.frames(2, body);
    }
    // The window's menu, by a right click inside its body.
    void open_menu() { right_click(ImVec2(300, 200)); }
    void hover(ImVec2 at) {
        h.move_mouse(at);
        h.frames(2, body);
    }
    // A left drag in four steps.
    void drag(ImVec2 from, ImVec2 to) {
        h.move_mouse(from);
        h.frame(body);
        h.press_mouse(0);
        h.frame(body);
        for (int i = 1; i <= 4; ++i) {
            h.move_mouse(ImVec2(from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4));
            h.frame(body);
        }
        h.release_mouse(0);
        h.frames(2, body);
    }
    // A wheel of `notches` over the point, in one frame.
    void wheel(ImVec2 at, float notches) {
        h.move_mouse(at);
        h.frame(body);
        ImGui::SetCurrentContext(h.context());
        ImGui::GetIO().MouseWheel = notches;
        h.frame(body);
    }
    // Hovers the menu item of that label long enough for its submenu to open.
    bool hover_menu(std::string_view label) {
        const ui::ItemRecord* m = h.find(label);
        if (!m) return false;
        h.move_mouse(m->center());
        h.frames(3, body);
        return true;
    }

    // The text drawn last frame equal to `t`, and where it was drawn ((-1, -1) for none).
    const PaintShape* text_shape(std::string_view t) const {
        for (const PaintShape& s : h.last().shapes)
            if (s.kind == PaintShape::Kind::Text && s.text == t) return &s;
        return nullptr;
    }
    ImVec2 text_at(std::string_view t) const {
        const PaintShape* s = text_shape(t);
        return s ? ImVec2(s->points[0][0], s->points[0][1]) : ImVec2(-1, -1);
    }
};

}  // namespace lum::test
