// The track laid on models drawn from a seed, each recorded with a consumer receiver's altitude
// error drawn too (Gauss-Markov, σ 0.5–3 m, τ 30–300 s, 3–30 laps): bridges, decks over a road
// and walls beside it, a figure-eight over a ground plane, an interchange over a ring road, car
// parks, hills the model does not hollow. Every lap lies within 0.1 m of the lookup on the model of
// its own road alone where that model has it, within 0.5 m under a model that hides it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "environment/ground_grid.h"
#include "environment/ground_track.h"
#include "environment/mesh.h"
#include "support/ground_models.h"

namespace lum {
namespace ground_track_random_test {

constexpr double kPi = 3.141592653589793;
constexpr double kSpeed = 25.0;  // m/s
constexpr double kSpacing = 2.0;  // m between points (12.5 Hz)

using test::grid_of;
using test::lattice_model;

// A closed lap: its length and the point at a distance along it.
struct Lap {
    double length;
    std::function<std::array<double, 2>(double)> at;
};

// An oval of two straights along x (the first at y = 0, driven east) joined by half circles.
Lap oval(double straight, double radius) {
    return {2 * straight + 2 * kPi * radius, [=](double s) -> std::array<double, 2> {
                s = std::fmod(s, 2 * straight + 2 * kPi * radius);
                if (s < straight) return {-straight / 2 + s, 0.0};
                s -= straight;
                if (s < kPi * radius)
                    return {straight / 2 + radius * std::sin(s / radius), radius - radius * std::cos(s / radius)};
                s -= kPi * radius;
                if (s < straight) return {straight / 2 - s, 2 * radius};
                s -= straight;
                return {-straight / 2 - radius * std::sin(s / radius), radius + radius * std::cos(s / radius)};
            }};
}

// The receiver's error of one recording.
struct Error {
    double sigma, tau;
    int laps;
    unsigned seed;
};
Error draw_error(std::mt19937& rng) {
    Error e;
    e.sigma = std::uniform_real_distribution<double>(0.5, 3.0)(rng);
    e.tau = std::exp(std::uniform_real_distribution<double>(std::log(30.0), std::log(300.0))(rng));
    e.laps = std::uniform_int_distribution<int>(3, 30)(rng);
    e.seed = unsigned(rng());
    return e;
}
std::string describe(const Error& e) {
    char text[96];
    std::snprintf(text, sizeof text, "σ %.2f m, τ %.0f s, %d laps, seed %u", e.sigma, e.tau, e.laps, e.seed);
    return text;
}

// Laps of `lap`, points kSpacing apart, at the height road(s, x, y) plus the receiver's error.
struct Recording {
    std::vector<Vec3> track;
    std::vector<double> times, driven;  // driven: distance along the lap
};
Recording record(const Lap& lap, const Error& e, const std::function<double(double, double, double)>& road) {
    Recording r;
    const std::size_t per_lap = std::size_t(lap.length / kSpacing), n = per_lap * std::size_t(e.laps);
    const std::vector<double> error = test::gnss_error(n, kSpacing / kSpeed, e.sigma, e.tau, e.seed);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = kSpacing * double(i % per_lap);
        const auto p = lap.at(s);
        r.track.push_back({p[0], p[1], road(s, p[0], p[1]) + error[i]});
        r.times.push_back(double(i) * kSpacing / kSpeed);
        r.driven.push_back(s);
    }
    return r;
}

// What the test saw, printed once at its end: models, recordings, laps and the worst distances.
struct Tally {
    const char* what;
    int models = 0, draws = 0, laps = 0;
    double worst = 0.0, worst_hidden = 0.0;
    ~Tally() {
        std::printf("[ %s ] %d models, %d recordings, %d laps: worst %.3f m on the model's road, %.3f m where it hides it\n",
                    what, models, draws, laps, worst, worst_hidden);
    }
};

// Lays the recording on `model` and checks it against `truth` (0.1 m) where `hidden(i)` is false,
// against it within 0.5 m where true.
void check(Tally& tally, const GroundGrid& model, const Recording& r, const std::function<const GroundGrid*(std::size_t)>& truth,
           const std::function<bool(std::size_t)>& hidden, int laps) {
    const std::vector<Vec3> laid = lay_track_on_grid(&model, r.track, r.times);
    ASSERT_EQ(laid.size(), r.track.size());
    const test::Worst seen = test::worst_off(laid, r.track, [&](std::size_t i) { return hidden(i) ? nullptr : truth(i); });
    const test::Worst unseen = test::worst_off(laid, r.track, [&](std::size_t i) { return hidden(i) ? truth(i) : nullptr; });
    EXPECT_GT(seen.checked, r.track.size() / 2);
    EXPECT_LE(seen.off, 0.1) << "at point " << seen.at << " (" << r.track[seen.at][0] << ", " << r.track[seen.at][1]
                             << "), lap " << seen.at / std::size_t(r.driven.size() / std::size_t(laps));
    EXPECT_LE(unseen.off, 0.5) << "at point " << unseen.at << " (" << r.track[unseen.at][0] << ", " << r.track[unseen.at][1] << ")";
    ++tally.draws;
    tally.laps += laps;
    tally.worst = std::max(tally.worst, seen.off);
    tally.worst_hidden = std::max(tally.worst_hidden, unseen.off);
}

// A bridge 4–16 m wide and 3–10 m high carries the first straight over a valley 100 m long; the
// valley floor under the deck is in the model or not (a capture from above), the bridge's sides
// too, and in half of them an underside up to 2 m under the deck. The model placed up to 3 m off.
void bridges(unsigned seed, int models) {
    Tally tally{"bridges"};
    const Lap lap = oval(160.0, 40.0);
    std::mt19937 rng(seed);
    for (int model = 0; model < models; ++model) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double width = 4 + 12 * u(rng), height = 3 + 7 * u(rng), placed = -3 + 6 * u(rng);
        const bool floor_under = u(rng) < 0.5, sides = u(rng) < 0.5;
        const double underside = u(rng) < 0.5 ? 0.0 : 2 * u(rng);
        ++tally.models;
        for (int draw = 0; draw < 2; ++draw) {
            const Error e = draw_error(rng);
            SCOPED_TRACE("a bridge " + std::to_string(width) + " m wide, " + std::to_string(height) + " m high" +
                         (floor_under ? ", the valley under it" : "") + (sides ? ", its sides" : "") + ", underside " +
                         std::to_string(underside) + " m; " + describe(e));
            const Recording r = record(lap, e, [&](double, double, double) { return height; });
            const GroundBounds b = ground_grid_bounds(r.track, {0, 0, 0});
            const auto in_valley = [](double x, double y) { return std::abs(x) < 50.0 && std::abs(y) < 30.0; };
            const GroundGrid g = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
                const bool deck = std::abs(y) < width / 2;
                if (!in_valley(x, y)) return h.push_back(height);
                if (deck) {
                    h.push_back(height);
                    if (underside > 0.0) h.push_back(height - underside);
                }
                if (!deck || floor_under) h.push_back(0.0);
                if (sides && !deck && std::abs(std::abs(y) - width / 2) < 0.5)
                    for (double z = 0.5; z < height; z += 0.5) h.push_back(z);
            }), placed);
            const GroundGrid truth = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double, double, std::vector<double>& h) {
                h.push_back(height);
            }), placed);
            check(tally, g, r, [&](std::size_t) { return &truth; }, [](std::size_t) { return false; }, e.laps);
        }
    }
}

// A road on a grade of 2 % under a deck 6–60 m long and 5–8 m high across the first straight; the
// road under it is in the model or not; in half the models with the road (all with `walls`) a
// wall 8–12 m high stands at the road's edge in the cells the lap reads, from 20 m before the deck
// to 20 m after it.
void decks(unsigned seed, int models, bool walls = false) {
    Tally tally{"decks over a road"};
    const Lap lap = oval(160.0, 40.0);
    const auto ground = [](double x, double) { return 0.02 * x; };
    std::mt19937 rng(seed);
    for (int model = 0; model < models; ++model) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double length = 6 + 54 * u(rng), height = 5 + 3 * u(rng), at = -40 + 80 * u(rng);
        const bool road_under = u(rng) < 0.5;
        const bool walled = (u(rng) < 0.5 || walls) && road_under;
        const double wall = walled ? 8 + 4 * u(rng) : 0.0;
        ++tally.models;
        for (int draw = 0; draw < 2; ++draw) {
            const Error e = draw_error(rng);
            SCOPED_TRACE("a deck " + std::to_string(length) + " m long, " + std::to_string(height) + " m high" +
                         (road_under ? ", the road under it" : "") + (wall > 0 ? ", a wall " + std::to_string(wall) + " m high" : "") +
                         "; " + describe(e));
            const Recording r = record(lap, e, [&](double, double x, double y) { return ground(x, y); });
            const GroundBounds b = ground_grid_bounds(r.track, {0, 0, 0});
            const auto under_deck = [&](double x, double y) { return std::abs(x - at) < length / 2 && std::abs(y) < 20.0; };
            const GroundGrid g = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
                if (!under_deck(x, y) || road_under) h.push_back(ground(x, y));
                if (under_deck(x, y)) h.push_back(ground(at, 0) + height);
                if (wall > 0 && std::abs(y - 1.5) < 0.5 && std::abs(x - at) < length / 2 + 20)
                    for (double z = 0.5; z < wall; z += 0.5) h.push_back(ground(x, y) + z);
            }));
            const GroundGrid truth = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
                h.push_back(ground(x, y));
            }));
            const auto hidden = [&](std::size_t i) {
                return !road_under && std::abs(r.track[i][0] - at) < length / 2 + 2 && std::abs(r.track[i][1]) < 22.0;
            };
            check(tally, g, r, [&](std::size_t) { return &truth; }, hidden, e.laps);
        }
    }
}

// A figure-eight (a lemniscate of 0.79–0.81 km) over a ground plane, one branch over the other on
// a deck 7–8 m high and 40 m long reached by ramps of 5 %; the plane runs round the road, and in
// half the models (all with `plane_under_road`) under the ramps and the deck too. Both laps keep
// to their own branch at the crossing, and the open ground is its lookup.
void figure_eights(unsigned seed, int models, bool plane_under_road = false) {
    Tally tally{"figure-eights"};
    std::mt19937 rng(seed);
    for (int model = 0; model < models; ++model) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double a = 148 + 6 * u(rng), deck = 7 + u(rng);
        const bool plane_under = u(rng) < 0.5 || plane_under_road;
        // The centreline every 0.25 m, and the distance along it.
        const test::Centreline centre = test::lemniscate(a, 40000);
        const std::vector<std::array<double, 2>>& line = centre.line;
        const std::vector<double>& along = centre.along;
        const double length = along.back(), over = length / 4, under = 3 * length / 4;
        const auto from = [&](double s, double to) {
            const double d = std::fmod(std::abs(s - to), length);
            return std::min(d, length - d);
        };
        const auto road_height = [&](double s) { return std::max(0.0, deck - 0.05 * std::max(0.0, from(s, over) - 20.0)); };
        const auto point_at = [&](double s) {
            return line[std::size_t(std::lower_bound(along.begin(), along.end(), std::fmod(s, length)) - along.begin()) %
                        line.size()];
        };
        const Lap lap{std::floor(length), point_at};
        // The road 12 m wide, vertices every 0.5 m; `leave_out` drops a stretch of it.
        const auto corridor = [&](MeshModel& m, const std::function<bool(double)>& leave_out) {
            test::add_corridor(m, centre, road_height, leave_out);
        };
        ++tally.models;
        for (int draw = 0; draw < 2; ++draw) {
            Error e = draw_error(rng);
            e.laps = std::min(e.laps, 12);
            SCOPED_TRACE("a figure-eight of " + std::to_string(length) + " m, its deck " + std::to_string(deck) + " m high; " +
                         describe(e));
            const Recording r = record(lap, e, [&](double s, double, double) { return road_height(s); });
            const GroundBounds b = ground_grid_bounds(r.track, {0, 0, 0});
            // The cells of a metre within 6 m of the centreline: the road's, where the plane stops
            // unless it runs under the road too.
            const std::size_t wide = std::size_t(b.x1 - b.x0) + 1, high = std::size_t(b.y1 - b.y0) + 1;
            std::vector<std::uint8_t> road_cell(wide * high, 0);
            for (std::size_t k = 0; k < line.size(); k += 2)
                for (double dy = -6.5; dy <= 6.5; dy += 0.5)
                    for (double dx = -6.5; dx <= 6.5; dx += 0.5) {
                        if (std::hypot(dx, dy) > 6.0) continue;
                        const double x = line[k][0] + dx - b.x0, y = line[k][1] + dy - b.y0;
                        if (x >= 0 && y >= 0 && x < double(wide) && y < double(high)) road_cell[std::size_t(x) + std::size_t(y) * wide] = 1;
                    }
            MeshModel all = lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
                if (plane_under || !road_cell[std::size_t(x - b.x0) + std::size_t(y - b.y0) * wide]) h.push_back(0.0);
            });
            corridor(all, [](double) { return false; });
            MeshModel over_only, under_only = lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0,
                                                           [](double, double, std::vector<double>& h) { h.push_back(0.0); });
            corridor(over_only, [&](double s) { return from(s, under) < 15.0; });
            corridor(under_only, [&](double s) { return from(s, over) < 15.0; });
            const GroundGrid g = grid_of(b, all), over_truth = grid_of(b, over_only), under_truth = grid_of(b, under_only);
            check(tally, g, r, [&](std::size_t i) { return from(r.driven[i], under) < 60.0 ? &under_truth : &over_truth; },
                  [](std::size_t) { return false; }, e.laps);
        }
    }
}

// An interchange over a ring road: two straight decks 12 m wide, 7 and 14 m high, cross the first
// straight at x = 0 in two other directions; the ring road is one level everywhere else. Every
// lap keeps to the ring road under them and its open ground is its lookup.
void interchanges(unsigned seed, int models) {
    Tally tally{"interchanges"};
    const Lap lap = oval(160.0, 40.0);
    std::mt19937 rng(seed);
    for (int model = 0; model < models; ++model) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double low = 7 + u(rng), high = 14 + u(rng), turn_a = 0.4 + 0.4 * u(rng), turn_b = 2.0 + 0.6 * u(rng);
        ++tally.models;
        for (int draw = 0; draw < 2; ++draw) {
            const Error e = draw_error(rng);
            SCOPED_TRACE("decks " + std::to_string(low) + " and " + std::to_string(high) + " m high; " + describe(e));
            const Recording r = record(lap, e, [](double, double, double) { return 0.0; });
            const GroundBounds b = ground_grid_bounds(r.track, {0, 0, 0});
            const auto on_deck = [](double x, double y, double turn) {
                return std::abs(-std::sin(turn) * x + std::cos(turn) * y) < 6.0;
            };
            const GroundGrid g = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
                h.push_back(0.0);
                if (on_deck(x, y, turn_a)) h.push_back(low);
                if (on_deck(x, y, turn_b)) h.push_back(high);
            }));
            const GroundGrid truth = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0,
                                                              [](double, double, std::vector<double>& h) { h.push_back(0.0); }));
            check(tally, g, r, [&](std::size_t) { return &truth; }, [](std::size_t) { return false; }, e.laps);
        }
    }
}

// A car park of 2–6 floors 3 m apart over a ground slab, 60 m long across the first straight: the
// laps drive through on the ground floor, or on its roof reached by ramps of 15 % on either side.
void car_parks(unsigned seed, int models) {
    Tally tally{"car parks"};
    const Lap lap = oval(300.0, 40.0);
    std::mt19937 rng(seed);
    for (int model = 0; model < models; ++model) {
        const int floors = std::uniform_int_distribution<int>(2, 6)(rng);
        const bool roof = model % 2 == 1;
        const double top = 3.0 * (floors - 1);
        // The lap's road: the ground, or the ramps and the roof.
        const auto road = [&](double x, double y) {
            if (!roof || std::abs(y) > 6.0) return 0.0;
            return std::clamp(top - 0.15 * (std::abs(x) - 30.0), 0.0, top);
        };
        ++tally.models;
        for (int draw = 0; draw < 2; ++draw) {
            const Error e = draw_error(rng);
            SCOPED_TRACE(std::to_string(floors) + " floors, the laps " + (roof ? "on the roof" : "on the ground floor") + "; " +
                         describe(e));
            const Recording r = record(lap, e, [&](double, double x, double y) { return road(x, y); });
            const GroundBounds b = ground_grid_bounds(r.track, {0, 0, 0});
            const GroundGrid g = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
                if (std::abs(x) < 30.0 && std::abs(y) < 20.0) {
                    for (int f = 0; f < floors; ++f) h.push_back(3.0 * f);
                } else {
                    h.push_back(road(x, y));
                    if (road(x, y) > 0.0) h.push_back(0.0);  // the ground under the ramps
                }
            }));
            const GroundGrid truth = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0,
                                                              [&](double x, double y, std::vector<double>& h) { h.push_back(road(x, y)); }));
            check(tally, g, r, [&](std::size_t) { return &truth; }, [](std::size_t) { return false; }, e.laps);
        }
    }
}

// A road on a grade of 1 % through a hill 12–30 m high that the model does not hollow, its faces
// of 20–34 % across the road and its top 20–80 m long. The lap meets the faces at their feet and
// runs straight under the hill; elsewhere it is on the road.
void hills(unsigned seed, int models) {
    Tally tally{"hills"};
    const Lap lap = oval(420.0, 40.0);
    const auto ground = [](double x) { return 0.01 * x; };
    std::mt19937 rng(seed);
    for (int model = 0; model < models; ++model) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double height = 12 + 18 * u(rng), grade = 0.20 + 0.14 * u(rng), top = 20 + 60 * u(rng);
        const auto hill = [&](double x, double y) {
            if (std::abs(y) > 30.0) return 0.0;
            return std::clamp(height - grade * (std::abs(x) - top / 2), 0.0, height);
        };
        ++tally.models;
        for (int draw = 0; draw < 2; ++draw) {
            Error e = draw_error(rng);
            e.laps = std::min(e.laps, 12);
            SCOPED_TRACE("a hill " + std::to_string(height) + " m high, faces of " + std::to_string(grade) + ", top " +
                         std::to_string(top) + " m; " + describe(e));
            const Recording r = record(lap, e, [&](double, double x, double) { return ground(x); });
            const GroundBounds b = ground_grid_bounds(r.track, {0, 0, 0});
            const GroundGrid g = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0, [&](double x, double y, std::vector<double>& h) {
                h.push_back(ground(x) + hill(x, y));
            }));
            const GroundGrid truth = grid_of(b, lattice_model(b.x0, b.x1, b.y0, b.y1, 1.0,
                                                              [&](double x, double, std::vector<double>& h) { h.push_back(ground(x)); }));
            const auto hidden = [&](std::size_t i) {
                const double x = r.track[i][0], y = r.track[i][1];
                return hill(x, y) > 0.0 || hill(x - 2, y) > 0.0 || hill(x + 2, y) > 0.0;
            };
            check(tally, g, r, [&](std::size_t) { return &truth; }, hidden, e.laps);
        }
    }
}


TEST(RandomBridges, TheLapsStayOnTheDeckSeed11) { bridges(11, 2); }
TEST(RandomBridges, TheLapsStayOnTheDeckSeed12) { bridges(12, 2); }
TEST(RandomBridges, TheLapsStayOnTheDeckSeed13) { bridges(13, 2); }
TEST(RandomDecksOverARoad, TheLapsStayOnTheRoadSeed11) { decks(11, 2, false); }
TEST(RandomDecksOverARoad, TheLapsStayOnTheRoadSeed12) { decks(12, 2, false); }
TEST(RandomDecksOverARoad, TheLapsStayOnTheRoadSeed13) { decks(13, 2, false); }
// An underside less than 1 m under its deck, a wall filling the cells the lap reads, a ground
// plane under the ramps, in models of a vertex a metre. Before, the grid merged them into levels
// that are no surface (a deck and its underside, a road and a deck across a wall), and a lap on a
// ramp took a blend of it and the plane under it across one lookup's square.
TEST(RandomBridges, AThinUndersideLeavesTheLapsOnTheDeck) { bridges(14, 2); }
TEST(RandomDecksOverARoad, AWallBesideTheRoadLeavesTheLapsOnTheRoad) { decks(15, 3, true); }
TEST(RandomFigureEights, APlaneUnderTheRampsLeavesTheLapsOnThem) { figure_eights(14, 2, true); }
TEST(RandomFigureEights, EachLapKeepsToItsBranchSeed11) { figure_eights(11, 2, false); }
TEST(RandomFigureEights, EachLapKeepsToItsBranchSeed12) { figure_eights(12, 2, false); }
TEST(RandomFigureEights, EachLapKeepsToItsBranchSeed13) { figure_eights(13, 2, false); }
TEST(RandomInterchanges, TheRingRoadKeepsToItsGroundSeed11) { interchanges(11, 2); }
TEST(RandomInterchanges, TheRingRoadKeepsToItsGroundSeed12) { interchanges(12, 2); }
TEST(RandomInterchanges, TheRingRoadKeepsToItsGroundSeed13) { interchanges(13, 2); }
TEST(RandomCarParks, TheLapsKeepToTheirFloorSeed11) { car_parks(11, 2); }
TEST(RandomCarParks, TheLapsKeepToTheirFloorSeed12) { car_parks(12, 2); }
TEST(RandomCarParks, TheLapsKeepToTheirFloorSeed13) { car_parks(13, 2); }
TEST(RandomUnhollowedHills, TheRoadGoesThroughAtTheFeetSeed11) { hills(11, 2); }
TEST(RandomUnhollowedHills, TheRoadGoesThroughAtTheFeetSeed12) { hills(12, 2); }
TEST(RandomUnhollowedHills, TheRoadGoesThroughAtTheFeetSeed13) { hills(13, 2); }

}  // namespace ground_track_random_test
}  // namespace lum
