// Accuracy of every fusion mode with its default settings, and its time:
//   the drive: 900 s with MEMS-grade sensors, 200 s at rest facing 0°, 90°, 183° and 270°, then
//   straights, braking, corners of both hands and accelerating; GNSS cells held between 10 Hz fixes.
//   Goals: Navigation and MonoAntenna horizontal position RMS ≤ 0.5 × the raw GNSS RMS; roll and
//   pitch RMS ≤ 1° over the whole run; heading RMS ≤ 1° over the moving samples from 10 s after
//   driving off; the orientation filter's heading at rest, given once by the magnetometer's first
//   sample and then by no source (the Orientation row; its own heading is empty before driving
//   off), drifts at most 1° more than the gyroscope integrated alone over the 200 s;
//   the demo recording: fused position within 2 m (median) and 5 m (95th percentile) of its GPS
//   fixes, altitude within 3 m (median), |roll| and |pitch| medians ≤ 5°, yaw within 5° (median) of
//   the GPS course above 20 km/h;
//   roll and pitch while moving, RMS ≤ 1.5° and 95th percentile ≤ 3° in every mode, on the braking
//   drive (−13 m/s² from 200 km/h, +5 m/s² exits, 1.5 g corners; facing 0° and 183° at rest) and on
//   the demo against the attitude its inertial columns were made from; the single-antenna roll with
//   "Roll = gyro integration only" off (its default roll, integrated alone, is printed beside);
//   time: each mode on the drive facing 183°, best of three runs (goal: at most 1.2 × before).
// Prints a table of figures beside their goals; exits 1 when a goal is missed. `--time`: the time alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fusion/fusion.h"
#include "importers/read_data_file.h"
#include "support/fusion_sim.h"

namespace lum {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

const char* mode_name(FusionMode m) {
    switch (m) {
        case FusionMode::Orientation: return "Orientation";
        case FusionMode::OrientationMag: return "OrientationMag";
        case FusionMode::Navigation: return "Navigation";
        case FusionMode::MonoAntenna: return "MonoAntenna";
    }
    return "";
}
constexpr FusionMode kModes[] = {FusionMode::Orientation, FusionMode::OrientationMag, FusionMode::Navigation,
                                 FusionMode::MonoAntenna};

const std::vector<double>* find(const std::vector<Channel>& cs, const char* name) {
    for (const Channel& c : cs)
        if (c.name == name) return &c.values;
    return nullptr;
}
const std::vector<double>* find(const Dataset& ds, const char* name) { return find(ds.channels, name); }

double median(std::vector<double> v, double q = 0.5) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    if (v.empty()) return NAN;
    const std::size_t i = std::min(v.size() - 1, std::size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(i), v.end());
    return v[i];
}

std::vector<Channel> run(const Dataset& ds, FusionMode mode) {
    FusionConfig cfg = fusion_defaults_from_channels(ds);
    cfg.mode = mode;
    return run_fusion(ds, cfg);
}

int g_missed = 0;
std::string check(double value, double goal, const char* unit) {
    const bool ok = std::isfinite(value) && value <= goal;
    if (!ok) ++g_missed;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%7.3f%s (≤ %.3g%s)%s", value, unit, goal, unit, ok ? "" : " MISSED");
    return buf;
}

// Roll and pitch errors (degrees) against the truth over the samples where `moving` is set.
struct AttitudeFigures {
    double roll_rms = NAN, roll_p95 = NAN, pitch_rms = NAN, pitch_p95 = NAN;
};
AttitudeFigures attitude_figures(const std::vector<Channel>& out, const std::vector<double>& truth_roll,
                                 const std::vector<double>& truth_pitch, const std::vector<bool>& moving) {
    AttitudeFigures f;
    const std::vector<double>*roll = find(out, "fused_roll"), *pitch = find(out, "fused_pitch");
    auto figures = [&](const std::vector<double>* v, const std::vector<double>& truth, double& rms, double& p95) {
        if (!v) return;
        std::vector<double> err;
        double s = 0.0;
        for (std::size_t k = 0; k < moving.size() && k < v->size() && k < truth.size(); ++k) {
            if (!moving[k]) continue;
            const double e = std::fabs(std::remainder((*v)[k] - truth[k], 360.0));
            err.push_back(std::isfinite(e) ? e : 1e9);  // an empty sample counts as missed
            s += err.back() * err.back();
        }
        if (err.empty()) return;
        rms = std::sqrt(s / double(err.size()));
        p95 = median(err, 0.95);
    };
    figures(roll, truth_roll, f.roll_rms, f.roll_p95);
    figures(pitch, truth_pitch, f.pitch_rms, f.pitch_p95);
    return f;
}

// One row per mode (the single-antenna one with its gyroscope-only roll off, then on) beside the goals.
void attitude_rows(const Dataset& ds, const std::vector<double>& truth_roll, const std::vector<double>& truth_pitch,
                   const std::vector<bool>& moving, const char* label) {
    for (FusionMode m : kModes) {
        FusionConfig cfg = fusion_defaults_from_channels(ds);
        cfg.mode = m;
        const bool mono = m == FusionMode::MonoAntenna;
        if (mono) cfg.mono.roll_gyro_only = false;
        const AttitudeFigures f = attitude_figures(run_fusion(ds, cfg), truth_roll, truth_pitch, moving);
        std::printf("%-15s %-8s %-24s %-24s %-24s %s\n", mode_name(m), label, check(f.roll_rms, 1.5, "°").c_str(),
                    check(f.roll_p95, 3.0, "°").c_str(), check(f.pitch_rms, 1.5, "°").c_str(),
                    check(f.pitch_p95, 3.0, "°").c_str());
        if (mono) {
            cfg.mono.roll_gyro_only = true;
            const AttitudeFigures d = attitude_figures(run_fusion(ds, cfg), truth_roll, truth_pitch, moving);
            std::printf("%-15s %-8s %7.3f° RMS, %.3f° p95 with \"Roll = gyro integration only\" (the default)\n", "",
                        label, d.roll_rms, d.roll_p95);
        }
    }
}

void braking_table() {
    std::printf("\nBraking drive of 300 s, MEMS-grade IMU, 20 s at rest, default settings; errors while moving\n");
    std::printf("%-15s %-8s %-24s %-24s %-24s %s\n", "mode", "start", "roll RMS", "roll p95", "pitch RMS",
                "pitch p95");
    for (double h : {0.0, 183.0}) {
        const test::SimRun sim = test::simulate_drive(test::braking_drive(h));
        std::vector<bool> moving(sim.ds.time.size());
        for (std::size_t k = 0; k < moving.size(); ++k) moving[k] = std::hypot(sim.truth.vn[k], sim.truth.ve[k]) > 1.0;
        char label[16];
        std::snprintf(label, sizeof label, "%.0f°", h);
        attitude_rows(sim.ds, sim.truth.roll, sim.truth.pitch, moving, label);
    }
}

// The heading change of the gyroscope alone over [0, t_end): its rate about the vertical (seen in
// the body frame at the true attitude) integrated.
double gyro_heading_drift(const Dataset& ds, double t_end) {
    const std::vector<double>*w[3] = {find(ds, "gyr_x"), find(ds, "gyr_y"), find(ds, "gyr_z")};
    const std::vector<double>*roll = find(ds, "truth_roll"), *pitch = find(ds, "truth_pitch");
    double turned = 0.0;
    for (std::size_t k = 1; k < ds.time.size() && ds.time[k] < t_end; ++k) {
        const double r = (*roll)[k] * kDeg, p = (*pitch)[k] * kDeg;
        const double down[3] = {-std::sin(p), std::sin(r) * std::cos(p), std::cos(r) * std::cos(p)};
        double rate = 0.0;
        for (int i = 0; i < 3; ++i) rate += down[i] * (*w[i])[k];
        turned += rate * (ds.time[k] - ds.time[k - 1]);
    }
    return std::fabs(turned);
}

struct DriveFigures {
    double pos = NAN, gnss = NAN, roll = NAN, pitch = NAN, heading = NAN, rest_drift = NAN, gyro_drift = NAN;
};

DriveFigures drive_figures(const test::SimRun& sim, const test::SimOptions& o, const std::vector<Channel>& out) {
    DriveFigures f;
    const test::SimErrors e = test::sim_errors(sim, out, 0.0);
    f.pos = e.pos;
    f.gnss = e.gnss_pos;
    f.roll = e.roll;
    f.pitch = e.pitch;
    const std::vector<double>* yaw = find(out, "fused_yaw");
    const test::SimTruth& tr = sim.truth;
    double s = 0;
    std::size_t count = 0;
    for (std::size_t k = 0; yaw && k < sim.ds.time.size(); ++k) {
        if (sim.ds.time[k] < o.rest_s + 10.0 || std::hypot(tr.vn[k], tr.ve[k]) < 0.5) continue;
        s += std::pow(std::remainder((*yaw)[k] - tr.yaw[k], 360.0), 2);
        ++count;
    }
    f.heading = count ? std::sqrt(s / double(count)) : NAN;
    return f;
}

// The heading drift at rest of the orientation filter without a heading source after the first
// sample: the magnetometer reads only there, so the gyroscope alone carries the heading it gave.
void rest_drift(const test::SimRun& sim, const test::SimOptions& o, DriveFigures& f) {
    Dataset ds = sim.ds;
    for (Channel& c : ds.channels)
        if (c.name.rfind("mag_", 0) == 0) std::fill(c.values.begin() + 1, c.values.end(), 0.0);
    const std::vector<Channel> out = run(ds, FusionMode::OrientationMag);
    const std::vector<double>* yaw = find(out, "fused_yaw");
    if (!yaw) return;
    std::size_t end = 0;
    while (end + 1 < ds.time.size() && ds.time[end + 1] < o.rest_s) ++end;
    f.rest_drift = std::fabs(std::remainder((*yaw)[end] - (*yaw)[0], 360.0));
    f.gyro_drift = gyro_heading_drift(ds, ds.time[end] + 1e-9);
}

void drive_table() {
    std::printf("Drive of 900 s, MEMS-grade IMU, 200 s at rest, default settings\n");
    std::printf("%-15s %7s  %-28s %-24s %-24s %-24s %s\n", "mode", "start", "horizontal position RMS", "roll RMS",
                "pitch RMS", "heading RMS (moving)", "heading drift at rest");
    for (double h : {0.0, 90.0, 183.0, 270.0}) {
        const test::SimOptions o = test::accuracy_drive(h);
        const test::SimRun sim = test::simulate_drive(o);
        for (FusionMode m : kModes) {
            DriveFigures f = drive_figures(sim, o, run(sim.ds, m));
            if (m == FusionMode::Orientation) rest_drift(sim, o, f);
            const bool positioned = m == FusionMode::Navigation || m == FusionMode::MonoAntenna;
            const std::string pos = positioned ? check(f.pos, 0.5 * f.gnss, " m") : "—";
            const std::string drift =
                m == FusionMode::Orientation ? check(f.rest_drift, f.gyro_drift + 1.0, "°") + " gyro alone " +
                                                   std::to_string(f.gyro_drift).substr(0, 5) + "°"
                                             : "—";
            std::printf("%-15s %6.0f°  %-28s %-24s %-24s %-24s %s\n", mode_name(m), h, pos.c_str(),
                        check(f.roll, 1.0, "°").c_str(), check(f.pitch, 1.0, "°").c_str(),
                        check(f.heading, 1.0, "°").c_str(), drift.c_str());
        }
        std::printf("%-15s %6.0f°  raw GNSS %.3f m\n", "", h, test::sim_errors(sim, {}, 0.0).gnss_pos);
    }
}

void demo_table(const char* path) {
    auto loaded = read_data_file(path);
    if (!loaded) {
        std::printf("\nno demo recording (%s): %s\n", path, loaded.error().c_str());
        return;
    }
    const Dataset& ds = *loaded;
    const std::vector<double>*lat = find(ds, "gps_lat"), *lon = find(ds, "gps_lng"), *alt = find(ds, "gps_alt"),
                             *speed = find(ds, "gps_speed_kmh"), *course = find(ds, "gps_course");
    std::printf("\nDemo recording %s, default settings\n", path);
    std::printf("%-15s %-24s %-24s %-24s %-24s %-24s %s\n", "mode", "position median", "position 95th",
                "altitude median", "|roll| median", "|pitch| median", "yaw − course median");
    for (FusionMode m : kModes) {
        const std::vector<Channel> out = run(ds, m);
        const std::vector<double>*flat = find(out, "fused_lat"), *flon = find(out, "fused_lon"),
                                 *falt = find(out, "fused_alt"), *roll = find(out, "fused_roll"),
                                 *pitch = find(out, "fused_pitch"), *yaw = find(out, "fused_yaw");
        std::vector<double> dpos, dalt, aroll, apitch, dyaw;
        for (std::size_t k = 0; k < ds.time.size(); ++k) {
            const bool fix = k == 0 || (*lat)[k] != (*lat)[k - 1] || (*lon)[k] != (*lon)[k - 1];
            if (roll) aroll.push_back(std::fabs((*roll)[k]));
            if (pitch) apitch.push_back(std::fabs((*pitch)[k]));
            if (!fix) continue;
            if (flat && flon) {
                const double dn = ((*flat)[k] - (*lat)[k]) * kDeg * 6371000.0,
                             de = ((*flon)[k] - (*lon)[k]) * kDeg * 6371000.0 * std::cos((*lat)[k] * kDeg);
                dpos.push_back(std::hypot(dn, de));
            }
            if (falt) dalt.push_back(std::fabs((*falt)[k] - (*alt)[k]));
            if (yaw && (*speed)[k] > 20.0) dyaw.push_back(std::fabs(std::remainder((*yaw)[k] - (*course)[k], 360.0)));
        }
        const bool positioned = flat && flon;
        std::printf("%-15s %-24s %-24s %-24s %-24s %-24s %s\n", mode_name(m),
                    positioned ? check(median(dpos), 2.0, " m").c_str() : "—",
                    positioned ? check(median(dpos, 0.95), 5.0, " m").c_str() : "—",
                    positioned ? check(median(dalt), 3.0, " m").c_str() : "—", check(median(aroll), 5.0, "°").c_str(),
                    check(median(apitch), 5.0, "°").c_str(), check(median(dyaw), 5.0, "°").c_str());
    }
}

// The demo against the attitude its inertial columns were made from, row by row.
void demo_attitude_table(const char* path, const char* truth_path) {
    auto loaded = read_data_file(path);
    auto truth = read_data_file(truth_path);
    if (!loaded || !truth) {
        std::printf("\nno demo recording or its truth (%s, %s)\n", path, truth_path);
        return;
    }
    const Dataset& ds = *loaded;
    const std::vector<double>*roll = find(*truth, "truth_roll"), *pitch = find(*truth, "truth_pitch"),
                             *speed = find(ds, "gps_speed_kmh");
    if (!roll || !pitch || !speed || roll->size() != ds.time.size()) {
        std::printf("\nthe demo's truth does not match its recording\n");
        return;
    }
    std::vector<bool> moving(ds.time.size());
    for (std::size_t k = 0; k < moving.size(); ++k) moving[k] = (*speed)[k] > 3.6;
    std::printf("\nDemo recording against its motion model, default settings; errors while moving\n");
    std::printf("%-15s %-8s %-24s %-24s %-24s %s\n", "mode", "", "roll RMS", "roll p95", "pitch RMS", "pitch p95");
    attitude_rows(ds, *roll, *pitch, moving, "demo");
}

void time_table() {
    const test::SimRun sim = test::simulate_drive(test::accuracy_drive(183.0));
    std::printf("\nTime on the drive facing 183° (%zu samples), best of 3\n", sim.ds.time.size());
    for (FusionMode m : kModes) {
        double best = 1e300;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::vector<Channel> out = run(sim.ds, m);
            const auto t1 = std::chrono::steady_clock::now();
            if (out.empty()) std::printf("%s gave no channels\n", mode_name(m));
            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::printf("%-15s %9.1f ms\n", mode_name(m), best);
    }
}

}  // namespace
}  // namespace lum

// --time: the time table alone.
int main(int argc, char** argv) {
    const bool time_only = argc > 1 && std::string(argv[1]) == "--time";
    if (!time_only) {
        lum::drive_table();
        lum::braking_table();
#ifdef LUMORANT_BENCH_DEMO
        lum::demo_table(LUMORANT_BENCH_DEMO);
#ifdef LUMORANT_BENCH_DEMO_TRUTH
        lum::demo_attitude_table(LUMORANT_BENCH_DEMO, LUMORANT_BENCH_DEMO_TRUTH);
#endif
#endif
    }
    lum::time_table();
    std::printf("\n%d goal(s) missed\n", lum::g_missed);
    return lum::g_missed ? 1 : 0;
}
