// The Terrain-RGB grid from a loopback server with four 512² lossless WebP tiles, against
// libwebp decoding the same four bodies in the same run. Goals: at most 1.5x; the peak memory
// of one fetch at most 12 MiB above what the process held before it.
// Both are timed in wall time and in process CPU time (the server's thread included), which a
// busy machine disturbs less. The HTTP client's one-time set-up (TLS library, first thread) is
// done before the memory is read, and shown apart.
//
//   bench_terrain_grid [ROUNDS]
#include <malloc.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frame_timing.h"
#include "scene3d/terrain.h"
#include "support/loopback_server.h"
#include "support/scene_fixtures.h"
#include "process_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rolling hills: smooth heights, as real terrain compresses.
std::string hills(int seed) {
    std::vector<std::uint8_t> px(512 * 512 * 4);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const double h = 300 + 80 * std::sin((x + seed * 512) / 60.0) * std::cos(y / 45.0) + 0.01 * x * y;
            const auto c = lum::test::terrain_rgb(std::round(h * 10) / 10);
            std::uint8_t* p = px.data() + (std::size_t(y) * 512 + x) * 4;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    return lum::test::webp_lossless_bytes(512, 512, px);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::string> bodies;
    for (int k = 0; k < 4; ++k) bodies.push_back(hills(k));
    lum::test::LoopbackServer server;
    int next = 0;
    server.set_handler([&](const lum::test::LoggedRequest& r) {
        if (r.path() == "/warm-up") return lum::test::CannedAnswer::status_only(204);
        return lum::test::CannedAnswer::ok(bodies[next++ % 4]);
    });
    lum::SceneClient client;
    client.endpoints.maptiler = server.url("/");

    malloc_trim(0);
    const long cold_before = lum::bench::reset_peak_kb();
    (void)lum::scene_get(client, server.url("/warm-up"), 10000);
    const long cold_kb = lum::bench::status_kb("VmHWM") - cold_before;

    // Memory first, with the heap's free pages handed back so that what the fetch takes shows.
    malloc_trim(0);
    const long before = lum::bench::reset_peak_kb();
    if (!lum::fetch_terrain_grid(client, 45.0, 7.0, "key")) return 1;
    const long rise_kb = lum::bench::status_kb("VmHWM") - before;

    double anchor = 1e300, ours = 1e300, anchor_cpu = 1e300, ours_cpu = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        double c0 = lum::bench::cpu_ms();
        std::size_t sink = 0;
        for (const std::string& b : bodies) {
            int w = 0, h = 0;
            std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &w, &h);
            sink += px[100];
            WebPFree(px);
        }
        anchor_cpu = std::min(anchor_cpu, lum::bench::cpu_ms() - c0);
        anchor = std::min(anchor, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        c0 = lum::bench::cpu_ms();
        auto grid = lum::fetch_terrain_grid(client, 45.0, 7.0, "key");
        ours_cpu = std::min(ours_cpu, lum::bench::cpu_ms() - c0);
        ours = std::min(ours, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!grid || sink == 0) {
            std::printf("fetch failed: %s\n", grid ? "?" : grid.error().c_str());
            return 1;
        }
    }
    std::printf("fetch_terrain_grid %7.2f ms   libwebp decode %7.2f ms   ratio %.2fx (goal <= 1.5x)\n", ours, anchor,
                ours / anchor);
    std::printf("cpu time           %7.2f ms                  %7.2f ms   ratio %.2fx\n", ours_cpu, anchor_cpu,
                ours_cpu / anchor_cpu);
    std::printf("peak memory rise %.1f MiB (goal < 12 MiB); the HTTP client's first request %.1f MiB\n", rise_kb / 1024.0,
                cold_kb / 1024.0);
    return 0;
}
