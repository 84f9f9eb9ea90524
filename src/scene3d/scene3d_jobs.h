#pragma once
// The scene's background jobs (ground texture, terrain grid, buildings): results taken in,
// errors recorded, and new jobs started from where the car is and when the last one started.
// GUI thread; never blocks.

#include <functional>

#include "scene3d/scene3d_services.h"
#include "scene3d/scene3d_state.h"

namespace lum {

// What the jobs need from outside, injectable for tests.
struct SceneJobEnv {
    SceneClient client;
    std::function<Scene3dState::Clock::time_point()> now;
    // Runs the work on a detached worker; false when no thread could be started (the job's
    // channel then closes without a message).
    std::function<bool(std::function<void()>)> spawn;
    // The GUI texture of a ground image; empty: none (the core library's tests).
    std::function<platform::Texture(const GroundTexture&)> upload;
};
// The services from the environment, the steady clock and std::thread.
SceneJobEnv default_scene_job_env();

void refresh_scene_jobs(Scene3dState& s, double car_lat, double car_lon, const SceneJobEnv& env);

// Distance within which a ground texture still covers the car: max(30, m × max(0, 336 − 70 / m)).
double ground_refetch_radius(double meters_per_px);

// Whether a job the scene waits for is running (the frame asks for a repaint then).
bool scene_jobs_running(const Scene3dState& s);

}  // namespace lum
