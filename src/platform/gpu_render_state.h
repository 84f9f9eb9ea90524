#pragma once
// What a frame's GPU paints may rely on. Kept apart from gpu.h (which needs the toolkit) so that
// records of the core library can hold one.

namespace lum::platform {

// Absent in the headless harness and when LUMORANT_NO_GPU=1 is set: callers take their CPU path.
struct GpuRenderState {
    int gl_major = 3;
    int gl_minor = 3;
    // The window's framebuffer stores linear values: colours written are shown as they are.
    bool srgb_framebuffer = false;
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    float pixels_per_point = 1.0f;
};

}  // namespace lum::platform
