#include "environment/ground_faces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "environment/mesh.h"

namespace lum {
namespace {

constexpr float kSameHeight = 0.01f;
constexpr std::size_t kFacesBetweenChecks = 64;

// The heights each cell has taken, and per row the next cell still open (path-halved links).
class FaceCells {
public:
    explicit FaceCells(const GroundBounds& b)
        : nx_(static_cast<std::size_t>(b.nx)),
          heights_(static_cast<std::size_t>(b.nx * b.ny) * kFaceHeights),
          count_(static_cast<std::size_t>(b.nx * b.ny), 0),
          visits_(static_cast<std::size_t>(b.nx * b.ny), 0),
          next_(static_cast<std::size_t>((b.nx + 1) * b.ny)) {
        for (std::size_t k = 0; k < next_.size(); ++k) next_[k] = static_cast<std::uint32_t>(k % (nx_ + 1));
    }
    // The first open cell of row iy at or after ix (nx when none).
    std::size_t open_from(std::size_t iy, std::size_t ix) {
        std::uint32_t* row = next_.data() + iy * (nx_ + 1);
        std::size_t k = ix;
        while (row[k] != k) {
            row[k] = row[row[k]];
            k = row[k];
        }
        return k;
    }
    void take(std::size_t iy, std::size_t ix, float z) {
        const std::size_t c = iy * nx_ + ix;
        float* h = heights_.data() + c * kFaceHeights;
        bool known = false;
        for (std::size_t k = 0; k < count_[c]; ++k) known = known || std::fabs(h[k] - z) <= kSameHeight;
        if (!known) h[count_[c]++] = z;
        if (++visits_[c] >= kFaceVisits || count_[c] >= kFaceHeights) next_[iy * (nx_ + 1) + ix] = static_cast<std::uint32_t>(ix + 1);
    }
    void add_to(LevelAccumulator& levels, std::uint32_t weight) const {
        std::size_t total = 0;
        for (const std::uint8_t k : count_) total += k;
        levels.entries.reserve(levels.entries.size() + total);
        for (std::size_t c = 0; c < count_.size(); ++c)
            for (std::size_t k = 0; k < count_[c]; ++k) levels.add(c, heights_[c * kFaceHeights + k], weight, kWholeCell);
    }

private:
    std::size_t nx_;
    std::vector<float> heights_;
    std::vector<std::uint8_t> count_, visits_;
    std::vector<std::uint32_t> next_;
};

// The index range [first, last] of the cell centres (at (i + 0.5) step from `origin`) in [lo, hi],
// clamped to [0, count) before any cast; none when empty.
std::optional<std::array<std::size_t, 2>> centres_within(double lo, double hi, double origin, double step,
                                                         std::uint64_t count) {
    if (!(lo <= hi)) return std::nullopt;
    const double f0 = std::max(0.0, std::ceil((lo - origin) / step - 0.5));
    const double f1 = std::min(double(count) - 1.0, std::floor((hi - origin) / step - 0.5));
    if (!(f0 <= f1)) return std::nullopt;
    return std::array<std::size_t, 2>{static_cast<std::size_t>(f0), static_cast<std::size_t>(f1)};
}

}  // namespace

bool add_face_heights(const GroundBounds& b, const GridPlacement& placement, const MeshModel& mesh,
                      LevelAccumulator& levels, const std::atomic<bool>* cancel) {
    const std::size_t nv = mesh.vertices.size();
    if (mesh.indices.size() < 3 || nv == 0 || !(b.step > 0.0)) return true;
    FaceCells cells(b);
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (cancel && (t / 3) % kFacesBetweenChecks == 0 && cancel->load(std::memory_order_relaxed)) return false;
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const Vec3 p0 = placement.world(mesh.vertices[i0].position), p1 = placement.world(mesh.vertices[i1].position),
                   p2 = placement.world(mesh.vertices[i2].position);
        const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
        const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        if (!(std::fabs(nz) > 0.2 * std::sqrt(nx * nx + ny * ny + nz * nz))) continue;  // steeper than 78°, or not finite
        const std::array<const Vec3*, 3> corner{&p0, &p1, &p2};
        const auto rows = centres_within(std::min({p0[1], p1[1], p2[1]}), std::max({p0[1], p1[1], p2[1]}), b.y0, b.step, b.ny);
        if (!rows) continue;
        const double lo_x = std::min({p0[0], p1[0], p2[0]}), hi_x = std::max({p0[0], p1[0], p2[0]});
        for (std::size_t jy = (*rows)[0]; jy <= (*rows)[1]; ++jy) {
            const double yc = b.y0 + (double(jy) + 0.5) * b.step;
            // Where the row's line crosses the face, a little wider: the centre test below decides.
            double xa = hi_x, xb = lo_x;
            for (int e = 0; e < 3; ++e) {
                const Vec3& a = *corner[e];
                const Vec3& c = *corner[(e + 1) % 3];
                if ((a[1] - yc) * (c[1] - yc) > 0.0) continue;
                const double x = a[1] == c[1] ? a[0] : a[0] + (yc - a[1]) / (c[1] - a[1]) * (c[0] - a[0]);
                xa = std::min({xa, x, a[1] == c[1] ? c[0] : x});
                xb = std::max({xb, x, a[1] == c[1] ? c[0] : x});
            }
            const double slack = 1e-6 * b.step;
            const auto span = centres_within(std::max(lo_x, xa - slack), std::min(hi_x, xb + slack), b.x0, b.step, b.nx);
            if (!span) continue;
            for (std::size_t jx = cells.open_from(jy, (*span)[0]); jx <= (*span)[1]; jx = cells.open_from(jy, jx + 1)) {
                const double x = b.x0 + (double(jx) + 0.5) * b.step - p0[0];
                const double y = yc - p0[1];
                // Barycentric weights of the centre in the face's horizontal projection.
                const double wu = (x * vy - y * vx) / nz, wv = (ux * y - uy * x) / nz;
                if (wu < -1e-9 || wv < -1e-9 || wu + wv > 1.0 + 1e-9) continue;
                const auto z = static_cast<float>(std::clamp(p0[2] + wu * uz + wv * vz, -1e30, 1e30));
                cells.take(jy, jx, z);
            }
        }
    }
    cells.add_to(levels, 4);
    return true;
}

}  // namespace lum
