#include "platform/runner.h"

#include <algorithm>
#include <cstdio>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "platform/fonts.h"
#include "platform/gpu.h"
#include "platform/services.h"
#include "platform/textures.h"
#include "platform/ui.h"

namespace lum::platform {

namespace {

void glfw_error(int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); }

// The frames to draw after an event: the toolkit needs a few to settle hover and focus state.
constexpr int kSettleFrames = 3;

}  // namespace

int run_window(const WindowOptions& options, const Creator& creator) {
    glfwSetErrorCallback(glfw_error);
    if (!glfwInit()) {
        std::fprintf(stderr, "%s: cannot initialise the windowing system\n", options.app_name.c_str());
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "%s: cannot open the window\n", options.app_name.c_str());
        glfwTerminate();
        return 1;
    }
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is saved through the runner
    io.ConfigWindowsResizeFromEdges = true;
    ui::build_fonts(*io.Fonts);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    auto textures = std::make_shared<GlTextures>();
    set_texture_backend(textures);

    const bool gpu_enabled = !gpu_disabled_by_environment();
    FrameFn frame = creator();
    int settle = kSettleFrames;
    double wait = -1.0;
    while (!glfwWindowShouldClose(window)) {
        if (settle > 0) {
            glfwPollEvents();
            --settle;
        } else if (wait >= 0.0) {
            glfwWaitEventsTimeout(wait);
            settle = kSettleFrames;
        } else {
            glfwWaitEvents();
            settle = kSettleFrames;
        }
        if (glfwWindowShouldClose(window)) break;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // The interface zoom (and the monitor's content scale): fewer points on the same pixels.
        float scale_x = 1.0f, scale_y = 1.0f;
        glfwGetWindowContentScale(window, &scale_x, &scale_y);
        float zoom = zoom_factor() * std::max(1.0f, scale_x);
        if (zoom != 1.0f && zoom > 0.0f) {
            io.DisplaySize.x /= zoom;
            io.DisplaySize.y /= zoom;
            io.DisplayFramebufferScale.x *= zoom;
            io.DisplayFramebufferScale.y *= zoom;
            if (io.MousePos.x > -1e30f) {
                io.MousePos.x /= zoom;
                io.MousePos.y /= zoom;
            }
        }
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window, &fw, &fh);
        if (gpu_enabled) {
            GpuRenderState gpu;
            gpu.framebuffer_width = fw;
            gpu.framebuffer_height = fh;
            gpu.pixels_per_point = io.DisplayFramebufferScale.x;
            set_gpu_render_state(gpu);
        }
        ui::begin_frame_keys();
        ImGui::NewFrame();
        frame();
        ImGui::Render();
        run_gpu_prepares();

        glViewport(0, 0, fw, fh);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        end_gpu_frame();
        capture_screenshot_if_requested(fw, fh);
        glfwSwapBuffers(window);
        // A screenshot is handed over in the next frame, which must come.
        if (screenshot_ready()) settle = std::max(settle, 1);

        for (const std::string& url : take_open_url_requests()) (void)open_in_browser(url);
        if (close_requested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
        wait = take_repaint_delay();
        // Input still being processed (typing, dragging, animations of the toolkit) asks for more frames.
        if (io.WantTextInput || ImGui::IsAnyMouseDown()) settle = std::max(settle, 1);
    }

    set_gpu_render_state(std::nullopt);
    // The application outlives the context: its textures release nothing from here on.
    textures->shutdown();
    set_texture_backend(nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}

}  // namespace lum::platform
