// make-fusion-sim OUT.csv [line|circuit|eight|corners|drive|braking] [SECONDS] [--heading DEG] [--seed N]:
// writes a simulated drive as a logger CSV (default names and units, plus truth_* channels), for
// screenshots and for checks of `lumorant-inspect --fusion` against outside tools. `drive` is the
// accuracy benchmark's drive: about 15 minutes with MEMS-grade sensors, 200 s at rest facing
// DEG (0 unless given), GNSS cells held between 10 Hz fixes. `braking` is its race drive: 5 minutes
// of hard braking from 200 km/h, full-throttle exits and 1.5 g corners after 20 s at rest.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/cli_args.h"
#include "base/files.h"
#include "support/fusion_sim.h"

namespace {

constexpr char kUsage[] =
    "usage: make-fusion-sim OUT.csv [line|circuit|eight|corners|drive|braking] [SECONDS] [--heading DEG] [--seed N]\n";
constexpr lum::CliOption kOptions[] = {{"--heading", true}, {"--seed", true}};

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    lum::set_current_lang(lum::Lang::En);  // as the other tools, whose texts are English
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, kOptions), "make-fusion-sim", kUsage))
        return *code;
    if (argc < 2) return usage();
    std::string path = "circuit";
    double seconds = 0.0, heading = 0.0;
    bool heading_given = false;
    unsigned long long seed = 7;
    int positional = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--heading" || a == "--seed") && i + 1 < argc) {
            char* end = nullptr;
            const char* v = argv[++i];
            if (a == "--heading") {
                heading = std::strtod(v, &end);
                heading_given = true;
            } else {
                seed = std::strtoull(v, &end, 10);
            }
            if (end == v || *end != '\0') return usage();
        } else if (positional == 0) {
            path = a;
            ++positional;
        } else if (positional == 1) {
            char* end = nullptr;
            seconds = std::strtod(a.c_str(), &end);
            if (end == a.c_str() || *end != '\0' || !(seconds > 0.0 && seconds <= 86400.0)) return usage();
            ++positional;
        } else {
            return usage();
        }
    }
    lum::test::SimOptions o;
    if (path == "drive") {
        o = lum::test::accuracy_drive(heading, seed);
    } else if (path == "braking") {
        o = lum::test::braking_drive(heading, 300.0, seed);
    } else {
        using lum::test::SimPath;
        bool known = false;
        for (auto [name, p] : {std::pair{"line", SimPath::Line}, {"circuit", SimPath::Circuit},
                               {"eight", SimPath::FigureEight}, {"corners", SimPath::Corners}})
            if (path == name) {
                o.path = p;
                known = true;
            }
        if (!known) return usage();
        if (heading_given) o.course0_deg = heading;
        o.seed = seed;
    }
    if (seconds > 0.0) o.duration_s = seconds;
    const auto st = lum::write_file_atomic(argv[1], lum::test::sim_logger_csv(lum::test::simulate_drive(o).ds));
    if (!st.ok()) {
        std::fprintf(stderr, "make-fusion-sim: %s\n", st.error().c_str());
        return 1;
    }
    return 0;
}
