// The track-elevation job in the whole program: Tools ▸ Elevation ▸ a source, the worker against a
// loopback server, then the channel `altitude` or the status line.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/hooks.h"
#include "platform/services.h"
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
    LoopbackServer server;
    Services() {
        server.set_handler([](const test::LoggedRequest& r) {
            const bool topo = r.path().find("/v1/elevation") == std::string::npos;
            const std::size_t n = topo ? 1 + std::size_t(std::count(r.target.begin(), r.target.end(), '%'))
                                       : 1 + std::size_t(std::count(r.target.begin(), r.target.end(), ',')) / 2;
            std::string body = topo ? "{\"results\":[" : "{\"elevation\":[";
            for (std::size_t i = 0; i < n; ++i)
                body += topo ? fmt::format("{}{{\"elevation\":{}}}", i ? "," : "", 100 + i)
                             : fmt::format("{}{}", i ? "," : "", 100 + i);
            return CannedAnswer::ok(body + (topo ? "]}" : "]}"), "application/json");
        });
        setenv("LUMORANT_OPEN_METEO_URL", server.url("/om").c_str(), 1);
        setenv("LUMORANT_OPENTOPODATA_URL", server.url("/otd").c_str(), 1);
    }
    ~Services() {
        unsetenv("LUMORANT_OPEN_METEO_URL");
        unsetenv("LUMORANT_OPENTOPODATA_URL");
    }
};

Channel channel(std::string name, std::vector<double> v, std::optional<std::vector<double>> t = {}) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    c.time = std::move(t);
    return c;
}

struct App : test::AppHarness {
    explicit App(Lang lang = Lang::En) : AppHarness(lang) { frame(); }
    void load(Dataset ds) {
        install_recording(*app, std::move(ds), std::nullopt);
        frame();
    }
    void choose(const char* source) {
        ASSERT_TRUE(click("Tools"));
        ASSERT_TRUE(click("⛰  Elevation (terrain)"));
        ASSERT_TRUE(click(source));
    }
    // Frames until the job's result is taken (at most five seconds).
    bool finish() {
        for (int i = 0; i < 500 && app->elevation_job; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !app->elevation_job;
    }
};

const Channel* named(const Dataset& ds, std::string_view name) {
    for (const Channel& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

TEST(ElevationJobGui, AddsAltitudeAndBindsWindowsAgain) {
    Services services;
    App t;
    Dataset ds;
    ds.time = {0, 1, 2, 3, 4};
    ds.channels = {channel("speed", {1, 2, 3, 4, 5}), channel("gps_lat", {45.0, 45.0, 45.001, 45.001, 0}),
                   channel("gps_lng", {7.0, 7.0, 7.0, 7.0, 0}), channel("gps_valid", {1, 1, NAN, 1, 1})};
    t.load(std::move(ds));
    t.app->windows.push_back(new_plot_window(77, "w", {new_plot_curve(0, Rgba{})}, YLayout{}));
    t.choose("OpenTopoData — SRTM 30 m (global)");
    EXPECT_TRUE(t.app->elevation_job);
    EXPECT_FALSE(t.app->status_message);
    ASSERT_TRUE(t.finish());
    const Channel* alt = named(*t.app->dataset, "altitude");
    ASSERT_NE(alt, nullptr);
    EXPECT_TRUE(alt->is_virtual);
    ASSERT_EQ(alt->values.size(), 5u);
    // Two cells, knots at 0.5 s (100) and 2.5 s (101); the last sample (0, 0) has none.
    EXPECT_EQ(alt->values[0], 100.0);
    EXPECT_DOUBLE_EQ(alt->values[1], 100.25);
    EXPECT_EQ(alt->values[3], 101.0);
    EXPECT_TRUE(std::isnan(alt->values[4]));
    ASSERT_TRUE(alt->time);
    EXPECT_EQ(*alt->time, t.app->dataset->time);
    ASSERT_TRUE(t.app->elevation_values);
    EXPECT_EQ(t.app->elevation_values->size(), 5u);
    EXPECT_FALSE(t.app->status_message);
    const PlotWindow& w = t.app->windows.back();
    ASSERT_EQ(w.curves.size(), 1u);
    EXPECT_EQ(t.app->dataset->channels[w.curves[0].channel].name, "speed");
    const auto log = services.server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/otd/v1/srtm30m?locations=45.00000,6.99990%7C45.00090,6.99990&interpolation=bilinear");
    EXPECT_FALSE(log[0].has_header("User-Agent"));
}

TEST(ElevationJobGui, OwnAxisPositionsKeepTheirAxis) {
    Services services;
    App t;
    Dataset ds;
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

TEST(ElevationJobGui, FailuresGoToTheStatusLineAndTheFrameComesBackWhileWaiting) {
    LoopbackServer server;
    CannedAnswer slow = CannedAnswer::status_only(404);
    slow.delay_ms = 400;
    server.answer("/om/v1/elevation", slow);
    setenv("LUMORANT_OPEN_METEO_URL", server.url("/om").c_str(), 1);
    for (Lang lang : {Lang::En, Lang::Fr}) {
        App t(lang);
        t.load(test::recording_with({"gps_lat", "gps_lng"}));
        start_elevation_job(*t.app, 0);
        ASSERT_TRUE(t.app->elevation_job);
        (void)platform::take_repaint_delay();
        poll_elevation_job(*t.app);
        EXPECT_DOUBLE_EQ(platform::take_repaint_delay(), 0.15);
        ASSERT_TRUE(t.finish());
        EXPECT_EQ(t.app->status_message.value_or(""),
                  std::string(lang == Lang::En ? "Elevation: " : "Altitude : ") +
                      "API élévation : HTTP 404 (limite de débit ? réessayez plus tard)");
        EXPECT_FALSE(named(*t.app->dataset, "altitude"));
    }
    unsetenv("LUMORANT_OPEN_METEO_URL");

    // A worker that ends without a word only drops the job.
    App t;
    t.load(test::recording_with({"gps_lat", "gps_lng"}));
    {
        std::promise<Result<std::vector<double>>> p;
        t.app->elevation_job = p.get_future();
    }
    t.frame();
    EXPECT_FALSE(t.app->elevation_job);
    EXPECT_FALSE(t.app->status_message);
}

}  // namespace
}  // namespace lum
