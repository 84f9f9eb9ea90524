// The fusion filters over the simulated circuit, 1 h at 100 Hz (360 000 samples, a fix every 10th),
// each beside its anchor in the same run:
//   navigation  vs  Eigen fixed-size 21×21 P ← Φ·P·Φᵀ + Q per sample and one 21×21 product per fix
//                   (goal: at most 1.5 × the anchor);
//   orientation vs  a plain pass integrating the gyro into a quaternion and writing Euler angles
//                   (goal: at most 8 × the anchor).
// Then the whole run step of the frame (filter, install, formulas, 8 time windows on fused channels
// bound again) at 100 Hz for 1 h and at 1 kHz for 10 min: how long the window freezes.
// Figures: time per sample (counter "us_per_sample") and per run.

#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cmath>
#include <vector>

#include "fusion/fusion.h"
#include "shell/fusion_run.h"
#include "shell/state.h"
#include "support/fusion_sim.h"
#include "windows/time_graph/curve_data.h"

namespace lum {
namespace {

const Dataset& circuit(double rate_hz, double duration_s) {
    static std::vector<std::pair<double, Dataset>> made;
    for (const auto& [rate, ds] : made)
        if (rate == rate_hz) return ds;
    made.emplace_back(rate_hz, test::sim_logger_recording(rate_hz, duration_s));
    return made.back().second;
}

const Dataset& hour() { return circuit(100.0, 3600.0); }

void per_sample(benchmark::State& state, std::size_t n) {
    state.counters["us_per_sample"] =
        benchmark::Counter(double(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NavigationFilter(benchmark::State& state) {
    const Dataset& ds = hour();
    const FusionConfig cfg = fusion_defaults_from_channels(ds);
    for (auto _ : state) benchmark::DoNotOptimize(run_navigation_filter(ds, cfg));
    per_sample(state, ds.time.size());
}

void BM_AnchorEigen21(benchmark::State& state) {
    using M = Eigen::Matrix<double, 21, 21>;
    const std::size_t n = hour().time.size();
    M phi = M::Identity() + 0.01 * M::Random(), q = M::Zero(), p = M::Identity(), k = 0.01 * M::Random();
    q.diagonal().setConstant(1e-6);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            p = phi * p * phi.transpose() + q;
            if (i % 10 == 0) p = (M::Identity() - k) * p;
            benchmark::DoNotOptimize(p.data());
        }
        p = M::Identity();
    }
    per_sample(state, n);
}

void BM_OrientationFilter(benchmark::State& state) {
    const Dataset& ds = hour();
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    cfg.mode = FusionMode::Orientation;
    for (auto _ : state) benchmark::DoNotOptimize(run_orientation_filter(ds, cfg, false));
    per_sample(state, ds.time.size());
}

void BM_AnchorGyroQuaternion(benchmark::State& state) {
    const Dataset& ds = hour();
    const std::vector<double>* w[3] = {};
    for (const Channel& c : ds.channels)
        for (int i = 0; i < 3; ++i)
            if (c.name == std::string("gyr_") + char('x' + i)) w[i] = &c.values;
    const std::size_t n = ds.time.size();
    for (auto _ : state) {
        std::vector<double> roll(n), pitch(n), yaw(n);
        double qw = 1, qx = 0, qy = 0, qz = 0;
        for (std::size_t k = 1; k < n; ++k) {
            const double dt = ds.time[k] - ds.time[k - 1];
            const double hx = (*w[0])[k] * 0.0087266 * dt, hy = (*w[1])[k] * 0.0087266 * dt,
                         hz = (*w[2])[k] * 0.0087266 * dt;
            const double a = std::sqrt(hx * hx + hy * hy + hz * hz), s = a > 0 ? std::sin(a) / a : 1.0, c = std::cos(a);
            const double nw = qw * c - (qx * hx + qy * hy + qz * hz) * s;
            const double nx = qw * hx * s + qx * c + (qy * hz - qz * hy) * s;
            const double ny = qw * hy * s + qy * c + (qz * hx - qx * hz) * s;
            const double nz = qw * hz * s + qz * c + (qx * hy - qy * hx) * s;
            qw = nw, qx = nx, qy = ny, qz = nz;
            const EulerDeg e = euler_from_quat(qw, qx, qy, qz);
            roll[k] = e.roll, pitch[k] = e.pitch, yaw[k] = e.yaw;
        }
        benchmark::DoNotOptimize(roll.data());
        benchmark::DoNotOptimize(pitch.data());
        benchmark::DoNotOptimize(yaw.data());
    }
    per_sample(state, n);
}

// The frame's run step with 8 time windows showing fused channels.
void BM_RunStep(benchmark::State& state) {
    const bool khz = state.range(0) == 1000;
    const Dataset& source = khz ? circuit(1000.0, 600.0) : hour();
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.dataset = source;
    app.fusion_config = fusion_defaults_from_channels(source);
    fusion_run_step(app);
    const char* shown[] = {"fused_lat", "fused_lon", "fused_vn", "fused_ve", "fused_roll", "fused_pitch", "fused_yaw",
                           "fused_alt"};
    for (std::uint64_t i = 0; i < 8; ++i) {
        std::size_t ch = 0;
        for (std::size_t j = 0; j < app.dataset->channels.size(); ++j)
            if (app.dataset->channels[j].name == shown[i]) ch = j;
        PlotCurve c = new_plot_curve(ch, Rgba{});
        prepare_curve_data(c, *app.dataset);
        app.windows.push_back(new_plot_window(i + 1, shown[i], {c}, YLayout{}));
    }
    for (auto _ : state) fusion_run_step(app);
    per_sample(state, source.time.size());
}

BENCHMARK(BM_AnchorEigen21)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NavigationFilter)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AnchorGyroQuaternion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrientationFilter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunStep)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace lum

BENCHMARK_MAIN();
