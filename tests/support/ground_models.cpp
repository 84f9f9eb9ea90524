/*
 * Makes test ground out of bare vertices and measures how far a line of points strays from it.
 * lattice_model and add_corridor fill a MeshModel, grid_of turns a model into a grid through
 * build_ground_grid, and worst_off looks up heights in such grids. lemniscate supplies the line
 * that add_corridor follows, as two arrays of equal length: points and distances.
 */
#include "support/ground_models.h"

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "environment/georef.h"

namespace lum::test {

MeshModel lattice_model(double x0, double x1, double y0, double y1, double pitch, const Heights& heights) {
    // With x0 = 0, x1 = 2 and a pitch of 0.5 the columns fall at 0.25, 0.75, 1.25 and 1.75.
    MeshModel m;
    std::vector<double> hs;
    for (double y = y0 + pitch / 2; y < y1; y += pitch)
        for (double x = x0 + pitch / 2; x < x1; x += pitch) {
            // The buffer is reused from point to point, so heights may simply append. Leaving it
            // empty makes a hole in the model.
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
    // kick is chosen so that the spread stays at sigma: keep² sigma² + kick² = sigma². With dt =
    // tau, keep is about 0.368 and kick about 0.930 sigma.
    const double keep = std::exp(-dt / tau), kick = sigma * std::sqrt(1.0 - keep * keep);
    std::vector<double> e(n);
    double v = sigma * normal(rng);
    for (std::size_t i = 0; i < n; ++i) {
        e[i] = v;
        v = v * keep + kick * normal(rng);
    }
    return e;
}

Centreline lemniscate(double a, int samples) {
    constexpr double kPi = 3.141592653589793;
    Centreline c;
    for (int k = 0; k <= samples; ++k) {
        const double t = 2 * kPi * k / double(samples), d = 1 + std::sin(t) * std::sin(t);
        const std::array<double, 2> p{a * std::cos(t) / d, a * std::sin(t) * std::cos(t) / d};
        if (!c.line.empty()) {
            const double step = std::hypot(p[0] - c.line.back()[0], p[1] - c.line.back()[1]);
            // The step is measured from the last point kept, so short steps add up until one
            // passes. The spacing also keeps add_corridor from dividing by a zero length.
            if (step < 0.25) continue;
            c.along.push_back(c.along.back() + step);
        } else {
            c.along.push_back(0.0);
        }
        c.line.push_back(p);
    }
    return c;
}

void add_corridor(MeshModel& m, const Centreline& c, const std::function<double(double)>& height,
                  const std::function<bool(double)>& leave_out) {
    for (std::size_t k = 0; k + 1 < c.line.size(); k += 2) {
        if (leave_out(c.along[k])) continue;
        const double dx = c.line[k + 1][0] - c.line[k][0], dy = c.line[k + 1][1] - c.line[k][1], h = std::hypot(dx, dy);
        // 24 vertices along the unit normal (-dy/h, dx/h), half a step in from each 6 m edge.
        for (double o = -5.75; o <= 5.75; o += 0.5)
            m.vertices.push_back(
                {{float(c.line[k][0] - dy / h * o), float(c.line[k][1] + dx / h * o), float(height(c.along[k]))}, {0, 0, 1}, {0, 0}});
    }
}

Worst worst_off(const std::vector<Vec3>& laid, const std::vector<Vec3>& track,
                const std::function<const GroundGrid*(std::size_t)>& truth) {
    Worst w;
    for (std::size_t i = 0; i < track.size(); ++i) {
        const GroundGrid* g = truth(i);
        if (!g) continue;
        const double road = ground_grid_height(g, track[i][0], track[i][1], std::numeric_limits<double>::quiet_NaN());
        // Points without a finite road height are not counted, so checked == 0 tells "nothing
        // compared" from a perfect fit.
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
