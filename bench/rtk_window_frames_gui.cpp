// The GNSS correction window's frames, headless: a 2 h recording with gps_lat, gps_lng and
// gps_alt at 100 Hz (720 000 samples), the window open with a station table while a session
// runs. CPU time of the process per frame (p50, p95) against the same frames with the window
// closed; goal p95 at most 1 ms above nothing (1/16 of the 16 ms budget). The frame that
// applies a result of 11 520 base epochs: goal at most 100 ms. Also printed: one uncached
// median of a position channel (what every frame would pay without the cache), and a 3-day
// session read from a warm archive cache (loopback server, injected clock): its time and the
// peak memory it adds.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "frame_timing.h"
#include "program_host.h"
#include "gnss/rtk_correction.h"
#include "gnss/rtk_session.h"
#include "gnss/rtk_window.h"
#include "platform/gui_harness.h"
#include "support/gnss_net.h"
#include "support/gnss_scene.h"
#include "support/loopback_server.h"
#include "process_memory.h"

namespace lum {
namespace {

constexpr double kStart = 1716040800.0;  // 2024-05-18 14:00 UTC

// Two hours of laps near 46.86° N at 100 Hz, with a GPS-set clock.
const Dataset& recording() {
    static const Dataset d = [] {
        Dataset ds;
        ds.source = "/bench/rtk.csv";
        ds.epoch_utc = kStart;
        const std::size_t n = 720000;
        Channel lat, lon, alt;
        lat.name = "gps_lat";
        lon.name = "gps_lng";
        alt.name = "gps_alt";
        ds.time.resize(n);
        for (Channel* c : {&lat, &lon, &alt}) c->values.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) * 0.01;
            ds.time[i] = t;
            const double a = 2.0 * std::numbers::pi * t / 90.0;
            lat.values[i] = 46.8641 + 0.0032 * std::sin(a);
            lon.values[i] = 3.1637 + 0.0077 * std::cos(a);
            alt.values[i] = 192.0 + 7.5 * std::sin(a);
        }
        ds.channels = {std::move(lat), std::move(lon), std::move(alt)};
        return ds;
    }();
    return d;
}

std::vector<gnss::BaseStation> stations() {
    std::vector<gnss::BaseStation> out;
    for (int i = 0; i < 17; ++i) {
        gnss::BaseStation b;
        b.id = fmt::format("ST{:02}", i);
        b.has_archive = i < 12;
        b.network = i < 6 ? gnss::BaseNetwork::Euref : i < 12 ? gnss::BaseNetwork::NoaaCors : gnss::BaseNetwork::Centipede;
        b.distance_km = 3.0 + 7.0 * i;
        b.info = b.has_archive ? "30 s" : "real-time (NTRIP) only";
        out.push_back(std::move(b));
    }
    return out;
}

// A finished result of `epochs` base epochs every 30 s from the recording's start.
gnss::DgnssResult result_of(std::size_t epochs) {
    gnss::DgnssResult r;
    r.base_name = "ST00";
    r.network = "EUREF/EPN";
    r.distance_km = 3.0;
    r.absolute = true;
    r.epoch_count = epochs;
    for (std::size_t i = 0; i < epochs; ++i) {
        const double t = kStart - 600.0 + 30.0 * double(i);
        r.times.push_back(t);
        r.de.push_back(0.4 + 0.1 * std::sin(t / 900.0));
        r.dn.push_back(-0.3 + 0.1 * std::cos(t / 700.0));
        r.du.push_back(0.8);
    }
    return r;
}

struct Window {
    test::GuiHarness h{1400, 900};
    RtkWindowState s;
    std::optional<std::vector<ComputedChannel>> out;
    Window() {
        ui::set_recording(false);
        s.open = true;
    }
    double frame() {
        const double t0 = bench::cpu_ms();
        h.frame([&] { out = show_rtk_window(s, recording()); });
        return bench::cpu_ms() - t0;
    }
};

void BM_WindowDuringSession(benchmark::State& state) {
    (void)recording();  // made before the clock starts
    for (auto _ : state) {
        Window open, closed;
        closed.s.open = false;
        const double first = open.frame();  // initialises for the recording, computes the medians
        closed.frame();
        open.s.bases = stations();
        open.s.selected_base = 0;
        auto [tx, rx] = gnss::make_channel<gnss::SessionMessage>();
        open.s.session_rx = std::move(rx);
        for (int i = 0; i < 30; ++i) open.s.log.push_back(fmt::format("Downloading observations of ST00 — 2024/{:03}…", i));
        std::vector<double> ms, anchor;
        for (int i = 0; i < 300; ++i) {
            if (i % 20 == 0) gnss::send_progress(tx, "Parsing observations…");
            ms.push_back(open.frame());
            anchor.push_back(closed.frame());
        }
        state.counters["first_frame_ms"] = first;  // initialisation and the two medians
        state.counters["p50_ms"] = bench::percentile(ms, 0.5);
        state.counters["p95_ms"] = bench::percentile(ms, 0.95);
        state.counters["closed_p95_ms"] = bench::percentile(anchor, 0.95);
        state.counters["added_p95_ms"] = bench::percentile(ms, 0.95) - bench::percentile(anchor, 0.95);
        state.counters["goal_p95_ms"] = 1.0;
    }
}

void BM_UncachedMedian(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(channel_median(recording(), "gps_lat"));
}

void BM_ApplyingFrame(benchmark::State& state) {
    const gnss::DgnssResult r = result_of(11520);
    for (auto _ : state) {
        Window w;
        w.frame();
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            w.s.result = r;
            w.s.applied = false;
            w.s.launch_source = recording().source;
            ms.push_back(w.frame());
            if (!w.out || w.out->size() != 5) state.SkipWithError("no channels applied");
        }
        state.counters["p50_ms"] = bench::percentile(ms, 0.5);
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
        state.counters["goal_ms"] = 100.0;
    }
}

// The same application in the whole program's frame, where the channels join the recording
// (copied in, with their time axis), the curves are bound again and the laps recomputed.
void BM_ApplyingProgramFrame(benchmark::State& state) {
    const gnss::DgnssResult r = result_of(11520);
    for (auto _ : state) {
        bench::ProgramHost p(recording());
        p.app->rtk_window.open = true;
        p.settle();
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            p.app->rtk_window.result = r;
            p.app->rtk_window.applied = false;
            p.app->rtk_window.launch_source = recording().source;
            ms.push_back(p.timed_frame());
            if (!p.app->rtk_channels || p.app->rtk_channels->size() != 5) state.SkipWithError("no channels applied");
        }
        state.counters["p50_ms"] = bench::percentile(ms, 0.5);
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    }
}

// The records of `table` whose time of ephemeris falls within two hours of that day.
EphemerisTable day_records(const EphemerisTable& table, double day0) {
    EphemerisTable out;
    for (const auto& [prn, list] : table)
        for (const auto& e : list)
            if (e.toe >= day0 - 7200 && e.toe < day0 + 86400 + 7200) out[prn].push_back(e);
    return out;
}

// Just under three days of recording, which reads four daily archives of a CORS base.
void BM_ThreeDaySessionWarmCache(benchmark::State& state) {
    const double day0 = kStart - 14 * 3600.0;  // 00:00 UTC of the first day
    test::GnssScene scene(day0 + 3600.0);
    scene.eph = test::synth_constellation(day0 - 7200.0, 4 * 24 + 4);
    test::LoopbackServer server;
    for (int d = 0; d < 4; ++d) {
        const double start = day0 + 86400.0 * d;
        const int doy = 139 + d;
        server.answer(fmt::format("/rinex/2024/{:03}/syn1/syn1{:03}0.24o.gz", doy, doy),
                      test::CannedAnswer::ok(test::gzip_text(scene.obs(start, start + 86400.0))));
        server.answer(fmt::format("/root_ftp/IGS/BRDC/2024/{:03}/BRDC00IGS_R_2024{:03}0000_01D_MN.rnx.gz", doy, doy),
                      test::CannedAnswer::ok(test::gzip_text(test::synth_nav_text(day_records(scene.eph, start)))));
    }
    server.answer("/corsdata/coord/coord_14/syn1_14.coord.txt",
                  test::CannedAnswer::ok(fmt::format("ITRF2014 POSITION (EPOCH 2010.0)\n X = {:.4f} m\n Y = {:.4f} m\n Z = {:.4f} m\n",
                                                     scene.rx.ecef[0], scene.rx.ecef[1], scene.rx.ecef[2])));
    auto waits = std::make_shared<test::RecordedWaits>();
    const gnss::GnssServices services = test::loopback_services(server, waits, day0 + 10 * 86400.0);
    gnss::BaseStation base;
    base.id = "syn1";
    base.has_archive = true;
    base.network = gnss::BaseNetwork::NoaaCors;
    gnss::SessionParams p;
    p.start_utc = day0 + 3600.0;
    p.t_first = 0;
    p.t_last = 258000;  // with the ten minutes on each side, just under the three days allowed
    auto run = [&] {
        auto [tx, rx] = gnss::make_channel<gnss::SessionMessage>();
        return gnss::rtk_session(services, base, {}, p, tx);
    };
    if (auto cold = run(); !cold) {
        state.SkipWithError(cold.error().c_str());
        return;
    }
    for (auto _ : state) {
        // Freed memory of the cold run and of the fixtures goes back first, or the warm run
        // would reuse pages already counted.
        malloc_trim(0);
        const long before = bench::reset_peak_kb();
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = run();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        state.counters["session_s"] = s;
        state.counters["epochs"] = double(r->epoch_count);
        state.counters["peak_added_MiB"] = double(bench::status_kb("VmHWM") - before) / 1024.0;
    }
}

BENCHMARK(BM_WindowDuringSession)->Name("RtkWindow/FramesDuringSession")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UncachedMedian)->Name("RtkWindow/UncachedMedian720k")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyingFrame)->Name("RtkWindow/ApplyingFrame11520")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyingProgramFrame)->Name("RtkWindow/ProgramFrameApplying11520")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeDaySessionWarmCache)->Name("RtkSession/ThreeDaysWarmCache")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lum

int main(int argc, char** argv) {
    lum::bench::fresh_home();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
