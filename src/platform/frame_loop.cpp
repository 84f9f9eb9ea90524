#include "platform/frame_loop.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace lum::platform {
namespace {

// The frames drawn after an event: the toolkit needs a few to settle hover and focus state.
constexpr int kSettleFrames = 3;

// Never destroyed: a detached worker may still wake the loop while the process exits.
std::mutex& waker_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void()>& waker() {
    static auto* w = new std::function<void()>;
    return *w;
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

void EventClock::polling(double) { waiting_ = false; }

void EventClock::waiting(double now) {
    waiting_ = true;
    wait_start_ = now;
}

void EventClock::taken(double now) {
    waiting_ = false;
    frame_start_ = now;
}

EventClock::Span EventClock::stamp(double now) const {
    if (waiting_ && now - wait_start_ > kQueuedHandOver) return {now, now};
    return {std::min(frame_start_, now), now};
}

void MouseButtonQueue::push(int button, bool down, double time_s, float x, float y) {
    push(button, down, EventClock::Span{time_s, time_s}, x, y);
}

void MouseButtonQueue::push(int button, bool down, EventClock::Span when, float x, float y) {
    if (button < 0 || button >= kButtons) return;
    events_.push_back({button, down, when, x, y});
}

MouseButtonQueue::Frame MouseButtonQueue::next_frame() {
    Frame f;
    std::array<bool, kButtons> moved{};
    for (auto it = events_.begin(); it != events_.end();) {
        const std::size_t b = std::size_t(it->button);
        if (moved[b]) {
            ++it;
            continue;
        }
        if (it->down != shown_[b]) {
            shown_[b] = it->down;
            moved[b] = true;
            if (!f.at_event) {
                f.at_event = true;
                f.x = it->x;
                f.y = it->y;
            }
            if (it->down) {
                const float dx = it->x - last_press_x_[b], dy = it->y - last_press_y_[b];
                // Two presses whose spans allow them to be that close are a double click: the user
                // made them so, and only a slow frame can have put them further apart.
                f.double_click[b] = it->when.earliest - last_press_time_[b] < kDoubleClickTime &&
                                    dx * dx + dy * dy <= kDoubleClickDistance * kDoubleClickDistance;
                // A third quick press starts a new pair rather than making a second double click.
                last_press_time_[b] = f.double_click[b] ? -1e9 : it->when.latest;
                last_press_x_[b] = it->x;
                last_press_y_[b] = it->y;
            }
        }
        it = events_.erase(it);
    }
    f.down = shown_;
    return f;
}

bool MouseButtonQueue::pending() const { return !events_.empty(); }

void KeyQueue::push(int key, bool down) {
    if (key < 0 || key >= kKeys) return;
    events_.emplace_back(key, down);
}

std::vector<std::pair<int, bool>> KeyQueue::next_frame() {
    std::vector<std::pair<int, bool>> out;
    std::array<bool, kKeys> moved{};
    while (!events_.empty()) {
        const auto [key, down] = events_.front();
        const std::size_t k = std::size_t(key);
        if (down == shown_[k]) {  // a repeated report
            events_.pop_front();
            continue;
        }
        if (moved[k]) break;
        moved[k] = true;
        shown_[k] = down;
        out.emplace_back(key, down);
        events_.pop_front();
    }
    return out;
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

namespace {

int g_modal_depth = 0;
std::function<void()> g_modal_listener;

}  // namespace

ModalWait::ModalWait() { ++g_modal_depth; }

ModalWait::~ModalWait() {
    if (--g_modal_depth > 0) return;
    if (g_modal_listener) g_modal_listener();
}

ModalWaitListener::ModalWaitListener(std::function<void()> on_end) : previous_(std::move(g_modal_listener)) {
    g_modal_listener = std::move(on_end);
}

ModalWaitListener::~ModalWaitListener() { g_modal_listener = std::move(previous_); }

}  // namespace lum::platform
