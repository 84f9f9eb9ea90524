// Accuracy of every fusion mode with its default settings, and its time:
//   the drive: 900 s with MEMS-grade sensors, 200 s at rest facing 0°, 90°, 183° and 270°, then
//   straights, braking, corners of both hands and accelerating; GNSS cells held between 10 Hz fixes.
//   Goals: Navigation and MonoAntenna horizontal position RMS ≤ 0.5 × the raw GNSS RMS; roll and
//   pitch RMS ≤ 1° over the whole run; heading RMS ≤ 1° over the moving samples from 10 s after
//   driving off; Orientation at rest (no heading source) drifts at most 1° more than the gyroscope
//   integrated alone over the 200 s;
//   the demo recording: fused position within 2 m (median) and 5 m (95th percentile) of its GPS
//   fixes, altitude within 3 m (median), |roll| and |pitch| medians ≤ 5°, yaw within 5° (median) of
//   the GPS course above 20 km/h;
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
    if (yaw) {
        std::size_t end = 0;
        while (end + 1 < sim.ds.time.size() && sim.ds.time[end + 1] < o.rest_s) ++end;
        f.rest_drift = std::fabs(std::remainder((*yaw)[end] - (*yaw)[0], 360.0));
        f.gyro_drift = gyro_heading_drift(sim.ds, sim.ds.time[end] + 1e-9);
    }
    return f;
}

void drive_table() {
    std::printf("Drive of 900 s, MEMS-grade IMU, 200 s at rest, default settings\n");
    std::printf("%-15s %7s  %-28s %-24s %-24s %-24s %s\n", "mode", "start", "horizontal position RMS", "roll RMS",
                "pitch RMS", "heading RMS (moving)", "heading drift at rest");
    for (double h : {0.0, 90.0, 183.0, 270.0}) {
        const test::SimOptions o = test::accuracy_drive(h);
        const test::SimRun sim = test::simulate_drive(o);
        for (FusionMode m : kModes) {
            const DriveFigures f = drive_figures(sim, o, run(sim.ds, m));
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
#ifdef LUMORANT_BENCH_DEMO
        lum::demo_table(LUMORANT_BENCH_DEMO);
#endif
    }
    lum::time_table();
    std::printf("\n%d goal(s) missed\n", lum::g_missed);
    return lum::g_missed ? 1 : 0;
}
