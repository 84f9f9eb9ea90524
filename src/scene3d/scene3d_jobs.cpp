#include "scene3d/scene3d_jobs.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/guarded.h"
#include "base/job_receiver.h"
#include "base/threads.h"
#include "gnss/wgs84.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_buildings.h"
#include "scene3d/scene3d_ground.h"
#include "scene3d/terrain.h"
#include "platform/frame_loop.h"

namespace lum {

namespace {

using Clock = Scene3dState::Clock;

double distance(const GeoPoint& from, const GeoPoint& to) {
    const auto d = local_offset(from, to);
    return std::hypot(d[0], d[1]);
}

bool elapsed(const std::optional<Clock::time_point>& since, Clock::time_point now, double seconds) {
    return !since || now - *since >= std::chrono::duration<double>(seconds);
}

// Starts `body(promise)` on a worker and returns the receiving end. A worker that cannot start
// answers with why at once. The body answers a promise of its own: what
// it throws is then the job's error, not the end of the program.
template <class T, class Body>
JobReceiver<T> start_job(const SceneJobEnv& env, Body body) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    JobReceiver<T> rx = promise->get_future();
    std::function<void()> work = [promise, body = std::move(body)]() mutable {
        bool answered = true;
        Result<T> r = guarded([&]() -> Result<T> {
            std::promise<Result<T>> inner;
            JobReceiver<T> answer = inner.get_future();
            body(std::move(inner));
            if (std::optional<Result<T>> got = take_job(answer)) return std::move(*got);
            answered = false;
            return fail(std::string());
        });
        // A body that left its promise unanswered leaves the receiver closed, as it would have.
        if (answered) promise->set_value(std::move(r));
        promise.reset();
        platform::wake_frame_loop();
    };
    // A refused start fails the job with its reason, worded as every job's is.
    auto refused = std::make_shared<std::string>();
    if (!env.spawn ||
        !env.spawn(std::move(work), [refused](const std::string& why) { *refused = why; })) {
        promise->set_value(Result<T>(fail(refused->empty() ? job_ended_without_result_text() : *refused)));
        promise.reset();
    }
    return rx;
}

// Polls a receiver: the result (or error) goes to the kind's fields; true when one arrived.
template <class T, class Take>
void poll_kind(std::optional<JobReceiver<T>>& rx, std::optional<std::string>& error, Take take) {
    if (!rx) return;
    const JobPoll p = poll_job(*rx);
    if (p == JobPoll::Pending) return;
    std::optional<Result<T>> msg;
    if (p == JobPoll::Arrived) msg = take_job(*rx);
    rx.reset();
    if (!msg) {
        error = job_ended_without_result_text();
        return;
    }
    if (!*msg) {
        error = msg->error();
        return;
    }
    error.reset();
    take(std::move(msg->value()));
}

}  // namespace

SceneJobEnv default_scene_job_env() {
    SceneJobEnv env;
    env.client = scene_client_from_environment();
    env.now = [] { return Clock::now(); };
    env.spawn = [](std::function<void()> work, const ThreadFailure& refused) {
        return start_thread("lum-scene3d", kJobStack, std::move(work), refused);
    };
    return env;
}

namespace {

constexpr double kGroundPeriod = 5.0;  // seconds between two ground requests at least
constexpr double kGridHalf = 70.0;     // the drawn grid around the car
constexpr double kPathStep = 0.25;     // seconds between the looked-up positions ahead

// The car's position `seconds` of real time from now on the smoothed track; the car itself while
// paused, before the track or where it has no fix.
GeoPoint position_ahead(const Scene3dState& s, const GeoPoint& car, const ScenePathAhead& ahead, double seconds) {
    if (!(ahead.rate > 0.0) || s.track_time.empty() || seconds <= 0.0) return car;
    const std::size_t i = nearest_index(s.track_time, ahead.t + ahead.rate * seconds);
    if (i >= s.track_lat.size() || i >= s.track_lon.size() || !std::isfinite(s.track_lat[i]) ||
        !std::isfinite(s.track_lon[i]))
        return car;
    return GeoPoint{s.track_lat[i], s.track_lon[i]};
}

GeoPoint offset_point(const GeoPoint& o, double east, double north) {
    const double k = gnss::kEarthRadius * M_PI / 180.0;
    return GeoPoint{o.lat + north / k, o.lon + east / (k * std::max(std::cos(o.lat * M_PI / 180.0), 1e-9))};
}

}  // namespace

GroundRequest plan_ground_request(const Scene3dState& s, const GeoPoint& car, const ScenePathAhead& ahead) {
    const double fetch = std::clamp(s.ground_fetch_s, 0.0, kGroundPeriod);
    const double cap_m = ground_placement(car.lat, car.lon, s.zoom).meters_per_px * 256.0 * double(kGroundMaxTiles);
    // From now (an image may come at once) until the one after it may have come, with a second
    // to spare; shortened when that way would not fit in the block.
    double horizon = kGroundPeriod + 2.0 * fetch + 1.0;
    GroundRequest req{car.lat, car.lon, {kGridHalf + 12.0, kGridHalf + 12.0}};
    for (int attempt = 0; attempt < 8; ++attempt) {
        double lo_e = 0, hi_e = 0, lo_n = 0, hi_n = 0;
        for (double tau = kPathStep; tau < horizon + kPathStep; tau += kPathStep) {
            const std::array<double, 2> d = local_offset(car, position_ahead(s, car, ahead, std::min(tau, horizon)));
            lo_e = std::min(lo_e, d[0]);
            hi_e = std::max(hi_e, d[0]);
            lo_n = std::min(lo_n, d[1]);
            hi_n = std::max(hi_n, d[1]);
        }
        req.half_m = {0.5 * (hi_e - lo_e) + kGridHalf + 12.0, 0.5 * (hi_n - lo_n) + kGridHalf + 12.0};
        const GeoPoint c = offset_point(car, 0.5 * (lo_e + hi_e), 0.5 * (lo_n + hi_n));
        req.lat = c.lat;
        req.lon = c.lon;
        // Two tiles of slack for where the ends fall in their tiles.
        if (std::max(req.half_m[0], req.half_m[1]) * 2.0 <= cap_m - 2.0 * cap_m / double(kGroundMaxTiles) ||
            horizon <= kGroundPeriod)
            break;
        horizon = std::max(kGroundPeriod, horizon * 0.8);
    }
    return req;
}

bool ground_wanted_for_path(const Scene3dState& s, const GeoPoint& car, const ScenePathAhead& ahead) {
    if (!s.ground) return true;
    const double until = std::clamp(s.ground_fetch_s, 0.0, kGroundPeriod) + 1.0;
    for (double tau = 0.0; tau < until + kPathStep; tau += kPathStep)
        if (!ground_covers(*s.ground, position_ahead(s, car, ahead, std::min(tau, until)), kGridHalf + 2.0)) return true;
    return false;
}

bool scene_jobs_running(const Scene3dState& s) {
    return s.ground_rx || (s.terrain_on && s.terrain_rx) || (s.buildings_on && s.buildings_rx);
}

void refresh_scene_jobs(Scene3dState& s, double car_lat, double car_lon, const SceneJobEnv& env,
                        const ScenePathAhead& ahead) {
    const Clock::time_point now = env.now ? env.now() : Clock::now();
    const GeoPoint car{car_lat, car_lon};
    const std::string key = trim_key(s.maptiler_key);

    // Ground.
    poll_kind(s.ground_rx, s.ground_error, [&](GroundTexture tex) {
        SceneGround g;
        if (env.upload) g.image = env.upload(tex);
        g.texture = g.image.id();
        g.center_lat = tex.center_lat;
        g.center_lon = tex.center_lon;
        g.width = tex.width;
        g.height = tex.height;
        g.center_px = tex.center_px;
        g.meters_per_px = tex.meters_per_px;
        g.zoom = tex.zoom;
        g.kind = tex.kind;
        s.ground = std::move(g);  // the previous texture is released here
        if (s.ground_requested_at)
            s.ground_fetch_s = std::clamp(std::chrono::duration<double>(now - *s.ground_requested_at).count(), 0.0,
                                          kGroundPeriod);
    });
    if (elapsed(s.ground_requested_at, now, kGroundPeriod) && !s.ground_rx) {
        bool wanted = !s.ground || s.ground->kind != s.ground_kind || s.ground->zoom != s.zoom;
        if (!wanted) wanted = ground_wanted_for_path(s, car, ahead);
        if (wanted) {
            s.ground_requested_at = now;
            s.ground_rx = start_job<GroundTexture>(
                env, [client = env.client, req = plan_ground_request(s, car, ahead), zoom = s.zoom,
                      kind = s.ground_kind, key](auto promise) {
                    ground_texture_job(std::move(promise), client, req, zoom, kind, key);
                });
        }
    }

    // Terrain.
    if (s.terrain_on) {
        if (s.maptiler_key != s.terrain_key) {
            s.terrain_key = s.maptiler_key;
            s.terrain_anchor.reset();
            s.terrain_requested_at.reset();
            s.terrain_error.reset();
        }
        poll_kind(s.terrain_rx, s.terrain_error, [&](TerrainGrid g) { s.terrain = std::move(g); });
        bool wanted = !s.terrain;
        if (s.terrain) {
            if (const auto* l = std::get_if<TerrainLocal>(&*s.terrain))
                wanted = !key.empty() || distance(GeoPoint{l->centre_lat, l->centre_lon}, car) > 0.55 * l->half_extent_m;
            else if (const auto* m = std::get_if<TerrainMercator>(&*s.terrain))
                wanted = key.empty() || terrain_tile_origin(car.lat, car.lon, m->zoom) !=
                                            std::array<std::int64_t, 2>{m->tile_x0, m->tile_y0};
        }
        const bool may = !s.terrain_anchor || distance(*s.terrain_anchor, car) > 88.0 ||
                         elapsed(s.terrain_requested_at, now, 20.0);
        if (wanted && !s.terrain_rx && may) {
            s.terrain_requested_at = now;
            s.terrain_anchor = car;
            s.terrain_rx = start_job<TerrainGrid>(env, [client = env.client, key, car](auto promise) {
                terrain_job(std::move(promise), client, key, car.lat, car.lon, !key.empty());
            });
        }
    }

    // Buildings.
    if (s.buildings_on) {
        poll_kind(s.buildings_rx, s.buildings_error, [&](SceneBuildings b) {
            if (!b.left_out.empty()) s.buildings_error = b.left_out;
            s.buildings = std::move(b);
        });
        const bool wanted = !s.buildings || distance(GeoPoint{s.buildings->lat, s.buildings->lon}, car) > 200.0;
        const bool may = !s.buildings_anchor || distance(*s.buildings_anchor, car) > 140.0 ||
                         elapsed(s.buildings_requested_at, now, 20.0);
        if (wanted && !s.buildings_rx && may) {
            s.buildings_requested_at = now;
            s.buildings_anchor = car;
            s.buildings_rx = start_job<SceneBuildings>(env, [client = env.client, car](auto promise) {
                buildings_job(std::move(promise), client, car.lat, car.lon);
            });
        }
    }
}

}  // namespace lum
