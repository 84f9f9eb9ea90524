#include "platform/frame_loop.h"

#include <algorithm>
#include <mutex>

namespace lum::platform {
namespace {

// The frames drawn after an event: the toolkit needs a few to settle hover and focus state.
constexpr int kSettleFrames = 3;

std::mutex& waker_mutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& waker() {
    static std::function<void()> w;
    return w;
}

}  // namespace

void wake_frame_loop() {
    std::lock_guard lock(waker_mutex());
    if (waker()) waker()();
}

void set_frame_waker(std::function<void()> w) {
    std::lock_guard lock(waker_mutex());
    waker() = std::move(w);
}

void run_frame_loop(const FrameLoopDriver& d) {
    int settle = kSettleFrames;
    double wait = -1.0;
    while (!d.should_close()) {
        if (settle > 0) {
            d.poll_events();
            --settle;
        } else {
            d.wait_events(wait);
            settle = kSettleFrames;
        }
        if (d.should_close()) break;
        const FrameOutcome o = d.draw_frame();
        wait = o.repaint_delay;
        // Input caught by a poll changes what the next frames show (a button released ends a
        // gesture whose result is drawn a frame later): it earns its settle frames too.
        if (o.input_seen) settle = kSettleFrames;
        if (o.input_active) settle = std::max(settle, 1);
    }
}

}  // namespace lum::platform
