// The track-elevation job in the whole program: Tools ▸ Elevation ▸ a source, the worker against a
// loopback server, then the channel `altitude` or the status line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/hooks.h"
#include "base/threads.h"
#include "platform/frame_loop.h"
#include "platform/services.h"
#include "shell/elevation_job.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "support/loopback_server.h"

namespace lum {
namespace {

using test::CannedAnswer;
using test::LoopbackServer;

// Both services pointed at a loopback server for the test's lifetime; OpenTopoData answers every
// location with 100 + its position in the request, Open-Meteo likewise.
struct Services {
    // The handler below captures nothing and derives its answer from the request alone, so one
    // instance serves several jobs in a row. Its log keeps growing across them.
    LoopbackServer server;
    Services() {
        server.set_handler([](const test::LoggedRequest& r) {
            // The two services are told apart by path: Open-Meteo is asked at /om/v1/elevation,
            // OpenTopoData at a path naming its data set, such as /otd/v1/srtm30m.
            const bool topo = r.path().find("/v1/elevation") == std::string::npos;
            // The number of locations is read off the separators. OpenTopoData joins its pairs
            // with an encoded bar, so one %7C means two locations. Open-Meteo sends a list of
            // latitudes and one of longitudes, so n locations give 2(n - 1) commas: four commas,
            // halved, plus one, make three.
            const std::size_t n = topo ? 1 + std::size_t(std::count(r.target.begin(), r.target.end(), '%'))
                                       : 1 + std::size_t(std::count(r.target.begin(), r.target.end(), ',')) / 2;
            std::string body = topo ? "{\"results\":[" : "{\"elevation\":[";
            for (std::size_t i = 0; i < n; ++i)
                body += topo ? fmt::format("{}{{\"elevation\":{}}}", i ? "," : "", 100 + i)
                             : fmt::format("{}{}", i ? "," : "", 100 + i);
            return CannedAnswer::ok(body + (topo ? "]}" : "]}"), "application/json");
        });
        // The final 1 overwrites a value already in the environment. The variables belong to the
        // whole process, so two of these objects must not overlap.
        setenv("LUMORANT_OPEN_METEO_URL", server.url("/om").c_str(), 1);
        setenv("LUMORANT_OPENTOPODATA_URL", server.url("/otd").c_str(), 1);
    }
    // The body runs before the member server is destroyed, so the variables are gone before the
    // address they name stops answering.
    ~Services() {
        unsetenv("LUMORANT_OPEN_METEO_URL");
        unsetenv("LUMORANT_OPENTOPODATA_URL");
    }
};

// Without `t` the channel has no axis of its own and its samples belong to the dataset's shared
// time.
Channel channel(std::string name, std::vector<double> v, std::optional<std::vector<double>> t = {}) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    c.time = std::move(t);
    return c;
}

// Drives the whole program frame by frame. The job's result is taken inside frame(), on the test's
// own thread, so a test that stops drawing frames sees no outcome.
struct ElevationApp : test::AppHarness {
    explicit ElevationApp(Lang lang = Lang::En) : AppHarness(lang) { frame(); }
    void load(Dataset ds) {
        install_recording(*app, std::move(ds), std::nullopt);
        frame();
    }
    // The labels are the English ones, so this works only with Lang::En. An ASSERT here leaves
    // just this helper, not the calling test, which goes on to its own checks.
    void choose(const char* source) {
        ASSERT_TRUE(click("Tools"));
        ASSERT_TRUE(click("⛰  Elevation (terrain)"));
        ASSERT_TRUE(click(source));
    }
    // Frames until the job's result is taken (at most five seconds).
    bool finish() {
        // The bound counts the sleeps, 500 of 10 ms; the time spent drawing comes on top. A job
        // still present after that makes the result false.
        for (int i = 0; i < 500 && app->elevation_job; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !app->elevation_job;
    }
};

// The pointer leads into ds.channels, so it must be looked up again after anything that changes
// the channels. A missing name gives nullptr, which the failure tests rely on.
const Channel* named(const Dataset& ds, std::string_view name) {
    for (const Channel& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

TEST(ElevationJobGui, AddsAltitudeAndBindsWindowsAgain) {
    Services services;
    ElevationApp t;
    Dataset ds;
    ds.time = {0, 1, 2, 3, 4};
    ds.channels = {channel("speed", {1, 2, 3, 4, 5}), channel("gps_lat", {45.0, 45.0, 45.001, 45.001, 0}),
                   channel("gps_lng", {7.0, 7.0, 7.0, 7.0, 0}), channel("gps_valid", {1, 1, NAN, 1, 1})};
    t.load(std::move(ds));
    // The curve refers to its channel by index, here 0 for speed. Adding a channel must leave that
    // index leading to the same name, which is checked at the end.
    t.app->windows.push_back(new_plot_window(77, "w", {new_plot_curve(0, Rgba{})}, YLayout{}));
    t.choose("OpenTopoData — SRTM 30 m (global)");
    // A quick loopback answer may already have been taken by the click's own frames.
    if (t.app->elevation_job) {
        EXPECT_FALSE(t.app->status_message);
    }
    ASSERT_TRUE(t.finish());
    const Channel* alt = named(*t.app->dataset, "altitude");
    ASSERT_NE(alt, nullptr);
    EXPECT_TRUE(alt->is_virtual);
    ASSERT_EQ(alt->values.size(), 5u);
    // Two cells, knots at 0.5 s (100) and 2.5 s (101); the last sample (0, 0) has none.
    EXPECT_EQ(alt->values[0], 100.0);
    // Linear between the knots: 100 + (1 - 0.5) / (2.5 - 0.5) = 100.25. The knot at 2.5 s is the
    // mean of samples 2 and 3, so a NaN in gps_valid does not drop its sample; without it the knot
    // would lie at 3 s and this value would be 100.2.
    EXPECT_DOUBLE_EQ(alt->values[1], 100.25);
    // Outside the knots the nearest height is held: 3 s lies after 2.5 s and gets 101, as 0 s gets
    // 100.
    EXPECT_EQ(alt->values[3], 101.0);
    EXPECT_TRUE(std::isnan(alt->values[4]));
    ASSERT_TRUE(alt->time);
    EXPECT_EQ(*alt->time, t.app->dataset->time);
    ASSERT_TRUE(t.app->elevation_values);
    EXPECT_EQ(t.app->elevation_values->size(), 5u);
    // The count is of samples, the one without a height included.
    EXPECT_EQ(t.app->status_message.value_or(""), "altitude: 5 points");
    const PlotWindow& w = t.app->windows.back();
    ASSERT_EQ(w.curves.size(), 1u);
    EXPECT_EQ(t.app->dataset->channels[w.curves[0].channel].name, "speed");
    const auto log = services.server.requests();
    ASSERT_EQ(log.size(), 1u);
    // Four usable samples lead to two locations in a single request. The coordinates are those of
    // a grid, not of the samples: 45.001 is asked as 45.0009 and 7.0 as 6.9999, both multiples of
    // 0.0003.
    EXPECT_EQ(log[0].target, "/otd/v1/srtm30m?locations=45.00000,6.99990%7C45.00090,6.99990&interpolation=bilinear");
    EXPECT_FALSE(log[0].has_header("User-Agent"));
}

TEST(ElevationJobGui, OwnAxisPositionsKeepTheirAxis) {
    Services services;
    ElevationApp t;
    Dataset ds;
    // Latitude, longitude and the shared axis all differ in length here, so pairing samples by
    // index would go wrong. The altitude must come out on the latitude's five times.
    ds.time = {0.0, 2.0};  // a foreign import's two-point shared axis
    const std::vector<double> t10 = {0.0, 0.5, 1.0, 1.5, 2.0};
    ds.channels = {channel("gps_lat", {45.0, 45.0, 45.0, 45.002, 45.002}, t10),
                   channel("gps_lng", {7.0, 7.0, 7.0}, std::vector<double>{0.0, 1.0, 2.0})};
    t.load(std::move(ds));
    t.choose("Open-Meteo — Copernicus 90 m (global, good uptime)");
    ASSERT_TRUE(t.finish());
    const Channel* alt = named(*t.app->dataset, "altitude");
    ASSERT_NE(alt, nullptr);
    ASSERT_EQ(alt->values.size(), 5u);
    ASSERT_TRUE(alt->time);
    EXPECT_EQ(*alt->time, t10);
    EXPECT_EQ(alt->values[0], 100.0);
    EXPECT_EQ(alt->values[4], 101.0);
}

TEST(ElevationJobGui, FailuresGoToTheStatusLineAndTheWorkerWakesTheFrame) {
    LoopbackServer server;
    CannedAnswer slow = CannedAnswer::status_only(404);
    // The delay keeps the job running while the checks after its start are made; an immediate
    // answer could end it before the poll.
    slow.delay_ms = 400;
    server.answer("/om/v1/elevation", slow);
    setenv("LUMORANT_OPEN_METEO_URL", server.url("/om").c_str(), 1);
    for (Lang lang : {Lang::En, Lang::Fr}) {
        ElevationApp t(lang);
        t.load(test::recording_with({"gps_lat", "gps_lng"}));
        std::atomic<int> wakes{0};
        // Installed before the job starts, so that its wake cannot be missed. The counter is
        // atomic because the worker may call this from its own thread.
        platform::set_frame_waker([&] { ++wakes; });
        start_elevation_job(*t.app, 0);
        ASSERT_TRUE(t.app->elevation_job);
        (void)platform::take_repaint_delay();
        // The delay left by earlier frames was taken just above, so what is read next comes from
        // this poll alone. A negative delay means that no repaint was asked for.
        poll_elevation_job(*t.app);
        EXPECT_LT(platform::take_repaint_delay(), 0.0) << "no polling: the worker wakes the frame when it is done";
        ASSERT_TRUE(t.finish());
        // The waker holds a reference to `wakes`, a local of this loop, and must be removed before
        // that goes out of scope.
        platform::set_frame_waker({});
        EXPECT_GE(wakes.load(), 1);
        // Only the prefix follows the language; the detail after it is the same text in both runs.
        EXPECT_EQ(t.app->status_message.value_or(""),
                  std::string(lang == Lang::En ? "Elevation: " : "Altitude : ") +
                      "API élévation : HTTP 404 (limite de débit ? réessayez plus tard)");
        EXPECT_FALSE(named(*t.app->dataset, "altitude"));
    }
    unsetenv("LUMORANT_OPEN_METEO_URL");

    // A worker that ends without a word only drops the job.
    ElevationApp t;
    t.load(test::recording_with({"gps_lat", "gps_lng"}));
    {
        // Destroying the promise unfulfilled makes its future ready with a broken_promise error,
        // which the next frame has to absorb.
        std::promise<Result<std::vector<double>>> p;
        t.app->elevation_job = p.get_future();
    }
    t.frame();
    EXPECT_FALSE(t.app->elevation_job);
    EXPECT_FALSE(t.app->status_message);
}

// A worker the system refuses (no thread left) is the job's failure on its line, in the current
// language, and the program goes on: the next job runs.
TEST(ElevationJobGui, AWorkerThatCannotStartSaysSoInTheStatusLine) {
    Services services;
    for (Lang lang : {Lang::En, Lang::Fr}) {
        ElevationApp t(lang);
        Dataset ds;
        ds.time = {0, 1, 2};
        ds.channels = {channel("gps_lat", {45.0, 45.0, 45.001}), channel("gps_lng", {7.0, 7.0, 7.0})};
        t.load(std::move(ds));
        ASSERT_TRUE(t.click(lang == Lang::En ? "Tools" : "Outils"));
        ASSERT_TRUE(t.click(lang == Lang::En ? "⛰  Elevation (terrain)" : "⛰  Altitude (terrain)"));
        // The server is shared by both languages, so its log already holds the first run's
        // request; the count is compared with this starting point.
        const std::size_t asked = services.server.request_count();
        // Armed right before the click that starts the worker, so that no other thread start uses
        // up the single failure.
        fail_next_thread_starts(1);
        ASSERT_TRUE(t.click(lang == Lang::En ? "OpenTopoData — SRTM 30 m (global)" : "OpenTopoData — SRTM 30 m (mondial)"));
        ASSERT_TRUE(t.finish());
        EXPECT_EQ(t.app->status_message.value_or(""),
                  lang == Lang::En
                      ? "Elevation: ⚠ Could not start the job: the system grants no more threads."
                      : "Altitude : ⚠ Impossible de démarrer la tâche : le système n'accorde plus de fil d'exécution.");
        EXPECT_FALSE(named(*t.app->dataset, "altitude"));
        EXPECT_EQ(services.server.request_count(), asked);
        start_elevation_job(*t.app, 1);
        ASSERT_TRUE(t.finish());
        EXPECT_TRUE(named(*t.app->dataset, "altitude")) << "a later job runs";
    }
}

// The status strip's texts while a job runs.
std::string strip_text(const test::GuiHarness& h) {
    // rfind with position 0 matches only at the start of the text. An empty result means that no
    // strip is drawn.
    for (const auto& t : h.last().texts)
        if (t.text.rfind("⛰ ", 0) == 0) return t.text;
    return {};
}

TEST(ElevationJobGui, AServerThatAsksToWaitShowsTheCountdownAndCancelStopsTheJob) {
    LoopbackServer server;
    server.answer("/om/v1/elevation", CannedAnswer::retry_after(429, "3600"));
    setenv("LUMORANT_OPEN_METEO_URL", server.url("/om").c_str(), 1);
    ElevationApp t;
    t.load(test::recording_with({"gps_lat", "gps_lng"}));
    start_elevation_job(*t.app, 0);
    t.frame();
    EXPECT_EQ(strip_text(t.h), "⛰ Elevation: querying the service…");
    ASSERT_NE(t.h.find("Cancel"), nullptr);
    // Gives the worker up to 300 rounds of 10 ms to receive the 429. Leaving at the first frame
    // that shows the wait lets the next check still find the full 60 s, although the server asked
    // for 3600.
    for (int i = 0; i < 300 && strip_text(t.h).find("waiting") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        t.frame();
    }
    // The wait is capped at a minute, and counts down where the user looks.
    EXPECT_EQ(strip_text(t.h), "⛰ Elevation: waiting 60 s (the server asked to retry)");
    (void)platform::take_repaint_delay();
    poll_elevation_job(*t.app);
    const double step = platform::take_repaint_delay();
    EXPECT_GT(step, 0.0) << "the countdown asks for its next second";
    EXPECT_LE(step, 1.01);
    // Slightly more than one second, so that exactly one step of the countdown has passed: about
    // 58.9 s remain, shown as 59.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    t.frame();
    EXPECT_EQ(strip_text(t.h), "⛰ Elevation: waiting 59 s (the server asked to retry)");
    t.frame();

    // One job at a time: a second start is refused while the first waits.
    start_elevation_job(*t.app, 1);
    EXPECT_EQ(t.app->status_message.value_or(""), "Elevation: a job is already running.");
    // A weak pointer, taken while the job still exists: it does not keep the progress alive, so
    // its expiry shows that the worker has let go as well.
    std::weak_ptr<ElevationProgress> progress = t.app->elevation_job->progress;

    ASSERT_NE(t.h.find("Cancel"), nullptr);
    cancel_elevation_job(*t.app);  // what the strip's Cancel does
    EXPECT_FALSE(t.app->elevation_job);
    EXPECT_EQ(t.app->status_message.value_or(""), "Elevation: cancelled.");
    t.frame();
    EXPECT_EQ(strip_text(t.h), "");
    // The worker leaves its wait at once and asks nothing more.
    for (int i = 0; i < 100 && !progress.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(progress.expired()) << "the worker still holds the job";
    // Neither the refused second start nor a retry after the cancellation reached the server.
    EXPECT_EQ(server.request_count(), 1u);
    unsetenv("LUMORANT_OPEN_METEO_URL");
}

TEST(ElevationJobGui, HeightsNoGroundHasAreRefused) {
    LoopbackServer server;
    // 1e308 is a finite double, so a test for NaN or infinity would let it through; only the range
    // check can refuse it.
    server.answer("/om/v1/elevation", CannedAnswer::ok("{\"elevation\":[1e308,1e308,1e308,1e308]}", "application/json"));
    setenv("LUMORANT_OPEN_METEO_URL", server.url("/om").c_str(), 1);
    ElevationApp t;
    t.load(test::recording_with({"gps_lat", "gps_lng"}));
    start_elevation_job(*t.app, 0);
    ASSERT_TRUE(t.finish());
    unsetenv("LUMORANT_OPEN_METEO_URL");
    EXPECT_EQ(t.app->status_message.value_or(""), "Elevation: Height refused: 1e+308 m (outside −500 … 9 000 m)");
    EXPECT_FALSE(named(*t.app->dataset, "altitude"));
    // A refused answer leaves nothing behind, neither the channel nor the stored heights.
    EXPECT_FALSE(t.app->elevation_values);
}

}  // namespace
}  // namespace lum
