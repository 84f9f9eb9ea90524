#include "environment/splat_cpu.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include "base/threads.h"
#include "environment/splat_gpu.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

std::shared_ptr<SplatModel> model_with(std::vector<std::array<float, 3>> positions) {
    auto m = std::make_shared<SplatModel>();
    m->positions = std::move(positions);
    m->covariances.assign(m->positions.size(), {0.01f, 0, 0, 0.01f, 0, 0.01f});
    m->colours.assign(m->positions.size(), {200, 100, 50, 255});
    return m;
}

SplatSortRequest request_for(std::shared_ptr<const SplatModel> m, SplatIndexList subset, Vec3 axis) {
    SplatSortRequest r;
    r.model = std::move(m);
    r.subset = std::make_shared<const SplatIndexList>(std::move(subset));
    r.axis = axis;
    return r;
}

TEST(SplatSubset, TheBudgetSetsTheStride) {
    struct Case {
        std::uint64_t n, budget;
        std::size_t size;
        std::uint32_t second;  // the stride, when there are two entries or more
    } cases[] = {
        {10, 0, 10, 1}, {10, 10, 10, 1}, {10, 25, 10, 1}, {10, 3, 3, 4}, {1'000'000, 300'000, 250'000, 4}, {0, 5, 0, 0},
    };
    for (const Case& c : cases) {
        const auto s = select_splat_subset(c.n, c.budget);
        ASSERT_EQ(s.size(), c.size) << c.n << " / " << c.budget;
        if (s.size() > 1) {
            EXPECT_EQ(s[0], 0u);
            EXPECT_EQ(s[1], c.second);
            EXPECT_LT(s.back(), c.n);
        }
    }
}

TEST(SplatChunks, WorkersAreTheProcessorsThisProgramMayRunOn) {
    // On one allowed processor (a CPU set, a container's share) one worker, not the machine's count.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned on_one = splat_worker_count();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(on_one, 1u);
    EXPECT_EQ(splat_worker_count(), std::clamp(unsigned(CPU_COUNT(&before)), 1u, 8u));
}

TEST(SplatChunks, WorkersSplitTheListIntoEqualChunksButTheLast) {
    EXPECT_EQ(splat_chunk_size(12, 5), 3u);
    EXPECT_EQ(splat_chunk_size(0, 8), 1u);
    EXPECT_EQ(splat_chunk_size(7, 8), 1u);
    const unsigned w = splat_worker_count();
    EXPECT_GE(w, 1u);
    EXPECT_LE(w, 8u);
    // Twelve entries in chunks of three: four meshes, in chunk order.
    std::vector<std::array<float, 3>> pos;
    for (int i = 0; i < 12; ++i) pos.push_back({float(i) - 6.0f, 10.0f, 0.0f});
    const auto m = model_with(pos);
    SplatIndexList subset(12);
    for (std::uint32_t i = 0; i < 12; ++i) subset[i] = i;
    std::vector<std::array<float, 3>> wp(12);
    std::vector<std::array<float, 6>> wc(12);
    bake_splats(subset, *m, Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, 3, wp, wc);
    SplatRasterInputs in{wp, wc, subset, m.get(), {}, {0, 0, 400, 400}, 1.0};
    in.camera.focal_px = 100;
    in.camera.center = {200, 200};
    const auto meshes = rasterize_splats(subset, 3, in);
    ASSERT_EQ(meshes.size(), 4u);
    for (std::size_t c = 0; c < 4; ++c) {
        ASSERT_EQ(meshes[c].vertices.size(), 12u);
        // Splat i lies at x = i − 6: its quad's centre at 200 + 10 · (i − 6).
        const float cx = (meshes[c].vertices[0].pos[0] + meshes[c].vertices[2].pos[0]) / 2;
        EXPECT_NEAR(cx, 200.0f + 10.0f * (float(c * 3) - 6.0f), 1e-3f);
    }
    const auto one = concatenate_splat_meshes(meshes);
    ASSERT_EQ(one.indices.size(), 72u);
    EXPECT_EQ(one.indices[6 * 4], 16u);  // the fifth quad starts at vertex 16
    EXPECT_TRUE(rasterize_splats({}, 3, in).empty());
}

// The bucket rule spelled out, with a comparison sort, to check the counting sort against.
SplatIndexList reference_order(const SplatModel& m, const SplatIndexList& subset, const Vec3& axis) {
    std::vector<float> keys;
    double lo = INFINITY, hi = -INFINITY;
    for (auto s : subset) {
        const auto& p = m.positions[s];
        const double k = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
        keys.push_back(float(k));
        if (k < lo) lo = k;
        if (k > hi) hi = k;
    }
    const double scale = lo < hi ? 4095.0 / (hi - lo) : 0.0;
    std::vector<int> bucket;
    for (float k : keys) {
        const double v = (double(k) - lo) * scale;
        bucket.push_back(std::isnan(v) ? 0 : int(std::clamp(std::trunc(v), 0.0, 4095.0)));
    }
    SplatIndexList order(subset.size());
    for (std::uint32_t j = 0; j < order.size(); ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return bucket[a] > bucket[b]; });
    return order;
}

TEST(SplatSort, FarthestBucketsFirstStableWithinOneAndTheSameForAnyWorkerCount) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-50.0f, 50.0f);
    std::vector<std::array<float, 3>> pos(300'000);
    for (auto& p : pos) p = {u(rng), u(rng), u(rng)};
    pos[17] = {NAN, 0, 0};  // not a number: bucket 0, drawn last among the nearest
    const auto m = model_with(pos);
    const auto subset = select_splat_subset(pos.size(), 200'000);
    const Vec3 axis{0.3, 0.9, -0.2};
    const auto want = reference_order(*m, subset, axis);
    // Chunks whose thread the system refuses run on the caller's: the same order.
    struct Run {
        unsigned workers, refused_starts;
    };
    for (const Run run : {Run{1, 0}, Run{3, 0}, Run{8, 0}, Run{8, 5}, Run{3, 100}}) {
        const unsigned workers = run.workers;
        auto req = request_for(m, subset, axis);
        req.sort_dir = {0, 1, 0};
        req.sort_eye = {1, 2, 3};
        req.key = {5, subset.size()};
        fail_next_thread_starts(run.refused_starts);
        const auto r = sort_splats(req, workers);
        fail_next_thread_starts(0);
        ASSERT_EQ(r.cpu_order, want) << workers << " workers, " << run.refused_starts << " starts refused";
        ASSERT_EQ(r.draw_order->size(), subset.size());
        for (std::size_t k = 0; k < subset.size(); k += 997) EXPECT_EQ((*r.draw_order)[k], subset[r.cpu_order[k]]);
        EXPECT_EQ(r.key, (SplatSortKey{5, subset.size()}));
        EXPECT_EQ(r.sort_eye, (Vec3{1, 2, 3}));
    }
}

TEST(SplatSort, EdgeCasesOfTheKeyRange) {
    // Keys 0, 1 and 0.5 along x: 1 goes first (bucket 4095), 0 last.
    const auto spread = model_with({{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}, {1, 5, 5}});
    auto r = sort_splats(request_for(spread, {0, 1, 2, 3}, {1, 0, 0}), 4);
    EXPECT_EQ(r.cpu_order, (SplatIndexList{1, 3, 2, 0}));

    // All keys equal: scale 0, subset order.
    const auto flat = model_with({{2, 0, 0}, {2, 1, 0}, {2, 2, 0}});
    r = sort_splats(request_for(flat, {0, 2}, {1, 0, 0}), 4);
    EXPECT_EQ(r.cpu_order, (SplatIndexList{0, 1}));
    EXPECT_EQ(*r.draw_order, (SplatIndexList{0, 2}));

    r = sort_splats(request_for(flat, {}, {1, 0, 0}), 4);
    EXPECT_TRUE(r.cpu_order.empty());
    ASSERT_TRUE(r.draw_order);
    EXPECT_TRUE(r.draw_order->empty());
}

TEST(SplatSort, TheJobSendsOnceAndADroppedReceiverIsNoFault) {
    const auto m = model_with({{0, 0, 0}, {0, 3, 0}});
    std::promise<Result<SplatSortResult>> tx;
    auto rx = tx.get_future();
    std::thread(sort_splats_job, request_for(m, {0, 1}, {0, 1, 0}), std::move(tx)).join();
    auto got = rx.get();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->cpu_order, (SplatIndexList{1, 0}));

    std::promise<Result<SplatSortResult>> lost;
    { auto dropped = lost.get_future(); }
    std::thread(sort_splats_job, request_for(m, {0, 1}, {0, 1, 0}), std::move(lost)).join();
}

TEST(SplatSort, TriggersOfANewSort) {
    SplatSortTriggers base;
    base.subset_length = base.cpu_order_length = 100;
    base.sort_key = base.current_key = SplatSortKey{3, 100};
    base.distance = 120.0;
    EXPECT_FALSE(splat_sort_needed(base));
    struct Case {
        const char* what;
        void (*change)(SplatSortTriggers&);
        bool needed;
    } cases[] = {
        {"subset grew", [](SplatSortTriggers& t) { t.subset_length = 101; }, true},
        {"cpu order emptied by a bake", [](SplatSortTriggers& t) { t.cpu_order_length = 0; }, true},
        {"first sort", [](SplatSortTriggers& t) { t.sort_key.reset(); }, true},
        {"placement edited", [](SplatSortTriggers& t) { t.current_key.placement_revision = 4; }, true},
        {"turned 2.5°", [](SplatSortTriggers& t) { t.forward = {std::sin(0.0436), std::cos(0.0436), 0}; }, false},
        {"turned 2.7°", [](SplatSortTriggers& t) { t.forward = {std::sin(0.0471), std::cos(0.0471), 0}; }, true},
        {"moved 29 m at 120 m", [](SplatSortTriggers& t) { t.eye = {29, 0, 0}; }, false},
        {"moved 31 m at 120 m", [](SplatSortTriggers& t) { t.eye = {31, 0, 0}; }, true},
        {"moved 4.9 m close up", [](SplatSortTriggers& t) { t.distance = 2; t.eye = {0, 4.9, 0}; }, false},
        {"moved 5.1 m close up", [](SplatSortTriggers& t) { t.distance = 2; t.eye = {0, 5.1, 0}; }, true},
    };
    for (const Case& c : cases) {
        SplatSortTriggers t = base;
        c.change(t);
        EXPECT_EQ(splat_sort_needed(t), c.needed) << c.what;
    }
}

TEST(SplatSort, AResultForAnotherSubsetLengthIsRefusedAndTheRasteriserSkipsStaleEntries) {
    // A sort started with 100 displayed splats; the budget then drops them to 50 and the bake
    // shrinks the world lists. The late result must not be taken, and an order that still
    // points past the lists draws only what exists.
    std::vector<std::array<float, 3>> pos;
    for (int i = 0; i < 100; ++i) pos.push_back({float(i % 10) - 5.0f, 20.0f + float(i / 10), 0.0f});
    const auto m = model_with(pos);
    const auto big = select_splat_subset(100, 0);
    auto late_request = request_for(m, big, {0, 1, 0});
    late_request.key = {1, big.size()};
    const auto late = sort_splats(late_request, 2);
    const auto small = select_splat_subset(100, 50);
    ASSERT_EQ(small.size(), 50u);
    EXPECT_FALSE(splat_sort_result_fits(late, small.size()));
    EXPECT_TRUE(splat_sort_result_fits(late, big.size()));
    auto other_placement = late;
    other_placement.key.placement_revision += 1;  // an older placement of the same subset is still used
    EXPECT_TRUE(splat_sort_result_fits(other_placement, big.size()));

    std::vector<std::array<float, 3>> wp(small.size());
    std::vector<std::array<float, 6>> wc(small.size());
    bake_splats(small, *m, Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, 7, wp, wc);
    SplatRasterInputs in{wp, wc, small, m.get(), {}, {0, 0, 800, 800}, 1.0};
    in.camera.focal_px = 100;
    in.camera.center = {400, 400};
    const auto meshes = rasterize_splats(late.cpu_order, 13, in);
    std::size_t quads = 0;
    for (const auto& mesh : meshes) quads += mesh.vertices.size() / 4;
    EXPECT_EQ(quads, 50u);
}

// The quad of one splat seen by `cam`; none when it is skipped.
std::optional<SplatMesh> quad_of(const SceneCamera& cam, std::array<float, 3> world, std::array<float, 6> cov,
                                 std::uint8_t alpha, std::array<float, 4> view = {0, 0, 400, 400}) {
    auto m = model_with({world});
    m->colours[0][3] = alpha;
    const SplatIndexList subset{0};
    const std::vector<std::array<float, 3>> wp{world};
    const std::vector<std::array<float, 6>> wc{cov};
    const SplatRasterInputs in{wp, wc, subset, m.get(), cam, view, 1.0};
    auto mesh = rasterize_splats_cpu(std::vector<std::uint32_t>{0}, in);
    if (mesh.vertices.empty()) return std::nullopt;
    return mesh;
}

SceneCamera probe_camera() {
    SceneCamera cam;  // at the origin looking north, z up
    cam.focal_px = 100;
    cam.center = {200, 200};
    return cam;
}

TEST(SplatRaster, SkipsBehindTheNearLimitOutsideTheMarginAndFaintSplats) {
    const SceneCamera cam = probe_camera();
    const std::array<float, 6> cov{0.01f, 0, 0, 0.01f, 0, 0.01f};
    SceneCamera back = cam;
    back.eye = {0, -0.1, 0};  // the splat at the origin lies exactly 0.1 in front
    EXPECT_FALSE(quad_of(back, {0, 0, 0}, cov, 255));
    EXPECT_FALSE(quad_of(cam, {0, -5, 0}, cov, 255));
    EXPECT_TRUE(quad_of(cam, {0, 0.2f, 0}, {1e-6f, 0, 0, 1e-6f, 0, 1e-6f}, 255));
    // Centres 121 and 119 points left of the view, and 121 right of it.
    auto at_screen_x = [&](float sx) { return std::array<float, 3>{(sx - 200.0f) / 10.0f, 10.0f, 0.0f}; };
    EXPECT_FALSE(quad_of(cam, at_screen_x(-121.0f), cov, 255));
    EXPECT_TRUE(quad_of(cam, at_screen_x(-119.0f), cov, 255));
    EXPECT_FALSE(quad_of(cam, at_screen_x(521.0f), cov, 255));
    EXPECT_FALSE(quad_of(cam, {0, 10, 0}, cov, 1));
    // A larger half-axis beyond 500 points.
    EXPECT_FALSE(quad_of(cam, {0, 10, 0}, {300, 0, 0, 300, 0, 300}, 255));
    // A needle: long in x, nothing in z (after the 0.15 floor the minor axis stays ~1.16).
    EXPECT_TRUE(quad_of(cam, {0, 10, 0}, {0.5f, 0, 0, 0, 0, 0}, 255));
}

TEST(SplatRaster, AnIsotropicSplatIsACircleAndASubPixelOneKeepsItsEnergy) {
    const SceneCamera cam = probe_camera();
    // (f / z)² · 0.04 + 0.15 = 4.15: both half-axes 3 · √4.15, along (1, 0) and (0, 1).
    auto q = quad_of(cam, {0, 10, 0}, {0.04f, 0, 0, 0.04f, 0, 0.04f}, 255);
    ASSERT_TRUE(q);
    const float r = 3.0f * std::sqrt(4.15f);
    EXPECT_NEAR(q->vertices[0].pos[0], 200.0f - r, 1e-3f);
    EXPECT_NEAR(q->vertices[0].pos[1], 200.0f - r, 1e-3f);
    EXPECT_NEAR(q->vertices[2].pos[0], 200.0f + r, 1e-3f);
    EXPECT_EQ(q->vertices[1].uv, (PaintPoint{1, 0}));
    EXPECT_EQ(q->vertices[0].colour, (Rgba{200, 100, 50, 255}));
    EXPECT_EQ(q->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));

    // A negative variance brings both eigenvalues to 0.0225: r1 = r2 = 0.45, enlarged to 0.9
    // with alpha 255 / 4 = 63.75, kept as 63 and premultiplied.
    const float v = -(0.15f - 0.0225f) / 100.0f;
    q = quad_of(cam, {0, 10, 0}, {v, 0, 0, v, 0, v}, 255);
    ASSERT_TRUE(q);
    EXPECT_NEAR(q->vertices[2].pos[0] - 200.0f, 0.9f, 1e-3f);
    auto premul = [](int c) { return std::uint8_t(std::floor(float(c) * 63.0f / 255.0f + 0.5f)); };
    EXPECT_EQ(q->vertices[0].colour, (Rgba{premul(200), premul(100), premul(50), 63}));
}

TEST(SplatBake, WorldDataAgreesWithNumpy) {
    const char* py = "/usr/bin/python3";
    if (std::system((std::string(py) + " -c 'import numpy' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no numpy";
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    auto m = std::make_shared<SplatModel>();
    for (int i = 0; i < 64; ++i) {
        m->positions.push_back({u(rng) * 50, u(rng) * 50, u(rng)});
        m->covariances.push_back(splat_covariance({u(rng), u(rng), u(rng), u(rng)}, {std::abs(u(rng)), 0.1f, 0.5f}));
        m->colours.push_back({1, 2, 3, 4});
    }
    // Rotation about z by 30°, scale 1.7, then a tilt about x by 5°.
    const double c = std::cos(0.5235987755982988), s = std::sin(0.5235987755982988);
    const double ct = std::cos(0.08726646259971647), st = std::sin(0.08726646259971647);
    const Mat3 rz{c * 1.7, s * 1.7, 0, -s * 1.7, c * 1.7, 0, 0, 0, 1.7};
    Mat3 mm{};
    for (std::size_t col = 0; col < 3; ++col) {  // Rx · Rz
        const double* v = rz.data() + 3 * col;
        mm[3 * col] = v[0];
        mm[3 * col + 1] = ct * v[1] - st * v[2];
        mm[3 * col + 2] = st * v[1] + ct * v[2];
    }
    const Vec3 t{1234.5, -87.25, 3.5};
    const auto subset = select_splat_subset(64, 40);  // stride 2
    std::vector<std::array<float, 3>> wp(subset.size());
    std::vector<std::array<float, 6>> wc(subset.size());
    bake_splats(subset, *m, mm, t, 5, wp, wc);

    test::TempDir dir;
    const auto in_path = dir.path() / "in.txt";
    const auto out_path = dir.path() / "out.txt";
    {
        std::ofstream f(in_path);
        f.precision(17);
        for (std::size_t col = 0; col < 3; ++col) f << mm[3 * col] << ' ' << mm[3 * col + 1] << ' ' << mm[3 * col + 2] << '\n';
        f << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
        for (auto i : subset) {
            for (float p : m->positions[i]) f << double(p) << ' ';
            for (float k : m->covariances[i]) f << double(k) << ' ';
            f << '\n';
        }
    }
    const std::string script =
        "import numpy as np, sys\n"
        "rows = [list(map(float, l.split())) for l in open(sys.argv[1])]\n"
        "M = np.array(rows[0:3]).T\n"
        "t = np.array(rows[3])\n"
        "with open(sys.argv[2], 'w') as o:\n"
        "  for r in rows[4:]:\n"
        "    p = np.array(r[0:3]); xx, xy, xz, yy, yz, zz = r[3:9]\n"
        "    S = np.array([[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]])\n"
        "    W = M @ S @ M.T\n"
        "    o.write(' '.join(repr(v) for v in list(M @ p + t) + [W[0,0], W[0,1], W[0,2], W[1,1], W[1,2], W[2,2]]) + '\\n')\n";
    const auto script_path = dir.path() / "bake.py";
    std::ofstream(script_path) << script;
    const std::string cmd = std::string(py) + " " + script_path.string() + " " + in_path.string() + " " + out_path.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream got(out_path);
    for (std::size_t i = 0; i < subset.size(); ++i) {
        std::array<double, 9> want{};
        for (double& v : want) ASSERT_TRUE(got >> v) << "row " << i;
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(wp[i][k], want[k], std::abs(want[k]) * 1e-6 + 1e-6) << i;
        for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(wc[i][k], want[3 + k], 1e-5) << i;
    }
}

// The GPU vertex stage in model space against the rasteriser on baked world data: the same
// four corners for the same camera.
TEST(SplatVertexMirror, AgreesWithTheRasteriserCornerForCorner) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto m = std::make_shared<SplatModel>();
    for (int i = 0; i < 40; ++i) {
        m->positions.push_back({u(rng) * 4, u(rng) * 4, u(rng) * 2});
        m->covariances.push_back(splat_covariance({u(rng), u(rng), u(rng), u(rng)}, {0.05f + std::abs(u(rng)) * 0.2f, 0.04f, 0.1f}));
        m->colours.push_back({10, 20, 30, 200});
    }
    const double c = std::cos(0.4), s = std::sin(0.4);
    const Mat3 mm{c * 1.5, s * 1.5, 0, -s * 1.5, c * 1.5, 0, 0, 0, 1.5};
    const Vec3 t{3, 40, -1};
    SceneCamera cam = look_at_camera({-2, 5, 6}, {3, 40, -1}, 60.0, {0, 0, 640, 400});
    const auto subset = select_splat_subset(40, 0);
    std::vector<std::array<float, 3>> wp(40);
    std::vector<std::array<float, 6>> wc(40);
    bake_splats(subset, *m, mm, t, 8, wp, wc);
    const SplatRasterInputs in{wp, wc, subset, m.get(), cam, {0, 0, 640, 400}, 1.3};

    SplatPaintCallback cb;
    for (std::size_t col = 0; col < 3; ++col)
        for (std::size_t r = 0; r < 3; ++r) cb.model_columns[col][r] = float(mm[3 * col + r]);
    auto f3 = [](const Vec3& v) { return std::array<float, 3>{float(v[0]), float(v[1]), float(v[2])}; };
    cb.translation = f3(t);
    cb.right = f3(cam.right);
    cb.up = f3(cam.up);
    cb.forward = f3(cam.forward);
    cb.eye = f3(cam.eye);
    cb.focal = float(cam.focal_px);
    cb.viewport = {640, 400};
    cb.size_squared = 1.3f * 1.3f;
    const auto u_block = splat_uniform_block(cb);
    const auto packed = pack_splat_gpu_data(*m);
    int compared = 0;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const auto quad = rasterize_splats_cpu(std::vector<std::uint32_t>{i}, in);
        const std::vector<std::uint32_t> order{i};
        if (quad.vertices.empty()) continue;
        ++compared;
        std::vector<std::array<float, 2>> gpu;
        for (int v = 0; v < 4; ++v) {
            const auto out = splat_vertex_mirror(u_block, packed, order, 0, v);
            ASSERT_TRUE(out.drawn) << "splat " << i;
            gpu.push_back({(out.clip[0] + 1.0f) * 320.0f, (1.0f - out.clip[1]) * 200.0f});
            EXPECT_NEAR(out.colour[3], 200.0f / 255.0f, 1e-5f);
        }
        for (const auto& cv : quad.vertices) {
            double best = 1e9;
            for (const auto& g : gpu) best = std::min(best, std::hypot(double(g[0] - cv.pos[0]), double(g[1] - cv.pos[1])));
            EXPECT_LT(best, 0.02) << "splat " << i;
        }
    }
    EXPECT_GT(compared, 20);
}

TEST(SplatGpuData, PacksTwelveWordsPerSplatAndTheUniformBlockInItsSlots) {
    SplatModel m;
    m.positions = {{1, 2, 3}, {4, 5, 6}};
    m.covariances = {{11, 12, 13, 14, 15, 16}, {21, 22, 23, 24, 25, 26}};
    m.colours = {{1, 2, 3, 4}, {0xFF, 0xFF, 0xFF, 0xFF}};
    const auto p = pack_splat_gpu_data(m);
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(p[12], 4.0f);
    EXPECT_EQ(p[16], 21.0f);
    EXPECT_EQ(p[21], 26.0f);
    EXPECT_EQ(p[22], 0.0f);
    std::uint32_t w0 = 0, w1 = 0;
    std::memcpy(&w0, &p[3], 4);
    std::memcpy(&w1, &p[15], 4);
    EXPECT_EQ(w0, 0x04030201u);
    EXPECT_EQ(w1, 0xFFFFFFFFu);
    EXPECT_TRUE(pack_splat_gpu_data(SplatModel{}).empty());

    SplatPaintCallback cb;
    cb.eye = {7, 8, 9};
    cb.focal = 500;
    cb.viewport = {640, 360};
    cb.size_squared = 2.25f;
    const auto u = splat_uniform_block(cb);
    EXPECT_EQ(u[28], 7.0f);
    EXPECT_EQ(u[31], 0.0f);
    EXPECT_EQ(u[32], 500.0f);
    EXPECT_EQ(u[34], 360.0f);
    EXPECT_EQ(u[35], 2.25f);
    EXPECT_EQ(u[0], 1.0f);
    EXPECT_EQ(u[5], 1.0f);
    EXPECT_EQ(splat_instance_count(10, 1000), 10u);
    EXPECT_EQ(splat_instance_count(10, 0), 0u);
    EXPECT_EQ(splat_instance_count(10, -3), 0u);
    // The mirror takes the same exits: an order entry past the data, a splat behind the eye.
    const std::vector<std::uint32_t> stale{5};
    EXPECT_FALSE(splat_vertex_mirror(u, p, stale, 0, 0).drawn);
}

}  // namespace
}  // namespace lum
