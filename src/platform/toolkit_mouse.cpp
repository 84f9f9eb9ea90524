#include "platform/toolkit_mouse.h"

namespace lum::platform {

void show_mouse_frame(ImGuiIO& io, const MouseButtonQueue::Frame& f) {
    for (int b = 0; b < MouseButtonQueue::kButtons; ++b) io.MouseDown[b] = f.down[std::size_t(b)];
    if (f.at_event && io.MousePos.x > -1e30f) io.MousePos = ImVec2(f.x, f.y);
}

void show_click_counts(ImGuiIO& io, const MouseButtonQueue::Frame& f) {
    for (int b = 0; b < MouseButtonQueue::kButtons; ++b) {
        if (!io.MouseClicked[b]) continue;
        // The count is what the toolkit's double-click queries read (and its last count what a
        // button's release after a double click reads); the flag is kept in step with it.
        const ImU16 count = f.double_click[std::size_t(b)] ? 2 : 1;
        io.MouseClickedCount[b] = count;
        io.MouseClickedLastCount[b] = count;
        io.MouseDoubleClicked[b] = count == 2;
    }
}

}  // namespace lum::platform
