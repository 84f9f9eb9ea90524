#include "scene3d/scene3d_jobs.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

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
// drops the promise, so the receiver reads as closed.
template <class T, class Body>
JobReceiver<T> start_job(const SceneJobEnv& env, Body body) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    JobReceiver<T> rx = promise->get_future();
    std::function<void()> work = [promise, body = std::move(body)]() mutable {
        body(std::move(*promise));
        platform::wake_frame_loop();
    };
    if (!env.spawn || !env.spawn(std::move(work))) promise.reset();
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
        error = "tâche interrompue";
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
    env.spawn = [](std::function<void()> work) {
        try {
            std::thread(std::move(work)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
    return env;
}

double ground_refetch_radius(double m) { return std::max(30.0, m * std::max(0.0, 336.0 - 70.0 / m)); }

bool scene_jobs_running(const Scene3dState& s) {
    return s.ground_rx || (s.terrain_on && s.terrain_rx) || (s.buildings_on && s.buildings_rx);
}

void refresh_scene_jobs(Scene3dState& s, double car_lat, double car_lon, const SceneJobEnv& env) {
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
        g.center_px = tex.center_px;
        g.meters_per_px = tex.meters_per_px;
        g.zoom = tex.zoom;
        g.kind = tex.kind;
        s.ground = std::move(g);  // the previous texture is released here
    });
    if (elapsed(s.ground_requested_at, now, 5.0) && !s.ground_rx) {
        bool wanted = !s.ground || s.ground->kind != s.ground_kind || s.ground->zoom != s.zoom;
        if (!wanted)
            wanted = distance(GeoPoint{s.ground->center_lat, s.ground->center_lon}, car) >
                     ground_refetch_radius(s.ground->meters_per_px);
        if (wanted) {
            s.ground_requested_at = now;
            s.ground_rx = start_job<GroundTexture>(
                env, [client = env.client, car, zoom = s.zoom, kind = s.ground_kind, key](auto promise) {
                    ground_texture_job(std::move(promise), client, car.lat, car.lon, zoom, kind, key);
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
        poll_kind(s.buildings_rx, s.buildings_error, [&](SceneBuildings b) { s.buildings = std::move(b); });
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
