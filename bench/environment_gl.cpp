// The environment's model renderers and window, each beside its anchor in the same run.
//   CPU (no display needed): the depth sort of 2.5 M splats against a one-thread std::sort of
//   the same (key, index) pairs (goal: at most 0.5×); the bake of 300 k and 2.5 M splats.
//   GL (a GLFW window of 1280 × 720, Mesa's llvmpipe under Xvfb; skipped without a display):
//   splat frames through the toolkit and the GPU layer against one bare instanced draw of the
//   same splats with the same shaders (goal: p50 at most 1.25×) at 100 k, 300 k and 1 M shown
//   (2.5 M with --big); the mesh of 200 k textured triangles against its bare offscreen draw and
//   blit (goal: at most 1.25×), also 20 k and 980 k; the CPU path's frame at 300 k; the window
//   without a model over a 10 000-point track with the car and the HUD (goal: p95 at most
//   16 ms) beside a bare toolkit frame of the same window.
// Every figure is measured in rounds (--runs, default 3), the measured frames and their anchor
// interleaved within a round so that a change of load shifts both; each round's ratio is printed,
// then the median and the spread over the rounds, and the load average before and after.
//   taskset -c 2,3 xvfb-run -a -s "-screen 0 1280x720x24" build/rel/bench/bench_environment_gl [--big] [--runs N]
//       [--only cpu|splats|mesh|cpu-path|no-model]
#include "platform/gl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "environment/environment_state.h"
#include "environment/georef.h"
#include "environment/mesh_gpu_draw.h"
#include "environment/model_render.h"
#include "environment/model_render_draw.h"
#include "environment/splat_cpu.h"
#include "environment/splat_gpu_draw.h"
#include "environment/splat_window.h"
#include "frame_timing.h"
#include "platform/fonts.h"
#include "platform/gpu.h"
#include "platform/textures.h"

namespace lum {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double pct(const std::vector<double>& s, double p) { return bench::percentile(s, p); }

std::vector<double> timed(int runs, const std::function<void()>& fn) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        fn();
        out.push_back(ms_since(t0));
    }
    return out;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a.empty() ? std::string("unknown") : a + " " + b + " " + c;
}

// The rounds of one figure: each gives (measured, anchor); the ratio's median and spread.
struct Rounds {
    std::vector<double> measured, anchor;
    void add(double m, double a) {
        measured.push_back(m);
        anchor.push_back(a);
    }
    std::vector<double> ratios() const {
        std::vector<double> r;
        for (std::size_t i = 0; i < measured.size(); ++i) r.push_back(measured[i] / std::max(anchor[i], 1e-9));
        return r;
    }
    double median_ratio() const { return pct(ratios(), 0.5); }
    // "median m (a … b)" of the measured values, then of the anchor, then of the ratio; a goal of
    // 0 is none.
    void print(const char* unit_measured, const char* unit_anchor, double goal) const {
        auto span = [](const std::vector<double>& v, const char* fmt) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            std::printf(fmt, pct(v, 0.5), *lo, *hi);
        };
        std::printf("    %s ", unit_measured);
        span(measured, "%.1f ms (%.1f … %.1f)");
        std::printf(", %s ", unit_anchor);
        span(anchor, "%.1f ms (%.1f … %.1f)");
        std::printf(", ratio ");
        span(ratios(), "%.2f (%.2f … %.2f)");
        const double r = median_ratio();
        std::printf(" over %zu rounds", measured.size());
        if (goal > 0.0)
            std::printf(" (goal <= %.2f) %s\n", goal, r <= goal ? "ok" : "MISSED");
        else
            std::printf("\n");
    }
};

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

void cpu_figures(const std::shared_ptr<SplatModel>& big, int runs) {
    auto all = std::make_shared<const SplatIndexList>(select_splat_subset(big->positions.size(), 0));
    const auto req = request(big, all);
    const unsigned workers = splat_worker_count();
    std::vector<std::pair<float, std::uint32_t>> pairs(all->size());
    auto std_sort = [&] {
        for (std::size_t j = 0; j < all->size(); ++j) {
            const auto& p = big->positions[(*all)[j]];
            pairs[j] = {float(req.axis[0] * p[0] + req.axis[1] * p[1] + req.axis[2] * p[2]), std::uint32_t(j)};
        }
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    };
    // The job's own body: the sort, then the result sent through its channel.
    auto job = [&] {
        std::promise<Result<SplatSortResult>> tx;
        auto rx = tx.get_future();
        sort_splats_job(req, std::move(tx));
        (void)rx.get();
    };
    Rounds sort;
    std::vector<double> one;
    for (int r = 0; r < runs; ++r) {
        std::vector<double> s, a;
        for (int i = 0; i < 3; ++i) {
            s.push_back(timed(1, job)[0]);
            a.push_back(timed(1, std_sort)[0]);
        }
        sort.add(pct(s, 0.5), pct(a, 0.5));
        one.push_back(pct(timed(1, [&] { (void)sort_splats(req, 1); }), 0.5));
    }
    std::printf("sort_splats_job, 2.5 M splats, %u workers (one worker: %.1f ms) against a one-thread std::sort of "
                "the (key, index) pairs:\n",
                workers, pct(one, 0.5));
    sort.print("job", "std::sort", 0.5);

    const Mat3 m{0.8, 0.6, 0, -0.6, 0.8, 0, 0, 0, 1};
    for (const std::size_t n : {std::size_t(300'000), big->positions.size()}) {
        const auto subset = select_splat_subset(big->positions.size(), n);
        std::vector<std::array<float, 3>> wp(subset.size());
        std::vector<std::array<float, 6>> wc(subset.size());
        const auto bake = timed(3 * runs, [&] {
            bake_splats(subset, *big, m, {10, 20, 0}, splat_chunk_size(subset.size(), workers), wp, wc);
        });
        const auto [lo, hi] = std::minmax_element(bake.begin(), bake.end());
        std::printf("bake_splats %zu: p50 %.1f ms (%.1f … %.1f over %zu)\n", subset.size(), pct(bake, 0.5), *lo, *hi,
                    bake.size());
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

// One toolkit frame: `build` places what it draws, then render, prepares and the toolkit's pass,
// timed to the end of the GPU's work; `build_ms` gets the part up to the toolkit's render.
double toolkit_frame(GLFWwindow* window, const std::function<void()>& build, double* build_ms = nullptr) {
    const auto t0 = Clock::now();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    build();
    ImGui::Render();
    if (build_ms) *build_ms = ms_since(t0);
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

void gl_splats(GLFWwindow* window, std::size_t shown, const std::shared_ptr<SplatModel>& model, int runs) {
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
    auto full_frame = [&] {
        return toolkit_frame(window, [&] {
            platform::add_gpu_paint(ImGui::GetBackgroundDrawList(), {0, 0}, {float(kW), float(kH)},
                                    std::make_shared<SplatPaint>(cb));
        });
    };
    auto bare_draw = [&] {
        const auto t0 = Clock::now();
        glViewport(0, 0, kW, kH);
        glClear(GL_COLOR_BUFFER_BIT);
        paint_splat_callback(cb);
        glfwSwapBuffers(window);
        glFinish();
        return ms_since(t0);
    };
    (void)full_frame();  // the first frame uploads the data
    const int frames = shown > 1'000'000 ? 3 : 7;
    Rounds rounds;
    for (int r = 0; r < runs; ++r) {
        std::vector<double> full, bare;
        for (int i = 0; i < frames; ++i) {
            full.push_back(full_frame());
            bare.push_back(bare_draw());
        }
        rounds.add(pct(full, 0.5), pct(bare, 0.5));
    }
    std::printf("GPU splats %zu shown (of %zu), 1280x720, frame p50 against one bare instanced draw:\n",
                subset->size(), model->positions.size());
    rounds.print("frame", "bare", 1.25);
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

void gl_mesh(GLFWwindow* window, std::size_t triangles, int runs) {
    auto gpu = create_mesh_pipelines();
    if (!gpu) {
        std::printf("mesh pipelines: %s\n", gpu.error().c_str());
        return;
    }
    const auto model = textured_grid(triangles);
    const SceneCamera cam = look_at_camera({0, -10, 25}, {0, 50, -8}, 60.0, {0, 0, float(kW), float(kH)});
    const auto cb = mesh_paint_record(*gpu, model, 1, cam, ModelPlacement{}, kW, kH, 1.0);
    auto full_frame = [&] {
        return toolkit_frame(window, [&] {
            platform::add_gpu_paint(ImGui::GetBackgroundDrawList(), {0, 0}, {float(kW), float(kH)},
                                    std::make_shared<MeshPaint>(cb));
        });
    };
    auto bare_draw = [&] {
        const auto t0 = Clock::now();
        prepare_mesh_callback(cb);
        glViewport(0, 0, kW, kH);
        glClear(GL_COLOR_BUFFER_BIT);
        paint_mesh_callback(cb);
        glfwSwapBuffers(window);
        glFinish();
        return ms_since(t0);
    };
    (void)full_frame();  // uploads the mesh and its texture
    Rounds rounds;
    for (int r = 0; r < runs; ++r) {
        std::vector<double> full, bare;
        for (int i = 0; i < 9; ++i) {
            full.push_back(full_frame());
            bare.push_back(bare_draw());
        }
        rounds.add(pct(full, 0.5), pct(bare, 0.5));
    }
    std::printf("GPU mesh %zu triangles, 1280x720, frame p50 against a bare offscreen draw and blit:\n",
                model->indices.size() / 3);
    rounds.print("frame", "bare", 1.25);
}

void cpu_path_frame(GLFWwindow* window, const std::shared_ptr<SplatModel>& model, int runs) {
    const auto p = cpu_path(model, 300'000);
    GLuint sprite = 0;
    const auto px = gauss_sprite_rgba();
    glGenTextures(1, &sprite);
    glBindTexture(GL_TEXTURE_2D, sprite);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kGaussSpriteSize, kGaussSpriteSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    std::vector<double> raster, frame, still;
    std::size_t quads = 0;
    for (int i = 0; i < 3 * runs; ++i) {
        // A moved camera: rasterise and join, then the frame; a still one reuses the mesh.
        const auto t0 = Clock::now();
        const SplatMesh mesh = cpu_mesh(p, *model);
        raster.push_back(ms_since(t0));
        quads = mesh.vertices.size() / 4;
        auto draw = [&] { paint_splat_mesh(ImGui::GetBackgroundDrawList(), mesh, sprite); };
        (void)toolkit_frame(window, draw);
        frame.push_back(ms_since(t0));
        still.push_back(toolkit_frame(window, draw));
    }
    glDeleteTextures(1, &sprite);
    std::printf("CPU path 300 k shown (%zu quads): rasterise + join p50 %.1f ms, moved-camera frame p50 %.1f ms "
                "(p95 %.1f), still frame p50 %.1f ms (of %zu)\n",
                quads, pct(raster, 0.5), pct(frame, 0.5), pct(frame, 0.95), pct(still, 0.5), frame.size());
}

// A lap of 10 000 fixes, 1 km round, with its own speed channel: what the window replays.
Dataset ten_thousand_fixes() {
    Dataset ds;
    std::vector<double> lat, lon, alt, speed;
    for (int k = 0; k < 10000; ++k) {
        const double t = k * 0.02, a = k * 2.0 * M_PI / 10000.0;
        ds.time.push_back(t);
        const auto [la, lo] = local_to_latlon(160.0 * std::cos(a) + 40.0 * std::cos(3 * a), 160.0 * std::sin(a), 45.0,
                                              7.0);
        lat.push_back(la);
        lon.push_back(lo);
        alt.push_back(300.0 + 4.0 * std::sin(a));
        speed.push_back(120.0 + 40.0 * std::sin(2 * a));
    }
    auto channel = [](const char* name, std::vector<double> v) {
        Channel c;
        c.name = name;
        c.values = std::move(v);
        return c;
    };
    ds.channels = {channel("gps_lat", lat), channel("gps_lng", lon), channel("gps_alt", alt),
                   channel("gps_speed_kmh", speed)};
    return ds;
}

// The window without a model: panel, time row, track, car and HUD, playing at the real rate.
// The anchor is a bare frame of the same toolkit window with only the view's background.
void no_model_frame(GLFWwindow* window, int runs) {
    const Dataset ds = ten_thousand_fixes();
    EnvironmentViewState s;
    s.open = true;
    s.hud = true;
    s.playing = true;
    s.distance = 400.0;
    double cursor = 20.0;
    const ImVec4 area{0, 0, float(kW), float(kH)};
    auto view = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(float(kW), float(kH)), ImGuiCond_Always);
        show_environment_window(s, ds, cursor, area);
        if (cursor >= 190.0) cursor = 20.0;  // keep the car going round
    };
    auto bare = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(float(kW), float(kH)), ImGuiCond_Always);
        if (ImGui::Begin("bare###bare_window")) {
            const ImVec2 o = ImGui::GetCursorScreenPos(), a = ImGui::GetContentRegionAvail();
            ImGui::GetWindowDrawList()->AddRectFilled(o, ImVec2(o.x + a.x, o.y + a.y), IM_COL32(16, 18, 22, 255));
        }
        ImGui::End();
    };
    for (int i = 0; i < 10; ++i) (void)toolkit_frame(window, view);  // the trajectory is built, the pose settles
    Rounds p95, p50;
    std::vector<double> build_all, bare_build_all;
    std::size_t vertices = 0;
    for (int r = 0; r < runs; ++r) {
        std::vector<double> v, b;
        for (int i = 0; i < 60; ++i) {
            double built = 0.0;
            v.push_back(toolkit_frame(window, view, &built));
            build_all.push_back(built);
            vertices = std::max<std::size_t>(vertices, std::size_t(ImGui::GetDrawData()->TotalVtxCount));
            b.push_back(toolkit_frame(window, bare, &built));
            bare_build_all.push_back(built);
        }
        p95.add(pct(v, 0.95), pct(b, 0.95));
        p50.add(pct(v, 0.5), pct(b, 0.5));
    }
    std::vector<double> p95s = p95.measured;
    const auto [lo, hi] = std::minmax_element(p95s.begin(), p95s.end());
    std::printf("No model (10 000-point track, car, HUD), 1280x720, %zu vertices, %zu track points shown:\n", vertices,
                s.smooth_points.size());
    std::printf("    frame p95 %.1f ms (%.1f … %.1f over %zu rounds of 60; goal <= 16.0) %s\n", pct(p95s, 0.5), *lo, *hi,
                p95s.size(), pct(p95s, 0.5) <= 16.0 ? "ok" : "MISSED");
    std::printf("    of which building the frame (to the toolkit's render) p50 %.1f ms, p95 %.1f ms; the bare "
                "frame's %.1f / %.1f ms\n",
                pct(build_all, 0.5), pct(build_all, 0.95), pct(bare_build_all, 0.5), pct(bare_build_all, 0.95));
    std::printf("    p50 against a bare toolkit frame of the window (no goal):\n");
    p50.print("frame", "bare", 0.0);
}

}  // namespace
}  // namespace lum

int main(int argc, char** argv) {
    using namespace lum;
    bool big = false;
    int runs = 3;
    std::string only;  // one of cpu, splats, mesh, cpu-path, no-model; empty for all
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--big") big = true;
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (a == "--only" && i + 1 < argc) only = argv[++i];
    }
    auto wanted = [&only](const char* name) { return only.empty() || only == name; };
    bench::fresh_home();
    std::printf("load average before: %s\n", load_average().c_str());
    const bool needs_model = wanted("cpu") || wanted("splats") || wanted("cpu-path");
    const auto model = needs_model ? capture(2'500'000) : nullptr;
    if (wanted("cpu")) cpu_figures(model, runs);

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
    ui::build_fonts(*io.Fonts);
    ImGui_ImplOpenGL3_Init("#version 330");
    auto textures = std::make_shared<platform::GlTextures>();
    platform::set_texture_backend(textures);
    platform::GpuRenderState state;
    state.framebuffer_width = kW;
    state.framebuffer_height = kH;
    platform::set_gpu_render_state(state);

    if (wanted("splats")) {
        for (const std::size_t n : {std::size_t(100'000), std::size_t(300'000), std::size_t(1'000'000)})
            gl_splats(window, n, model, runs);
        if (big) gl_splats(window, 2'500'000, model, runs);
    }
    if (wanted("mesh"))
        for (const std::size_t n : {std::size_t(20'000), std::size_t(200'000), std::size_t(980'000)})
            gl_mesh(window, n, runs);
    if (wanted("cpu-path")) cpu_path_frame(window, model, runs);
    if (wanted("no-model")) no_model_frame(window, runs);
    std::printf("load average after: %s\n", load_average().c_str());

    platform::set_gpu_render_state(std::nullopt);
    textures->shutdown();
    platform::set_texture_backend(nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
