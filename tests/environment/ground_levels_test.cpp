// The track laid on made models that hold more than one level over the same ground: a crossing,
// a bridge, decks over a road, a tunnel, a canopy. The truth is the grid's own lookup on the
// model of the road alone, where that model has the road.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "environment/georef.h"
#include "environment/ground_grid.h"
#include "environment/ground_track.h"
#include "environment/mesh.h"
#include "environment/splat.h"
#include "support/ground_models.h"

namespace lum {
namespace ground_levels_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

using test::gnss_error;
using test::grid_of;
using test::lattice_model;
using test::worst_off;
using test::Worst;

// A figure-eight of 1.57 km (a lemniscate): one branch crosses the other on a deck 40 m long and
// 6 m over it, reached by ramps of 5 %; the road under the deck is in the model. Three laps, the
// altitude 1.5 m over the road and wandering by 0.4 m. Before, the lap over the bridge was laid at
// the road below, 6 m under its deck.
TEST(GroundLevels, AFigureEightKeepsEachLapOnItsOwnBranchAtTheCrossing) {
    constexpr double a = 300.0;  // a lemniscate of 5.244 a
    // The centreline every 0.25 m: position and distance along.
    const test::Centreline centre = test::lemniscate(a, 200000);
    const std::vector<std::array<double, 2>>& line = centre.line;
    const std::vector<double>& along = centre.along;
    const double length = along.back();
    ASSERT_NEAR(length, 1573.0, 2.0);
    // The two passes through the crossing (the origin): at a quarter and three quarters of a lap.
    const double over = length / 4, under = 3 * length / 4;
    const auto from = [&](double s, double at) {
        const double d = std::fmod(std::abs(s - at), length);
        return std::min(d, length - d);
    };
    const auto road_height = [&](double s) {
        const double d = from(s, over);
        return d <= 20.0 ? 6.0 : std::max(0.0, 6.0 - 0.05 * (d - 20.0));
    };
    // Vertices every 0.5 m over a road 12 m wide; `leave_out` drops a stretch of the centreline.
    const auto corridor = [&](const std::function<bool(double)>& leave_out) {
        MeshModel m;
        test::add_corridor(m, centre, road_height, leave_out);
        return m;
    };
    std::vector<Vec3> track;
    std::vector<double> times, driven;
    constexpr double kSpeed = 25.0;
    for (int lap = 0; lap < 3; ++lap)
        for (double s = 0.0; s < length; s += 1.0) {
            const std::size_t k = std::size_t(std::lower_bound(along.begin(), along.end(), s) - along.begin());
            const double t = (lap * length + s) / kSpeed;
            track.push_back({line[k][0], line[k][1], road_height(s) + 1.5 + 0.4 * std::sin(2 * kPi * t / 80.0)});
            times.push_back(t);
            driven.push_back(s);
        }
    const GroundBounds b = ground_grid_bounds(track, {0, 0, 0});
    const GroundGrid g = grid_of(b, corridor([](double) { return false; }));
    // Each pass's truth leaves out the other branch where it crosses.
    const GroundGrid over_only = grid_of(b, corridor([&](double s) { return from(s, under) < 15.0; }));
    const GroundGrid under_only = grid_of(b, corridor([&](double s) { return from(s, over) < 15.0; }));
    const std::vector<Vec3> laid = lay_track_on_grid(&g, track, times);
    ASSERT_EQ(laid.size(), track.size());
    const Worst w = worst_off(laid, track, [&](std::size_t i) {
        return from(driven[i], under) < 40.0 ? &under_only : &over_only;
    });
    EXPECT_GT(w.checked, track.size() * 9 / 10);
    EXPECT_LE(w.off, 0.1) << "at point " << w.at << " (" << track[w.at][0] << ", " << track[w.at][1] << ")";
    // The lookup alone puts both passes on the road under the deck.
    const std::size_t top = std::size_t(over);
    EXPECT_NEAR(ground_grid_height(&g, track[top][0], track[top][1], kNaN), 0.0, 0.1);
    EXPECT_NEAR(laid[top][2], 6.0, 0.1);
}

// A stadium oval at 4 or 8 m over a valley that one straight crosses on a bridge 200 m long with
// vertical sides, its deck 4 to 14 m wide; the model placed right or 4 m over the recording, whose
// altitude has a consumer receiver's vertical error (σ 1.5 m, τ 100 s), 30 laps. Before, the
// bridge was laid in the valley, 4 or 8 m down, in 5 of these 12 recordings (4 of the 6 with the
// model over the recording): many laps' altitude reach 2 m under the deck somewhere.
TEST(GroundLevels, ANarrowBridgeStaysUnderTheLapsWhateverTheAltitudesError) {
    struct Case {
        double width, height, placed_at;
        unsigned seed;
    };
    std::vector<Case> cases;
    unsigned seed = 1;
    for (const double width : {4.0, 8.0, 14.0})
        for (const double height : {4.0, 8.0})
            for (const double placed_at : {0.0, 4.0}) cases.push_back({width, height, placed_at, seed++});
    // The straights along y = 0 (the bridge, x in [-100, 100]) and y = 120, joined by half circles.
    constexpr double kStraight = 200.0, kRadius = 60.0;
    const double lap = 2 * kStraight + 2 * kPi * kRadius;
    const auto at = [&](double s) -> std::array<double, 2> {
        s = std::fmod(s, lap);
        if (s < kStraight) return {-100.0 + s, 0.0};
        s -= kStraight;
        if (s < kPi * kRadius) return {100.0 + kRadius * std::sin(s / kRadius), kRadius - kRadius * std::cos(s / kRadius)};
        s -= kPi * kRadius;
        if (s < kStraight) return {100.0 - s, 2 * kRadius};
        s -= kStraight;
        return {-100.0 - kRadius * std::sin(s / kRadius), kRadius + kRadius * std::cos(s / kRadius)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("deck " + std::to_string(int(c.width)) + " m wide, " + std::to_string(int(c.height)) +
                     " m over the valley, the model " + std::to_string(int(c.placed_at)) + " m over the recording");
        std::vector<Vec3> track;
        std::vector<double> times;
        constexpr double kSpeed = 30.0;
        const std::size_t n = std::size_t(30 * lap);
        const std::vector<double> error = gnss_error(n, 1.0 / kSpeed, 1.5, 100.0, c.seed);
        for (std::size_t i = 0; i < n; ++i) {
            const auto p = at(double(i));
            track.push_back({p[0], p[1], c.height + error[i]});
            times.push_back(double(i) / kSpeed);
        }
        const GroundBounds b = ground_grid_bounds(track, {0, 0, 0});
        ASSERT_EQ(std::fmod(b.y0, 2.0), 0.0);  // the deck's sides on cell edges
        const double half = c.width / 2;
        const auto in_valley = [](double x, double y) { return std::abs(x) < 100.0 && std::abs(y) < 40.0; };
        const MeshModel model = lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
            if (!in_valley(x, y) || std::abs(y) < half) {
                h.push_back(c.height);
            } else {
                h.push_back(0.0);
                // The bridge's sides just beside the deck, every half metre up.
                if (std::abs(std::abs(y) - half) < 0.5)
                    for (double z = 0.5; z < c.height; z += 0.5) h.push_back(z);
            }
        });
        const GroundGrid g = grid_of(b, model, c.placed_at);
        const MeshModel road = lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double, double, std::vector<double>& h) {
            h.push_back(c.height);
        });
        const GroundGrid truth = grid_of(b, road, c.placed_at);
        const std::vector<Vec3> laid = lay_track_on_grid(&g, track, times);
        ASSERT_EQ(laid.size(), track.size());
        const Worst w = worst_off(laid, track, [&](std::size_t) { return &truth; });
        EXPECT_EQ(w.checked, track.size());
        EXPECT_LE(w.off, 0.1) << "at point " << w.at << " (" << track[w.at][0] << ", " << track[w.at][1] << ")";
    }
}

// Along a straight road on a grade of 3 %, a deck 6 to 60 m long across it (an overpass, a
// grandstand, a building over a street circuit) 5 or 8 m over the road; the road under it is in
// the model or not. There and back, the altitude 0.8 m over the road and wandering by 0.3 m.
// Before, the line rose on ramps of 35 % to 0.24 m (6 m) to 8.1 m (60 m) over the road.
TEST(GroundLevels, ARoadUnderADeckStaysOnTheRoad) {
    struct Case {
        double length, height;
        bool road_under;
    };
    std::vector<Case> cases;
    for (const double length : {6.0, 14.0, 30.0, 60.0})
        for (const double height : {5.0, 8.0})
            for (const bool road_under : {true, false}) cases.push_back({length, height, road_under});
    const auto road = [](double x) { return 0.03 * x; };
    std::vector<Vec3> track;
    std::vector<double> times;
    for (int pass = 0; pass < 2; ++pass)
        for (double s = 0.0; s <= 300.0; s += 1.0) {
            const double x = pass == 0 ? -150.0 + s : 150.0 - s, t = (pass * 301 + s) / 20.0;
            track.push_back({x, 0.0, road(x) + 0.8 + 0.3 * std::sin(t / 20.0)});
            times.push_back(t);
        }
    const GroundBounds b = ground_grid_bounds(track, {0, 0, 0});
    const MeshModel bare = lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double, std::vector<double>& h) {
        h.push_back(road(x));
    });
    const GroundGrid truth = grid_of(b, bare);
    for (const Case& c : cases) {
        SCOPED_TRACE("a deck " + std::to_string(int(c.length)) + " m long, " + std::to_string(int(c.height)) + " m high" +
                     (c.road_under ? ", the road under it in the model" : ", only its top in the model"));
        const auto under_deck = [&](double x, double y) { return std::abs(x - 10.0) < c.length / 2 && std::abs(y) < 20.0; };
        const MeshModel model = lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
            if (!under_deck(x, y) || c.road_under) h.push_back(road(x));
            if (under_deck(x, y)) h.push_back(road(10.0) + c.height);
        });
        const GroundGrid g = grid_of(b, model);
        const std::vector<Vec3> laid = lay_track_on_grid(&g, track, times);
        ASSERT_EQ(laid.size(), track.size());
        // Where the model has the road, on it; under a deck without it, on the altitude moved to
        // meet the road at either end (no hump).
        const auto covered = [&](std::size_t i) { return std::abs(track[i][0] - 10.0) < c.length / 2 + 2.0; };
        const Worst w = worst_off(laid, track, [&](std::size_t i) { return c.road_under || !covered(i) ? &truth : nullptr; });
        EXPECT_GT(w.checked, track.size() / 2);
        EXPECT_LE(w.off, 0.1) << "at x = " << track[w.at][0];
        const Worst hidden = worst_off(laid, track, [&](std::size_t i) { return covered(i) ? &truth : nullptr; });
        EXPECT_LE(hidden.off, c.road_under ? 0.1 : 0.3) << "at x = " << track[hidden.at][0];
    }
}

// A road through a modelled hill 10 to 30 m high and 40 to 200 m long, with faces of 100 %, that
// the model does not hollow. Before, the line climbed the faces and lay 10 to 30 m over the road.
TEST(GroundLevels, ATunnelKeepsTheAltitudeJoinedToTheRoadAtBothEnds) {
    struct Case {
        double height, length;
    };
    const Case cases[] = {{10.0, 40.0}, {10.0, 200.0}, {30.0, 40.0}, {30.0, 200.0}};
    const auto road = [](double x) { return 2.0 + 0.02 * x; };
    std::vector<Vec3> track;
    std::vector<double> times;
    for (int pass = 0; pass < 2; ++pass)
        for (double s = 0.0; s <= 500.0; s += 1.0) {
            const double x = pass == 0 ? -250.0 + s : 250.0 - s, t = (pass * 501 + s) / 20.0;
            track.push_back({x, 0.0, road(x) + 0.8 + 0.3 * std::sin(t / 20.0)});
            times.push_back(t);
        }
    const GroundBounds b = ground_grid_bounds(track, {0, 0, 0});
    const MeshModel bare = lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double, std::vector<double>& h) {
        h.push_back(road(x));
    });
    const GroundGrid truth = grid_of(b, bare);
    for (const Case& c : cases) {
        SCOPED_TRACE("a hill " + std::to_string(int(c.height)) + " m high, " + std::to_string(int(c.length)) + " m long");
        const auto hill = [&](double x, double y) {
            const double over = std::max(std::abs(x) - c.length / 2, std::abs(y) - 50.0);
            return std::clamp(c.height - std::max(0.0, over), 0.0, c.height);
        };
        const MeshModel model = lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
            h.push_back(road(x) + hill(x, y));
        });
        const GroundGrid g = grid_of(b, model);
        const std::vector<Vec3> laid = lay_track_on_grid(&g, track, times);
        ASSERT_EQ(laid.size(), track.size());
        const auto covered = [&](std::size_t i) { return hill(track[i][0], 0.0) > 0.0 || hill(track[i][0] + 2, 0.0) > 0.0 ||
                                                         hill(track[i][0] - 2, 0.0) > 0.0; };
        const Worst open = worst_off(laid, track, [&](std::size_t i) { return covered(i) ? nullptr : &truth; });
        EXPECT_GT(open.checked, track.size() / 3);
        EXPECT_LE(open.off, 0.1) << "at x = " << track[open.at][0];
        const Worst inside = worst_off(laid, track, [&](std::size_t i) { return covered(i) ? &truth : nullptr; });
        EXPECT_LE(inside.off, 0.3) << "at x = " << track[inside.at][0];
        for (std::size_t i = 1; i < laid.size(); ++i) {
            if (i != laid.size() / 2) {
                EXPECT_LE(std::abs(laid[i][2] - laid[i - 1][2]), 0.35) << "at x = " << track[i][0];
            }
        }
    }
}

// A terrace road 8 m wide on a hillside of 40 %, under trees 4 or 10 m high over its downhill lane
// or over the whole road for 30 m; the model has the road under them, more sparsely than the
// leaves. The track keeps to the downhill lane. Before, the line lay up to 3.2 m off the road.
TEST(GroundLevels, ACanopyOverALaneLeavesTheLaneOnTheRoad) {
    struct Case {
        double height;
        bool whole_road;
    };
    const Case cases[] = {{4.0, false}, {10.0, false}, {4.0, true}, {10.0, true}};
    // The road along y = 100 at 40 m; the lane's centre 2 m downhill.
    const auto terrain = [](double, double y) { return std::abs(y - 100.0) < 4.0 ? 40.0 : 0.4 * y; };
    std::vector<Vec3> track;
    std::vector<double> times;
    for (int pass = 0; pass < 2; ++pass)
        for (double s = 0.0; s <= 160.0; s += 1.0) {
            const double x = pass == 0 ? -80.0 + s : 80.0 - s, t = (pass * 161 + s) / 15.0;
            track.push_back({x, 98.0, 40.0 + 0.6 * std::sin(t / 10.0)});
            times.push_back(t);
        }
    const GroundBounds b = ground_grid_bounds(track, {0, 0, 0});
    const MeshModel bare = lattice_model(b.x0, b.x1, b.y0, b.y1, 0.5, [&](double x, double y, std::vector<double>& h) {
        h.push_back(terrain(x, y));
    });
    const GroundGrid truth = grid_of(b, bare);
    for (const Case& c : cases) {
        SCOPED_TRACE("trees " + std::to_string(int(c.height)) + " m high over " + (c.whole_road ? "the road" : "the lane"));
        // Under the trees the capture holds a quarter of the road's points and two layers of leaves.
        const MeshModel model = lattice_model(b.x0, b.x1, b.y0, b.y1, 0.5, [&](double x, double y, std::vector<double>& h) {
            const bool shaded = std::abs(x) < 15.0 && (c.whole_road ? std::abs(y - 100.0) < 6.0 : y < 100.0 && y > 93.0);
            const bool seen = !shaded || (std::fmod(x + 1000.25, 1.0) < 0.1 && std::fmod(y + 1000.25, 1.0) < 0.1);
            if (seen) h.push_back(terrain(x, y));
            if (shaded) {
                h.push_back(terrain(x, y) + c.height);
                h.push_back(terrain(x, y) + c.height + 0.6);
            }
        });
        const GroundGrid g = grid_of(b, model);
        const std::vector<Vec3> laid = lay_track_on_grid(&g, track, times);
        ASSERT_EQ(laid.size(), track.size());
        const Worst w = worst_off(laid, track, [&](std::size_t) { return &truth; });
        EXPECT_EQ(w.checked, track.size());
        EXPECT_LE(w.off, 0.1) << "at x = " << track[w.at][0];
    }
}

// A grid's levels: a deck over a road keeps both, a sloping road or a hillside in one cell is one
// level at the cell's own height, and a mesh's large faces give their height at the cells they
// cover although they hold no vertex there.
TEST(GroundLevels, CellsKeepTheLevelsOfTheModelsSurfaces) {
    const GroundBounds b{0, 8, 0, 2, 2.0, 4, 1};
    MeshModel m;
    const auto vertex = [&](double x, double y, double z) { m.vertices.push_back({{float(x), float(y), float(z)}, {0, 0, 1}, {0, 0}}); };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double x = 0.25 + 0.5 * i, y = 0.25 + 0.5 * j;
            vertex(x, y, 0.0);                // cell 0: a road ...
            vertex(x, y, 6.0);                // ... under a deck
            vertex(2 + x, y, 0.4 * x);        // cell 1: a road rising 40 %
            vertex(4 + x, y, 1.0 * (x + y));  // cell 2: a hillside of 100 % both ways
        }
    // Cell 3: two triangles 5 m up, no vertex inside.
    const std::uint32_t first = std::uint32_t(m.vertices.size());
    vertex(5.5, -1, 5.0);
    vertex(9, -1, 5.0);
    vertex(9, 3, 5.0);
    vertex(5.5, 3, 5.0);
    m.indices = {first, first + 1, first + 2, first, first + 2, first + 3};
    GeoRef georef;
    georef.axes = kAxesZUp;
    const GroundGrid g = build_ground_grid(b, georef, std::nullopt, nullptr, &m);
    const auto levels = [&](std::size_t c) {
        const std::span<const float> l = ground_cell_levels(g, c);
        return std::vector<float>(l.begin(), l.end());
    };
    EXPECT_EQ(levels(0), (std::vector<float>{0.0f, 6.0f}));
    EXPECT_EQ(g.cells[0], 0.0f);  // the lookup's seventh lowest: the road
    EXPECT_EQ(levels(1), std::vector<float>{g.cells[1]});
    EXPECT_EQ(levels(2), std::vector<float>{g.cells[2]});
    EXPECT_EQ(levels(3), std::vector<float>{5.0f});
    // Without vertices enough, the cell's height is its face's: filling it from its neighbour, as
    // before, lifted a decimated mesh's cells to the few vertices at a deck's edge beside them.
    EXPECT_EQ(g.cells[3], 5.0f);

    // A grid made without levels has its height as a known cell's one level.
    GroundGrid plain;
    plain.nx = 2;
    plain.cells = {3.0f, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(ground_cell_levels(plain, 0).size(), 1u);
    EXPECT_EQ(ground_cell_levels(plain, 0)[0], 3.0f);
    EXPECT_TRUE(ground_cell_levels(plain, 1).empty());
}

// The cells' levels and the lookup on made models whose columns hold more than a road and a deck:
// undersides, walls, car parks, decks stacked past four, a decimated mesh, faces at absurd
// coordinates. Every level must be a surface a car can be on (within 0.1 m), every such surface
// a level, and the lookup on the lowest of them. Before, the underside and the deck's top, the
// wall's points, the road and the deck, or the floors past four merged into means that are no
// surface; the decimated mesh's cells took the few vertices at the deck's edge; the far faces'
// cells were cast from 1.85e19.

void vertex(MeshModel& m, double x, double y, double z) {
    m.vertices.push_back({{float(x), float(y), float(z)}, {0, 0, 1}, {0, 0}});
}

// A horizontal rectangle at height z as a lattice of vertices `pitch` apart (none when pitch is 0)
// and its two triangles.
void slab(MeshModel& m, double x0, double x1, double y0, double y1, double z, double pitch) {
    const auto first = std::uint32_t(m.vertices.size());
    vertex(m, x0, y0, z);
    vertex(m, x1, y0, z);
    vertex(m, x1, y1, z);
    vertex(m, x0, y1, z);
    m.indices.insert(m.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    if (pitch > 0.0)
        for (double y = y0 + pitch / 2; y < y1; y += pitch)
            for (double x = x0 + pitch / 2; x < x1; x += pitch) vertex(m, x, y, z);
}

struct Model {
    std::optional<MeshModel> mesh;
    std::optional<SplatModel> splats;
};

struct Case {
    std::string what;
    std::function<Model()> make;
    // The surfaces a car can be on at (x, y), lowest first; the cells checked are those where it
    // gives any.
    std::function<std::vector<double>(double x, double y)> surfaces;
    // The lookup on the lowest surface. A coarse model's cell holds as few points of the road as
    // of the deck, and its height (the 7th lowest) is the deck's: the track is laid on the levels.
    bool lookup_on_lowest = true;
};

// The road of the deck cases, 80 m by 12 m.
bool on_road(double x, double y) { return std::abs(x) < 40 && std::abs(y) < 6; }

Case deck_with_underside(double below) {
    return {"a deck 6 m over a road, its underside " + std::to_string(below).substr(0, 3) + " m below its top",
            [below] {
                MeshModel m;
                slab(m, -40, 40, -6, 6, 0.0, 0.5);
                slab(m, -10, 10, -6, 6, 6.0, 0.5);
                slab(m, -10, 10, -6, 6, 6.0 - below, 0.5);
                return Model{m, {}};
            },
            [](double x, double y) { return on_road(x, y) ? std::abs(x) < 10 ? std::vector<double>{0.0, 6.0} : std::vector<double>{0.0} : std::vector<double>{}; }};
}

Case splat_wall(double height) {
    return {"a splat wall " + std::to_string(int(height)) + " m high through a deck's cells over a road",
            [height] {
                SplatModel s;
                std::mt19937 rng{static_cast<unsigned>(height)};
                std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
                const auto splat = [&](double x, double y, double z) {
                    s.positions.push_back({float(x), float(y), float(z) + noise(rng)});
                    s.colours.push_back({200, 200, 200, 255});
                };
                for (double x = -39.875; x < 40; x += 0.25)
                    for (double y = -5.875; y < 6; y += 0.25) {
                        splat(x, y, 0.0);
                        if (std::abs(x) < 10) splat(x, y, 6.0);
                    }
                // Along the road, through the deck: as many splats a square metre as the road.
                for (double x = -39.875; x < 40; x += 0.25)
                    for (double z = 0.125; z < height; z += 0.25) splat(x, 1.3, z);
                s.covariances.resize(s.positions.size());
                return Model{{}, s};
            },
            [](double x, double y) { return on_road(x, y) ? std::abs(x) < 10 ? std::vector<double>{0.0, 6.0} : std::vector<double>{0.0} : std::vector<double>{}; }};
}

// Models of a vertex a metre (4 in a 2 m cell, so no surface takes 10 of its 16 parts): a deck
// 6 m over a road with its underside 0.45 m below; the same deck with a wall 9 m high along the
// road through its cells; a ramp of 15 % leaving the ground it is modelled over, up to a deck
// 1.5 m over it. Before, the deck took its underside's height, the wall's
// lower points lifted the road to 1 m.
void lattice(MeshModel& m, double x0, double x1, double y0, double y1, const std::function<double(double)>& z) {
    for (double y = y0 + 0.5; y < y1; y += 1.0)
        for (double x = x0 + 0.5; x < x1; x += 1.0) vertex(m, x, y, z(x));
}
const auto kFlat = [](double) { return 0.0; };

Case coarse_deck(bool wall) {
    return {wall ? "a coarse deck over a road with a wall through it" : "a coarse deck 0.45 m thick over a road",
            [wall] {
                MeshModel m;
                lattice(m, -40, 40, -6, 6, kFlat);
                lattice(m, -10, 10, -6, 6, [](double) { return 6.0; });
                if (!wall) lattice(m, -10, 10, -6, 6, [](double) { return 5.55; });
                for (double x = -39.5; wall && x < 40; x += 1.0)
                    for (double z = 0.5; z <= 9.0; z += 0.5) vertex(m, x, 1.5, z);
                return Model{m, {}};
            },
            [](double x, double y) { return on_road(x, y) ? std::abs(x) < 10 ? std::vector<double>{0.0, 6.0} : std::vector<double>{0.0} : std::vector<double>{}; },
            false};
}

Case coarse_ramp() {
    const auto ramp = [](double x) { return std::clamp(0.15 * (x + 30), 0.0, 1.5); };
    return {"a coarse ramp over the ground it leaves",
            [ramp] {
                MeshModel m;
                lattice(m, -40, 40, -6, 6, kFlat);
                lattice(m, -30, 40, -6, 6, ramp);
                return Model{m, {}};
            },
            [ramp](double x, double y) { return on_road(x, y) ? std::vector<double>{ramp(x)} : std::vector<double>{}; }};
}

// Floors 3 m apart over a ground slab, each 0.3 m thick (its underside modelled), vertices every
// half metre.
Case car_park(int floors) {
    return {"a car park of " + std::to_string(floors) + " floors over a slab",
            [floors] {
                MeshModel m;
                slab(m, -40, 40, -20, 20, 0.0, 0.5);
                for (int f = 1; f <= floors; ++f) {
                    slab(m, -16, 16, -12, 12, 3.0 * f, 0.5);
                    slab(m, -16, 16, -12, 12, 3.0 * f - 0.3, 0.5);
                }
                return Model{m, {}};
            },
            [floors](double x, double y) {
                if (std::abs(x) > 40) return std::vector<double>{};
                std::vector<double> out{0.0};
                if (std::abs(x) < 16 && std::abs(y) < 12)
                    for (int f = 1; f <= floors; ++f) out.push_back(3.0 * f);
                return out;
            }};
}

// Seven decks of an interchange 5 m apart over one square, faces only (their vertices outside).
Case stacked_faces() {
    return {"seven decks of large faces over the same cells",
            [] {
                MeshModel m;
                for (int k = 0; k < 7; ++k) slab(m, -40, 40, -20, 20, 5.0 * k, 0.0);
                return Model{m, {}};
            },
            [](double x, double) {
                std::vector<double> out;
                for (int k = 0; k < 7 && std::abs(x) < 40; ++k) out.push_back(5.0 * k);
                return out;
            }};
}

// A decimated road mesh: vertices every 2 m on the cells' corners, the faces between them; a deck
// 6 m over it, its underside 1 m below, whose end (a wall) has its edges sampled every half metre.
Case decimated_road() {
    return {"a decimated road mesh under a deck's end",
            [] {
                MeshModel m;
                const auto sheet = [&](double x0, double x1, double z) {
                    const auto first = std::uint32_t(m.vertices.size());
                    const int nx = int((x1 - x0) / 2) + 1, ny = 9;
                    for (int j = 0; j < ny; ++j)
                        for (int i = 0; i < nx; ++i) vertex(m, x0 + 2.0 * i, -8.0 + 2.0 * j, z);
                    for (int j = 0; j + 1 < ny; ++j)
                        for (int i = 0; i + 1 < nx; ++i) {
                            const std::uint32_t a = first + std::uint32_t(j * nx + i), b = a + 1, c = a + std::uint32_t(nx),
                                                d = c + 1;
                            m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
                        }
                };
                sheet(-40, 40, 0.0);
                sheet(0, 40, 6.0);
                sheet(0, 40, 5.0);
                for (double y = -8; y <= 8; y += 0.5) {
                    vertex(m, 0.0, y, 6.0);
                    vertex(m, 0.0, y, 5.0);
                }
                return Model{m, {}};
            },
            [](double x, double y) {
                if (std::abs(x) > 38 || std::abs(y) > 8) return std::vector<double>{};
                return x > 0 ? std::vector<double>{0.0, 6.0} : std::vector<double>{0.0};
            }};
}

// Ground faces and vertices, and a face and vertices 3.7e19 m away.
Case faces_far_away() {
    return {"a ground with faces 3.7e19 m away",
            [] {
                MeshModel m;
                slab(m, -40, 40, -20, 20, 1.0, 0.5);
                slab(m, -3.7e19, 3.7e19, -3.7e19, 3.7e19, 5.0, 0.0);
                slab(m, 3.7e19, 3.8e19, 3.7e19, 3.8e19, -4.0, 0.0);
                return Model{m, {}};
            },
            [](double x, double) { return std::abs(x) < 40 ? std::vector<double>{1.0, 5.0} : std::vector<double>{}; }};
}

GroundGrid build(const GroundBounds& b, const Model& model) {
    GeoRef georef;
    georef.axes = kAxesZUp;
    return build_ground_grid(b, georef, std::nullopt, model.splats ? &*model.splats : nullptr,
                             model.mesh ? &*model.mesh : nullptr);
}

TEST(GroundLevels, EachLevelIsASurfaceACarCanBeOn) {
    std::vector<Case> cases;
    for (const double below : {0.3, 0.5, 1.0, 1.5, 2.0}) cases.push_back(deck_with_underside(below));
    for (const double height : {8.0, 12.0}) cases.push_back(splat_wall(height));
    for (const bool wall : {false, true}) cases.push_back(coarse_deck(wall));
    cases.push_back(coarse_ramp());
    for (const int floors : {4, 5, 6}) cases.push_back(car_park(floors));
    cases.push_back(stacked_faces());
    cases.push_back(decimated_road());
    cases.push_back(faces_far_away());
    const GroundBounds b{-40, 40, -20, 20, 2.0, 40, 20};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GroundGrid g = build(b, c.make());
        ASSERT_EQ(g.cells.size(), 800u);
        double worst_level = 0.0, worst_missing = 0.0, worst_lookup = 0.0;
        std::string where_level, where_missing, where_lookup;
        std::size_t checked = 0;
        const auto near = [](const std::vector<double>& to, double z) {
            double d = std::numeric_limits<double>::infinity();
            for (double s : to) d = std::min(d, std::abs(s - z));
            return d;
        };
        for (std::size_t cell = 0; cell < g.cells.size(); ++cell) {
            const double x = b.x0 + (double(cell % b.nx) + 0.5) * b.step, y = b.y0 + (double(cell / b.nx) + 0.5) * b.step;
            const std::vector<double> surfaces = c.surfaces(x, y);
            if (surfaces.empty()) continue;
            ++checked;
            const std::span<const float> levels = ground_cell_levels(g, cell);
            const std::vector<double> got(levels.begin(), levels.end());
            const std::string at = " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            for (const double l : got)
                if (const double d = near(surfaces, l); d > worst_level) {
                    worst_level = d;
                    where_level = std::to_string(l) + at;
                }
            for (const double s : surfaces)
                if (const double d = near(got, s); d > worst_missing) {
                    worst_missing = d;
                    where_missing = std::to_string(s) + at;
                }
            // The lookup between the cell's centre and its neighbour's, on the lowest surface.
            for (const double dx : {0.0, 0.5, 1.0}) {
                if (!c.lookup_on_lowest) break;
                const double lowest = c.surfaces(x + dx, y).empty() ? kNaN : c.surfaces(x + dx, y)[0];
                if (!std::isfinite(lowest) || c.surfaces(x + 2.0, y).empty() || c.surfaces(x + 2.0, y)[0] != lowest) continue;
                const double h = ground_grid_height(&g, x + dx, y, kNaN);
                if (!(std::abs(h - lowest) <= worst_lookup)) {
                    worst_lookup = std::abs(h - lowest);
                    where_lookup = std::to_string(h) + " at (" + std::to_string(x + dx) + ", " + std::to_string(y) + ")";
                }
            }
        }
        EXPECT_GT(checked, 100u);
        EXPECT_LE(worst_level, 0.1) << "a level off every surface: " << where_level;
        EXPECT_LE(worst_missing, 0.1) << "a surface without its level: " << where_missing;
        EXPECT_LE(worst_lookup, 0.1) << "the lookup off the lowest surface: " << where_lookup;
    }
}

// A build that is told to stop returns at once with no cell known, for a mesh and for splats.
TEST(GroundLevels, ACancelledBuildReturnsWithoutCells) {
    const GroundBounds b{-40, 40, -20, 20, 2.0, 40, 20};
    const std::atomic<bool> cancel{true};
    GeoRef georef;
    georef.axes = kAxesZUp;
    const Model mesh = car_park(3).make(), splats = splat_wall(8).make();
    for (const Model* m : {&mesh, &splats}) {
        const GroundGrid g = build_ground_grid(b, georef, std::nullopt, m->splats ? &*m->splats : nullptr,
                                               m->mesh ? &*m->mesh : nullptr, &cancel);
        EXPECT_TRUE(g.levels.empty());
        EXPECT_EQ(ground_grid_height(&g, 0.0, 0.0, -7.0), -7.0);
        const GroundGrid whole = build(b, *m);
        EXPECT_NEAR(ground_grid_height(&whole, 0.0, 0.0, -7.0), 0.0, 0.05);
    }
}

}  // namespace ground_levels_test
}  // namespace lum
