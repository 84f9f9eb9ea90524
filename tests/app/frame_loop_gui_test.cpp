// The frame loop run headlessly over the whole program: a job that delivers with no input gets
// its frame at once, and input caught between frames is drawn with its consequences.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

#include "app/app.h"
#include "app/hooks.h"
#include "gnss/rtk_workers.h"
#include "model/data.h"
#include "platform/frame_loop.h"
#include "platform/runner.h"
#include "platform/services.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "support/loopback_server.h"
#include "windows/time_graph/curve_data.h"

#include <imgui_internal.h>

namespace lum {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The window system stood in for: scripted input, one event per poll or wait, and the waker's
// empty event. A wait with nothing to deliver means the program is idle: the loop then ends.
struct HeadlessLoop {
    test::AppHarness& t;
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    Clock::time_point woken_at{};
    std::deque<std::function<void()>> events;
    std::vector<Clock::time_point> frame_starts;
    std::function<bool()> done = [] { return false; };
    bool idle = false;

    explicit HeadlessLoop(test::AppHarness& harness) : t(harness) {
        platform::set_frame_waker([this] {
            std::lock_guard lock(mutex);
            woken = true;
            woken_at = Clock::now();
            cv.notify_all();
        });
    }
    ~HeadlessLoop() { platform::set_frame_waker({}); }

    void next_event() {
        if (events.empty()) return;
        events.front()();
        events.pop_front();
    }
    void run(std::chrono::milliseconds guard) {
        const auto give_up = Clock::now() + guard;
        platform::FrameLoopDriver d;
        d.should_close = [&] { return idle || done() || Clock::now() > give_up; };
        // A poll takes the waker's empty event with the others, as the window system's does.
        d.poll_events = [&] {
            next_event();
            std::lock_guard lock(mutex);
            woken = false;
        };
        d.wait_events = [&](double timeout) {
            if (!events.empty()) return next_event();
            std::unique_lock lock(mutex);
            auto until = give_up;
            if (timeout >= 0.0)
                until = std::min(until, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(timeout)));
            const bool got = cv.wait_until(lock, until, [&] { return woken; });
            woken = false;
            if (!got && timeout < 0.0) idle = true;  // nothing would ever come
        };
        d.draw_frame = [&] {
            frame_starts.push_back(Clock::now());
            platform::FrameOutcome o;
            t.h.frame([&] {
                o.input_seen = platform::toolkit_input_this_frame();
                t.body();
                o.repaint_delay = platform::take_repaint_delay();
                o.input_active = ImGui::GetIO().WantTextInput || ImGui::IsAnyMouseDown();
            });
            return o;
        };
        platform::run_frame_loop(d);
    }
};

TEST(FrameLoop, AJobThatDeliversWithoutInputGetsTheNextFrameAtOnce) {
    test::LoopbackServer server;
    test::CannedAnswer slow = test::CannedAnswer::ok("{\"elevation\":[321,322,323,324]}", "application/json");
    slow.delay_ms = 300;
    server.answer("/om/v1/elevation", slow);
    setenv("LUMORANT_OPEN_METEO_URL", server.url("/om").c_str(), 1);
    test::AppHarness t;
    install_recording(*t.app, test::recording_with({"gps_lat", "gps_lng"}), std::nullopt);
    t.frame();
    start_elevation_job(*t.app, 0);
    ASSERT_TRUE(t.app->elevation_job);

    HeadlessLoop loop(t);
    loop.done = [&] { return find_channel(*t.app->dataset, "altitude").found; };
    loop.run(3s);
    unsetenv("LUMORANT_OPEN_METEO_URL");

    ASSERT_TRUE(find_channel(*t.app->dataset, "altitude").found) << "no frame came after the job delivered";
    const Clock::time_point taken = loop.frame_starts.back();
    EXPECT_GE(taken, loop.woken_at);
    EXPECT_LT(taken - loop.woken_at, 50ms) << "the frame that took the heights";
    EXPECT_EQ(t.app->status_message.value_or(""), "altitude: 4 points");
    // While the worker ran the loop slept: a handful of settle frames, no polling.
    EXPECT_LT(loop.frame_starts.size(), 12u);
}

TEST(FrameLoop, ABoxZoomReleasedBetweenFramesIsDrawnWithoutAnotherEvent) {
    test::AppHarness t;
    Dataset ds;
    ds.source = "/logs/ramp.csv";
    for (int i = 0; i <= 1000; ++i) ds.time.push_back(i * 0.1);
    Channel c;
    c.name = "speed";
    for (double x : ds.time) c.values.push_back(x);
    ds.channels.push_back(c);
    install_recording(*t.app, std::move(ds), std::nullopt);
    PlotCurve curve = new_plot_curve(0, Rgba{255, 0, 0, 255});
    prepare_curve_data(curve, *t.app->dataset);
    t.app->windows.push_back(new_plot_window(5, "w", {curve}, YLayout{}));
    t.app->windows[0].placement_request = PlacementRequest{{300, 100}, std::array<float, 2>{800, 500}};
    t.h.move_mouse(ImVec2(500, 300));
    t.h.frames(3, t.body);
    const Range2 before = t.app->windows[0].view_x;

    // Press, drag and release, each reaching the program as the window system hands it over.
    HeadlessLoop loop(t);
    loop.events = {[&] { t.h.press_mouse(1); },
                   [&] { t.h.move_mouse(ImVec2(600, 300)); },
                   [&] { t.h.move_mouse(ImVec2(700, 300)); },
                   [&] { t.h.move_mouse(ImVec2(800, 300)); },
                   [&] { t.h.release_mouse(1); }};
    loop.run(3s);
    ASSERT_TRUE(loop.idle);
    const Range2 after = t.app->windows[0].view_x;
    EXPECT_GT(after[0], before[0] + 1.0) << "the new range is on screen before the program sleeps";
    EXPECT_LT(after[1] - after[0], (before[1] - before[0]) * 0.6);
}

// The GNSS correction window grows with the stations a search brings. Its answer comes just
// before the last frame the loop draws after an event, which takes the answer, and no input
// follows: the window still fits its new rows before the program sleeps.
TEST(FrameLoop, AWindowThatAWorkersAnswerMakesTallerFitsItWithoutInput) {
    test::AppHarness t;
    Dataset ds = test::recording_with({"gps_lat", "gps_lng"});
    for (Channel& c : ds.channels) c.values = {45.0, 45.0, 45.0, 45.0};
    install_recording(*t.app, std::move(ds), std::nullopt);
    t.app->rtk_window.open = true;
    t.h.move_mouse(ImVec2(1150, 60));  // left still, away from the window
    auto [tx, rx] = gnss::make_channel<gnss::BaseSearchMessage>();
    t.app->rtk_window.bases_rx.emplace(std::move(rx));
    t.h.frames(3, t.body);
    ASSERT_TRUE(t.h.has_text("Querying networks…"));

    gnss::BaseSearch found;
    for (int i = 1; i <= 6; ++i) {
        gnss::BaseStation b;
        b.id = "BS" + std::to_string(i);
        b.has_archive = true;
        b.network = gnss::BaseNetwork::Euref;
        b.distance_km = 10.0 * i;
        b.info = "30 s";
        found.stations.push_back(b);
    }
    HeadlessLoop loop(t);
    loop.events = {[] {}, [] {}, [&] { (void)tx.send(gnss::BaseSearchMessage(Result<gnss::BaseSearch>(found))); }};
    loop.run(3s);
    ASSERT_TRUE(loop.idle);
    ASSERT_EQ(t.app->rtk_window.bases.size(), 6u);

    ImGui::SetCurrentContext(t.h.context());
    const ImGuiWindow* win = ImGui::FindWindowByName("###rtk_window");
    ASSERT_NE(win, nullptr);
    const float bottom = win->Pos.y + win->Size.y;
    const ui::ItemRecord* download = t.h.find("⬇ Download and align");
    ASSERT_NE(download, nullptr);
    EXPECT_LE(download->max.y, bottom) << "the button below the table is cut off";
    const ui::TextRecord* last_row = t.h.find_text("BS6");
    ASSERT_NE(last_row, nullptr);
    EXPECT_LT(last_row->pos.y, bottom);
}

}  // namespace
}  // namespace lum
