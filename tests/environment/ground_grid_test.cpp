#include "environment/ground_grid.h"
#include "environment/ground_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "environment/georef.h"
#include "environment/ground_faces.h"
#include "environment/mesh.h"
#include "environment/splat.h"

namespace lum {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

GroundBounds bounds(double x0, double y0, double step, std::uint64_t nx, std::uint64_t ny) {
    return {x0, x0 + step * double(nx), y0, y0 + step * double(ny), step, nx, ny};
}

TEST(GroundGrid, CellHeightNeedsFourPointsAndKeepsTheSeventhLowest) {
    struct Case { std::vector<float> z; float expected; };
    const Case cases[] = {
        {{1, 2, 3}, std::numeric_limits<float>::quiet_NaN()},
        {{4, 1, 3, 2}, 3},                            // four points: third lowest
        {{7, 1, 5, 2, 6, 3}, 6},                      // second highest of six
        {{9, 1, 8, 2, 7, 3, 6, 4, 5, 10, 0.5f}, 6},   // seventh lowest of eleven
    };
    const GroundBounds b = bounds(0, 0, 2, 1, 1);
    for (const Case& c : cases) {
        GroundAccumulator acc(1);
        for (float z : c.z) ground_grid_accumulate(b, acc, {1.0, 1.0, z});
        const float h = ground_cell_height(acc.slots[0], acc.counts[0]);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(h));
        else
            EXPECT_EQ(h, c.expected) << c.z.size() << " points";
    }
    GroundAccumulator acc(1);
    for (int i = 0; i < 70000; ++i) ground_grid_accumulate(b, acc, {1.0, 1.0, 0.0});
    EXPECT_EQ(acc.counts[0], 65535);
}

TEST(GroundGrid, PointJustBelowTheFarEdgeStaysInTheLastCell) {
    // With these bounds (v − v0) / step rounds up to 197 for the last double below 116.512, on
    // either axis: unclamped, the point would land one cell (or one row) past the grid.
    const double lo = -474.488, hi = 116.512, under = std::nextafter(hi, -1e9);
    ASSERT_GE(std::trunc((under - lo) / 3.0), 197.0);
    struct Case {
        const char* what;
        GroundBounds b;
        Vec3 p;
        std::size_t cell;
    } cases[] = {
        {"last column", {lo, hi, 0.0, 6.0, 3.0, 197, 2}, {under, 1.0, 5.0}, 196},
        {"last row", {0.0, 6.0, lo, hi, 3.0, 2, 197}, {1.0, under, 5.0}, 2 * 196},
        {"last column of the last row", {lo, hi, lo, hi, 3.0, 197, 197}, {under, under, 5.0}, 197 * 197 - 1},
    };
    for (const Case& c : cases) {
        GroundAccumulator acc(static_cast<std::size_t>(c.b.nx * c.b.ny));
        ground_grid_accumulate(c.b, acc, c.p);
        EXPECT_EQ(acc.counts[c.cell], 1) << c.what;
        EXPECT_EQ(acc.slots[c.cell][0], 5.0f) << c.what;
        int total = 0;
        for (auto n : acc.counts) total += n;
        EXPECT_EQ(total, 1) << c.what;  // not the first cell of the next row, not dropped
    }
    // Points outside the half-open bounds are ignored.
    const GroundBounds b{lo, hi, 0.0, 6.0, 3.0, 197, 2};
    GroundAccumulator acc(197 * 2);
    for (const Vec3& p : {Vec3{hi, 1, 0}, Vec3{-474.49, 1, 0}, Vec3{0, 6.0, 0}, Vec3{0, -1e-9, 0}, Vec3{kNaN, 1, 0},
                          Vec3{0, kNaN, 0}})
        ground_grid_accumulate(b, acc, p);
    int total = 0;
    for (auto n : acc.counts) total += n;
    EXPECT_EQ(total, 0);
}

TEST(GroundGrid, BoundsWidenTheTrajectoryAndGrowTheStepUntilTheGridFits) {
    const std::vector<Vec3> small{{0, 0, 0}, {100, 50, 0}, {kNaN, 1e6, 0}};
    GroundBounds b = ground_grid_bounds(small, {0, 0, 0});
    EXPECT_DOUBLE_EQ(b.x0, -60);
    EXPECT_DOUBLE_EQ(b.x1, 160);
    EXPECT_DOUBLE_EQ(b.y1, 1e6 + 60);  // a NaN x does not hide the point's y
    const std::vector<Vec3> small2{{0, 0, 0}, {100, 50, 0}};
    b = ground_grid_bounds(small2, {0, 0, 0});
    EXPECT_EQ(b.step, 2.0);
    EXPECT_EQ(b.nx, 110u);
    EXPECT_EQ(b.ny, 85u);

    const std::vector<Vec3> wide{{0, 0, 0}, {2000, 2000, 0}};
    b = ground_grid_bounds(wide, {0, 0, 0});
    EXPECT_EQ(b.step, 4.5);  // 2 m and 3 m cells would be more than 400000
    EXPECT_LE(double(b.nx) * double(b.ny), 400000.0 * 1.01);
    EXPECT_EQ(b.nx, 472u);

    b = ground_grid_bounds({}, {10, -20, 5});
    EXPECT_DOUBLE_EQ(b.x0, 10 - 210);
    EXPECT_DOUBLE_EQ(b.y1, -20 + 210);
}

TEST(GroundGrid, HolesFillThreeCellsDeepAndWiderOnesKeepTheirMiddle) {
    const GroundBounds b = bounds(0, 0, 1, 9, 1);
    GroundAccumulator acc(9);
    for (int k = 0; k < 4; ++k) ground_grid_accumulate(b, acc, {0.5, 0.5, 2.0});
    for (int k = 0; k < 4; ++k) ground_grid_accumulate(b, acc, {8.5, 0.5, 4.0});
    const GroundGrid g = finish_ground_grid(b, acc);
    ASSERT_EQ(g.cells.size(), 9u);
    const float expected[9] = {2, 2, 2, 2, NAN, 4, 4, 4, 4};
    for (int i = 0; i < 9; ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(g.cells[i])) << i;
        else
            EXPECT_EQ(g.cells[i], expected[i]) << i;
    }

    // A cell between two known neighbours takes their mean, each pass from the previous one.
    const GroundBounds b3 = bounds(0, 0, 1, 3, 1);
    GroundAccumulator acc3(3);
    for (int k = 0; k < 4; ++k) {
        ground_grid_accumulate(b3, acc3, {0.5, 0.5, 1.0});
        ground_grid_accumulate(b3, acc3, {2.5, 0.5, 3.0});
    }
    EXPECT_EQ(finish_ground_grid(b3, acc3).cells[1], 2.0f);
}

TEST(GroundGrid, LookupIsBilinearInsideAndAMeanOrTheFallbackAtTheEdges) {
    GroundGrid g;
    g.x0 = 0;
    g.y0 = 0;
    g.step = 2;
    g.nx = 2;
    g.ny = 2;
    g.cells = {0, 2, 4, 6};
    struct Case { double x, y, expected; };
    const Case cases[] = {
        {2, 2, 3},      // centre of the four cell centres
        {1, 1, 0},      // a cell centre
        {1.5, 1, 0.5},  // a quarter of the way to the next centre
        {0.5, 0.5, 0},  // half a cell inside the corner: one known corner
        {0.5, 2, 2},    // on the edge: the mean of two corners (0 and 4)
        {-3, 1, 99},    // more than a cell outside
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ground_grid_height(&g, c.x, c.y, 99), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(ground_grid_height(nullptr, 1, 1, 7.5), 7.5);
    g.cells = {NAN, NAN, NAN, 6};
    EXPECT_EQ(ground_grid_height(&g, 2, 2, 99), 6);
    EXPECT_EQ(ground_grid_height(&g, 1e300, -1e300, 99), 99);
}

// A strip of 2 m cells along x over [0, 80) × [-3, 3) where only the listed cells know the ground.
GroundGrid strip(const std::vector<std::pair<std::size_t, float>>& known) {
    GroundGrid g;
    g.x0 = 0;
    g.y0 = -3;
    g.step = 2;
    g.nx = 40;
    g.ny = 3;
    g.cells.assign(120, std::numeric_limits<float>::quiet_NaN());
    for (const auto& [ix, h] : known)
        for (std::size_t iy = 0; iy < 3; ++iy) g.cells[ix + iy * 40] = h;
    return g;
}

// A lap out from x = -20 to 100 at a recorded height of 0, and back at 0.5 (the altitude drifted).
std::vector<Vec3> two_passes() {
    std::vector<Vec3> p;
    for (int x = -20; x <= 100; ++x) p.push_back({double(x), 0.0, 0.0});
    for (int x = 100; x >= -20; --x) p.push_back({double(x), 0.0, 0.5});
    return p;
}

// The distance along the track from each point to the nearest one where the grid knows the ground.
std::vector<double> along_to_known(const GroundGrid& g, const std::vector<Vec3>& track) {
    const std::size_t n = track.size();
    std::vector<double> along(n, 0.0), d(n, std::numeric_limits<double>::infinity());
    for (std::size_t i = 1; i < n; ++i)
        along[i] = along[i - 1] + std::hypot(track[i][0] - track[i - 1][0], track[i][1] - track[i - 1][1]);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(ground_grid_height(&g, track[i][0], track[i][1], kNaN)))
            for (std::size_t j = 0; j < n; ++j) d[j] = std::min(d[j], std::abs(along[j] - along[i]));
    return d;
}

// The model knows the ground on a patch, or only in cells here and there, one to two and a half
// metres under the recorded altitude: the track lies on it where it is known and joins it with no
// step steeper than a road's; more than 10 m along the track from what the grid knows it keeps its
// recorded height, also in the gaps between known cells.
TEST(GroundGrid, ATrackLaidOnAModelsGroundFollowsItWithoutJumps) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, float>> known;
    };
    const Case cases[] = {
        {"a patch the track crosses twice", {{10, -1}, {11, -1}, {12, -1}, {13, -1.25f}}},
        {"cells here and there", {{3, -1}, {9, -1.5f}, {17, -1}, {18, -1}, {30, -2}, {36, -1.5f}}},
        {"one cell", {{20, -1}}},
    };
    const std::vector<Vec3> track = two_passes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GroundGrid g = strip(c.known);
        const std::vector<Vec3> laid = lay_track_on_grid(&g, track);
        ASSERT_EQ(laid.size(), track.size());
        const std::vector<double> away = along_to_known(g, track);
        std::size_t on_ground = 0, recorded = 0;
        for (std::size_t i = 0; i < laid.size(); ++i) {
            EXPECT_EQ(laid[i][0], track[i][0]);
            EXPECT_EQ(laid[i][1], track[i][1]);
            const double ground = ground_grid_height(&g, track[i][0], track[i][1], kNaN);
            if (std::isfinite(ground)) {
                EXPECT_EQ(laid[i][2], ground) << i;
                ++on_ground;
            }
            if (away[i] > 10.0) {
                EXPECT_EQ(laid[i][2], track[i][2]) << i;
                ++recorded;
            }
            // 1 m apart, so no step steeper than a road's (the turn is the recording's own step).
            if (i > 0 && i != track.size() / 2) {
                EXPECT_LE(std::abs(laid[i][2] - laid[i - 1][2]), 0.35) << i;
            }
        }
        EXPECT_GT(on_ground, 0u);
        EXPECT_GT(recorded, 0u);
    }

    // Nothing known under the track, or no grid: the recorded heights.
    const GroundGrid elsewhere = strip({});
    for (const GroundGrid* g : {&elsewhere, static_cast<const GroundGrid*>(nullptr)}) {
        const std::vector<Vec3> laid = lay_track_on_grid(g, track);
        ASSERT_EQ(laid.size(), track.size());
        for (std::size_t i = 0; i < laid.size(); ++i) EXPECT_EQ(laid[i][2], track[i][2]) << i;
    }
    EXPECT_TRUE(lay_track_on_grid(&elsewhere, {}).empty());
}

// A box 16 m by 8 m and 4 m high, its roof and walls sampled every 0.4 m and its floor too but
// only east of x = 28 m, placed 30 m east and 10 m north of the scene origin with a yaw of 45°, its
// floor under the recorded altitude and its roof over it. Three laps of a circle of 50 m pass
// through it eastwards, the altitude drifting by 0.5 m a lap, and the recording ends stopped under
// the roof alone, 4 m before the box's centre. Before, every point took the offset of the nearest
// resting point, so the whole track away from the box moved by the box's offset; and the last lap,
// which never reached the floor, rested on the roof.
TEST(GroundGrid, LapsThroughAPlacedModelShareOneLineAndKeepTheirHeightsAwayFromIt) {
    GeoRef georef;
    georef.axes = kAxesZUp;
    georef.yaw_deg = 45.0;
    georef.alt = -2.6;
    std::tie(georef.lat, georef.lon) = local_to_latlon(30.0, 10.0, 45.0, 7.0);
    const Mat3 m = georef_model_matrix(georef);
    MeshModel box;
    auto vertex = [&](double x, double y, double z) {
        box.vertices.push_back({{float(x), float(y), float(z)}, {0, 0, 1}, {0, 0}});
    };
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 20; ++j) {
            const double x = -8 + 0.4 * i, y = -4 + 0.4 * j;
            if (30.0 + m[0] * x + m[3] * y >= 28.0) vertex(x, y, 0);
            vertex(x, y, 4);
        }
    for (int h = 1; h < 10; ++h) {
        for (int i = 0; i <= 40; ++i) {
            vertex(-8 + 0.4 * i, -4, 0.4 * h);
            vertex(-8 + 0.4 * i, 4, 0.4 * h);
        }
        for (int j = 1; j < 20; ++j) {
            vertex(-8, -4 + 0.4 * j, 0.4 * h);
            vertex(8, -4 + 0.4 * j, 0.4 * h);
        }
    }

    // 320 points a lap from the top of the circle; its bottom, at 270°, is the box's centre.
    constexpr int kLap = 320;
    std::vector<Vec3> track;
    for (int lap = 0; lap < 3; ++lap)
        for (int k = 0; k < (lap < 2 ? kLap : kLap / 2 - 3); ++k) {
            const double a = 1.5707963267948966 + 6.283185307179586 * k / kLap;
            track.push_back(
                {30.0 + 50.0 * std::cos(a), 60.0 + 50.0 * std::sin(a), 0.5 * (lap + double(k) / kLap) + 2.0 * std::sin(a)});
        }
    for (int k = 0; k < 50; ++k) track.push_back(track.back());

    const GroundBounds b = ground_grid_bounds(track, {0, 0, 0});
    const GroundGrid g = build_ground_grid(b, georef, std::pair{45.0, 7.0}, nullptr, &box);
    const std::vector<Vec3> laid = lay_track_on_grid(&g, track);
    ASSERT_EQ(laid.size(), track.size());

    // Where the grid knows the ground the laps share one line.
    std::size_t shared = 0;
    for (std::size_t k = 0; k < std::size_t(kLap); ++k) {
        if (!std::isfinite(ground_grid_height(&g, track[k][0], track[k][1], kNaN))) continue;
        for (std::size_t other : {k + kLap, k + 2 * kLap}) {
            if (other >= track.size() - 50) continue;
            EXPECT_NEAR(laid[other][2], laid[k][2], 0.1) << k << " and " << other;
            ++shared;
        }
    }
    EXPECT_GT(shared, 20u);
    // Stopped near the floor's height, not on the roof 4 m over it. The cells along the box's walls
    // hold its floor and its roof apart (the walls' points once merged them into the floor), which
    // leaves the stop, 2 m past the floor's edge, a little higher.
    EXPECT_NEAR(laid.back()[2], -2.6, 1.0);

    // More than 10 m from every cell the grid knows, the recorded heights exactly.
    std::size_t recorded = 0;
    for (std::size_t i = 0; i < track.size(); ++i) {
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < g.cells.size(); ++c) {
            if (!std::isfinite(g.cells[c])) continue;
            const double cx = g.x0 + g.step * (double(c % g.nx) + 0.5), cy = g.y0 + g.step * (double(c / g.nx) + 0.5);
            const double dx = std::max(0.0, std::abs(track[i][0] - cx) - g.step / 2),
                         dy = std::max(0.0, std::abs(track[i][1] - cy) - g.step / 2);
            nearest = std::min(nearest, std::hypot(dx, dy));
        }
        if (nearest > 10.0) {
            EXPECT_EQ(laid[i][2], track[i][2]) << i;
            ++recorded;
        }
        if (i > 0) {
            const double run = std::hypot(track[i][0] - track[i - 1][0], track[i][1] - track[i - 1][1]);
            EXPECT_LE(std::abs(laid[i][2] - laid[i - 1][2]), 0.35 * run + 1e-9) << i;
        }
    }
    EXPECT_GT(recorded, track.size() / 2);
}

// A model that is not a ground shows its top in some cells and its underside or the floor in
// their neighbours (a hollow object, a scan's roofs and trees): the track keeps to the floor and
// climbs or falls no steeper than a road from one point to the next. A ground a car can drive is
// followed as it is.
TEST(GroundGrid, ATrackKeepsToTheLowerSurfaceOfAModelThatIsNotAGround) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, float>> known;
        bool drivable;  // the line is the grid's own ground, else the floor at 0
    };
    std::vector<std::pair<std::size_t, float>> hill, alternate, box;
    for (std::size_t ix = 5; ix < 34; ++ix) {  // both ends on the floor
        hill.push_back({ix, 0.4f * float(std::min(ix - 5, 33 - ix))});  // 20 % up, then down
        alternate.push_back({ix, ix % 2 == 0 ? 10.0f : 0.0f});
        box.push_back({ix, ix >= 15 && ix <= 18 ? 6.0f : 0.0f});
    }
    const Case cases[] = {
        {"a hill of 20 %", hill, true},
        {"the top and the underside in alternate cells", alternate, false},
        {"a box 8 m long standing on the floor", box, false},
    };
    std::vector<Vec3> track;
    for (int x = -20; x <= 100; ++x) track.push_back({double(x), 0.0, 0.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GroundGrid g = strip(c.known);
        const std::vector<Vec3> laid = lay_track_on_grid(&g, track);
        ASSERT_EQ(laid.size(), track.size());
        for (std::size_t i = 0; i < laid.size(); ++i) {
            const double ground = ground_grid_height(&g, track[i][0], track[i][1], kNaN);
            if (c.drivable && std::isfinite(ground)) {
                EXPECT_EQ(laid[i][2], ground) << i;
            } else if (!c.drivable) {
                EXPECT_NEAR(laid[i][2], 0.0, 1e-12) << i;
            }
            if (i > 0) {
                EXPECT_LE(std::abs(laid[i][2] - laid[i - 1][2]), 0.35) << i;  // 1 m apart
            }
        }
    }
}

// A road on a steep model: a shelf cut into a hillside steeper than a road (with a footbridge over
// it too), two switchback legs joined by a hairpin, an embankment 4 m high with sides of 1:1.5. The
// track, its recorded altitude within 1.5 m of the road's, lies on the road's own cells. Before,
// only ground that no road's slope from another cell passes under rested, so the valley floor
// below was spread up over the road: 40 to 99 m under it, the embankment 3.3 to 4 m.
TEST(GroundGrid, ARoadOnASteepModelKeepsToItsGround) {
    struct Case {
        std::string what;
        std::function<double(double, double)> ground;
        std::function<double(double, Vec3*)> road;  // the track's point at a distance along it; its length
        std::function<double(double, double)> bare = nullptr;  // the ground without what the car went under
    };
    // The track along y = 100 from x = -80 to 80.
    const auto straight = [](double height) {
        return [height](double s, Vec3* p) {
            if (p) *p = {-80.0 + s, 100.0, height};
            return 160.0;
        };
    };
    std::vector<Case> cases;
    for (const double slope : {0.40, 0.45, 0.60, 1.00}) {
        const double road = 100.0 * slope;
        cases.push_back({"a terrace 8 m wide on a hillside of " + std::to_string(int(slope * 100)) + " %",
                         [slope, road](double, double y) { return std::abs(y - 100.0) < 4.0 ? road : slope * y; },
                         straight(road)});
    }
    // A footbridge deck 4 m wide and 6 m over that road on the hillside of 60 %, its underside not
    // captured: the car went under it, so the line keeps to the road (to the grid without it).
    cases.push_back({"a footbridge over a terrace road on a hillside of 60 %",
                     [](double x, double y) { return std::abs(y - 100.0) < 4.0 ? 60.0 + (std::abs(x) < 2.0 ? 6.0 : 0.0) : 0.6 * y; },
                     straight(60.0), [](double, double y) { return std::abs(y - 100.0) < 4.0 ? 60.0 : 0.6 * y; }});
    for (const double top : {4.0, 10.0}) {
        cases.push_back({"an embankment 4 m high with a top " + std::to_string(int(top)) + " m wide",
                         [top](double, double y) { return std::clamp(4.0 - (std::abs(y - 100.0) - top / 2) / 1.5, 0.0, 4.0); },
                         straight(4.0)});
    }
    // Legs at 48 m (y = 120) eastwards and 60 m (y = 150) westwards on a hillside of 40 %, the
    // hairpin a half circle of 15 m climbing between them; the road is 8 m wide.
    const auto centreline = [](double s, Vec3* p) {
        constexpr double kPi = 3.141592653589793, kLeg = 100.0, kTurn = 15.0 * kPi;
        if (p) {
            if (s < kLeg) {
                *p = {-60.0 + s, 120.0, 48.0};
            } else if (s < kLeg + kTurn) {
                const double a = (s - kLeg) / 15.0;
                *p = {40.0 + 15.0 * std::sin(a), 135.0 - 15.0 * std::cos(a), 48.0 + 12.0 * a / kPi};
            } else {
                *p = {40.0 - (s - kLeg - kTurn), 150.0, 60.0};
            }
        }
        return 2 * kLeg + kTurn;
    };
    cases.push_back({"two switchback legs on a hillside of 40 %",
                     [](double x, double y) {
                         constexpr double kPi = 3.141592653589793;
                         if (x > 40.0) {
                             const double r = std::hypot(x - 40.0, y - 135.0);
                             if (std::abs(r - 15.0) < 4.0) return 48.0 + 12.0 * std::atan2(x - 40.0, 135.0 - y) / kPi;
                         } else {
                             if (std::abs(y - 120.0) < 4.0) return 48.0;
                             if (std::abs(y - 150.0) < 4.0) return 60.0;
                         }
                         return 0.4 * y;
                     },
                     centreline});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 2 m cells over [-100, 100) × [0, 200), each the height at its centre.
        const auto sampled = [](const std::function<double(double, double)>& height) {
            GroundGrid g;
            g.x0 = -100;
            g.y0 = 0;
            g.step = 2;
            g.nx = 100;
            g.ny = 100;
            for (std::size_t iy = 0; iy < 100; ++iy)
                for (std::size_t ix = 0; ix < 100; ++ix) g.cells.push_back(float(height(-99.0 + 2.0 * ix, 1.0 + 2.0 * iy)));
            return g;
        };
        // The same ground as a model of vertices every 0.5 m: its grid keeps each cell's levels.
        const auto modelled = [](const std::function<double(double, double)>& height) {
            MeshModel m;
            for (double y = 0.25; y < 200.0; y += 0.5)
                for (double x = -99.75; x < 100.0; x += 0.5)
                    m.vertices.push_back({{float(x), float(y), float(height(x, y))}, {0, 0, 1}, {0, 0}});
            GeoRef georef;
            georef.axes = kAxesZUp;
            return build_ground_grid({-100, 100, 0, 200, 2, 100, 100}, georef, std::nullopt, nullptr, &m);
        };
        // There and back, 1 m a point at 20 m/s, the altitude 1.5 m off the road's and back.
        std::vector<Vec3> track;
        std::vector<double> times;
        const double length = c.road(0.0, nullptr);
        for (int lap = 0; lap < 2; ++lap)
            for (double s = 0.0; s <= length; s += 1.0) {
                Vec3 p;
                c.road(lap == 0 ? s : length - s, &p);
                p[2] += 1.5 * std::sin(s / 25.0 + lap);
                track.push_back(p);
                times.push_back(double(track.size()) / 20.0);
            }
        for (const bool from_model : {false, true}) {
            SCOPED_TRACE(from_model ? "a model's grid" : "cells sampled at their centres");
            const auto grid = from_model ? modelled : sampled;
            const GroundGrid g = grid(c.ground), bare = c.bare ? grid(c.bare) : g;
            const std::vector<Vec3> laid =
                from_model ? lay_track_on_grid(&g, track, times) : lay_track_on_grid(&g, track);
            ASSERT_EQ(laid.size(), track.size());
            double worst = 0.0;
            std::size_t at = 0;
            for (std::size_t i = 0; i < laid.size(); ++i) {
                const double ground = ground_grid_height(&bare, track[i][0], track[i][1], kNaN);
                ASSERT_TRUE(std::isfinite(ground));
                if (!(std::abs(laid[i][2] - ground) <= worst)) {
                    worst = std::abs(laid[i][2] - ground);
                    at = i;
                }
            }
            EXPECT_LE(worst, 0.1) << "at point " << at << ", (" << track[at][0] << ", " << track[at][1] << ")";
        }
    }
}

TEST(GroundGrid, BuildPlacesTheModelAndKeepsOpaqueSplatsOnly) {
    GeoRef georef;
    georef.axes = kAxesZUp;
    georef.alt = 10.0;
    georef.lat = 45.0;
    const auto [la, lo] = local_to_latlon(20.0, 0.0, 45.0, 7.0);
    georef.lat = la;
    georef.lon = lo;  // model origin 20 m east of the scene origin
    SplatModel s;
    for (int k = 0; k < 8; ++k) {
        s.positions.push_back({1.0f, 1.0f, float(k)});
        s.colours.push_back({255, 255, 255, 100});
        s.positions.push_back({1.0f, 1.0f, -50.0f});  // translucent: left out
        s.colours.push_back({255, 255, 255, 99});
    }
    s.covariances.resize(s.positions.size());
    const GroundBounds b = bounds(0, 0, 2, 20, 2);
    const std::optional<std::pair<double, double>> origin{{45.0, 7.0}};
    const GroundGrid g = build_ground_grid(b, georef, origin, &s, nullptr);
    // World (21, 1): cell ix 10; seventh lowest of 0 … 7 lifted by the 10 m height.
    EXPECT_FLOAT_EQ(g.cells[10], 16.0f);
    EXPECT_FLOAT_EQ(g.cells[8 + 20], 16.0f);  // filled from three cells away
    EXPECT_TRUE(std::isnan(g.cells[6 + 20]));
    EXPECT_TRUE(std::isnan(g.cells[0]));

    MeshModel m;
    for (int k = 0; k < 4; ++k) m.vertices.push_back({{1.0f, 1.0f, float(k)}, {0, 0, 1}, {0, 0}});
    const GroundGrid gm = build_ground_grid(b, georef, std::nullopt, nullptr, &m);
    EXPECT_FLOAT_EQ(gm.cells[0], 12.0f);  // no scene origin: the model sits at (0, 0)
}

// The grid of a splat model as accumulating its points one by one gives it, the way meshes are
// still built: the cells' heights and levels of the sorted build must be these, bit for bit.
GroundGrid grid_point_by_point(const GroundBounds& b, const GeoRef& georef, const SplatModel& s) {
    const std::size_t cells = static_cast<std::size_t>(b.nx * b.ny);
    GroundAccumulator acc(cells);
    LevelAccumulator levels(cells);
    const Mat3 m = georef_model_matrix(georef);
    for (std::size_t i = 0; i < s.positions.size(); ++i) {
        if (s.colours[i][3] < 100) continue;
        const double px = s.positions[i][0], py = s.positions[i][1], pz = s.positions[i][2];
        const Vec3 w{m[0] * px + m[3] * py + m[6] * pz + 0.0, m[1] * px + m[4] * py + m[7] * pz + 0.0,
                     m[2] * px + m[5] * py + m[8] * pz + georef.alt};
        ground_grid_accumulate(b, acc, w);
        ground_levels_accumulate(b, levels, w);
    }
    return finish_ground_grid(b, acc, &levels);
}

// The cells' heights and levels of two grids, bit for bit.
void expect_same_grid(const GroundGrid& got, const GroundGrid& want, const char* what) {
    const auto bits = [](const std::vector<float>& v) {
        std::vector<std::uint32_t> out;
        for (float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
        return out;
    };
    EXPECT_EQ(bits(got.cells), bits(want.cells)) << what;
    EXPECT_EQ(got.level_start, want.level_start) << what;
    EXPECT_EQ(bits(got.levels), bits(want.levels)) << what;
}

TEST(GroundGrid, SplatGridEqualsAccumulatingPointByPoint) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        GroundBounds b;
        bool several_levels;  // whether some cells hold more than one
        std::function<void(SplatModel&, std::mt19937&)> make;
    };
    const auto splat = [](SplatModel& s, float x, float y, float z, std::uint8_t alpha = 255) {
        s.positions.push_back({x, y, z});
        s.colours.push_back({255, 255, 255, alpha});
    };
    const Case cases[] = {
        // Hundreds of points a cell about seven heights: more levels than a cell keeps, merged in an
        // order that changes their means.
        {"dense heights of many levels", bounds(0, 0, 2, 5, 4), true,
         [&](SplatModel& s, std::mt19937& rng) {
             std::uniform_real_distribution<float> x(0, 10), y(0, 8), noise(-0.6f, 0.6f);
             std::uniform_int_distribution<int> level(0, 6);
             for (int i = 0; i < 4000; ++i)
                 splat(s, x(rng), y(rng), 2.7f * float(level(rng)) + noise(rng), std::uint8_t(80 + i % 176));
         }},
        // A deck over a road on half the cells, cells of one to three points beside holes to fill.
        {"deck over a road with sparse cells", bounds(0, 0, 1, 12, 3), true,
         [&](SplatModel& s, std::mt19937& rng) {
             std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
             for (int ix = 0; ix < 12; ++ix)
                 for (int iy = 0; iy < 3; ++iy) {
                     const int n = ix < 8 ? 12 : ix - 7;  // 12 a cell, then 1 … 4
                     for (int k = 0; k < n; ++k) {
                         const float x = float(ix) + 0.5f + 0.4f * jitter(rng), y = float(iy) + 0.5f;
                         splat(s, x, y, 0.1f * float(ix) + jitter(rng));
                         if (ix < 6) splat(s, x, y, 6.0f + jitter(rng));
                     }
                 }
         }},
        // Points on and past the edges, NaN coordinates and heights, translucent ones among them.
        {"edges, outside, NaN, translucent", bounds(-4.5, -1.5, 1.5, 6, 4), false,
         [&](SplatModel& s, std::mt19937&) {
             for (int k = 0; k < 6; ++k) {
                 splat(s, std::nextafter(4.5f, 0.0f), 0.0f, float(k));
                 splat(s, -4.5f, std::nextafter(4.5f, 0.0f), float(k) * 0.5f);
                 splat(s, 4.5f, 0.0f, 1.0f);
                 splat(s, nan, 0.0f, 1.0f);
                 splat(s, 0.0f, 0.0f, nan);
                 splat(s, 0.0f, 0.0f, 2.0f + float(k));
                 splat(s, 0.0f, 0.0f, -40.0f, 99);
             }
         }},
        // A grid large enough to be built in several pieces side by side: their levels joined in order.
        {"a grid of several pieces", bounds(0, 0, 1, 400, 300), true,
         [&](SplatModel& s, std::mt19937& rng) {
             std::uniform_real_distribution<float> x(0, 400), y(0, 300), noise(-0.4f, 0.4f);
             for (int i = 0; i < 20000; ++i) {
                 const float px = x(rng), py = y(rng);
                 for (int k = 0; k < 5; ++k) splat(s, px + 0.1f * noise(rng), py, float(i % 3) * 4.0f + noise(rng));
             }
         }},
        {"no points", bounds(0, 0, 2, 3, 3), false, [](SplatModel&, std::mt19937&) {}},
    };
    GeoRef georef;
    georef.axes = kAxesZUp;
    georef.alt = 3.25;
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SplatModel s;
        c.make(s, rng);
        s.covariances.resize(s.positions.size());
        const GroundGrid got = build_ground_grid(c.b, georef, std::nullopt, &s, nullptr);
        const GroundGrid want = grid_point_by_point(c.b, georef, s);
        expect_same_grid(got, want, c.what);
        std::size_t several = 0;
        for (std::size_t k = 0; k + 1 < want.level_start.size(); ++k)
            several += want.level_start[k + 1] - want.level_start[k] > 1 ? 1 : 0;
        EXPECT_EQ(several > 0, c.several_levels) << c.what;
    }
}

// Each face in order, tried at every cell centre of the grid: the heights a cell takes (a height
// within 1 cm of one it holds is not taken again) until it holds kFaceHeights of them or kFaceVisits
// faces have covered it. The build reaches the same cells walking only the open ones, in bands of
// rows side by side.
struct CellFaces {
    std::vector<std::vector<float>> heights;
    std::vector<std::size_t> visits;
};
CellFaces faces_cell_by_cell(const GroundBounds& b, const MeshModel& m) {
    const std::size_t cells = static_cast<std::size_t>(b.nx * b.ny);
    std::vector<std::vector<float>> heights(cells);
    std::vector<std::size_t> visits(cells, 0);
    const std::size_t nv = m.vertices.size();
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        if (m.indices[t] >= nv || m.indices[t + 1] >= nv || m.indices[t + 2] >= nv) continue;
        const auto p = [&](std::size_t k) {
            const auto& q = m.vertices[m.indices[t + k]].position;
            return Vec3{q[0], q[1], q[2]};
        };
        const Vec3 p0 = p(0), p1 = p(1), p2 = p(2);
        const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
        const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        if (!(std::fabs(nz) > 0.2 * std::sqrt(nx * nx + ny * ny + nz * nz))) continue;  // a wall
        // Only the cells of the face's box can have their centre in it.
        const auto index = [&](double v, double v0, std::uint64_t n) {
            return std::size_t(std::clamp((v - v0) / b.step, 0.0, double(n - 1)));
        };
        const std::size_t ix0 = index(std::min({p0[0], p1[0], p2[0]}), b.x0, b.nx), ix1 = index(std::max({p0[0], p1[0], p2[0]}), b.x0, b.nx);
        const std::size_t iy0 = index(std::min({p0[1], p1[1], p2[1]}), b.y0, b.ny), iy1 = index(std::max({p0[1], p1[1], p2[1]}), b.y0, b.ny);
        for (std::size_t c = iy0 * b.nx + ix0; c <= iy1 * b.nx + ix1; c = c % b.nx == ix1 ? c + b.nx - (ix1 - ix0) : c + 1) {
            if (heights[c].size() >= kFaceHeights || visits[c] >= kFaceVisits) continue;
            const double x = b.x0 + (double(c % b.nx) + 0.5) * b.step - p0[0];
            const double y = b.y0 + (double(c / b.nx) + 0.5) * b.step - p0[1];
            const double wu = (x * vy - y * vx) / nz, wv = (ux * y - uy * x) / nz;
            if (wu < -1e-9 || wv < -1e-9 || wu + wv > 1.0 + 1e-9) continue;
            const auto z = float(p0[2] + wu * uz + wv * vz);
            ++visits[c];
            if (std::none_of(heights[c].begin(), heights[c].end(), [&](float h) { return std::fabs(h - z) <= 0.01f; }))
                heights[c].push_back(z);
        }
    }
    return {heights, visits};
}

TEST(GroundGrid, MeshGridEqualsTakingItsVerticesAndFacesCellByCell) {
    struct Case {
        const char* what;
        GroundBounds b;
        std::function<void(MeshModel&, std::mt19937&)> make;
    };
    const auto vertex = [](MeshModel& m, double x, double y, double z) {
        m.vertices.push_back({{float(x), float(y), float(z)}, {0, 0, 1}, {0, 0}});
        return std::uint32_t(m.vertices.size() - 1);
    };
    const Case cases[] = {
        // Hundreds of large faces over the same cells, across the middle row where the grid splits
        // into bands and pieces: cells close on their heights, or on their visits where faces
        // given four times repeat their heights.
        {"large overlapping faces over a grid of several bands", bounds(0, 0, 1, 300, 220),
         [&](MeshModel& m, std::mt19937& rng) {
             std::uniform_real_distribution<double> x(-10, 70), y(70, 150), z(0, 30);
             for (int k = 0; k < 24; ++k) vertex(m, x(rng), y(rng), z(rng));
             std::uniform_int_distribution<std::uint32_t> pick(0, 23);
             for (int f = 0; f < 160; ++f) {
                 const std::uint32_t a = pick(rng), b = pick(rng), c = pick(rng);
                 for (int again = 0; again < (f % 3 == 0 ? 4 : 1); ++again) m.indices.insert(m.indices.end(), {a, b, c});
             }
         }},
        // Small faces of a road with its vertices (no cell centre on an edge), walls, a face of a
        // missing vertex, one of a NaN corner and a last face cut short.
        {"a road of small faces, walls and broken faces", bounds(-5, -3, 0.5, 40, 14),
         [&](MeshModel& m, std::mt19937& rng) {
             std::uniform_real_distribution<double> bump(-0.05, 0.05);
             for (int i = 0; i < 20; ++i) {
                 const double x0 = -4.9 + i, x1 = -3.9 + i;
                 const std::uint32_t a = vertex(m, x0, -3, bump(rng)), b = vertex(m, x1, -3, bump(rng)),
                                     c = vertex(m, x1, 4, bump(rng)), d = vertex(m, x0, 4, bump(rng));
                 m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
                 const std::uint32_t w = vertex(m, x0, -3, 3), v = vertex(m, x1, -3, 3);  // a wall on a and b
                 m.indices.insert(m.indices.end(), {a, b, v, a, v, w});
             }
             const std::uint32_t nan = vertex(m, kNaN, 0, 0);
             m.indices.insert(m.indices.end(), {0, 1, 99999, nan, 0, 2, 5, 6});
         }},
        {"vertices only", bounds(0, 0, 2, 4, 4),
         [&](MeshModel& m, std::mt19937&) {
             for (int k = 0; k < 6; ++k) vertex(m, 1.5, 1.5, k);
         }},
    };
    GeoRef georef;
    georef.axes = kAxesZUp;
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        MeshModel m;
        c.make(m, rng);
        const GroundGrid got = build_ground_grid(c.b, georef, std::nullopt, nullptr, &m);
        const std::size_t cells = static_cast<std::size_t>(c.b.nx * c.b.ny);
        GroundAccumulator acc(cells);
        LevelAccumulator levels(cells);
        for (const MeshVertex& v : m.vertices) {
            const Vec3 w{v.position[0], v.position[1], v.position[2]};
            ground_grid_accumulate(c.b, acc, w);
            ground_levels_accumulate(c.b, levels, w);
        }
        const CellFaces faces = faces_cell_by_cell(c.b, m);
        std::size_t face_heights = 0, full = 0, visited = 0;
        for (std::size_t cell = 0; cell < cells; ++cell) {
            for (const float z : faces.heights[cell]) levels.add(cell, z, kFaceWeight, kWholeCell);
            face_heights += faces.heights[cell].size();
            full += faces.heights[cell].size() == kFaceHeights ? 1 : 0;
            visited += faces.heights[cell].size() < kFaceHeights && faces.visits[cell] == kFaceVisits ? 1 : 0;
        }
        const GroundGrid want = finish_ground_grid(c.b, acc, &levels);
        expect_same_grid(got, want, c.what);
        SCOPED_TRACE(c.what);
        if (c.b.nx > 100) {  // both ways of closing are met
            EXPECT_GT(full, 300u);
            EXPECT_GT(visited, 300u);
        }
        if (c.b.nx == 40) {
            EXPECT_GT(face_heights, 200u);
        }
    }
}

}  // namespace
}  // namespace lum
