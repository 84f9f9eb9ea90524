#include "environment/ground_faces.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/run_pieces.h"
#include "environment/mesh.h"

namespace lum {
namespace {

constexpr float kSameHeight = 0.01f;
constexpr std::size_t kFacesBetweenChecks = 64;
// The fewest cells worth a band of rows of their own.
constexpr std::size_t kCellsPerBand = 32768;

// The heights each cell has taken, and per row the next cell still open (path-halved links).
class FaceCells {
public:
    explicit FaceCells(const GroundBounds& b)
        : nx_(static_cast<std::size_t>(b.nx)),
          visits_(static_cast<std::size_t>(b.nx * b.ny), 0),
          next_(static_cast<std::size_t>((b.nx + 1) * b.ny)) {
        const auto cells = static_cast<std::size_t>(b.nx * b.ny);
        // Written only where a face comes, read only up to each cell's count: no need to clear it.
        out_.heights.reset(new float[cells * kFaceHeights]);
        out_.count.assign(cells, 0);
    }
    // Readies rows [iy0, iy1) for sampling: every cell open.
    void open_rows(std::size_t iy0, std::size_t iy1) {
        for (std::size_t k = iy0 * (nx_ + 1); k < iy1 * (nx_ + 1); ++k) next_[k] = static_cast<std::uint32_t>(k % (nx_ + 1));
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
        float* h = out_.heights.get() + c * kFaceHeights;
        std::uint8_t& n = out_.count[c];
        bool known = false;
        for (std::size_t k = 0; k < n; ++k) known = known || std::fabs(h[k] - z) <= kSameHeight;
        if (!known) h[n++] = z;
        if (++visits_[c] >= kFaceVisits || n >= kFaceHeights) next_[iy * (nx_ + 1) + ix] = static_cast<std::uint32_t>(ix + 1);
    }
    FaceHeights take_result() { return std::move(out_); }

private:
    std::size_t nx_;
    FaceHeights out_;
    std::vector<std::uint8_t> visits_;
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

// Samples face (p0, p1, p2) at the open cell centres of rows [iy0, iy1] it covers.
void sample_face(const GroundBounds& b, const Vec3& p0, const Vec3& p1, const Vec3& p2, std::size_t iy0, std::size_t iy1,
                 FaceCells& cells) {
    const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
    const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    if (!(std::fabs(nz) > 0.2 * std::sqrt(nx * nx + ny * ny + nz * nz))) return;  // steeper than 78°, or not finite
    const std::array<const Vec3*, 3> corner{&p0, &p1, &p2};
    const auto rows = centres_within(std::min({p0[1], p1[1], p2[1]}), std::max({p0[1], p1[1], p2[1]}), b.y0, b.step, b.ny);
    if (!rows) return;
    const double lo_x = std::min({p0[0], p1[0], p2[0]}), hi_x = std::max({p0[0], p1[0], p2[0]});
    for (std::size_t jy = std::max((*rows)[0], iy0); jy <= std::min((*rows)[1], iy1); ++jy) {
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

}  // namespace

std::optional<FaceHeights> face_heights(const GroundBounds& b, const GridPlacement& placement, const MeshModel& mesh,
                                        const std::atomic<bool>* cancel) {
    FaceCells cells(b);
    const std::size_t nv = mesh.vertices.size();
    if (mesh.indices.size() < 3 || nv == 0 || !(b.step > 0.0)) return cells.take_result();
    const auto ny = static_cast<std::size_t>(b.ny);
    const std::size_t bands = std::clamp<std::size_t>(static_cast<std::size_t>(b.nx * b.ny) / kCellsPerBand, 1,
                                                      std::min<std::size_t>(ny, std::max(1u, available_processors())));
    // Each band of rows takes every face in order; a face's rows outside it are another's.
    std::atomic<bool> stopped{false};
    run_pieces(bands, [&](std::size_t k) {
        const std::size_t iy0 = ny * k / bands, iy1 = ny * (k + 1) / bands;
        if (iy0 == iy1) return;
        cells.open_rows(iy0, iy1);
        const double y_lo = b.y0 + double(iy0) * b.step, y_hi = b.y0 + double(iy1) * b.step;
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            if ((t / 3) % kFacesBetweenChecks == 0 && cancel && cancel->load(std::memory_order_relaxed)) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
            if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
            const Vec3 p0 = placement.world(mesh.vertices[i0].position), p1 = placement.world(mesh.vertices[i1].position),
                       p2 = placement.world(mesh.vertices[i2].position);
            if (std::max({p0[1], p1[1], p2[1]}) < y_lo || std::min({p0[1], p1[1], p2[1]}) > y_hi) continue;
            sample_face(b, p0, p1, p2, iy0, iy1 - 1, cells);
        }
    });
    if (stopped.load(std::memory_order_relaxed)) return std::nullopt;
    return cells.take_result();
}

}  // namespace lum
