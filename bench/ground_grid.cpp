// The model ground grid over a 2.5 M-splat scene against one bare pass over the same points
// (placement matrix applied, heights summed), in the same run. The grid is built off the GUI
// thread once per placement change; its time is how long the line waits for the model's ground.
// Reported, no goal of its own: build time (wall, and processor time of all its threads, which a
// loaded machine inflates less), the anchor and their ratio.
// Laying a replay of 40000 points on the grid runs in the same frame as a rebuild; its goal is
// 30 ms on one core, over that capture's grid (whose random heights give most cells several
// levels) and over a steep hillside's.
// A mesh of large overlapping faces (a few vertices, thousands of faces each over much of the
// grid, as a broken export or a hand-made OBJ gives) is read from its OBJ and its grid built:
// the face sampling is bounded by the cells, goal well under a second for 10000 faces; then the
// track laid on that grid of many levels a cell.
//
//   bench_ground_grid [POINTS] [FACES]   (defaults 2500000, 10000)
//   bench_ground_grid --obj FILE FACES    writes that OBJ and stops
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "environment/ground_grid.h"
#include "environment/ground_track.h"
#include "environment/mesh.h"
#include "environment/splat.h"
#include "frame_timing.h"
#include "process_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using lum::bench::best_ms;
using lum::bench::cpu_ms;

// FNV-1a over the grid's cells and levels: a build made another way must print the same.
std::uint64_t grid_hash(const lum::GroundGrid& g) {
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&](const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(g.cells.data(), g.cells.size() * sizeof(float));
    mix(g.level_start.data(), g.level_start.size() * sizeof(std::uint32_t));
    mix(g.levels.data(), g.levels.size() * sizeof(float));
    return h;
}

// An OBJ of `faces` large overlapping triangles over 1.4 km square, z up: 40 vertices at random
// heights up to 30 m (so no face is a wall), each face three of them at random; about 8 bytes a face.
std::string overlapping_faces_obj(std::size_t faces) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> xy(-700.0, 700.0), z(0.0, 30.0);
    constexpr int kVertices = 40;
    std::string obj;
    for (int v = 0; v < kVertices; ++v) obj += "v " + std::to_string(xy(rng)) + " " + std::to_string(xy(rng)) + " " + std::to_string(z(rng)) + "\n";
    std::uniform_int_distribution<int> pick(1, kVertices);
    for (std::size_t f = 0; f < faces; ++f) {
        const int a = pick(rng);
        int b = pick(rng), c = pick(rng);
        while (b == a) b = pick(rng);
        while (c == a || c == b) c = pick(rng);
        obj += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
    }
    return obj;
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--obj") {
        if (!write_file(argv[2], overlapping_faces_obj(std::strtoull(argv[3], nullptr, 10)))) return 1;
        return 0;
    }
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2500000;
    const std::size_t faces = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000;
    lum::SplatModel model;
    model.positions.resize(n);
    model.colours.resize(n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> xy(-600.0f, 600.0f), z(-2.0f, 15.0f);
    std::uniform_int_distribution<int> alpha(0, 255);
    for (std::size_t i = 0; i < n; ++i) {
        model.positions[i] = {xy(rng), z(rng), xy(rng)};  // Y-down capture: x, -up, north
        model.colours[i] = {200, 200, 200, static_cast<std::uint8_t>(alpha(rng))};
    }
    // A lap of 572 m radius around the model's middle: with the margins, a grid of 632 x 632 cells
    // of 2 m, the most a grid holds.
    std::vector<lum::Vec3> track;
    for (int k = 0; k < 10000; ++k) {
        const double a = k * 2.0 * M_PI / 10000.0;
        track.push_back({572.0 * std::cos(a), 572.0 * std::sin(a), 0.0});
    }
    lum::GeoRef georef;
    georef.lat = 45.0;
    georef.lon = 7.0;
    georef.yaw_deg = 12.0;
    const std::optional<std::pair<double, double>> origin{{45.0, 7.0}};
    const lum::GroundBounds bounds = lum::ground_grid_bounds(track, {0, 0, 0});

    std::size_t known = 0;
    double grid_cpu_ms = 1e300;
    const double grid_ms = best_ms(3, [&] {
        const double cpu0 = cpu_ms();
        const lum::GroundGrid g = lum::build_ground_grid(bounds, georef, origin, &model, nullptr);
        grid_cpu_ms = std::min(grid_cpu_ms, cpu_ms() - cpu0);
        known = 0;
        for (float c : g.cells) known += std::isfinite(c) ? 1 : 0;
    });
    volatile double sink = 0.0;
    const lum::Mat3 m = lum::georef_model_matrix(georef);
    const double anchor_ms = best_ms(3, [&] {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (model.colours[i][3] < 100) continue;
            const auto& p = model.positions[i];
            s += m[2] * p[0] + m[5] * p[1] + m[8] * p[2];
        }
        sink = s;
    });
    // The same points scattered into one counter per cell: the random memory walk alone.
    const double scatter_ms = best_ms(3, [&] {
        std::vector<std::uint32_t> hits(bounds.nx * bounds.ny, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (model.colours[i][3] < 100) continue;
            const auto& p = model.positions[i];
            const double x = m[0] * p[0] + m[3] * p[1] + m[6] * p[2] + 0.0;
            const double y = m[1] * p[0] + m[4] * p[1] + m[7] * p[2] + 0.0;
            if (!(x >= bounds.x0 && x < bounds.x1 && y >= bounds.y0 && y < bounds.y1)) continue;
            const auto ix = std::min<std::uint64_t>(std::uint64_t((x - bounds.x0) / bounds.step), bounds.nx - 1);
            const auto iy = std::min<std::uint64_t>(std::uint64_t((y - bounds.y0) / bounds.step), bounds.ny - 1);
            ++hits[iy * bounds.nx + ix];
        }
        sink = hits[hits.size() / 2];
    });
    // Four laps of that circle, 40000 points, laid on the capture's grid and on a hillside of 60 %
    // with a terrace along the lap (every cell known).
    std::vector<lum::Vec3> laps;
    std::vector<double> times;  // 100 Hz
    for (int lap = 0; lap < 4; ++lap)
        for (const lum::Vec3& p : track) {
            times.push_back(0.01 * double(laps.size()));
            laps.push_back({p[0], p[1], 0.25 * lap});
        }
    const lum::GroundGrid capture = lum::build_ground_grid(bounds, georef, origin, &model, nullptr);
    lum::GroundGrid hill = capture;
    hill.level_start.clear();  // one level a cell, its height
    hill.levels.clear();
    for (std::size_t c = 0; c < hill.cells.size(); ++c) {
        const double x = hill.x0 + hill.step * (double(c % hill.nx) + 0.5);
        const double y = hill.y0 + hill.step * (double(c / hill.nx) + 0.5);
        const double r = std::hypot(x, y);
        hill.cells[c] = float(r < 568.0 ? 0.6 * (r - 568.0) : r < 576.0 ? 0.0 : 0.6 * (r - 576.0));
    }
    double laid_sum = 0.0;
    // The wall time and the processor time of a laying, each the least of five.
    struct Timing {
        double wall = 1e300, cpu = 1e300;
    };
    const auto lay_ms = [&](const lum::GroundGrid& g) {
        Timing t;
        t.wall = best_ms(5, [&] {
            const double cpu0 = cpu_ms();
            const std::vector<lum::Vec3> laid = lum::lay_track_on_grid(&g, laps, times);
            t.cpu = std::min(t.cpu, cpu_ms() - cpu0);
            laid_sum = laid[laid.size() / 3][2];
        });
        return t;
    };
    const Timing capture_lay = lay_ms(capture), hill_lay = lay_ms(hill);
    sink = laid_sum;
    std::printf("ground grid over %zu points: %llu x %llu cells of %.2f m, %zu known\n", n,
                static_cast<unsigned long long>(bounds.nx), static_cast<unsigned long long>(bounds.ny), bounds.step,
                known);
    std::printf("  build %.1f ms (%.1f ms of processor time); bare placement pass %.1f ms (ratio %.2f); scatter into the"
                " cells %.1f ms (ratio %.2f)\n",
                grid_ms, grid_cpu_ms, anchor_ms, grid_ms / anchor_ms, scatter_ms, grid_ms / scatter_ms);
    std::size_t multi = 0;
    for (std::size_t c = 0; c < capture.cells.size(); ++c)
        multi += lum::ground_cell_levels(capture, c).size() > 1 ? 1 : 0;
    std::printf("  cells and levels hash %016llx (%zu levels)\n", static_cast<unsigned long long>(grid_hash(capture)),
                capture.levels.size());
    // The OBJ of large overlapping faces, read as an import reads it, on the same bounds.
    const std::string obj = overlapping_faces_obj(faces);
    const std::filesystem::path obj_path = std::filesystem::temp_directory_path() / "bench_ground_grid_faces.obj";
    if (!write_file(obj_path, obj)) return 1;
    auto mesh = lum::load_obj_mesh(obj_path);
    std::filesystem::remove(obj_path);
    if (!mesh) {
        std::fprintf(stderr, "the OBJ did not load\n");
        return 1;
    }
    lum::GeoRef flat = georef;
    flat.axes = lum::kAxesZUp;
    std::size_t face_levels = 0;
    // On a loaded machine the wall time says more of the load than of the build: the processor
    // time of all its threads is given beside it.
    double faces_cpu_ms = 1e300;
    const double faces_ms = best_ms(3, [&] {
        const double cpu0 = cpu_ms();
        const lum::GroundGrid g = lum::build_ground_grid(bounds, flat, origin, nullptr, &*mesh);
        faces_cpu_ms = std::min(faces_cpu_ms, cpu_ms() - cpu0);
        face_levels = g.levels.size();
    });
    const lum::GroundGrid face_grid = lum::build_ground_grid(bounds, flat, origin, nullptr, &*mesh);
    const Timing faces_lay = lay_ms(face_grid);
    std::printf("  a mesh of %zu large overlapping faces (an OBJ of %zu bytes): build %.1f ms, %.1f ms of processor time"
                " (goal well under 1000 ms), %zu levels; laying the track on it %.1f ms (%.1f ms)\n",
                faces, obj.size(), faces_ms, faces_cpu_ms, face_levels, faces_lay.wall, faces_lay.cpu);
    std::printf("  laying %zu track points (wall and processor time): %.1f ms (%.1f ms) on that grid (%zu cells of several"
                " levels), %.1f ms (%.1f ms) on a 60 %% hillside (goal 30 ms); the grid's build %.1f ms\n",
                laps.size(), capture_lay.wall, capture_lay.cpu, multi, hill_lay.wall, hill_lay.cpu, grid_ms);
    return 0;
}
