#pragma once
// The window runner: one GLFW window with an OpenGL 3.3 context, Dear ImGui on top, our fonts
// in the atlas. It repaints on input and on timed requests (services.h), never in a busy loop.

#include <functional>
#include <string>

namespace lum::platform {

struct WindowOptions {
    std::string app_name;
    std::string title;
    int width = 1200;   // inner size in points
    int height = 800;
    int min_width = 720;
    int min_height = 480;
    // The font atlas before the window, not beside it: its build's passing peak then never meets
    // the renderer's start, which the system may refuse memory to under an address limit.
    bool fonts_before_window = false;
};

// Called once per frame between the toolkit's frame start and its rendering.
using FrameFn = std::function<void()>;
// Called once after the window and the toolkit exist; returns the per-frame update.
using Creator = std::function<FrameFn()>;

// Whether input reached the toolkit in the frame begun last (pointer, wheel, buttons, keys, text).
bool toolkit_input_this_frame();

// Runs until the window closes. Returns 0, or 1 after printing why the window could not open.
int run_window(const WindowOptions& options, const Creator& creator);

}  // namespace lum::platform
