/*
 * Collects the frame's GPU paints, draws them from inside the toolkit's pass, and copies the
 * window into an image on request. add_gpu_paint stores a paint and queues a callback that points
 * at it; run_gpu_prepares goes over the stored paints, drawing the list reaches paint_callback,
 * and end_gpu_frame drops them, which must wait until drawing is over. A screenshot passes through
 * two more globals, a request flag and a finished image waiting to be taken. None of the globals
 * is locked.
 */
#include "platform/gpu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/gl.h"

namespace lum::platform {
namespace {

// The shared pointer keeps the paint alive until end_gpu_frame, even when the caller drops its own
// reference at once.
struct PlacedPaint {
    std::shared_ptr<GpuPaint> paint;
    ImVec2 min;
    ImVec2 max;
};

std::optional<GpuRenderState> g_state;
// Heap entries: their addresses travel in the draw commands until the frame is drawn.
std::vector<std::unique_ptr<PlacedPaint>> g_paints;
bool g_screenshot_asked = false;
std::optional<Screenshot> g_screenshot;

// Turns points into pixels and flips y. With DisplayPos 0, scale 2 and a display 600 points high,
// fb_h is 1200; a paint from (10, 20) to (110, 70) has y0 40 and y1 140, so its area is x 20, y
// 1060, 200 by 100.
void paint_callback(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* placed = static_cast<const PlacedPaint*>(cmd->UserCallbackData);
    const ImDrawData* dd = ImGui::GetDrawData();
    if (placed == nullptr || dd == nullptr) return;
    const ImVec2 pos = dd->DisplayPos;
    const ImVec2 scale = dd->FramebufferScale;
    const long fb_h = std::lround(dd->DisplaySize.y * scale.y);
    // Edges are rounded, not sizes, so two paints sharing an edge in points also share it in
    // pixels.
    auto px = [&](float v, float origin, float s) { return std::lround((v - origin) * s); };
    const long x0 = px(placed->min.x, pos.x, scale.x), x1 = px(placed->max.x, pos.x, scale.x);
    const long y0 = px(placed->min.y, pos.y, scale.y), y1 = px(placed->max.y, pos.y, scale.y);
    GpuPaintArea area;
    area.x = static_cast<int>(x0);
    area.y = static_cast<int>(fb_h - y1);
    area.width = static_cast<int>(x1 - x0);
    area.height = static_cast<int>(y1 - y0);
    area.width_points = placed->max.x - placed->min.x;
    area.height_points = placed->max.y - placed->min.y;
    if (area.width <= 0 || area.height <= 0) return;

    // The visible part: the paint's rectangle within the clip rectangle of its draw command.
    const ImVec4 clip = cmd->ClipRect;
    const long cx0 = std::max(x0, px(clip.x, pos.x, scale.x)), cx1 = std::min(x1, px(clip.z, pos.x, scale.x));
    const long cy0 = std::max(y0, px(clip.y, pos.y, scale.y)), cy1 = std::min(y1, px(clip.w, pos.y, scale.y));
    if (cx1 <= cx0 || cy1 <= cy0) return;
    // The viewport spans the whole paint even when partly clipped, so a half-scrolled paint keeps
    // its scale; only the scissor shrinks.
    glViewport(area.x, area.y, area.width, area.height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(cx0), static_cast<GLint>(fb_h - cy1), static_cast<GLsizei>(cx1 - cx0),
              static_cast<GLsizei>(cy1 - cy0));
    placed->paint->paint(area);
}

}  // namespace

std::optional<GpuRenderState> gpu_render_state() { return g_state; }

void set_gpu_render_state(std::optional<GpuRenderState> state) { g_state = state; }

bool gpu_disabled_by_environment() {
    const char* v = std::getenv("LUMORANT_NO_GPU");
    return v != nullptr && std::string_view(v) == "1";
}

bool add_gpu_paint(ImDrawList* list, ImVec2 min, ImVec2 max, std::shared_ptr<GpuPaint> paint) {
    if (!g_state || list == nullptr || !paint) return false;
    g_paints.push_back(std::make_unique<PlacedPaint>(PlacedPaint{std::move(paint), min, max}));
    list->AddCallback(&paint_callback, g_paints.back().get());
    // The toolkit's own state (program, blending, viewport) is set again after the paint.
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    return true;
}

void run_gpu_prepares() {
    for (const auto& placed : g_paints) placed->paint->prepare();
    // A prepare may leave an offscreen framebuffer bound, and the toolkit would then draw into it.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void end_gpu_frame() { g_paints.clear(); }

std::size_t gpu_paints_this_frame() { return g_paints.size(); }

void request_screenshot() { g_screenshot_asked = true; }

bool screenshot_requested() { return g_screenshot_asked; }

void clear_screenshot_request() { g_screenshot_asked = false; }

void capture_screenshot_if_requested(int framebuffer_width, int framebuffer_height) {
    // A frame without pixels leaves the request standing for a later one.
    if (!g_screenshot_asked || framebuffer_width <= 0 || framebuffer_height <= 0) return;
    g_screenshot_asked = false;
    Screenshot shot;
    shot.width = framebuffer_width;
    shot.height = framebuffer_height;
    const std::size_t row = static_cast<std::size_t>(framebuffer_width) * 4;
    std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(framebuffer_height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, framebuffer_width, framebuffer_height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    shot.rgba.resize(bottom_up.size());
    for (int y = 0; y < framebuffer_height; ++y)
        std::memcpy(shot.rgba.data() + static_cast<std::size_t>(y) * row,
                    bottom_up.data() + static_cast<std::size_t>(framebuffer_height - 1 - y) * row, row);
    g_screenshot = std::move(shot);
}

bool screenshot_ready() { return g_screenshot.has_value(); }

std::optional<Screenshot> take_screenshot() {
    // A moved-from optional still holds a value; without the reset, screenshot_ready would stay
    // true.
    auto shot = std::move(g_screenshot);
    g_screenshot.reset();
    return shot;
}

}  // namespace lum::platform
