#pragma once
// The frame loop's pace, apart from the window system: it draws after input, on timed
// requests (services.h) and when a job off the UI thread delivers (`wake_frame_loop`), and
// sleeps otherwise. The window runner drives it with GLFW; tests drive it headlessly. Waits that
// hold one frame (a native dialog) are told to the frame that held them.

#include <array>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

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

// When an input event can have happened. The window system stamps none: its events are handed
// over when the loop takes them in, so one that came while a frame was drawn is seen at the next
// poll, as late as the frame was long. What can be said is the span it came in: from the start of
// the frame it came during to the moment it was handed over. An event handed over by a wait that
// had to block came during the wait, at that moment.
class EventClock {
public:
    // Longer than the hand-over of events already queued when a wait starts.
    static constexpr double kQueuedHandOver = 0.002;
    struct Span {
        double earliest = 0.0, latest = 0.0;
    };
    // The loop starts taking in events: without waiting, or waiting for one.
    void polling(double now);
    void waiting(double now);
    // Done taking in events: a frame is drawn from `now`.
    void taken(double now);
    // An event handed over at `now`.
    Span stamp(double now) const;

private:
    double frame_start_ = 0.0;
    double wait_start_ = 0.0;
    bool waiting_ = false;
};

// Mouse buttons as the toolkit should see them frame by frame. It reads one state per button and
// frame, so a press and a release that come between two frames (a quick double click while a frame
// takes long) would merge into one press. Transitions are queued and handed out one per button and
// frame; a press that can have come within the double-click time of the one before is marked, since
// the frames that carry the two may be further apart than that: the toolkit's own pairing, from the
// frames' times, must give way to this one.
class MouseButtonQueue {
public:
    static constexpr int kButtons = 5;
    static constexpr double kDoubleClickTime = 0.30;  // the toolkit's own default
    static constexpr float kDoubleClickDistance = 6.0f;

    // From the window system: a button went down or up at `time_s` (or some time in `when`), with
    // the pointer at (x, y).
    void push(int button, bool down, double time_s, float x, float y);
    void push(int button, bool down, EventClock::Span when, float x, float y);
    struct Frame {
        std::array<bool, kButtons> down{};
        std::array<bool, kButtons> double_click{};  // a press of this frame completes a double click
        // Where the pointer was when the frame's first transition happened: a press is made where
        // it was pressed, even if the pointer has moved on before the frame.
        bool at_event = false;
        float x = 0.0f, y = 0.0f;
    };
    // Before each frame: the state to show, taking at most one queued transition per button.
    Frame next_frame();
    // Transitions still queued: more frames are needed to hand them out.
    bool pending() const;

private:
    struct Event {
        int button;
        bool down;
        EventClock::Span when;
        float x, y;
    };
    std::deque<Event> events_;
    std::array<bool, kButtons> shown_{};
    // The latest time the last unpaired press can have happened.
    std::array<double, kButtons> last_press_time_{-1e9, -1e9, -1e9, -1e9, -1e9};
    std::array<float, kButtons> last_press_x_{}, last_press_y_{};
};

// Keys as the toolkit should see them frame by frame: a tap whose press and release both come
// between two frames (a long frame, or a scripted key) would never be seen down. Each frame takes
// the queued transitions in order up to the first key that already changed in it, so a tap is
// down for one frame and a chord keeps its order.
class KeyQueue {
public:
    static constexpr int kKeys = 512;  // the toolkit's key table
    void push(int key, bool down);
    std::vector<std::pair<int, bool>> next_frame();
    bool pending() const { return !events_.empty(); }

private:
    std::deque<std::pair<int, bool>> events_;
    std::array<bool, kKeys> shown_{};
};

// Runs frames until `should_close` says so.
void run_frame_loop(const FrameLoopDriver& driver);

// Waits that hold the frame: a native dialog until the user answers it, a file read on the
// interface thread until it ends. Whatever keeps time from frame to frame (the replays) must
// not count them, so the end of each one is told to the frame's listener, in one place, and
// no dialog has to remember it. Interface thread only.
//
// Use:
//   platform::ModalWaitListener listen([&] { resume_replays(app); });  // for the frame
//   { platform::ModalWait hold; answer = ask_the_user(); }              // the listener hears its end

// Brackets one wait. Waits inside a wait are one wait: the listener hears the outermost end.
class ModalWait {
public:
    ModalWait();
    ~ModalWait();
    ModalWait(const ModalWait&) = delete;
    ModalWait& operator=(const ModalWait&) = delete;
};

// Installs `on_end` for the guard's life; the listener before it comes back afterwards.
class ModalWaitListener {
public:
    explicit ModalWaitListener(std::function<void()> on_end);
    ~ModalWaitListener();
    ModalWaitListener(const ModalWaitListener&) = delete;
    ModalWaitListener& operator=(const ModalWaitListener&) = delete;

private:
    std::function<void()> previous_;
};

}  // namespace lum::platform
