#include "scene3d/scene3d.h"

#include <cmath>

#include <gtest/gtest.h>

#include "shell/theme.h"

#include "base/text.h"
#include "scene3d/scene3d_paint.h"
#include "scene3d/replay_lead.h"
#include "support/channel_builder.h"

namespace lum {
namespace {

using test::channel;

TEST(Scene3dPlayback, TimeRangeStepsAndPlayAtTheEnd) {
    Dataset ds;
    EXPECT_EQ(scene_time_range(ds), (std::array<double, 2>{0.0, 1.0}));
    ds.time = {3.0, 3.0};
    EXPECT_EQ(scene_time_range(ds), (std::array<double, 2>{0.0, 1.0}));
    ds.time = {2.0, 4.0, 9.0};
    EXPECT_EQ(scene_time_range(ds), (std::array<double, 2>{2.0, 9.0}));

    Scene3dState s;
    double cursor = 8.9;
    EXPECT_FALSE(advance_playback(s, cursor, 1.0, 9.0));  // not playing: nothing moves
    EXPECT_EQ(cursor, 8.9);
    s.playing = true;
    s.speed = 2.0;
    EXPECT_TRUE(advance_playback(s, cursor, 0.01, 9.0));
    EXPECT_DOUBLE_EQ(cursor, 8.92);
    EXPECT_TRUE(advance_playback(s, cursor, 30.0, 9.0));  // a large dt stops exactly at t_end
    EXPECT_EQ(cursor, 9.0);
    EXPECT_FALSE(s.playing);

    toggle_playback(s, cursor, 2.0, 9.0);  // Play at t_end restarts from t_start
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(cursor, 2.0);
    toggle_playback(s, cursor, 2.0, 9.0);  // Pause never moves the cursor
    EXPECT_FALSE(s.playing);
    cursor = 4.0;
    toggle_playback(s, cursor, 2.0, 9.0);  // one sample before the end: only starts
    EXPECT_EQ(cursor, 4.0);
    ASSERT_TRUE(s.play_started);

    // Led by the other view: the cursor is its, but the end still stops this replay.
    s.led_rate = 1.0;
    EXPECT_TRUE(advance_playback(s, cursor, 0.5, 9.0));
    EXPECT_EQ(cursor, 4.0);
    cursor = 9.0;
    advance_playback(s, cursor, 0.5, 9.0);
    EXPECT_FALSE(s.playing);
}

// The view that moves the shared cursor: the last started among the playing views whose step
// ran in the frame before, else the last started that plays.
TEST(ReplayLead, LastStartedAmongThoseThatRan) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0{}, t1 = t0 + std::chrono::seconds(1);
    struct Case {
        const char* what;
        ReplayPlayer a, b;
        std::optional<std::size_t> lead;
    };
    const Case cases[] = {
        {"none plays", {false, false, t1}, {false, true, t0}, std::nullopt},
        {"one plays", {false, true, t1}, {true, true, t0}, 1},
        {"the later start leads", {true, true, t1}, {true, true, t0}, 0},
        {"the other order", {true, true, t0}, {true, true, t1}, 1},
        {"a start before any stamp", {true, true, std::nullopt}, {true, true, t0}, 1},
        {"the later start did not run: collapsed", {true, true, t0}, {true, false, t1}, 0},
        {"neither ran: the later start", {true, false, t1}, {true, false, t0}, 0},
        {"a tie: the later one", {true, true, t0}, {true, true, t0}, 1},
    };
    for (const Case& c : cases) {
        const ReplayPlayer players[2] = {c.a, c.b};
        EXPECT_EQ(replay_lead(players), c.lead) << c.what;
    }
}

TEST(ChannelValueAt, NearestSampleOnTheChannelsOwnAxis) {
    Dataset ds;
    ds.time = {0.0, 1.0, 2.0, 3.0};
    ds.channels.push_back(channel("speed", {10, 11, 12}));                  // shorter than the axis
    ds.channels.push_back(channel("yaw", {5, 6, NAN, 8}));
    ds.channels.push_back(channel("own", {100, 200, 300}, std::vector<double>{0.0, 0.1, 0.2}));
    ds.channels.push_back(channel("speed", {99, 99, 99, 99}));             // a later duplicate name
    ds.channels.push_back(channel("x:gps", {1, 1, 1, 1}));
    struct Case {
        const char* name;
        double t;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"speed", 0.5, 10.0},   // halfway: the earlier sample
        {"speed", 0.51, 11.0},
        {"speed", -4.0, 10.0},
        {"speed", 3.0, std::nullopt},  // index past the channel's values
        {"yaw", 2.2, std::nullopt},    // not finite
        {"yaw", 9.0, 8.0},
        {"own", 0.14, 200.0},          // its own axis, not the shared one
        {"own", 0.15, 200.0},          // tie on the own axis
        {"own", 2.0, 300.0},
        {"gps", 1.0, std::nullopt},    // no suffix matching
        {"missing", 1.0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(channel_value_at(ds, c.name, c.t), c.expected) << c.name << " " << c.t;

    Dataset one;
    one.time = {0.0};
    one.channels.push_back(channel("speed", {4}));
    EXPECT_EQ(channel_value_at(one, "speed", 0.0), std::nullopt);
    EXPECT_EQ(nearest_index(one.time, 5.0), 0u);
}

Dataset gps_run(std::vector<double> lat, std::vector<double> lng, std::vector<double> valid = {}) {
    Dataset ds;
    for (std::size_t i = 0; i < lat.size(); ++i) ds.time.push_back(0.1 * double(i));
    ds.channels.push_back(channel("gps_lat", std::move(lat)));
    ds.channels.push_back(channel("gps_lng", std::move(lng)));
    if (!valid.empty()) ds.channels.push_back(channel("gps_valid", std::move(valid)));
    return ds;
}

TEST(SmoothTrack, AveragesValidFixesInTheWindowAndSkipsInvalidOnes) {
    // 0.1 s apart; 400 ms of smoothing spans ±0.2 s = two samples on each side.
    Dataset ds = gps_run({1, 2, 3, 0, 5, 6, 7}, {10, 20, 30, 0, 50, 60, NAN}, {1, NAN, 1, 1, 1, 0, 1});
    const SmoothedTrack t = smooth_track(ds, 400.0);
    ASSERT_EQ(t.lat.size(), 7u);
    EXPECT_NEAR(t.lat[0], (1 + 2 + 3) / 3.0, 1e-12);  // NaN flag counts as valid
    EXPECT_NEAR(t.lat[2], (1 + 2 + 3 + 5) / 4.0, 1e-12);  // (0, 0) left out
    EXPECT_TRUE(std::isnan(t.lat[3]));
    EXPECT_NEAR(t.lat[4], (3 + 5) / 2.0, 1e-12);      // sample 5 flagged invalid, 6 has no longitude
    EXPECT_TRUE(std::isnan(t.lat[5]));
    EXPECT_TRUE(std::isnan(t.lat[6]));                // longitude NaN
    EXPECT_NEAR(t.lon[2], (10 + 20 + 30 + 50) / 4.0, 1e-12);

    const SmoothedTrack raw = smooth_track(ds, 0.0);
    EXPECT_EQ(raw.lat[1], 2.0);
    EXPECT_EQ(raw.lon[4], 50.0);
}

TEST(SmoothTrack, OwnAxisLongitudeIsBroughtOntoTheLatitudeAxis) {
    // A foreign import: a two-point shared axis, positions at 10 Hz on their own axes, the
    // longitude at 5 Hz.
    Dataset ds;
    ds.time = {0.0, 1.0};
    std::vector<double> t10, lat;
    for (int i = 0; i <= 10; ++i) {
        t10.push_back(0.1 * i);
        lat.push_back(45.0 + 0.001 * i);
    }
    std::vector<double> t5, lng;
    for (int i = 0; i <= 5; ++i) {
        t5.push_back(0.2 * i);
        lng.push_back(7.0 + 0.002 * i);
    }
    ds.channels.push_back(channel("gps_lat", lat, t10));
    ds.channels.push_back(channel("gps_lng", lng, t5));
    ds.channels.push_back(channel("gps_valid", {1, 1, 1, 0, 1, 1}, t5));
    const SmoothedTrack t = smooth_track(ds, 0.0);
    ASSERT_EQ(t.lat.size(), 11u);
    EXPECT_NEAR(t.lon[3], 7.003, 1e-12);  // interpolated at 0.3 s
    EXPECT_EQ(t.lat[3], 45.003);
    EXPECT_TRUE(std::isnan(t.lat[6]));    // the flag at 0.6 s is 0
    EXPECT_TRUE(std::isnan(t.lat[7]));    // a tie between 0.6 s and 0.8 s takes the earlier flag
    EXPECT_FALSE(std::isnan(t.lat[8]));

    Scene3dState s;
    s.smoothing_ms = 0.0;
    refresh_track(s, ds);
    const ScenePose p = scene_pose(s, ds, 0.3);
    ASSERT_TRUE(p.position);
    EXPECT_EQ(p.position->lat, 45.003);
    EXPECT_NEAR(p.position->lon, 7.003, 1e-12);
}

TEST(SmoothTrack, CacheFollowsSmoothingAndTheDataSet) {
    Dataset a = gps_run({1, 2, 3}, {4, 5, 6});
    Dataset b = gps_run({7, 8, 9}, {4, 5, 6});
    Scene3dState s;
    s.smoothing_ms = 0.0;
    refresh_track(s, a);
    EXPECT_EQ(s.track_lat[0], 1.0);
    EXPECT_EQ(s.track_len, 3u);
    refresh_track(s, b);  // same length, another data set
    EXPECT_EQ(s.track_lat[0], 7.0);
    b.channels[0].values[0] = 70.0;  // the same data set changed in place (lap view rebuilt)
    refresh_track(s, b);
    EXPECT_EQ(s.track_lat[0], 70.0);
    s.smoothing_ms = 400.0;
    refresh_track(s, b);
    EXPECT_NEAR(s.track_lat[0], (70 + 8 + 9) / 3.0, 1e-12);
}

TEST(ScenePose, AttitudeGivesTheCarAxesAndTheChaseCamera) {
    Dataset ds;
    ds.time = {0.0, 1.0};
    ds.channels.push_back(channel("gps_course", {90, 90}));
    ds.channels.push_back(channel("fused_lat", {48.5, 48.5}));
    ds.channels.push_back(channel("fused_lon", {2.25, 2.25}));
    Scene3dState s;
    refresh_track(s, ds);
    const ScenePose p = scene_pose(s, ds, 0.0);
    ASSERT_TRUE(p.position);  // from the fused channels, no track
    EXPECT_EQ(p.position->lat, 48.5);
    EXPECT_NEAR(p.fwd[0], 1.0, 1e-12);  // yaw 90° faces east
    EXPECT_NEAR(p.fwd[1], 0.0, 1e-12);
    EXPECT_NEAR(p.side[1], -1.0, 1e-12);  // its right is south
    EXPECT_NEAR(p.m[0], 1.0, 1e-12);    // body x is east
    EXPECT_NEAR(p.m[8], -1.0, 1e-12);   // body z (down) is scene -z
    const SceneCamera c = chase_camera(s, p, {0, 0, 640, 480});
    EXPECT_NEAR(c.eye[0], -5.0, 1e-12);
    EXPECT_EQ(c.eye[2], 2.0);

    Dataset up = ds;
    up.channels.push_back(channel("fused_pitch", {90, 90}));
    const ScenePose q = scene_pose(s, up, 0.0);
    EXPECT_NEAR(q.fwd[0], 0.0, 1e-12);  // pitched to 90°: north fallback
    EXPECT_NEAR(q.fwd[1], 1.0, 1e-12);

    Dataset none;
    Scene3dState e;
    refresh_track(e, none);
    EXPECT_FALSE(scene_pose(e, none, 0.5).position);
}

// A scene from a chase camera looking north over a car at (48, 2), nothing held.
struct PaintFixture {
    Scene3dState s;
    ScenePose pose;
    GeoPoint car{48.0, 2.0};
    std::array<float, 4> rect{0, 0, 800, 600};
    SceneCamera cam;
    PaintFixture() {
        pose.m = {0, 1, 0, 1, 0, 0, 0, 0, -1};
        cam = chase_camera(s, pose, rect);
    }
    RecordingScenePainter paint(const TerrainLookup& lookup = {}) {
        RecordingScenePainter r;
        paint_scene(r, rect, cam, s, car, pose, lookup);
        return r;
    }
};

TEST(PaintScene, FlatGridShadowCarAndStatusLine) {
    PaintFixture f;
    RecordingScenePainter r = f.paint();
    ASSERT_FALSE(r.segments.empty());
    for (const auto& seg : r.segments) EXPECT_EQ(seg.color, kSceneGridColor);
    // Shadow first, translucent, then the car's faces.
    ASSERT_GE(r.fills.size(), 2u);
    EXPECT_EQ(r.fills[0].color, (Rgba{0, 0, 0, 85}));
    EXPECT_EQ(r.fills[0].points.size(), 20u);
    EXPECT_LE(r.fills.size(), 1 + 123u + 1);  // and the texts' backing
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0].text, "yaw 0°  pitch 0.0°  roll 0.0°");
    EXPECT_EQ(r.texts[0].font, TextFont::Mono);
    EXPECT_EQ(r.texts[0].size, 12.0f);

    // Camera under the ground looking up: a shadow point not visible drops the whole shadow.
    f.cam = look_at_camera({0, -1, 0.01}, {0, 10, 0.01}, 55, f.rect);
    r = f.paint();
    for (const auto& fill : r.fills) EXPECT_NE(fill.color, (Rgba{0, 0, 0, 85}));
}

TEST(PaintScene, TrackStaysInsideTheSquareAndBreaksOnGaps) {
    PaintFixture f;
    f.s.ground = SceneGround{};  // hide the grid: every segment is the track's
    f.s.ground->meters_per_px = 1e-6;  // no cell maps into the texture
    const double k = 6378137.0 * M_PI / 180.0, ke = k * std::cos(48.0 * M_PI / 180.0);
    auto at = [&](double east, double north) { return std::pair{48.0 + north / k, 2.0 + east / ke}; };
    auto put = [&](double east, double north) {
        auto [la, lo] = at(east, north);
        f.s.track_lat.push_back(la);
        f.s.track_lon.push_back(lo);
    };
    put(0, 10);
    put(104, 104);   // inside the square
    put(106, 20);    // outside: breaks the line
    put(0, 30);
    put(0, 40);
    f.s.track_lat.push_back(NAN);
    f.s.track_lon.push_back(2.0);
    put(0, 50);
    RecordingScenePainter r = f.paint();
    ASSERT_TRUE(r.quads.empty());
    ASSERT_EQ(r.segments.size(), 2u);  // 10 → (104, 104) and 30 → 40
    for (const auto& seg : r.segments) {
        EXPECT_EQ(seg.color, (Rgba{60, 156, 255, 255}));
        EXPECT_EQ(seg.width, 3.0f);
    }
}

TEST(PaintScene, TexturedCellsOnlyWhereAllCornersMapInside) {
    PaintFixture f;
    f.s.ground = SceneGround{};
    f.s.ground->texture = 42;
    f.s.ground->center_lat = 48.0;
    f.s.ground->center_lon = 2.0;
    f.s.ground->center_px = {384, 384};
    f.s.ground->meters_per_px = 0.1;  // the texture spans ±38.4 m
    RecordingScenePainter r = f.paint();
    ASSERT_EQ(r.quads.size(), 1u);
    EXPECT_EQ(r.quads[0].texture, 42u);
    const std::size_t cells = r.quads[0].vertices.size() / 4;
    // Cells inside ±35 m that are visible from behind the car (north of -5 m... and a few more).
    EXPECT_GT(cells, 0u);
    EXPECT_LT(cells, 14u * 14u + 1);
    for (const TexturedVertex& v : r.quads[0].vertices) {
        EXPECT_GE(v.uv[0], 0.0f);
        EXPECT_LE(v.uv[0], 1.0f);
    }
    f.s.ground->meters_per_px = 1.0;  // covers the whole ±70 m square: every visible cell
    r = f.paint();
    EXPECT_GT(r.quads[0].vertices.size() / 4, cells);
}

bool inside_triangle(PaintPoint p, PaintPoint a, PaintPoint b, PaintPoint c) {
    auto side = [&](PaintPoint u, PaintPoint v) {
        return double(v[0] - u[0]) * double(p[1] - u[1]) - double(v[1] - u[1]) * double(p[0] - u[0]);
    };
    const double d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// Cells reaching behind the eye are cut at the near plane, not dropped: the ground reaches the
// bottom of the view whatever the heading (5 m cells on a north-east grid) and the eye's height.
TEST(PaintScene, TexturedGroundReachesTheBottomOfTheViewAtEveryHeading) {
    for (double height : {0.3, 1.0, 2.0, 5.0, 12.0})
        for (int heading = 0; heading < 360; heading += 15) {
            SCOPED_TRACE(testing::Message() << "height " << height << " heading " << heading);
            PaintFixture f;
            f.s.camera_height = height;
            f.s.ground = SceneGround{};
            f.s.ground->center_lat = 48.0;
            f.s.ground->center_lon = 2.0;
            f.s.ground->meters_per_px = 1.0;  // covers the whole grid
            f.pose.m = attitude_matrix(heading * M_PI / 180.0, 0, 0);
            f.pose.fwd = {f.pose.m[0], f.pose.m[1]};
            f.pose.side = {f.pose.m[3], f.pose.m[4]};
            f.cam = chase_camera(f.s, f.pose, f.rect);
            RecordingScenePainter r = f.paint();
            ASSERT_EQ(r.quads.size(), 1u);
            const std::vector<TexturedVertex>& v = r.quads[0].vertices;
            int uncovered = 0;
            for (int k = 0; k <= 40; ++k) {
                const PaintPoint p{f.rect[0] + 0.5f + (f.rect[2] - f.rect[0] - 1.0f) * float(k) / 40.0f, f.rect[3] - 0.5f};
                bool hit = false;
                for (std::size_t q = 0; q + 3 < v.size() && !hit; q += 4)
                    hit = inside_triangle(p, v[q].pos, v[q + 1].pos, v[q + 2].pos) ||
                          inside_triangle(p, v[q].pos, v[q + 2].pos, v[q + 3].pos);
                uncovered += !hit;
            }
            EXPECT_EQ(uncovered, 0);
            // Every drawn corner lies inside the texture.
            for (const TexturedVertex& t : v) {
                EXPECT_GE(t.uv[0], 0.0f);
                EXPECT_LE(t.uv[0], 1.0f);
                EXPECT_GE(t.uv[1], 0.0f);
                EXPECT_LE(t.uv[1], 1.0f);
            }
        }
}

TEST(PaintScene, BuildingsWithinReachAndTerrainClamp) {
    PaintFixture f;
    f.s.buildings = SceneBuildings{};
    f.s.buildings->lat = 48.0;
    f.s.buildings->lon = 2.0;
    auto square_at = [](double e, double n) {
        Building b;
        b.footprint = {{e - 1, n - 1}, {e + 1, n - 1}, {e + 1, n + 1}, {e - 1, n + 1}};
        b.height = 10.0;
        return b;
    };
    f.s.buildings->buildings = {square_at(0, 119.0), square_at(0, 119.5)};
    f.s.camera_height = 300.0;  // from high above, every wall and roof is in front of the eye
    f.cam = chase_camera(f.s, f.pose, f.rect);
    RecordingScenePainter r = f.paint();
    std::size_t outlined = 0;
    for (const auto& fill : r.fills) outlined += fill.outline ? 1 : 0;
    EXPECT_EQ(outlined, 5u);  // 4 walls and the roof of the nearer building only

    // Terrain 150 m above the car's ground lifts points by 120 m only.
    f.s.buildings.reset();
    f.s.terrain = TerrainLocal{};
    const TerrainLookup lookup = [](const TerrainGrid&, double lat, double) -> std::optional<double> {
        return lat > 48.00001 ? 150.0 : 0.0;
    };
    RecordingScenePainter flat = f.paint();
    RecordingScenePainter lifted = f.paint(lookup);
    ASSERT_EQ(flat.segments.size(), lifted.segments.size());
    f.s.terrain_on = false;
    RecordingScenePainter off = f.paint(lookup);
    ASSERT_EQ(off.segments.size(), flat.segments.size());
    EXPECT_EQ(off.segments.back().a, flat.segments.back().a);
    EXPECT_NE(lifted.segments.back().a, flat.segments.back().a);
    // 120 m up at 70 m north seen from 300 m: compare against a camera projection directly.
    const std::optional<ProjectedPoint> p = camera_project(f.cam, Vec3{70, 70, 120.02});
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(lifted.segments.back().b[0], p->pos[0]);
    EXPECT_FLOAT_EQ(lifted.segments.back().b[1], p->pos[1]);
}

// Without a texture the grid is the ground, whether the download is on its way or failed: every
// segment whose two sample points are in front of the camera, at the grid's place, under the
// error line.
TEST(PaintScene, GridUnderAFailedGroundTexture) {
    set_current_lang(Lang::En);
    std::vector<std::pair<PaintPoint, PaintPoint>> expected;
    PaintFixture f;
    for (int along_north = 1; along_north >= 0; --along_north)
        for (int line = 0; line < 15; ++line) {
            std::optional<ProjectedPoint> prev;
            for (int k = 0; k < 29; ++k) {
                const double fixed = -70.0 + 10.0 * line, run = -70.0 + 5.0 * k;
                const Vec3 p = along_north ? Vec3{fixed, run, 0.02} : Vec3{run, fixed, 0.02};
                const std::optional<ProjectedPoint> q = camera_project(f.cam, p);
                if (q && prev) expected.emplace_back(prev->pos, q->pos);
                prev = q;
            }
        }
    ASSERT_GT(expected.size(), 100u);
    for (const char* error : {"", "network: Connection refused", "tuile : HTTP 500"}) {
        SCOPED_TRACE(error);
        if (*error) f.s.ground_error.emplace(error);
        else f.s.ground_error.reset();
        const RecordingScenePainter r = f.paint();
        ASSERT_EQ(r.segments.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(r.segments[i].a, expected[i].first) << i;
            EXPECT_EQ(r.segments[i].b, expected[i].second) << i;
            EXPECT_EQ(r.segments[i].color, kSceneGridColor);
            EXPECT_EQ(r.segments[i].width, 1.0f);
        }
        EXPECT_TRUE(r.quads.empty());
        ASSERT_EQ(r.texts.size(), *error ? 2u : 1u);
        if (*error) {
            EXPECT_EQ(r.texts[1].text, std::string("⚠ ground texture : ") + error);
            EXPECT_EQ(r.texts[1].color, (Rgba{245, 166, 35, 255}));
        }
    }
}

TEST(PaintScene, StatusSuffixesErrorLinesAndAttribution) {
    PaintFixture f;
    set_current_lang(Lang::En);
    f.s.terrain = TerrainMercator{};
    f.s.terrain_rx.emplace();
    f.s.buildings_rx.emplace();
    f.s.terrain_error = "503";
    f.s.buildings_error = std::string(80, 'b');
    f.s.ground_error = "gone";
    f.s.ground_kind = GroundKind::Vector;
    // The credit only over vector ground actually drawn, not for the kind chosen.
    RecordingScenePainter r = f.paint();
    ASSERT_EQ(r.texts.size(), 4u);
    EXPECT_FALSE(r.segments.empty()) << "the grid stays once the ground's fetch failed";
    f.s.ground = SceneGround{};
    f.s.ground->kind = GroundKind::Vector;
    r = f.paint();
    ASSERT_EQ(r.texts.size(), 5u);
    EXPECT_EQ(r.texts[0].text, "yaw 0°  pitch 0.0°  roll 0.0°   MapTiler Terrain-RGB   ⏳ terrain…   ⏳ buildings…");
    EXPECT_EQ(r.texts[1].text, "⚠ terrain : 503");
    EXPECT_EQ(r.texts[1].at, (PaintPoint{8, 22}));
    EXPECT_EQ(r.texts[2].text, "⚠ buildings : " + std::string(75, 'b') + "…");
    EXPECT_EQ(r.texts[3].text, "⚠ ground texture : gone");
    EXPECT_EQ(r.texts[3].at, (PaintPoint{8, 54}));
    EXPECT_EQ(r.texts[4].text, "© MapTiler © OpenStreetMap contributors");
    EXPECT_EQ(r.texts[4].anchor, TextAnchor::BottomRight);
    EXPECT_EQ(r.texts[4].at, (PaintPoint{794, 596}));
    // Each block of text sits on a backing in the theme's colours, painted before it.
    EXPECT_EQ(r.texts[0].color, current_palette()[10]);
    ASSERT_GE(r.fills.size(), 2u);
    const auto& hud = r.fills[r.fills.size() - 2];
    ASSERT_EQ(hud.points.size(), 4u);
    EXPECT_LE(hud.points[0][0], 8.0f);
    EXPECT_LE(hud.points[0][1], 6.0f);
    EXPECT_GE(hud.points[2][1], 54.0f + 12.0f);
    EXPECT_GE(hud.points[2][0], 8.0f + 0.6f * 12.0f * 80.0f);
    EXPECT_EQ(hud.color.a, 215);
    EXPECT_LE(r.fills.back().points[0][0], 794.0f - 0.6f * 10.0f * 39.0f);

    f.s.terrain_on = false;
    f.s.buildings_on = false;
    f.s.ground->kind = GroundKind::Satellite;
    set_current_lang(Lang::Fr);
    r = f.paint();
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[1].text, "⚠ texture sol : gone");
    EXPECT_EQ(r.texts[1].at, (PaintPoint{8, 22}));
    set_current_lang(Lang::En);
}

TEST(PaintScene, ErrorLineCutAt91Scalars) {
    struct Case {
        std::size_t text_len;
        std::size_t expected_scalars;
        bool cut;
    };
    // "⚠ x : " is 6 scalars.
    const Case cases[] = {{84, 90, false}, {85, 90, true}, {89, 90, true}};
    for (const Case& c : cases) {
        const std::string line = scene_error_line("x", std::string(c.text_len, 'e'));
        std::size_t scalars = 0;
        for (unsigned char ch : line) scalars += (ch & 0xC0) != 0x80;
        EXPECT_EQ(scalars, c.expected_scalars) << c.text_len;
        EXPECT_EQ(line.ends_with("…"), c.cut) << c.text_len;
    }
    std::string many;
    for (int i = 0; i < 95; ++i) many += "é";
    EXPECT_EQ(scene_error_line("é", many).size(), 9u + 83u * 2u + 3u);  // cut between scalars
}

}  // namespace
}  // namespace lum
