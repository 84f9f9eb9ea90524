/*
 * Takes a splat model from its stored lists to painter quads: a subset of model indices is chosen
 * under a budget, sorted back to front for a view, moved into world space and projected to one
 * quad per splat. Two kinds of index run through it: subset values point into the model, while
 * cpu_order and the baked lists count positions in the subset, so an order, its subset and the
 * baked lists belong together. The parallel steps go through for_chunks, whose consecutive chunks
 * write separate places, so the outputs need no lock.
 */
#include "environment/splat_cpu.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "base/guarded.h"
#include "base/huge_pages.h"
#include "base/run_pieces.h"
#include "base/threads.h"
#include "platform/frame_loop.h"

namespace lum {

namespace {

// The literals 4095 in sort_splats are this count minus one and have to change with it.
constexpr int kBuckets = 4096;
// Below this many splats one thread sorts faster than starting more.
constexpr std::size_t kSortMinPerWorker = 65536;

// Calls fn(chunk index, begin, end) for consecutive chunks of [0, length), each on a scoped
// thread of its own (the first on the caller's); returns when all are done, rethrowing the first
// throw of a chunk. A thread that cannot be started runs its chunk on the caller's thread instead.
template <class Fn>
void for_chunks(std::size_t length, std::size_t chunk, Fn&& fn) {
    if (length == 0) return;
    // A chunk of 0 would divide by zero below. Length 10 and chunk 4 give a count of 3: [0, 4),
    // [4, 8) and [8, 10).
    chunk = std::max<std::size_t>(chunk, 1);
    const std::size_t count = (length + chunk - 1) / chunk;
    std::mutex lock;
    std::exception_ptr thrown;
    // An exception leaving a plain thread body ends the program, so a chunk's throw is caught here
    // and the first one kept for the caller; the other chunks still run.
    auto run = [&](std::size_t c, std::size_t b, std::size_t e) {
        try {
            fn(c, b, e);
        } catch (...) {
            std::lock_guard l(lock);
            if (!thrown) thrown = std::current_exception();
        }
    };
    {
        // The threads use run, lock and thrown by reference, so this scope has to close, joining
        // them, before thrown is read below.
        std::vector<OwnedThread> threads;
        threads.reserve(count - 1);
        for (std::size_t c = 1; c < count; ++c) {
            const std::size_t b = c * chunk, e = std::min(length, b + chunk);
            OwnedThread t = start_owned_thread("lum-splat-chunk", kPieceStack, [&run, c, b, e] { run(c, b, e); }, {});
            if (t.joinable()) threads.push_back(std::move(t));
            else run(c, b, e);
        }
        run(std::size_t{0}, std::size_t{0}, std::min(length, chunk));
    }  // joins them
    if (thrown) std::rethrow_exception(thrown);
}

double dot3(const Vec3& a, const std::array<float, 3>& p) { return a[0] * p[0] + a[1] * p[1] + a[2] * p[2]; }

// Σ as a full symmetric matrix, row-major.
std::array<std::array<double, 3>, 3> full_covariance(const std::array<float, 6>& c) {
    return {{{c[0], c[1], c[2]}, {c[1], c[3], c[4]}, {c[2], c[4], c[5]}}};
}

// aᵀ · S · b: the variance along a when both vectors are the same, otherwise the covariance
// between the two directions.
double quad_form(const std::array<std::array<double, 3>, 3>& s, const Vec3& a, const Vec3& b) {
    double sum = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += a[std::size_t(r)] * s[std::size_t(r)][std::size_t(c)] * b[std::size_t(c)];
    return sum;
}

}  // namespace

// Rounding the stride up keeps the result within the budget: n = 10 and budget 4 give stride 3 and
// the indices 0, 3, 6, 9, where stride 2 would give five. Indices are stored in 32 bits, which
// limits n to 2³².
SplatIndexList select_splat_subset(std::uint64_t n, std::uint64_t budget) {
    const std::uint64_t stride = budget == 0 ? 1 : std::max<std::uint64_t>(1, (n + budget - 1) / budget);
    SplatIndexList out;
    out.reserve(static_cast<std::size_t>((n + stride - 1) / stride));
    for (std::uint64_t i = 0; i < n; i += stride) out.push_back(static_cast<std::uint32_t>(i));
    return out;
}

unsigned splat_worker_count() {
    if (std::thread::hardware_concurrency() == 0) return 4u;
    // The processors this program may run on (a CPU set or a container's share), not all the
    // machine's: more workers than that only queue behind each other.
    return std::clamp(available_processors(), 1u, 8u);
}

// Rounding up yields no more chunks than workers: 10 items for 4 workers are cut into 3, 3, 3 and
// 1.
std::size_t splat_chunk_size(std::size_t length, unsigned workers) {
    const std::size_t w = std::max(1u, workers);
    return std::max<std::size_t>(1, (length + w - 1) / w);
}

// Three passes over the same chunks: keys and their range, a histogram per chunk, then the
// scatter. An entry whose model index is out of range still gets a place, so both orders have
// exactly the subset's length, which splat_sort_result_fits relies on.
SplatSortResult sort_splats(const SplatSortRequest& request, unsigned workers) {
    SplatSortResult out;
    out.sort_dir = request.sort_dir;
    out.sort_eye = request.sort_eye;
    out.key = request.key;
    const SplatIndexList empty;
    const SplatIndexList& subset = request.subset ? *request.subset : empty;
    const std::size_t n = subset.size();
    if (n == 0 || !request.model) {
        out.draw_order = std::make_shared<const SplatIndexList>();
        return out;
    }
    const auto& positions = request.model->positions;
    // One worker per full 65536 splats: 200000 splats with 8 workers allowed give w = 3 and chunks
    // of 66667, 66667 and 66666. The chunk count cannot exceed w, so c is a valid index into the
    // per-worker lists below.
    const std::size_t w = std::clamp<std::size_t>(n / kSortMinPerWorker, 1, std::max(1u, workers));
    const std::size_t chunk = (n + w - 1) / w;

    // Pass 1: keys in single precision, their range over the double values (NaN ignored). The
    // key list is scratch: left uninitialised, it costs no clearing of its megabytes.
    const std::unique_ptr<float[]> keys(new float[n]);
    advise_huge_pages(keys.get(), n * sizeof(float));
    std::vector<double> lows(w, std::numeric_limits<double>::infinity());
    std::vector<double> highs(w, -std::numeric_limits<double>::infinity());
    for_chunks(n, chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
        double lo = lows[c], hi = highs[c];
        for (std::size_t j = b; j < e; ++j) {
            const std::uint32_t m = subset[j];
            const double k = m < positions.size() ? dot3(request.axis, positions[m])
                                                  : std::numeric_limits<double>::quiet_NaN();
            keys[j] = static_cast<float>(k);
            if (k < lo) lo = k;
            if (k > hi) hi = k;
        }
        lows[c] = lo;
        highs[c] = hi;
    });
    const double lo = *std::min_element(lows.begin(), lows.end());
    const double hi = *std::max_element(highs.begin(), highs.end());
    // With lo = 2 and hi = 10 the scale is 511.875, so a key of 6 falls into bucket 2047. When all
    // keys are equal, or none is a number, everything lands in bucket 0 and keeps the subset
    // order.
    const double scale = lo < hi ? 4095.0 / (hi - lo) : 0.0;
    // Recomputed where needed rather than stored: cheaper than writing and reading it back.
    auto bucket_of = [lo, scale](float key) {
        // The key was rounded to float while lo was not, so v can fall slightly below 0 or above
        // 4095; both are clamped. NaN goes to bucket 0, the last one drawn, because converting it
        // to an integer is undefined.
        const double v = (static_cast<double>(key) - lo) * scale;
        if (!(v == v)) return std::size_t{0};
        return v >= 4095.0 ? std::size_t{4095} : (v > 0.0 ? static_cast<std::size_t>(v) : std::size_t{0});
    };

    // Pass 2: one histogram per chunk.
    std::vector<std::array<std::uint32_t, kBuckets>> counts(w);
    for_chunks(n, chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
        auto& h = counts[c];
        h.fill(0);
        for (std::size_t j = b; j < e; ++j) ++h[bucket_of(keys[j])];
    });

    // Starts: bucket 4095 first; within a bucket, chunks in subset order (stable).
    std::uint32_t running = 0;
    // Turns counts into first output places. If two chunks have 3 and 2 keys in bucket 4095, their
    // starts are 0 and 3, and bucket 4094 begins at 5. Each chunk thus owns a separate run of
    // places per bucket, and pass 3 can write without locks.
    for (int b = kBuckets - 1; b >= 0; --b)
        for (std::size_t c = 0; c < w; ++c) {
            const std::uint32_t k = counts[c][static_cast<std::size_t>(b)];
            counts[c][static_cast<std::size_t>(b)] = running;
            running += k;
        }

    // Pass 3: scatter the subset positions and, at the same places, their model indices.
    assign_in_huge_pages(out.cpu_order, n);
    auto draw = std::make_shared<SplatIndexList>();
    assign_in_huge_pages(*draw, n);
    std::uint32_t* cpu = out.cpu_order.data();
    std::uint32_t* model_order = draw->data();
    for_chunks(n, chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
        auto& start = counts[c];
        for (std::size_t j = b; j < e; ++j) {
            // Hands out the next place of this chunk's run. Chunk bounds and bucket_of must match
            // those of pass 2, or the runs would overlap.
            const std::uint32_t at = start[bucket_of(keys[j])]++;
            cpu[at] = static_cast<std::uint32_t>(j);
            model_order[at] = subset[j];
        }
    });
    out.draw_order = std::move(draw);
    return out;
}

void sort_splats_job(SplatSortRequest request, std::promise<Result<SplatSortResult>> tx) {
    Result<SplatSortResult> result =
        guarded([&]() -> Result<SplatSortResult> { return sort_splats(request, splat_worker_count()); });
    try {
        tx.set_value(std::move(result));
    } catch (const std::future_error&) {
    }
    // Woken after the result is set, so that the loop can find it ready.
    platform::wake_frame_loop();
}

// The size check also turns away the empty order sort_splats returns without a model, whose key
// may still carry the wanted length.
bool splat_sort_result_fits(const SplatSortResult& result, std::size_t subset_length) {
    return result.key.subset_length == subset_length && result.cpu_order.size() == subset_length;
}

bool splat_sort_needed(const SplatSortTriggers& t) {
    if (t.subset_length != t.cpu_order_length) return true;
    if (!t.sort_key || !(*t.sort_key == t.current_key)) return true;
    if (dot(t.forward, t.sort_dir) < 0.999) return true;
    // At distance 100 the eye may move 25 before a new sort; at distance 12 a quarter would be 3,
    // so the floor of 5 applies.
    return length(t.eye - t.sort_eye) > std::max(0.25 * t.distance, 5.0);
}

// The product is symmetric, so its six upper terms hold all of it. Sums stay in double and are
// rounded to float once, at the end.
std::array<float, 6> transform_splat_covariance(const Mat3& m, const std::array<float, 6>& cov) {
    const auto s = full_covariance(cov);
    // ms = M · Σ (row r, column c), then (M Σ) · Mᵀ.
    double ms[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += m[std::size_t(3 * k + r)] * s[std::size_t(k)][std::size_t(c)];
            ms[r][c] = sum;
        }
    auto out_at = [&](int r, int c) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += ms[r][k] * m[std::size_t(3 * k + c)];
        return static_cast<float>(sum);
    };
    return {out_at(0, 0), out_at(0, 1), out_at(0, 2), out_at(1, 1), out_at(1, 2), out_at(2, 2)};
}

void bake_splat_chunk(std::span<const std::uint32_t> subset, const SplatModel& model, const Mat3& m, const Vec3& t,
                      std::span<std::array<float, 3>> positions, std::span<std::array<float, 6>> covariances) {
    const std::size_t n = std::min({subset.size(), positions.size(), covariances.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t s = subset[i];
        // A bad index is skipped without closing the gap, so output i keeps matching subset[i];
        // the skipped entry retains what the caller put there.
        if (s >= model.positions.size() || s >= model.covariances.size()) continue;
        const auto& p = model.positions[s];
        for (std::size_t r = 0; r < 3; ++r)
            positions[i][r] = static_cast<float>(m[r] * p[0] + m[3 + r] * p[1] + m[6 + r] * p[2] + t[r]);
        covariances[i] = transform_splat_covariance(m, model.covariances[s]);
    }
}

void bake_splats(std::span<const std::uint32_t> subset, const SplatModel& model, const Mat3& m, const Vec3& t,
                 std::size_t chunk, std::span<std::array<float, 3>> positions,
                 std::span<std::array<float, 6>> covariances) {
    const std::size_t n = std::min({subset.size(), positions.size(), covariances.size()});
    for_chunks(n, chunk, [&](std::size_t, std::size_t b, std::size_t e) {
        bake_splat_chunk(subset.subspan(b, e - b), model, m, t, positions.subspan(b, e - b),
                         covariances.subspan(b, e - b));
    });
}

SplatMesh rasterize_splats_cpu(std::span<const std::uint32_t> order, const SplatRasterInputs& in) {
    SplatMesh mesh;
    if (in.model == nullptr) return mesh;
    const SceneCamera& cam = in.camera;
    // Covariance grows with the square of a length, so the size multiplier is squared.
    const double k2 = in.size * in.size;
    reserve_in_huge_pages(mesh.vertices, order.size() * 4);
    reserve_in_huge_pages(mesh.indices, order.size() * 6);
    for (const std::uint32_t i : order) {
        if (i >= in.world_positions.size() || i >= in.world_covariances.size() || i >= in.subset.size()) continue;
        const std::uint32_t model_index = in.subset[i];
        if (model_index >= in.model->colours.size()) continue;
        const auto& wp = in.world_positions[i];
        const Vec3 d = Vec3{wp[0], wp[1], wp[2]} - cam.eye;
        const double depth = dot(cam.forward, d);
        // Written as a negation so that a NaN depth is dropped too; the limit also keeps the
        // divisions by depth away from zero.
        if (!(depth > 0.1)) continue;
        const double rx = dot(cam.right, d), uy = dot(cam.up, d);
        const float x = static_cast<float>(cam.center[0] + cam.focal_px * rx / depth);
        const float y = static_cast<float>(cam.center[1] - cam.focal_px * uy / depth);
        // A centre up to 120 outside the view is kept, because its quad may still reach in.
        if (x < in.view[0] - 120.0f || y < in.view[1] - 120.0f || x > in.view[2] + 120.0f || y > in.view[3] + 120.0f)
            continue;
        const double s = cam.focal_px / depth;
        // jx and jy are the gradients of projected x and of projected y, counted upwards, with
        // respect to world position. The quadratic forms below carry the 3D covariance through
        // this linearised projection into the 2D matrix (a b; b c).
        const Vec3 jx = s * (cam.right - (rx / depth) * cam.forward);
        const Vec3 jy = s * (cam.up - (uy / depth) * cam.forward);
        const auto sigma = full_covariance(in.world_covariances[i]);
        const double a = k2 * quad_form(sigma, jx, jx) + 0.15;
        const double c = k2 * quad_form(sigma, jy, jy) + 0.15;
        const double b = k2 * quad_form(sigma, jx, jy);
        // The eigenvalues are the variances along the ellipse's axes, and the quad reaches three
        // standard deviations. For a = 5, b = 2, c = 2: mid = 3.5, rad = 2.5, l1 = 6, l2 = 1, so
        // r1 ≈ 7.35 and r2 = 3.
        const double mid = 0.5 * (a + c);
        const double rad = std::sqrt(0.25 * (a - c) * (a - c) + b * b);
        const double l1 = std::max(mid + rad, 1e-8), l2 = std::max(mid - rad, 1e-8);
        double r1 = 3.0 * std::sqrt(l1), r2 = 3.0 * std::sqrt(l2);
        // The long axis is (b, l1 - a) with y up, held here with its components swapped: (1, 2) in
        // the example stands for the axis (2, 1). When b = 0 and a ≥ c both are 0, and (0, 1)
        // selects the horizontal axis.
        double ex = l1 - a, ey = b;
        const double len = std::sqrt(ex * ex + ey * ey);
        if (len < 1e-12) {
            ex = 0.0;
            ey = 1.0;
        } else {
            ex /= len;
            ey /= len;
        }
        if (r1 > 500.0 || (r2 < 0.5 && r1 > 60.0 * r2)) continue;
        const auto& rgba = in.model->colours[model_index];
        double alpha = rgba[3];
        if (r1 < 0.9 || r2 < 0.9) {
            const double g1 = std::max(0.9 / r1, 1.0), g2 = std::max(0.9 / r2, 1.0);
            alpha /= g1 * g2;
            r1 *= g1;
            r2 *= g2;
        }
        if (alpha < 2.0) continue;
        const auto av = static_cast<std::uint8_t>(std::clamp(alpha, 0.0, 255.0));
        Rgba colour{rgba[0], rgba[1], rgba[2], 255};
        // Rounded to nearest: channel 200 at alpha 128 becomes 100. Full alpha would leave the
        // channels as they are.
        if (av != 255) {
            auto premul = [av](std::uint8_t ch) {
                return static_cast<std::uint8_t>(std::floor(float(ch) * float(av) / 255.0f + 0.5f));
            };
            colour = {premul(rgba[0]), premul(rgba[1]), premul(rgba[2]), av};
        }
        // Screen y runs downwards, hence the minus sign: p is the long half-axis and q the short
        // one at right angles to it.
        const float px = static_cast<float>(r1 * ey), py = static_cast<float>(-r1 * ex);
        const float qx = static_cast<float>(r2 * ex), qy = static_cast<float>(r2 * ey);
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        mesh.vertices.push_back({{x - px - qx, y - py - qy}, {0, 0}, colour});
        mesh.vertices.push_back({{x + px - qx, y + py - qy}, {1, 0}, colour});
        mesh.vertices.push_back({{x + px + qx, y + py + qy}, {1, 1}, colour});
        mesh.vertices.push_back({{x - px + qx, y - py + qy}, {0, 1}, colour});
        for (const std::uint32_t v : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + v);
    }
    return mesh;
}

std::vector<SplatMesh> rasterize_splats(std::span<const std::uint32_t> order, std::size_t chunk,
                                        const SplatRasterInputs& in) {
    chunk = std::max<std::size_t>(chunk, 1);
    std::vector<SplatMesh> meshes((order.size() + chunk - 1) / chunk);
    for_chunks(order.size(), chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
        // Each chunk fills its own element, so the back-to-front sequence survives whichever
        // thread finishes first.
        meshes[c] = rasterize_splats_cpu(order.subspan(b, e - b), in);
    });
    return meshes;
}

SplatMesh concatenate_splat_meshes(std::span<const SplatMesh> chunks) {
    SplatMesh out;
    std::size_t nv = 0, ni = 0;
    for (const auto& m : chunks) {
        nv += m.vertices.size();
        ni += m.indices.size();
    }
    reserve_in_huge_pages(out.vertices, nv);
    reserve_in_huge_pages(out.indices, ni);
    for (const auto& m : chunks) {
        // Taken before the insert, while it still counts the earlier chunks' vertices: with 8 of
        // them, index 2 of this chunk becomes 10.
        const auto base = static_cast<std::uint32_t>(out.vertices.size());
        out.vertices.insert(out.vertices.end(), m.vertices.begin(), m.vertices.end());
        for (const std::uint32_t i : m.indices) out.indices.push_back(base + i);
    }
    return out;
}

}  // namespace lum
