// The Overpass answer of 600 building ways (about 300 KB) read by parse_buildings_answer,
// against nlohmann::json::parse of the same body in the same run. Goal: at most 1.5x.
//
//   bench_buildings [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "scene3d/scene3d_buildings.h"

namespace {
using Clock = std::chrono::steady_clock;

// The seed is fixed, so repeated runs of one build parse the same body and their times can be
// compared.
std::string answer() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> off(-0.004, 0.004);
    std::string s = R"({"version":0.6,"generator":"Overpass API","osm3s":{"timestamp_osm_base":"2024-01-01T00:00:00Z"},"elements":[)";
    for (int w = 0; w < 600; ++w) {
        if (w) s += ',';
        const double la = 48.0 + off(rng), lo = 2.0 + off(rng);
        // This text goes through fmt, so literal JSON braces are doubled; the header above is
        // appended as it stands and has single ones. The bounds span 0.0002 degrees each way, just
        // enough for the points below.
        s += fmt::format(R"({{"type":"way","id":{},"bounds":{{"minlat":{:.7f},"minlon":{:.7f},"maxlat":{:.7f},"maxlon":{:.7f}}},"nodes":[)",
                         100000 + w, la, lo, la + 0.0002, lo + 0.0002);
        for (int n = 0; n < 7; ++n) s += fmt::format("{}{}", n ? "," : "", 5000000 + w * 10 + n);
        s += R"(],"geometry":[)";
        for (int n = 0; n < 7; ++n) {
            // The seventh point takes k = 0 again and repeats the first, which closes the ring.
            const int k = n % 6;
            s += fmt::format(R"({}{{"lat":{:.7f},"lon":{:.7f}}})", n ? "," : "", la + 0.0002 * (k / 3), lo + 0.0001 * (k % 3));
        }
        // Levels run from 0 to 6, always as strings.
        s += fmt::format(R"(],"tags":{{"building":"yes","building:levels":"{}","addr:street":"Rue {}"}}}})", w % 7, w);
    }
    return s + "]}";
}
}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max raises that to one round, so both minima
    // get a real time.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string body = answer();
    std::printf("body: %.0f KB, 600 ways\n", body.size() / 1024.0);
    double anchor = 1e300, ours = 1e300;
    std::size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        const auto j = nlohmann::json::parse(body);
        // Counting into sink keeps the parsed result in use. Both results live until the round
        // ends, so freeing them falls outside both timings.
        sink += j["elements"].size();
        anchor = std::min(anchor, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        const auto b = lum::parse_buildings_answer(body, 48.0, 2.0);
        ours = std::min(ours, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // A failed parse ends the run before any ratio is printed.
        if (!b) return 1;
        sink += b->buildings.size();
    }
    std::printf("parse_buildings_answer %6.2f ms   nlohmann::json::parse %6.2f ms   ratio %.2fx (goal <= 1.5x)\n", ours,
                anchor, ours / anchor);
    return sink == 0;
}
