#pragma once
// The frame loop's pace, apart from the window system: it draws after input, on timed
// requests (services.h) and when a job off the UI thread delivers (`wake_frame_loop`), and
// sleeps otherwise. The window runner drives it with GLFW; tests drive it headlessly.

#include <functional>

namespace lum::platform {

// Any thread: a job that has just delivered asks for a frame now. Posts an empty event to the
// window system through the waker installed by the runner; without one nothing happens.
void wake_frame_loop();
// The runner's waker while the window exists, empty otherwise. Called with a lock held: it
// must only post the event.
void set_frame_waker(std::function<void()> waker);

// What one frame told the loop.
struct FrameOutcome {
    bool input_seen = false;     // input reached this frame (drawn again with its consequences)
    bool input_active = false;   // typing or a button held: more frames wanted
    double repaint_delay = -1.0; // from take_repaint_delay()
};

struct FrameLoopDriver {
    std::function<bool()> should_close;
    std::function<void()> poll_events;
    // Blocks until an event arrives, the waker posts one, or `timeout_s` passes (negative: no timeout).
    std::function<void(double timeout_s)> wait_events;
    std::function<FrameOutcome()> draw_frame;
};

// Runs frames until `should_close` says so.
void run_frame_loop(const FrameLoopDriver& driver);

}  // namespace lum::platform
