// make-fusion-sim OUT.csv [line|circuit|eight|corners] [SECONDS]: writes the simulated drive of the fusion
// tests as a logger CSV (default names and units, plus truth_* channels), for screenshots and for
// checks of `lumorant-inspect --fusion` against outside tools.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "support/fusion_sim.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make-fusion-sim OUT.csv [line|circuit|eight|corners] [SECONDS]\n");
        return 2;
    }
    lum::test::SimOptions o;
    if (argc > 2) {
        const std::string p = argv[2];
        o.path = p == "line" ? lum::test::SimPath::Line
                 : p == "eight"   ? lum::test::SimPath::FigureEight
                 : p == "corners" ? lum::test::SimPath::Corners
                                  : lum::test::SimPath::Circuit;
    }
    if (argc > 3) o.duration_s = std::atof(argv[3]);
    const auto st = lum::write_file_atomic(argv[1], lum::test::sim_logger_csv(lum::test::simulate_drive(o).ds));
    if (!st.ok()) {
        std::fprintf(stderr, "make-fusion-sim: %s\n", st.error().c_str());
        return 1;
    }
    return 0;
}
