#include "platform/runner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "base/threads.h"
#include "platform/fonts.h"
#include "platform/gl.h"
#include "platform/frame_loop.h"
#include "platform/gpu.h"
#include "platform/services.h"
#include "platform/textures.h"
#include "platform/toolkit_mouse.h"
#include "platform/ui.h"

namespace lum::platform {

namespace {

void glfw_error(int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); }

// The toolkit's backend uploads the font atlas as RGBA: four bytes a texel where the atlas holds
// one (every glyph is white, its coverage the alpha), 16 MiB that a software renderer takes a good
// part of the first frame to take in. The backend makes its objects with a stand-in atlas of one
// small font, then the atlas goes up as one channel that the shader reads as white with that
// alpha, which draws the same. Returns the texture, for the runner to delete.
GLuint install_font_texture(ImFontAtlas& atlas) {
    ImGuiIO& io = ImGui::GetIO();
    {
        ImFontAtlas stand_in;
        io.Fonts = &stand_in;
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        io.Fonts = &atlas;
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    GLint bound = 0, unpack = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint white_with_alpha[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)));
    return tex;
}

}  // namespace

bool toolkit_input_this_frame() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f || io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)
        return true;
    if (io.InputQueueCharacters.Size > 0) return true;
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b)
        if (io.MouseClicked[b] || io.MouseReleased[b]) return true;
    for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
        const bool pressed = io.KeysDown[k] && io.KeysDownDuration[k] == 0.0f;
        const bool released = !io.KeysDown[k] && io.KeysDownDurationPrev[k] >= 0.0f;
        if (pressed || released) return true;
    }
    return false;
}

int run_window(const WindowOptions& options, const Creator& creator) {
    // The font atlas takes about as long to build as the window system and a GL context take to
    // open, and needs neither: it is built meanwhile. Without a thread, or when that build threw,
    // it is built here, where what it throws is the caller's.
    auto atlas = std::make_unique<ImFontAtlas>();
    bool built = false;
    OwnedThread fonts;
    if (options.fonts_before_window) {
        ui::build_fonts(*atlas);
        built = true;
    } else {
        fonts = start_owned_thread("lum-fonts", kJobStack, [a = atlas.get(), &built] {
            ui::build_fonts(*a);
            built = true;
        }, {});
    }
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
    if (fonts.joinable()) fonts.join();
    if (!built) {
        atlas = std::make_unique<ImFontAtlas>();
        ui::build_fonts(*atlas);
    }
    ImGui::CreateContext(atlas.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is saved through the runner
    io.ConfigWindowsResizeFromEdges = true;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    // Buttons go through our queue instead of the backend's one flag per button, so clicks that
    // come faster than frames are each seen. The window system hands events over when the loop
    // takes them in, which a slow frame delays: each press is stamped with the span it can have
    // come in (the clock below).
    static MouseButtonQueue mouse_buttons;
    static EventClock event_clock;
    mouse_buttons = MouseButtonQueue{};
    event_clock = EventClock{};
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(w, &x, &y);
        if (action == GLFW_PRESS || action == GLFW_RELEASE)
            mouse_buttons.push(button, action == GLFW_PRESS, event_clock.stamp(glfwGetTime()), float(x), float(y));
    });
    // Keys likewise: the backend sets a key's state as its event comes, so a tap between two
    // frames was never seen.
    static KeyQueue keys;
    keys = KeyQueue{};
    glfwSetKeyCallback(window, [](GLFWwindow*, int key, int, int action, int) {
        if (action == GLFW_PRESS || action == GLFW_RELEASE) keys.push(key, action == GLFW_PRESS);
    });
    ImGui_ImplOpenGL3_Init("#version 330");
    const GLuint font_texture = install_font_texture(*atlas);
    auto textures = std::make_shared<GlTextures>();
    set_texture_backend(textures);

    const bool gpu_enabled = !gpu_disabled_by_environment();
    FrameFn frame = creator();
    // Jobs that deliver off the UI thread post an empty event: the wait below returns at once.
    set_frame_waker([] { glfwPostEmptyEvent(); });

    FrameLoopDriver driver;
    driver.should_close = [&] { return glfwWindowShouldClose(window) != 0; };
    driver.poll_events = [] {
        event_clock.polling(glfwGetTime());
        glfwPollEvents();
        event_clock.taken(glfwGetTime());
    };
    driver.wait_events = [](double timeout) {
        event_clock.waiting(glfwGetTime());
        if (timeout >= 0.0)
            glfwWaitEventsTimeout(timeout);
        else
            glfwWaitEvents();
        event_clock.taken(glfwGetTime());
    };
    driver.draw_frame = [&] {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        const MouseButtonQueue::Frame buttons = mouse_buttons.next_frame();
        show_mouse_frame(io, buttons);
        for (const auto& [key, down] : keys.next_frame()) io.KeysDown[key] = down;
        io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
        io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
        io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
        io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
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
        // The queue judged each press by its own time and place, not by the frames that carried it.
        show_click_counts(io, buttons);
        FrameOutcome outcome;
        outcome.input_seen = toolkit_input_this_frame();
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

        for (const std::string& url : take_open_url_requests()) (void)open_in_browser(url);
        if (close_requested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
        outcome.repaint_delay = take_repaint_delay();
        // A screenshot is handed over in the next frame, which must come.
        if (screenshot_ready()) outcome.repaint_delay = 0.0;
        // Input still being processed (typing, dragging, animations of the toolkit) asks for more frames.
        outcome.input_active = io.WantTextInput || ImGui::IsAnyMouseDown() || mouse_buttons.pending() || keys.pending();
        return outcome;
    };
    run_frame_loop(driver);
    set_frame_waker({});

    set_gpu_render_state(std::nullopt);
    // The application outlives the context: its textures release nothing from here on.
    textures->shutdown();
    set_texture_backend(nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    glDeleteTextures(1, &font_texture);
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    atlas.reset();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}

}  // namespace lum::platform
