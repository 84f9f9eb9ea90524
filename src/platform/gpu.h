#pragma once
// The GPU side of the window: what a frame's GPU paints may rely on, paints placed in the
// toolkit's draw lists, and a screenshot of the next rendered frame.
//
// A paint has two halves: `prepare` runs after the frame is built and before the toolkit draws
// (uploads, offscreen passes), `paint` runs in the toolkit's pass with viewport and scissor set
// to the paint's rectangle. Both run on the UI thread with the window's GL context current.

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gpu_render_state.h"

namespace lum::platform {

std::optional<GpuRenderState> gpu_render_state();
// Set by the runner at the start of every frame (none before the window exists or when disabled).
void set_gpu_render_state(std::optional<GpuRenderState> state);
// LUMORANT_NO_GPU=1 in the environment.
bool gpu_disabled_by_environment();

// Where a paint lands, in framebuffer pixels with GL's bottom-left origin, and its size in points.
struct GpuPaintArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    float width_points = 0.0f;
    float height_points = 0.0f;
};

class GpuPaint {
public:
    virtual ~GpuPaint() = default;
    virtual void prepare() {}
    virtual void paint(const GpuPaintArea& area) = 0;
};

// Places `paint` over [min, max] (points) in the draw list, above what the list holds so far.
// Returns false and places nothing when there is no GPU render state.
bool add_gpu_paint(ImDrawList* list, ImVec2 min, ImVec2 max, std::shared_ptr<GpuPaint> paint);

// Runner: calls `prepare` of every paint placed this frame, then binds the window's framebuffer.
void run_gpu_prepares();
// Runner: forgets this frame's paints once the toolkit has drawn.
void end_gpu_frame();
// Paints placed since the last end of frame.
std::size_t gpu_paints_this_frame();

// Screenshots: the image of the next rendered frame, handed over in a later frame.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top-down
};
void request_screenshot();
bool screenshot_requested();
// Forgets a request no frame has answered (a test's frames have no renderer to answer it).
void clear_screenshot_request();
// Runner: after the toolkit has drawn and before the swap, reads the window if one was asked for.
void capture_screenshot_if_requested(int framebuffer_width, int framebuffer_height);
bool screenshot_ready();
std::optional<Screenshot> take_screenshot();

}  // namespace lum::platform
