#pragma once
// The scene's background jobs (ground texture, terrain grid, buildings): results taken in,
// errors recorded, and new jobs started from where the car is and when the last one started.
// GUI thread; never blocks.

#include <functional>

#include "base/threads.h"

#include "scene3d/scene3d_ground.h"
#include "scene3d/scene3d_services.h"
#include "scene3d/scene3d_state.h"

namespace lum {

// What the jobs need from outside, injectable for tests.
struct SceneJobEnv {
    SceneClient client;
    std::function<Scene3dState::Clock::time_point()> now;
    // Runs the work on a detached worker; false when no thread could be started, after handing
    // `refused` the reason when there is one (the job then fails with it).
    std::function<bool(std::function<void()> work, const ThreadFailure& refused)> spawn;
    // The GUI texture of a ground image; empty: none (the core library's tests).
    std::function<platform::Texture(const GroundTexture&)> upload;
};
// The services from the environment, the steady clock and a detached thread per job.
SceneJobEnv default_scene_job_env();

// How the replay moves: the scene's time on the recording and the recording seconds that pass per
// real second (0 while paused). The jobs read the smoothed track ahead of the car with it.
struct ScenePathAhead {
    double t = 0.0;
    double rate = 0.0;
};

void refresh_scene_jobs(Scene3dState& s, double car_lat, double car_lon, const SceneJobEnv& env,
                        const ScenePathAhead& ahead = {});

// The ground a job asks for: around where the car will be while the image serves (from when it
// arrives until a next one may have arrived, the request rate being one per 5 s), wide enough for
// the ±70 m grid all along that way, and no wider than the block's tile cap.
GroundRequest plan_ground_request(const Scene3dState& s, const GeoPoint& car, const ScenePathAhead& ahead);

// Whether the held ground still covers the grid around the car until a new image could arrive.
bool ground_wanted_for_path(const Scene3dState& s, const GeoPoint& car, const ScenePathAhead& ahead);

// Whether a job the scene waits for is running (the frame asks for a repaint then).
bool scene_jobs_running(const Scene3dState& s);

}  // namespace lum
