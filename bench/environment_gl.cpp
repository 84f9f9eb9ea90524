// The environment's model renderers, each beside its anchor in the same run.
//   CPU (no display needed): the depth sort of 2.5 M splats against a one-thread std::sort of
//   the same (key, index) pairs (goal: at most 0.5×); the bake of 300 k and 2.5 M splats; the
//   CPU path at 300 k shown (rasterise, join, cut into batches).
//   GL (a GLFW window of 1280 × 720, Mesa's llvmpipe under Xvfb; skipped without a display):
//   splat frames through the toolkit and the GPU layer against one bare instanced draw of the
//   same splats with the same shaders (goal: p50 at most 1.25×) at 100 k, 300 k and 1 M shown
//   (2.5 M with --big); the mesh of 200 k textured triangles against its bare offscreen draw and
//   blit (goal: at most 1.25×), also 20 k and 980 k; the CPU path's frame at 300 k.
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/bench/bench_environment_gl [--big]
#include "platform/gl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "environment/mesh_gpu_draw.h"
#include "environment/model_render.h"
#include "environment/splat_cpu.h"
#include "environment/splat_gpu_draw.h"
#include "platform/gpu.h"

namespace lum {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double pct(std::vector<double> s, double p) {
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<std::size_t>(p * double(s.size() - 1)))];
}

std::vector<double> timed(int runs, const std::function<void()>& fn) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        fn();
        out.push_back(ms_since(t0));
    }
    return out;
}

constexpr int kW = 1280;
constexpr int kH = 720;

// A capture in front of a camera at the origin looking north: splats over 60 m × 40 m × 20 m,
// 15 to 75 m away, 2 to 10 cm across.
std::shared_ptr<SplatModel> capture(std::size_t n) {
    auto m = std::make_shared<SplatModel>();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    m->positions.resize(n);
    m->covariances.resize(n);
    m->colours.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        m->positions[i] = {60.0f * u(rng) - 30.0f, 15.0f + 60.0f * u(rng), 20.0f * u(rng) - 10.0f};
        m->covariances[i] = splat_covariance({u(rng), u(rng), u(rng), u(rng)},
                                             {0.01f + 0.04f * u(rng), 0.01f + 0.04f * u(rng), 0.02f});
        m->colours[i] = {std::uint8_t(255 * u(rng)), std::uint8_t(255 * u(rng)), std::uint8_t(255 * u(rng)),
                         std::uint8_t(80 + 175 * u(rng))};
    }
    return m;
}

SceneCamera bench_camera() { return look_at_camera({0, 0, 0}, {0, 50, 0}, 60.0, {0, 0, float(kW), float(kH)}); }

SplatSortRequest request(std::shared_ptr<const SplatModel> m, std::shared_ptr<const SplatIndexList> subset) {
    SplatSortRequest r;
    r.model = std::move(m);
    r.subset = std::move(subset);
    r.axis = bench_camera().forward;
    r.key = {1, r.subset->size()};
    return r;
}

void cpu_figures(std::shared_ptr<SplatModel> big) {
    auto all = std::make_shared<const SplatIndexList>(select_splat_subset(big->positions.size(), 0));
    const auto req = request(big, all);
    const unsigned workers = splat_worker_count();
    const auto sort_ms = timed(5, [&] { (void)sort_splats(req, workers); });
    const auto one_ms = timed(3, [&] { (void)sort_splats(req, 1); });
    std::vector<std::pair<float, std::uint32_t>> pairs(all->size());
    const auto std_ms = timed(3, [&] {
        for (std::size_t j = 0; j < all->size(); ++j) {
            const auto& p = big->positions[(*all)[j]];
            pairs[j] = {float(req.axis[0] * p[0] + req.axis[1] * p[1] + req.axis[2] * p[2]), std::uint32_t(j)};
        }
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    });
    const double s = pct(sort_ms, 0.5), a = pct(std_ms, 0.5);
    std::printf("sort_splats_job 2.5 M: %.1f ms on %u workers (%.1f ms on one); std::sort of the pairs %.1f ms; "
                "ratio %.2f (goal <= 0.50) %s\n",
                s, workers, pct(one_ms, 0.5), a, s / a, s / a <= 0.5 ? "ok" : "MISSED");

    const Mat3 m{0.8, 0.6, 0, -0.6, 0.8, 0, 0, 0, 1};
    for (const std::size_t n : {std::size_t(300'000), big->positions.size()}) {
        const auto subset = select_splat_subset(big->positions.size(), n);
        std::vector<std::array<float, 3>> wp(subset.size());
        std::vector<std::array<float, 6>> wc(subset.size());
        const auto bake = timed(5, [&] {
            bake_splats(subset, *big, m, {10, 20, 0}, splat_chunk_size(subset.size(), workers), wp, wc);
        });
        std::printf("bake_splats %zu: %.1f ms (p50 of 5)\n", subset.size(), pct(bake, 0.5));
    }
}

struct CpuPath {
    SplatIndexList subset;
    std::vector<std::array<float, 3>> wp;
    std::vector<std::array<float, 6>> wc;
    SplatIndexList order;
};

CpuPath cpu_path(const std::shared_ptr<SplatModel>& model, std::size_t shown) {
    CpuPath p;
    p.subset = select_splat_subset(model->positions.size(), shown);
    p.wp.resize(p.subset.size());
    p.wc.resize(p.subset.size());
    bake_splats(p.subset, *model, Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0},
                splat_chunk_size(p.subset.size(), splat_worker_count()), p.wp, p.wc);
    auto subset = std::make_shared<const SplatIndexList>(p.subset);
    p.order = sort_splats(request(model, subset), splat_worker_count()).cpu_order;
    return p;
}

SplatMesh cpu_mesh(const CpuPath& p, const SplatModel& model) {
    const SplatRasterInputs in{p.wp, p.wc, p.subset, &model, bench_camera(), {0, 0, float(kW), float(kH)}, 1.0};
    const auto chunks = rasterize_splats(p.order, splat_chunk_size(p.order.size(), splat_worker_count()), in);
    return concatenate_splat_meshes(chunks);
}

// One toolkit frame: `build` places what it draws, then render, prepares and the toolkit's pass.
double toolkit_frame(GLFWwindow* window, const std::function<void()>& build) {
    const auto t0 = Clock::now();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    build();
    ImGui::Render();
    platform::run_gpu_prepares();
    glViewport(0, 0, kW, kH);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.1f, 0.1f, 0.12f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    platform::end_gpu_frame();
    glfwSwapBuffers(window);
    glFinish();
    return ms_since(t0);
}

void gl_splats(GLFWwindow* window, std::size_t shown, const std::shared_ptr<SplatModel>& model) {
    auto gpu = create_splat_pipeline();
    if (!gpu) {
        std::printf("splat pipeline: %s\n", gpu.error().c_str());
        return;
    }
    auto subset = std::make_shared<const SplatIndexList>(select_splat_subset(model->positions.size(), shown));
    const auto sorted = sort_splats(request(model, subset), splat_worker_count());
    const auto data = std::make_shared<const PackedSplats>(pack_splat_gpu_data(*model));
    const SceneCamera cam = bench_camera();
    const auto cb = splat_paint_record(*gpu, data, sorted.draw_order, 1, 1, cam, ModelPlacement{}, kW, kH, 1.0);
    const int frames = shown > 1'000'000 ? 5 : 15;
    std::vector<double> full;
    for (int i = 0; i < frames + 1; ++i) {
        const double ms = toolkit_frame(window, [&] {
            platform::add_gpu_paint(ImGui::GetBackgroundDrawList(), {0, 0}, {float(kW), float(kH)},
                                    std::make_shared<SplatPaint>(cb));
        });
        if (i > 0) full.push_back(ms);  // the first frame uploads the data
    }
    std::vector<double> bare;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = Clock::now();
        glViewport(0, 0, kW, kH);
        glClear(GL_COLOR_BUFFER_BIT);
        paint_splat_callback(cb);
        glfwSwapBuffers(window);
        glFinish();
        bare.push_back(ms_since(t0));
    }
    const double f = pct(full, 0.5), b = pct(bare, 0.5);
    std::printf("GPU splats %zu shown (of %zu), 1280x720: frame p50 %.1f ms, bare instanced draw %.1f ms; ratio %.2f "
                "(goal <= 1.25) %s\n",
                subset->size(), model->positions.size(), f, b, f / b, f / b <= 1.25 ? "ok" : "MISSED");
}

std::shared_ptr<MeshModel> textured_grid(std::size_t triangles) {
    auto m = std::make_shared<MeshModel>();
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(triangles) / 2.0)));
    for (std::size_t y = 0; y <= side; ++y)
        for (std::size_t x = 0; x <= side; ++x) {
            const float fx = float(x) / float(side), fy = float(y) / float(side);
            const float z = 2.0f * std::sin(fx * 12.0f) * std::cos(fy * 9.0f);
            m->vertices.push_back({{80.0f * fx - 40.0f, 20.0f + 60.0f * fy, z - 8.0f}, {0, 0, 1}, {fx * 4, fy * 4}});
        }
    for (std::size_t y = 0; y < side && m->indices.size() / 3 < triangles; ++y)
        for (std::size_t x = 0; x < side && m->indices.size() / 3 < triangles; ++x) {
            const auto a = std::uint32_t(y * (side + 1) + x), b = a + 1, c = a + std::uint32_t(side + 1), d = c + 1;
            m->indices.insert(m->indices.end(), {a, b, d, a, d, c});
        }
    m->submeshes.push_back({0, std::uint32_t(m->indices.size()), 0});
    MeshTexture t;
    t.width = t.height = 1024;
    t.rgba.resize(1024 * 1024 * 4);
    for (std::size_t i = 0; i < t.rgba.size(); ++i) t.rgba[i] = std::uint8_t((i * 2654435761u) >> 24);
    m->textures.push_back(std::move(t));
    return m;
}

void gl_mesh(GLFWwindow* window, std::size_t triangles) {
    auto gpu = create_mesh_pipelines();
    if (!gpu) {
        std::printf("mesh pipelines: %s\n", gpu.error().c_str());
        return;
    }
    const auto model = textured_grid(triangles);
    const SceneCamera cam = look_at_camera({0, -10, 25}, {0, 50, -8}, 60.0, {0, 0, float(kW), float(kH)});
    const auto cb = mesh_paint_record(*gpu, model, 1, cam, ModelPlacement{}, kW, kH, 1.0);
    std::vector<double> full, bare;
    for (int i = 0; i < 16; ++i) {
        const double ms = toolkit_frame(window, [&] {
            platform::add_gpu_paint(ImGui::GetBackgroundDrawList(), {0, 0}, {float(kW), float(kH)},
                                    std::make_shared<MeshPaint>(cb));
        });
        if (i > 0) full.push_back(ms);
    }
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        prepare_mesh_callback(cb);
        glViewport(0, 0, kW, kH);
        glClear(GL_COLOR_BUFFER_BIT);
        paint_mesh_callback(cb);
        glfwSwapBuffers(window);
        glFinish();
        bare.push_back(ms_since(t0));
    }
    const double f = pct(full, 0.5), b = pct(bare, 0.5);
    std::printf("GPU mesh %zu triangles, 1280x720: frame p50 %.1f ms, bare offscreen draw and blit %.1f ms; ratio %.2f "
                "(goal <= 1.25) %s\n",
                model->indices.size() / 3, f, b, f / b, f / b <= 1.25 ? "ok" : "MISSED");
}

void cpu_path_frame(GLFWwindow* window, const std::shared_ptr<SplatModel>& model) {
    const auto p = cpu_path(model, 300'000);
    GLuint sprite = 0;
    const auto px = gauss_sprite_rgba();
    glGenTextures(1, &sprite);
    glBindTexture(GL_TEXTURE_2D, sprite);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kGaussSpriteSize, kGaussSpriteSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    std::vector<double> raster, frame;
    for (int i = 0; i < 8; ++i) {
        const auto t0 = Clock::now();
        const SplatMesh mesh = cpu_mesh(p, *model);
        raster.push_back(ms_since(t0));
        (void)toolkit_frame(window, [&] {
            ImDrawList* list = ImGui::GetBackgroundDrawList();
            list->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(sprite)));
            for (const auto& b : splat_mesh_batches(mesh)) {
                list->PrimReserve(int(b.indices.size()), int(b.vertex_count));
                const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
                for (std::size_t v = 0; v < b.vertex_count; ++v) {
                    const SplatVertex& sv = mesh.vertices[b.first_vertex + v];
                    list->PrimWriteVtx({sv.pos[0], sv.pos[1]}, {sv.uv[0], sv.uv[1]}, sv.colour.packed());
                }
                for (const auto i16 : b.indices) list->PrimWriteIdx(ImDrawIdx(base + i16));
            }
            list->PopTextureID();
        });
        frame.push_back(ms_since(t0));
    }
    glDeleteTextures(1, &sprite);
    std::printf("CPU path 300 k shown: rasterise + join %.1f ms, whole frame with the toolkit %.1f ms (p50 of 8)\n",
                pct(raster, 0.5), pct(frame, 0.5));
}

}  // namespace
}  // namespace lum

int main(int argc, char** argv) {
    using namespace lum;
    const bool big = argc > 1 && std::string(argv[1]) == "--big";
    const auto model = capture(2'500'000);
    cpu_figures(model);

    if (!glfwInit()) {
        std::printf("GL figures skipped: no display\n");
        return 0;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(kW, kH, "environment bench", nullptr, nullptr);
    if (window == nullptr) {
        std::printf("GL figures skipped: no GL 3.3 window\n");
        glfwTerminate();
        return 0;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    std::printf("GL: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kW, kH);
    io.Fonts->AddFontDefault();
    ImGui_ImplOpenGL3_Init("#version 330");
    platform::GpuRenderState state;
    state.framebuffer_width = kW;
    state.framebuffer_height = kH;
    platform::set_gpu_render_state(state);

    for (const std::size_t n : {std::size_t(100'000), std::size_t(300'000), std::size_t(1'000'000)})
        gl_splats(window, n, model);
    if (big) gl_splats(window, 2'500'000, model);
    for (const std::size_t n : {std::size_t(20'000), std::size_t(200'000), std::size_t(980'000)}) gl_mesh(window, n);
    cpu_path_frame(window, model);

    platform::set_gpu_render_state(std::nullopt);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
