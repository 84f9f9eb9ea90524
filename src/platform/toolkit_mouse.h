#pragma once
// The mouse queue's frames handed to the toolkit, the same way by the window runner and the
// headless harness.
//
// Use, around the toolkit's NewFrame:
//   const MouseButtonQueue::Frame f = queue.next_frame();
//   show_mouse_frame(io, f);
//   ImGui::NewFrame();
//   show_click_counts(io, f);

#include <imgui.h>

#include "platform/frame_loop.h"

namespace lum::platform {

// Before NewFrame: the buttons, and the pointer where the frame's first transition happened.
void show_mouse_frame(ImGuiIO& io, const MouseButtonQueue::Frame& f);
// After NewFrame: the queue's pairing of presses replaces the toolkit's. The toolkit pairs two presses
// by the frames' times, so two handed over two slow frames apart are never a double click to it.
void show_click_counts(ImGuiIO& io, const MouseButtonQueue::Frame& f);

}  // namespace lum::platform
