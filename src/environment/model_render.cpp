/*
 * Holds the per-frame steps of model drawing that need no GL or UI calls. For splats, a frame
 * picks the subset, polls the running depth sort, may start another, and on the CPU path bakes
 * world positions and builds a cached quad mesh. These steps share EnvironmentViewState and
 * invalidate each other by clearing keys, orders or the cached mesh, so their order matters. The
 * rest fills GPU paint records, makes the sprite, splits the mesh into batches and crops
 * screenshots for video.
 */
#include "environment/model_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "base/threads.h"

namespace lum {

namespace {

// Round half away from zero with saturation; NaN gives 0.
std::int64_t saturating_round(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // The limit is 2^63, the nearest double to the largest int64. Casting a value at or beyond it
    // would be undefined, so it is caught before the cast.
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// After the truncation the rounding has nothing left to do: 799.9 gives 799, where
// saturating_round alone would give 800.
std::int64_t saturating_trunc(double v) { return saturating_round(std::trunc(v)); }

// FNV-1a over the bytes of each integer.
std::uint64_t hash_words(std::span<const std::int64_t> words) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::int64_t w : words) {
        std::uint8_t b[8];
        std::memcpy(b, &w, 8);
        for (const std::uint8_t x : b) {
            h ^= x;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

std::array<float, 3> f3(const Vec3& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

// Mat3 keeps its columns one after another, so element r of column c is m[3c + r].
std::array<std::array<float, 3>, 3> columns(const Mat3& m) {
    std::array<std::array<float, 3>, 3> out{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t r = 0; r < 3; ++r) out[c][r] = static_cast<float>(m[3 * c + r]);
    return out;
}

std::uint32_t saturating_u32(double v) {
    // Written as a negated comparison so that NaN, for which each ordered comparison is false,
    // also gives 0.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

// The result may equal limit, because it serves as an exclusive end as well as a start. NaN and
// negative values give 0.
int clamp_pixel(float v, int limit) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    return r >= float(limit) ? limit : static_cast<int>(r);
}

}  // namespace

std::uint64_t splat_view_key(const SceneCamera& c, double width, double height, double splat_size,
                             std::uint64_t placement_revision, std::size_t subset_length) {
    // Rounding sets how far the camera may drift before the mesh is rebuilt: eye 1.009 gives 50
    // like 1.000, while 1.011 gives 51. Sizes are truncated instead, so a splat size of 1.239
    // becomes 123.
    const std::array<std::int64_t, 11> words{
        saturating_round(c.eye[0] * 50),         saturating_round(c.eye[1] * 50),
        saturating_round(c.eye[2] * 50),         saturating_round(c.forward[0] * 20000),
        saturating_round(c.forward[1] * 20000),  saturating_round(c.forward[2] * 20000),
        saturating_trunc(width),                 saturating_trunc(height),
        saturating_trunc(splat_size * 100),      static_cast<std::int64_t>(placement_revision),
        static_cast<std::int64_t>(subset_length)};
    return hash_words(words);
}

std::vector<std::uint8_t> gauss_sprite_rgba() {
    std::vector<std::uint8_t> px(std::size_t(kGaussSpriteSize) * kGaussSpriteSize * 4);
    for (int i = 0; i < kGaussSpriteSize; ++i)
        for (int j = 0; j < kGaussSpriteSize; ++j) {
            // The centre lies between pixels 31 and 32, so index 0 maps to −1 and index 63 to 1,
            // and the sprite is symmetric.
            const float u = (float(j) - 31.5f) / 31.5f, v = (float(i) - 31.5f) / 31.5f;
            const float r2 = u * u + v * v;
            std::uint8_t value = 0;
            // The exponent puts the rim at three standard deviations. At r2 = 0.25 the value is
            // 255 · e^−1.125 ≈ 82.8, stored as 82; from r2 = 1 outwards it is 0, which leaves the
            // quad's corners empty.
            if (r2 < 1.0f) value = static_cast<std::uint8_t>(std::clamp(255.0f * std::exp(-4.5f * r2), 0.0f, 255.0f));
            std::uint8_t* p = px.data() + (std::size_t(i) * kGaussSpriteSize + std::size_t(j)) * 4;
            p[0] = p[1] = p[2] = p[3] = value;
        }
    return px;
}

ModelPlacement model_placement(const GeoRef& georef, const std::optional<std::pair<double, double>>& scene_origin) {
    ModelPlacement p;
    p.m = georef_model_matrix(georef);
    double e = 0.0, n = 0.0;
    // Without a scene origin the model stands at east 0, north 0; the altitude applies either way.
    if (scene_origin) std::tie(e, n) = latlon_to_local(georef.lat, georef.lon, scene_origin->first, scene_origin->second);
    p.t = {e, n, georef.alt};
    return p;
}

void refresh_splat_subset(EnvironmentViewState& s) {
    if (!s.splat_model) return;
    // The key pairs the budget with the splat count; a change in either selects again, even if the
    // new subset turns out equally long.
    const std::array<std::uint64_t, 2> key{s.budget, s.splat_model->positions.size()};
    if (s.subset && s.subset_key == key) return;
    s.subset_key = key;
    s.subset = std::make_shared<const SplatIndexList>(select_splat_subset(key[1], key[0]));
    // The bake key holds only the placement revision and the subset length, so a different subset
    // of equal length would look already baked. Resetting it forces the bake.
    s.bake_key.reset();
    s.cpu_mesh.reset();
}

// Never blocks: a pending job leaves the receiver in place and returns true. Once the job has
// closed or arrived, the receiver is dropped, which lets start_splat_sort_if_due launch another in
// the same frame.
bool poll_splat_sort(EnvironmentViewState& s) {
    if (!s.sort_rx) return false;
    switch (poll_job(*s.sort_rx)) {
        case JobPoll::Pending:
            return true;
        case JobPoll::Closed:
            s.sort_rx.reset();
            return false;
        case JobPoll::Arrived:
            break;
    }
    std::optional<Result<SplatSortResult>> got = take_job(*s.sort_rx);
    s.sort_rx.reset();
    // A failed sort leaves the previous orders in use.
    if (!got || !got->ok()) return false;
    SplatSortResult r = std::move(*got).value();
    // The next frame's triggers start a sort for the subset shown now.
    if (!splat_sort_result_fits(r, s.subset ? s.subset->size() : 0)) return false;
    s.cpu_order = std::move(r.cpu_order);
    s.draw_order = std::move(r.draw_order);
    // Travels in the splat paint record beside draw_order, marking that the order is a new one.
    ++s.order_revision;
    // These are the camera values from when the sort was requested, so movement made while it ran
    // counts towards the next trigger.
    s.sort_dir = r.sort_dir;
    s.sort_eye = r.sort_eye;
    s.sort_key = r.key;
    // The view key knows nothing of the order, so a mesh built from the old one has to be dropped
    // here.
    s.cpu_mesh.reset();
    return false;
}

bool start_splat_sort_if_due(EnvironmentViewState& s, const SceneCamera& camera, const ModelPlacement& place) {
    // One sort at a time: a receiver that is still held means its result has not been collected.
    if (s.sort_rx || !s.splat_model || !s.subset) return false;
    SplatSortTriggers t;
    t.subset_length = s.subset->size();
    t.cpu_order_length = s.cpu_order.size();
    t.sort_key = s.sort_key;
    t.current_key = {s.placement_revision, s.subset->size()};
    t.forward = camera.forward;
    t.sort_dir = s.sort_dir;
    t.eye = camera.eye;
    t.sort_eye = s.sort_eye;
    t.distance = s.distance;
    if (!splat_sort_needed(t)) return false;
    SplatSortRequest request;
    request.model = s.splat_model;
    request.subset = s.subset;
    request.axis = splat_sort_axis(place.m, camera.forward);
    request.sort_dir = camera.forward;
    request.sort_eye = camera.eye;
    request.key = t.current_key;
    std::promise<Result<SplatSortResult>> tx;
    // The future is taken before the promise moves into the thread's closure, after which tx is
    // empty here.
    JobReceiver<SplatSortResult> rx = tx.get_future();
    // The job says its own failure through the receiver; one that cannot start is tried again
    // the next frame.
    if (!start_thread("lum-splat-sort", kJobStack,
                      [request = std::move(request), tx = std::move(tx)]() mutable {
                          sort_splats_job(std::move(request), std::move(tx));
                      },
                      {}))
        return false;
    // Stored only after the thread has started; a receiver kept after a failed start would block
    // further sorts.
    s.sort_rx = std::move(rx);
    return true;
}

bool bake_splats_if_due(EnvironmentViewState& s, const ModelPlacement& place) {
    if (!s.splat_model || !s.subset) return false;
    const SplatSortKey key{s.placement_revision, s.subset->size()};
    // The scene origin is compared separately because it moves the translation without being part
    // of the key.
    if (s.bake_key == key && s.bake_origin == s.scene_origin) return false;
    const std::size_t n = s.subset->size();
    // Both lists get their full length up front, one entry per subset member, since the bake fills
    // them in place.
    s.world_positions.assign(n, {});
    s.world_covariances.assign(n, {});
    bake_splats(*s.subset, *s.splat_model, place.m, place.t, splat_chunk_size(n, splat_worker_count()),
                s.world_positions, s.world_covariances);
    s.bake_key = key;
    s.bake_origin = s.scene_origin;
    // Until that sort arrives, cpu_splat_mesh works from an empty order.
    s.cpu_order.clear();  // positions of the old bake: a new sort follows
    s.cpu_mesh.reset();
    return true;
}

std::shared_ptr<const SplatMesh> cpu_splat_mesh(EnvironmentViewState& s, const SceneCamera& camera,
                                                std::array<float, 4> view) {
    if (!s.splat_model || !s.subset) return nullptr;
    const std::uint64_t key = splat_view_key(camera, double(view[2] - view[0]), double(view[3] - view[1]),
                                             double(s.splat_size), s.placement_revision, s.subset->size());
    // Changes of order, subset or bake are not all visible in the key; the functions above reset
    // cpu_mesh for those, so a mesh still held here matches them.
    if (s.cpu_mesh && s.cpu_mesh_key == key) return s.cpu_mesh;
    SplatRasterInputs in;
    in.world_positions = s.world_positions;
    in.world_covariances = s.world_covariances;
    in.subset = *s.subset;
    in.model = s.splat_model.get();
    in.camera = camera;
    in.view = view;
    in.size = double(s.splat_size);
    // Rasterised in chunks of the depth order and then joined into one mesh.
    const std::vector<SplatMesh> chunks =
        rasterize_splats(s.cpu_order, splat_chunk_size(s.cpu_order.size(), splat_worker_count()), in);
    s.cpu_mesh = std::make_shared<const SplatMesh>(concatenate_splat_meshes(chunks));
    s.cpu_mesh_key = key;
    return s.cpu_mesh;
}

std::vector<std::uint8_t> gauss_sprite_straight_rgba() {
    std::vector<std::uint8_t> px = gauss_sprite_rgba();
    // The sprite has the same value in all four channels, so whitening the colour leaves the
    // Gaussian in alpha alone.
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 255;
    return px;
}

// Divides by alpha and rounds to nearest: channel 64 at alpha 128 gives 127.5, stored as 128. The
// cap at 255 covers a channel larger than its alpha, and zero alpha returns early to avoid the
// division.
Rgba unpremultiplied(Rgba c) {
    if (c.a == 0) return Rgba{0, 0, 0, 0};
    auto channel = [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::min(255.0f, std::floor(float(v) * 255.0f / float(c.a) + 0.5f)));
    };
    return Rgba{channel(c.r), channel(c.g), channel(c.b), c.a};
}

MeshPaintCallback mesh_paint_record(std::shared_ptr<MeshGpuState> gpu, std::shared_ptr<const MeshModel> model,
                                    std::uint64_t mesh_revision, const SceneCamera& camera, const ModelPlacement& place,
                                    double width, double height, double pixels_per_point) {
    MeshPaintCallback cb;
    cb.gpu = std::move(gpu);
    cb.model = std::move(model);
    cb.mesh_revision = mesh_revision;
    cb.vp = mesh_view_projection(camera, width, height);
    // Points become whole physical pixels, rounded down: 800.5 points at 1.5 pixels per point give
    // 1200.
    cb.target_size = {saturating_u32(std::trunc(pixels_per_point * width)),
                      saturating_u32(std::trunc(pixels_per_point * height))};
    cb.m = columns(place.m);
    cb.t = f3(place.t);
    cb.light = kMeshLight;
    return cb;
}

SplatPaintCallback splat_paint_record(std::shared_ptr<SplatGpuState> gpu, std::shared_ptr<const PackedSplats> data,
                                      std::shared_ptr<const SplatIndexList> order, std::uint64_t splat_revision,
                                      std::uint64_t order_revision, const SceneCamera& camera,
                                      const ModelPlacement& place, double width, double height, double splat_size) {
    SplatPaintCallback cb;
    cb.gpu = std::move(gpu);
    cb.data = std::move(data);
    // Read before order is moved into the record on the next line, as the pointer is null
    // afterwards. The cap keeps the count within a signed 32-bit integer.
    cb.count = order ? static_cast<std::int32_t>(std::min<std::size_t>(order->size(), 0x7FFFFFFF)) : 0;
    cb.order = std::move(order);
    cb.splat_revision = splat_revision;
    cb.order_revision = order_revision;
    cb.viewport = {float(width), float(height)};
    cb.model_columns = columns(place.m);
    cb.translation = f3(place.t);
    cb.right = f3(camera.right);
    cb.up = f3(camera.up);
    cb.forward = f3(camera.forward);
    cb.eye = f3(camera.eye);
    cb.focal = float(camera.focal_px);
    cb.size_squared = float(splat_size * splat_size);
    return cb;
}

// Depth along the view is forward · (M · p + t), which equals axis · p plus a constant. The
// constant shifts every splat alike, so sorting by axis · p gives the same order without
// transforming any position.
Vec3 splat_sort_axis(const Mat3& m, const Vec3& forward) {
    auto column = [&m](std::size_t c) { return Vec3{m[3 * c], m[3 * c + 1], m[3 * c + 2]}; };
    return {dot(forward, column(0)), dot(forward, column(1)), dot(forward, column(2))};
}

std::vector<SplatMeshBatch> splat_mesh_batches(const SplatMesh& mesh, std::size_t max_vertices) {
    std::vector<SplatMeshBatch> out;
    // A quad is four vertices and six indices; a trailing partial quad is ignored.
    const std::size_t quads = std::min(mesh.vertices.size() / 4, mesh.indices.size() / 6);
    // At least one quad per batch, or a max_vertices below 4 would leave the loop never advancing.
    // With the default, 20000 quads split into batches of 16383 and 3617.
    const std::size_t per_batch = std::max<std::size_t>(1, max_vertices / 4);
    for (std::size_t q0 = 0; q0 < quads; q0 += per_batch) {
        const std::size_t q1 = std::min(quads, q0 + per_batch);
        SplatMeshBatch b;
        b.first_vertex = q0 * 4;
        b.vertex_count = (q1 - q0) * 4;
        b.indices.reserve((q1 - q0) * 6);
        for (std::size_t k = q0 * 6; k < q1 * 6; ++k) {
            // An index below the batch's first vertex wraps to a huge unsigned value; the clamp on
            // the next line turns it, like one past the end, into the batch's last vertex.
            const std::size_t local = std::size_t(mesh.indices[k]) - b.first_vertex;
            b.indices.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(local, b.vertex_count - 1)));
        }
        out.push_back(std::move(b));
    }
    return out;
}

std::string rec_badge_text(double elapsed_seconds) {
    // 125.9 seconds show as 02:05 and 3725 as 62:05; a negative or NaN time shows as 00:00.
    const auto s = static_cast<std::uint64_t>(std::max(0.0, std::floor(elapsed_seconds)));
    return fmt::format("REC {:02}:{:02}", s / 60, s % 60);
}

std::optional<VideoFrame> crop_screenshot(std::span<const std::uint8_t> rgba, int width, int height,
                                          std::array<float, 4> view, float s) {
    // The buffer must hold every row of the stated size, since the copy loop below does no bounds
    // checks of its own.
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) return std::nullopt;
    const int x0 = clamp_pixel(s * view[0], width), y0 = clamp_pixel(s * view[1], height);
    const int x1 = clamp_pixel(s * view[2], width), y1 = clamp_pixel(s * view[3], height);
    int w = std::max(0, x1 - x0), h = std::max(0, y1 - y0);
    if (w < 16 || h < 16) return std::nullopt;
    // Clearing the lowest bit drops the last column or row of an odd size: 101 becomes 100. As 16
    // is even, a crop that passed the test above cannot fall below it.
    w &= ~1;
    h &= ~1;
    VideoFrame f;
    f.width = std::uint64_t(w);
    f.height = std::uint64_t(h);
    f.rgb.resize(std::size_t(w) * std::size_t(h) * 3);
    std::uint8_t* o = f.rgb.data();
    for (int y = y0; y < y0 + h; ++y) {
        // Rows are addressed in the full screenshot's width, starting at the crop's left edge;
        // alpha is skipped in the copy.
        const std::uint8_t* row = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x0)) * 4;
        for (int x = 0; x < w; ++x, row += 4) {
            *o++ = row[0];
            *o++ = row[1];
            *o++ = row[2];
        }
    }
    return f;
}

}  // namespace lum
