#include "support/ground_models.h"

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "environment/georef.h"

namespace lum::test {

MeshModel lattice_model(double x0, double x1, double y0, double y1, double pitch, const Heights& heights) {
    MeshModel m;
    std::vector<double> hs;
    for (double y = y0 + pitch / 2; y < y1; y += pitch)
        for (double x = x0 + pitch / 2; x < x1; x += pitch) {
            hs.clear();
            heights(x, y, hs);
            for (double z : hs) m.vertices.push_back({{float(x), float(y), float(z)}, {0, 0, 1}, {0, 0}});
        }
    return m;
}

GroundGrid grid_of(const GroundBounds& b, const MeshModel& m, double placed_at) {
    GeoRef georef;
    georef.axes = kAxesZUp;
    georef.alt = placed_at;
    return build_ground_grid(b, georef, std::nullopt, nullptr, &m);
}

std::vector<double> gnss_error(std::size_t n, double dt, double sigma, double tau, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double keep = std::exp(-dt / tau), kick = sigma * std::sqrt(1.0 - keep * keep);
    std::vector<double> e(n);
    double v = sigma * normal(rng);
    for (std::size_t i = 0; i < n; ++i) {
        e[i] = v;
        v = v * keep + kick * normal(rng);
    }
    return e;
}

Worst worst_off(const std::vector<Vec3>& laid, const std::vector<Vec3>& track,
                const std::function<const GroundGrid*(std::size_t)>& truth) {
    Worst w;
    for (std::size_t i = 0; i < track.size(); ++i) {
        const GroundGrid* g = truth(i);
        if (!g) continue;
        const double road = ground_grid_height(g, track[i][0], track[i][1], std::numeric_limits<double>::quiet_NaN());
        if (!std::isfinite(road)) continue;
        ++w.checked;
        if (!(std::abs(laid[i][2] - road) <= w.off)) {
            w.off = std::abs(laid[i][2] - road);
            w.at = i;
        }
    }
    return w;
}

}  // namespace lum::test
