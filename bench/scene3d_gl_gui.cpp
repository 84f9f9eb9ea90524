// GL time of the 3D view under a real context (Xvfb's llvmpipe here): a GLFW window drawing only
// the 3D window through the real code, playing over the demo recording at 640 × 480 and
// 1280 × 720, and over the 2 h drive of bench/scene3d_drive.h at 1280 × 720. A frame's GL time is
// the toolkit's draw of the frame plus glFinish; the anchor is one textured quad over the same
// rectangle in the same run. Goal: at most 5× the quad. Each case is measured bare and over a
// 2048 × 2048 ground texture around the car (the drawn grid, its cells near the eye cut at the
// near plane); the services are off, so nothing replaces that ground.
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench/bench_scene3d_gl_gui [demo.csv]
// The demo recording defaults to the one generated in the build tree.

#include "platform/gl.h"  // before GLFW, which would include GL without the 3.3 entry points

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame_timing.h"
#include "importers/read_data_file.h"
#include "platform/fonts.h"
#include "platform/textures.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_ground.h"
#include "scene3d/scene3d_window.h"
#include "scene3d_drive.h"

#ifndef LUMORANT_BENCH_DEMO
#define LUMORANT_BENCH_DEMO "demo.csv"
#endif

namespace lum {
namespace {

constexpr int kFrames = 120;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Context {
    GLFWwindow* window = nullptr;
    bool ok() const { return window != nullptr; }
};

// One toolkit frame of `build`, then its draw timed to the end of the GPU's work.
double timed_frame(Context& c, const std::function<void()>& build, std::size_t* vertices = nullptr) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    build();
    ImGui::Render();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(c.window, &fw, &fh);
    glViewport(0, 0, fw, fh);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    const double t0 = now_ms();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    const double ms = now_ms() - t0;
    if (vertices) *vertices = std::size_t(ImGui::GetDrawData()->TotalVtxCount);
    glfwSwapBuffers(c.window);
    return ms;
}

struct Figures {
    double p50 = 0, p95 = 0, quad_p50 = 0, quad_p95 = 0;
    std::size_t vertices = 0;
};

// The first valid fix of the recording.
std::optional<GeoPoint> first_fix(const Dataset& ds) {
    const Channel *lat = nullptr, *lon = nullptr;
    for (const Channel& ch : ds.channels) {
        if (ch.name == "gps_lat") lat = &ch;
        if (ch.name == "gps_lng") lon = &ch;
    }
    if (!lat || !lon) return std::nullopt;
    for (std::size_t i = 0; i < std::min(lat->values.size(), lon->values.size()); ++i)
        if (std::isfinite(lat->values[i]) && std::isfinite(lon->values[i]) && lat->values[i] != 0.0)
            return GeoPoint{lat->values[i], lon->values[i]};
    return std::nullopt;
}

// A checkered 2048 × 2048 ground at zoom 18 centred on a point: about ±600 m, more than the car
// covers while measured.
SceneGround checkered_ground(const GeoPoint& at) {
    constexpr int side = 2048;
    std::vector<std::uint8_t> rgba(std::size_t(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = rgba.data() + (std::size_t(y) * side + std::size_t(x)) * 4;
            const bool dark = ((x / 32) + (y / 32)) % 2 != 0;
            p[0] = dark ? 70 : 200, p[1] = dark ? 90 : 205, p[2] = dark ? 60 : 190, p[3] = 255;
        }
    SceneGround g;
    g.image = platform::Texture::create("bench_ground", side, side, rgba);
    g.texture = g.image.id();
    g.width = g.height = side;
    g.center_lat = at.lat;
    g.center_lon = at.lon;
    g.center_px = {side / 2.0, side / 2.0};
    g.meters_per_px = ground_placement(at.lat, at.lon, 18).meters_per_px;
    g.zoom = 18;
    g.kind = GroundKind::Satellite;
    return g;
}

Figures measure(Context& c, const Dataset& ds, int w, int h, bool ground) {
    glfwSetWindowSize(c.window, w, h);
    for (int i = 0; i < 3; ++i) glfwPollEvents();
    Scene3dState s;
    s.open = true;
    s.playing = true;
    if (ground) {
        const std::optional<GeoPoint> at = first_fix(ds);
        if (at) s.ground = checkered_ground(*at);
    }
    double cursor = 0.0;
    const ImVec2 size{float(w), float(h)};
    auto scene = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        show_scene3d_window(s, ds, cursor, ImVec4(0, 0, size.x, size.y));
        ImGui::SetWindowPos("###scene3d_window", ImVec2(0, 0));
        ImGui::SetWindowSize("###scene3d_window", size);
    };
    auto quad = [&] {
        ImGui::GetBackgroundDrawList()->AddImage(ImGui::GetIO().Fonts->TexID, ImVec2(0, 0), size);
    };
    for (int i = 0; i < 5; ++i) timed_frame(c, scene);  // the track is built, the size settles
    Figures f;
    std::vector<double> scene_ms, quad_ms;
    for (int i = 0; i < kFrames; ++i) {  // interleaved so that both see the same machine
        std::size_t v = 0;
        scene_ms.push_back(timed_frame(c, scene, &v));
        f.vertices = std::max(f.vertices, v);
        quad_ms.push_back(timed_frame(c, quad));
    }
    f.p50 = bench::percentile(scene_ms, 0.5);
    f.p95 = bench::percentile(scene_ms, 0.95);
    f.quad_p50 = bench::percentile(quad_ms, 0.5);
    f.quad_p95 = bench::percentile(quad_ms, 0.95);
    return f;
}

void report(const char* name, const Figures& f) {
    std::printf("%-29s GL p50 %6.2f ms  p95 %6.2f ms | quad p50 %6.2f ms  p95 %6.2f ms | ratio p50 %5.2f (goal <= 5) "
                "| %zu vertices\n",
                name, f.p50, f.p95, f.quad_p50, f.quad_p95, f.p50 / std::max(f.quad_p50, 1e-6), f.vertices);
}

int run(const char* demo_path) {
    if (!glfwInit()) {
        std::printf("skipped: no display\n");
        return 0;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    Context c;
    c.window = glfwCreateWindow(640, 480, "scene3d gl bench", nullptr, nullptr);
    if (!c.ok()) {
        std::printf("skipped: no GL 3.3 context\n");
        glfwTerminate();
        return 0;
    }
    glfwMakeContextCurrent(c.window);
    glfwSwapInterval(0);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ui::build_fonts(*ImGui::GetIO().Fonts);
    ImGui_ImplGlfw_InitForOpenGL(c.window, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    auto textures = std::make_shared<platform::GlTextures>();
    platform::set_texture_backend(textures);
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    // No worker starts: a wanted ground job closes at once and the bench's ground stays.
    SceneJobEnv offline;
    offline.now = [] { return Scene3dState::Clock::now(); };
    offline.spawn = [](std::function<void()>, const ThreadFailure&) { return false; };
    set_scene_job_env(offline);

    int rc = 0;
    auto demo = read_data_file(demo_path);
    if (!demo) {
        std::printf("no demo recording at %s: %s\n", demo_path, demo.error().c_str());
        rc = 1;
    } else {
        report("demo 640x480", measure(c, *demo, 640, 480, false));
        report("demo 640x480 ground", measure(c, *demo, 640, 480, true));
        report("demo 1280x720", measure(c, *demo, 1280, 720, false));
        report("demo 1280x720 ground", measure(c, *demo, 1280, 720, true));
    }
    const Dataset drive = bench::long_drive();
    report("2 h drive 1280x720", measure(c, drive, 1280, 720, false));
    report("2 h drive 1280x720 ground", measure(c, drive, 1280, 720, true));

    textures->shutdown();
    platform::set_texture_backend(nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(c.window);
    glfwTerminate();
    return rc;
}

}  // namespace
}  // namespace lum

int main(int argc, char** argv) { return lum::run(argc > 1 ? argv[1] : LUMORANT_BENCH_DEMO); }
